// The package fallback's algorithms against a scripted fake of the package,
// and its worker: no caller waits on the package for figures.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "base/text.h"
#include "ea/ea_channel.h"
#include "ea/mt5_api.h"
#include "ea/mt5_fallback.h"
#include "fake_machine.h"
#include "fake_mt5.h"
#include "machine/processes.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace kvo {
namespace {

using namespace mt5;

class FallbackTest : public testing::Test {
  protected:
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    void SetUp() override {
        cfg.term_root = machine.drive_root('d');
        dir = path_join(cfg.term_root, "MT5-2");
        machine.write(path_join(dir, "terminal64.exe"), "MZ");
        api.terminal_path = dir;
        // 2026-12-16 10:00 UTC+8 = 02:00 UTC
        clock.emplace(1797386400.0, 1000.0);
    }
    void TearDown() override { clock.reset(); }

    // A read that waits for the package: the first look queues the read, the
    // second takes its figures once it has ended.
    std::optional<TerminalStatus> read(int n) {
        read_via_mt5_api(cfg, n);
        EXPECT_TRUE(use.fallback.wait({term_dir_path(cfg, n)}, 60));
        return read_via_mt5_api(cfg, n);
    }

    // Waits (at most 30 s) until n calls hang in the fake package.
    bool hanging(int n) {
        for (int i = 0; i < 3000 && api.hanging() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return api.hanging() == n;
    }

    // The online test takes a fresh status file as proof while a process of
    // the terminal runs; these tests call the fallback directly, so that file
    // does not take the terminal off this path.
    void make_online() {
        const std::string f = path_join(dir, "MQL5\\Files\\kvo_status.txt");
        machine.write(f, "x");
        platform::set_modified_time(f, platform::wall_time_s());
        machine.pretend_running(dir);
    }

    test::FakeMachine machine;
    Config cfg{Config::Defaults{}};
    std::string dir;
    test::FakeMt5 api;
    test::UseFakeMt5 use{api};
};

TEST_F(FallbackTest, OfflineTerminalsAreNeverAsked) {
    EXPECT_FALSE(read(2));
    EXPECT_EQ(api.initialized, 0);
    make_online();
    EXPECT_TRUE(read(2));  // no cache entry was left by the offline read
    EXPECT_EQ(api.initialized, 1);
}

TEST_F(FallbackTest, ReadsTheEightKeysAndShutsDown) {
    make_online();
    auto st = read(2);
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, (TerminalStatus{{"login", "5012345"},
                                   {"balance", "1000.00"},
                                   {"equity", "990.50"},
                                   {"pnl", "-9.50"},
                                   {"day_pnl", "0.00"},
                                   {"basket", ""},
                                   {"dir", ""},
                                   {"paused", "0"}}));
    EXPECT_EQ(api.init_path, path_join(dir, "terminal64.exe"));
    EXPECT_EQ(api.shutdowns, 1);
    EXPECT_EQ(api.deals_offset, 8 * 3600);
    EXPECT_DOUBLE_EQ(api.deals_from, 1797386400.0 - 86400);
    EXPECT_DOUBLE_EQ(api.deals_to, 1797386400.0 + 3600);
}

TEST_F(FallbackTest, CacheHoldsResultsAndFailuresPerFolder) {
    make_online();
    api.account.reset();
    EXPECT_FALSE(read(2));
    api.account = AccountInfo{1, 2, 3, 4};
    clock->advance(29);
    EXPECT_FALSE(read(2));  // the failure is kept for 30 s
    EXPECT_EQ(api.initialized, 1);
    // the same folder spelled another way shares the entry
    Account a;
    a.term_index = 7;
    a.term_dir = norm_case(dir);
    for (char& c : a.term_dir)
        if (c == '\\') c = '/';
    cfg.accounts = {a};
    EXPECT_FALSE(read(7));
    EXPECT_EQ(api.initialized, 1);
    clock->advance(1.5);
    EXPECT_TRUE(read(2));
    EXPECT_EQ(api.initialized, 2);
}

TEST_F(FallbackTest, InstalledTerminalsAndWrongTerminalsGiveNothing) {
    make_online();
    api.terminal_path = path_join(cfg.term_root, "MT5-3");  // the package attached elsewhere
    EXPECT_FALSE(read(2));
    EXPECT_EQ(api.shutdowns, 1);
    EXPECT_EQ(close_via_mt5_api(dir, std::nullopt),
              (std::pair<bool, std::string>{false, "连接终端失败"}));
    EXPECT_TRUE(api.sent.empty());

    platform::remove_file(path_join(dir, "terminal64.exe"));
    use.fallback.clear();
    EXPECT_FALSE(read(2));
    EXPECT_EQ(close_via_mt5_api(dir, std::nullopt),
              (std::pair<bool, std::string>{false, "终端不存在"}));
}

TEST_F(FallbackTest, DayResultCountsTodaysClosingTrades) {
    make_online();
    // server clock 3 h ahead, found from the second symbol's tick
    const double now = platform::wall_time_s();
    api.symbols = {"NOTICK", "XAUUSD.c"};
    api.ticks["XAUUSD.c"] = Tick{static_cast<std::int64_t>(now) + 10800, 1, 2};
    const double day_start_utc8 = 1797350400.0;  // 2026-12-16 00:00 UTC+8
    const auto threshold = static_cast<std::int64_t>(day_start_utc8 + 10800);
    api.deals = std::vector<Deal>{
        {threshold, DEAL_TYPE_SELL, DEAL_ENTRY_OUT, 10.0, -1.0, -0.5},     // counts: 8.5
        {threshold - 1, DEAL_TYPE_BUY, DEAL_ENTRY_OUT, 100.0, 0, 0},       // yesterday
        {threshold + 60, DEAL_TYPE_BUY, DEAL_ENTRY_IN, 50.0, -2.0, 0},     // opening deal
        {threshold + 90, 2 /* balance */, DEAL_ENTRY_OUT, 500.0, 0, 0},    // not a trade
        {threshold + 99, DEAL_TYPE_BUY, DEAL_ENTRY_INOUT, -3.0, 0, 0},     // counts
        {threshold + 120, DEAL_TYPE_SELL, DEAL_ENTRY_OUT_BY, 1.25, 0, 0},  // counts
    };
    EXPECT_EQ(read(2)->at("day_pnl"), "6.75");
}

TEST_F(FallbackTest, ServerOffsetDefaultsAndFailedDealQuery) {
    make_online();
    const double day_start_utc8 = 1797350400.0;
    api.deals = std::vector<Deal>{
        {static_cast<std::int64_t>(day_start_utc8 + 10800), DEAL_TYPE_BUY, DEAL_ENTRY_OUT, 4, 0, 0},
        {static_cast<std::int64_t>(day_start_utc8 + 10799), DEAL_TYPE_BUY, DEAL_ENTRY_OUT, 9, 0,
         0}};
    EXPECT_EQ(read(2)->at("day_pnl"), "4.00");  // 10800 s when no tick

    use.fallback.clear();
    api.deals.reset();
    auto st = read(2);
    EXPECT_EQ(st->at("day_pnl"), "0.00");
    EXPECT_EQ(st->at("equity"), "990.50");
}

TEST_F(FallbackTest, ClosesOneSideWithOneRequestPerPosition) {
    api.positions = {{11, "XAUUSD.c", POSITION_TYPE_BUY, 0.1},
                     {12, "XAUUSD.c", POSITION_TYPE_SELL, 0.2},
                     {13, "EURUSD", POSITION_TYPE_BUY, 1.5},
                     {14, "NOTICK", POSITION_TYPE_BUY, 1.0}};
    api.ticks["XAUUSD.c"] = Tick{1, 2000.1, 2000.4};
    api.ticks["EURUSD"] = Tick{1, 1.1, 1.2};
    EXPECT_EQ(close_via_mt5_api(dir, "long"),
              (std::pair<bool, std::string>{true, "已平 2 笔持仓"}));
    ASSERT_EQ(api.sent.size(), 2u);
    const CloseRequest& r = api.sent[0];
    EXPECT_EQ(r.position, 11u);
    EXPECT_EQ(r.type, ORDER_TYPE_SELL);
    EXPECT_DOUBLE_EQ(r.price, 2000.1);
    EXPECT_DOUBLE_EQ(r.volume, 0.1);
    EXPECT_EQ(r.comment, "多开器平仓");
    EXPECT_EQ(api.shutdowns, 1);

    api.sent.clear();
    api.retcode = 10004;  // requote: not counted, not retried
    EXPECT_EQ(close_via_mt5_api(dir, "short"),
              (std::pair<bool, std::string>{true, "已平 0 笔持仓"}));
    ASSERT_EQ(api.sent.size(), 1u);
    EXPECT_EQ(api.sent[0].type, ORDER_TYPE_BUY);
    EXPECT_DOUBLE_EQ(api.sent[0].price, 2000.4);

    api.positions.clear();
    EXPECT_EQ(close_via_mt5_api(dir, std::nullopt), (std::pair<bool, std::string>{true, "无持仓"}));
    api.connects = false;
    EXPECT_EQ(close_via_mt5_api(dir, std::nullopt),
              (std::pair<bool, std::string>{false, "连接终端失败"}));
}

TEST_F(FallbackTest, NoReaderWaitsOnAHangingPackage) {
    make_online();
    EXPECT_TRUE(read(2));
    const std::string before = read(2)->at("equity");

    // figures over 30 s old: a new read is queued, the old figures and their age are given
    api.hang_on = "initialize";
    clock->advance(45);
    auto aged = mt5_figures(cfg, 2);
    ASSERT_TRUE(aged && aged->status);
    EXPECT_EQ(aged->status->at("equity"), before);
    EXPECT_DOUBLE_EQ(platform::monotonic_s() - aged->read_at_s, 45);
    ASSERT_TRUE(hanging(1));
    // while the package hangs: the same figures again, and no second read is queued
    EXPECT_EQ(read_via_mt5_api(cfg, 2)->at("equity"), before);
    EXPECT_FALSE(use.fallback.wait({dir}, 0.05));

    // another terminal that was never read gives nothing yet, without waiting
    Account other;
    other.term_index = 3;
    other.term_dir = path_join(cfg.term_root, "MT5-3");
    cfg.accounts.push_back(other);
    machine.write(path_join(other.term_dir, "terminal64.exe"), "MZ");
    machine.write(path_join(other.term_dir, "MQL5\\Files\\kvo_status.txt"), "x");
    platform::set_modified_time(path_join(other.term_dir, "MQL5\\Files\\kvo_status.txt"),
                                platform::wall_time_s());
    EXPECT_FALSE(read_via_mt5_api(cfg, 3));
    EXPECT_EQ(api.hanging(), 1);

    // the package answers at last: its figures replace the old ones
    api.account = AccountInfo{5012345, 1000.0, 1200.0, 200.0};
    api.release();
    EXPECT_TRUE(use.fallback.wait({dir, other.term_dir}, 60));
    aged = mt5_figures(cfg, 2);
    ASSERT_TRUE(aged && aged->status);
    EXPECT_EQ(aged->status->at("equity"), "1200.00");
    EXPECT_DOUBLE_EQ(platform::monotonic_s() - aged->read_at_s, 0);
}

TEST_F(FallbackTest, ABridgeLostInTheMiddleMakesTheWholeReadGiveNothing) {
    make_online();
    api.symbols = {"XAUUSD.c"};
    api.ticks["XAUUSD.c"] = Tick{static_cast<std::int64_t>(platform::wall_time_s()), 1, 2};
    // lost during the server-offset search: no figures at all, no made-up day result
    api.before = [](std::string_view op) {
        if (op == "symbol_info_tick") throw Mt5Lost("the bridge died");
    };
    EXPECT_FALSE(read(2));
    EXPECT_EQ(api.ops, (std::vector<std::string>{"initialize", "terminal_info", "account_info",
                                                 "symbols_get", "symbol_info_tick", "shutdown"}));

    // an error the package raised during the search leaves the default offset
    use.fallback.clear();
    api.before = [](std::string_view op) {
        if (op == "symbol_info_tick") throw Mt5Error("RuntimeError: terminal call failed");
    };
    auto st = read(2);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->at("day_pnl"), "0.00");

    // lost in the deal query, or on account_info: nothing either
    for (const char* where : {"history_deals_get", "account_info", "terminal_info"}) {
        SCOPED_TRACE(where);
        use.fallback.clear();
        api.before = [where](std::string_view op) {
            if (op == where) throw Mt5Lost("no answer in time");
        };
        EXPECT_FALSE(read(2));
    }
}

TEST_F(FallbackTest, AnInitializeThatRaisesIsStillShutDown) {
    make_online();
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost);
        use.fallback.clear();
        api.shutdowns = 0;
        api.before = [lost](std::string_view op) {
            if (op != "initialize") return;
            if (lost) throw Mt5Lost("the bridge died");
            throw Mt5Error("RuntimeError: IPC initialize failed");
        };
        EXPECT_FALSE(read(2));
        EXPECT_EQ(api.shutdowns, 1);
        EXPECT_EQ(close_via_mt5_api(dir, std::nullopt),
                  (std::pair<bool, std::string>{false, "连接终端失败"}));
        EXPECT_EQ(api.shutdowns, 2);
    }
    // a connect that simply fails is not shut down
    api.before = nullptr;
    api.connects = false;
    api.shutdowns = 0;
    use.fallback.clear();
    EXPECT_FALSE(read(2));
    EXPECT_EQ(api.shutdowns, 0);
}

TEST_F(FallbackTest, AClosingGoesBeforeQueuedReadsAndAPassHasOneDeadline) {
    // terminals 2..5 online, each without the EA's status file
    std::vector<int> terms;
    cfg.accounts.clear();
    for (int n = 2; n <= 5; ++n) {
        Account a;
        a.term_index = n;
        a.term_dir = path_join(cfg.term_root, "MT5-" + std::to_string(n));
        machine.write(path_join(a.term_dir, "terminal64.exe"), "MZ");
        machine.mkdir(path_join(a.term_dir, "MQL5\\logs"));
        cfg.accounts.push_back(a);
        terms.push_back(n);
    }
    // online by a terminal process naming each folder
    ProcessTable table([&] {
        std::vector<platform::ProcessInfo> out;
        for (const Account& a : cfg.accounts)
            out.push_back({1000 + a.term_index,
                           "terminal64.exe",
                           {path_join(a.term_dir, "terminal64.exe"), "/portable"}});
        return out;
    });
    detail::UseProcessTable use_table(table);
    api.hang_on = "initialize";
    auto statuses = read_statuses(cfg, terms, 0.2);
    // the pass ended while the first read hangs (or has yet to begin); nothing was made up
    ASSERT_TRUE(hanging(1));
    EXPECT_EQ(statuses.size(), 4u);
    for (const auto& [n, st] : statuses) EXPECT_FALSE(st) << n;
    EXPECT_EQ(use.fallback.queued(), 3u);

    // a closing asked for now runs as soon as the hung read ends, before the three other reads
    std::thread release([&] {
        for (int i = 0; i < 3000 && use.fallback.queued() != 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        api.hang_on.clear();
        api.release();
    });
    const std::string mt5_4 = path_join(cfg.term_root, "MT5-4");
    api.terminal_path = mt5_4;
    EXPECT_EQ(close_via_mt5_api(mt5_4, std::nullopt),
              (std::pair<bool, std::string>{true, "无持仓"}));
    release.join();
    std::vector<std::string> folders;
    for (const Account& a : cfg.accounts) folders.push_back(a.term_dir);
    EXPECT_TRUE(use.fallback.wait(folders, 60));
    const std::vector<std::string> first_two(api.init_paths.begin(), api.init_paths.begin() + 2);
    EXPECT_EQ(first_two,
              (std::vector<std::string>{path_join(cfg.accounts[0].term_dir, "terminal64.exe"),
                                        path_join(mt5_4, "terminal64.exe")}));
    EXPECT_EQ(api.init_paths.size(), 5u);
}

}  // namespace
}  // namespace kvo
