// The package fallback's algorithms against a scripted fake of the package.
#include <gtest/gtest.h>

#include <cmath>

#include "ea_channel.h"
#include "fake_machine.h"
#include "fake_mt5.h"
#include "mt5_api.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "text.h"

namespace kvo {
namespace {

using namespace mt5;

class FallbackTest : public testing::Test {
protected:
    void SetUp() override {
        _clear_mt5_api_cache();
        set_api_for_tests(&api);
        cfg.term_root = machine.drive_root('d');
        dir = path_join(cfg.term_root, "MT5-2");
        machine.write(path_join(dir, "terminal64.exe"), "MZ");
        api.terminal_path = dir;
        // 2026-12-16 10:00 UTC+8 = 02:00 UTC
        platform::set_fake_clock(1797386400.0, 1000.0);
    }
    void TearDown() override {
        set_api_for_tests(nullptr);
        platform::reset_clock();
    }

    // The online test takes a fresh status file as proof; these tests call the
    // fallback directly, so that file does not take the terminal off this path.
    void make_online() {
        const std::string f = path_join(dir, "MQL5\\Files\\kvo_status.txt");
        machine.write(f, "x");
        platform::set_modified_time(f, platform::wall_time_s());
    }

    test::FakeMachine machine;
    Config cfg{Config::Defaults{}};
    std::string dir;
    test::FakeMt5 api;
};

TEST_F(FallbackTest, OfflineTerminalsAreNeverAsked) {
    EXPECT_FALSE(_read_via_mt5_api(cfg, 2));
    EXPECT_EQ(api.initialized, 0);
    make_online();
    EXPECT_TRUE(_read_via_mt5_api(cfg, 2));  // no cache entry was left by the offline read
    EXPECT_EQ(api.initialized, 1);
}

TEST_F(FallbackTest, ReadsTheEightKeysAndShutsDown) {
    make_online();
    auto st = _read_via_mt5_api(cfg, 2);
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, (TerminalStatus{{"login", "5012345"}, {"balance", "1000.00"},
                                   {"equity", "990.50"}, {"pnl", "-9.50"}, {"day_pnl", "0.00"},
                                   {"basket", ""}, {"dir", ""}, {"paused", "0"}}));
    EXPECT_EQ(api.init_path, path_join(dir, "terminal64.exe"));
    EXPECT_EQ(api.shutdowns, 1);
    EXPECT_EQ(api.deals_offset, 8 * 3600);
    EXPECT_DOUBLE_EQ(api.deals_from, 1797386400.0 - 86400);
    EXPECT_DOUBLE_EQ(api.deals_to, 1797386400.0 + 3600);
}

TEST_F(FallbackTest, CacheHoldsResultsAndFailuresPerFolder) {
    make_online();
    api.account.reset();
    EXPECT_FALSE(_read_via_mt5_api(cfg, 2));
    api.account = AccountInfo{1, 2, 3, 4};
    platform::advance_fake_clock(29);
    EXPECT_FALSE(_read_via_mt5_api(cfg, 2));  // the failure is kept for 30 s
    EXPECT_EQ(api.initialized, 1);
    // the same folder spelled another way shares the entry
    Account a;
    a.term_index = 7;
    a.term_dir = norm_case(dir);
    for (char& c : a.term_dir)
        if (c == '\\') c = '/';
    cfg.accounts = {a};
    EXPECT_FALSE(_read_via_mt5_api(cfg, 7));
    EXPECT_EQ(api.initialized, 1);
    platform::advance_fake_clock(1.5);
    EXPECT_TRUE(_read_via_mt5_api(cfg, 2));
    EXPECT_EQ(api.initialized, 2);
}

TEST_F(FallbackTest, InstalledTerminalsAndWrongTerminalsGiveNothing) {
    make_online();
    api.terminal_path = path_join(cfg.term_root, "MT5-3");  // the package attached elsewhere
    EXPECT_FALSE(_read_via_mt5_api(cfg, 2));
    EXPECT_EQ(api.shutdowns, 1);
    EXPECT_EQ(_close_via_mt5_api(dir, std::nullopt), (std::pair<bool, std::string>{false, "连接终端失败"}));
    EXPECT_TRUE(api.sent.empty());

    platform::remove_file(path_join(dir, "terminal64.exe"));
    _clear_mt5_api_cache();
    EXPECT_FALSE(_read_via_mt5_api(cfg, 2));
    EXPECT_EQ(_close_via_mt5_api(dir, std::nullopt), (std::pair<bool, std::string>{false, "终端不存在"}));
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
        {threshold, DEAL_TYPE_SELL, DEAL_ENTRY_OUT, 10.0, -1.0, -0.5},      // counts: 8.5
        {threshold - 1, DEAL_TYPE_BUY, DEAL_ENTRY_OUT, 100.0, 0, 0},        // yesterday
        {threshold + 60, DEAL_TYPE_BUY, DEAL_ENTRY_IN, 50.0, -2.0, 0},      // opening deal
        {threshold + 90, 2 /* balance */, DEAL_ENTRY_OUT, 500.0, 0, 0},     // not a trade
        {threshold + 99, DEAL_TYPE_BUY, DEAL_ENTRY_INOUT, -3.0, 0, 0},      // counts
        {threshold + 120, DEAL_TYPE_SELL, DEAL_ENTRY_OUT_BY, 1.25, 0, 0},   // counts
    };
    EXPECT_EQ(_read_via_mt5_api(cfg, 2)->at("day_pnl"), "6.75");
}

TEST_F(FallbackTest, ServerOffsetDefaultsAndFailedDealQuery) {
    make_online();
    const double day_start_utc8 = 1797350400.0;
    api.deals = std::vector<Deal>{
        {static_cast<std::int64_t>(day_start_utc8 + 10800), DEAL_TYPE_BUY, DEAL_ENTRY_OUT, 4, 0, 0},
        {static_cast<std::int64_t>(day_start_utc8 + 10799), DEAL_TYPE_BUY, DEAL_ENTRY_OUT, 9, 0, 0}};
    EXPECT_EQ(_read_via_mt5_api(cfg, 2)->at("day_pnl"), "4.00");  // 10800 s when no tick

    _clear_mt5_api_cache();
    api.deals.reset();
    auto st = _read_via_mt5_api(cfg, 2);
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
    EXPECT_EQ(_close_via_mt5_api(dir, "long"), (std::pair<bool, std::string>{true, "已平 2 笔持仓"}));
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
    EXPECT_EQ(_close_via_mt5_api(dir, "short"), (std::pair<bool, std::string>{true, "已平 0 笔持仓"}));
    ASSERT_EQ(api.sent.size(), 1u);
    EXPECT_EQ(api.sent[0].type, ORDER_TYPE_BUY);
    EXPECT_DOUBLE_EQ(api.sent[0].price, 2000.4);

    api.positions.clear();
    EXPECT_EQ(_close_via_mt5_api(dir, std::nullopt), (std::pair<bool, std::string>{true, "无持仓"}));
    api.connects = false;
    EXPECT_EQ(_close_via_mt5_api(dir, std::nullopt), (std::pair<bool, std::string>{false, "连接终端失败"}));
}

}  // namespace
}  // namespace kvo
