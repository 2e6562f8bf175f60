// Every number the core writes or reads keeps "." as its point while the C
// library's locale says ",": the window's toolkit sets the user's locale, and
// a figure written "500,00" would read back as no number at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/app_settings.h"
#include "base/text.h"
#include "comma_locale.h"
#include "ea/ea_channel.h"
#include "ea/mt5_api.h"
#include "ea/mt5_fallback.h"
#include "ea/reporter.h"
#include "fake_machine.h"
#include "fake_mt5.h"
#include "ledger/ledger.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {
namespace {

// A fixed wall time for the fake clock. Modified times set from it count as fresh, and times a
// little before it count as recent.
constexpr double NOW = 1797386400.0;

// Each test runs with the C library's decimal point switched to a comma. Any figure the core
// formatted or parsed through the locale would then show a comma and fail the expectations.
class CommaLocaleTest : public testing::Test {
  protected:
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    void SetUp() override {
        // Fails early if the comma locale could not be set. Without it, every test below would
        // pass even with a locale-dependent writer. The printed 500.0 must come out as "500,00" to
        // prove the locale took.
        ASSERT_TRUE(locale.ok()) << locale.problem();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", 500.0);
        ASSERT_STREQ(buf, "500,00") << "the comma locale did not take";
        cfg.term_root = machine.drive_root('d');
        // Created only after the locale checks pass, and reset in TearDown so later tests do not
        // run on this clock.
        clock.emplace(NOW, 1000.0);
    }
    void TearDown() override { clock.reset(); }

    std::string files(int n) const { return files_dir(cfg, n); }

    test::FakeMachine machine;
    test::CommaLocale locale;
    Config cfg{Config::Defaults{}};
};

TEST_F(CommaLocaleTest, FiguresOfThePackageFallback) {
    test::FakeMt5 api;
    const std::string dir = path_join(cfg.term_root, "MT5-2");
    machine.write(path_join(dir, "terminal64.exe"), "MZ");
    api.terminal_path = dir;
    // The expected texts below show these values rounded to two places with a point: 1234567.891
    // becomes "1234567.89" and -9.5 becomes "-9.50".
    api.account = mt5::AccountInfo{5012345, 1234567.891, 990.5, -9.5};
    // the online test takes a fresh status file as proof; the fallback is asked directly
    const std::string status = path_join(files(2), "kvo_status.txt");
    // A status file stamped at NOW, so that it counts as fresh.
    machine.write(status, "x");
    platform::set_modified_time(status, NOW);
    machine.pretend_running(dir);
    test::UseFakeMt5 use{api};
    read_via_mt5_api(cfg, 2);  // queues the read; the next look takes its figures
    // The fake fallback must have read this terminal's folder before the second call can return
    // its figures.
    ASSERT_TRUE(use.fallback.wait({dir}, 60));
    auto st = read_via_mt5_api(cfg, 2);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->at("balance"), "1234567.89");
    EXPECT_EQ(st->at("equity"), "990.50");
    EXPECT_EQ(st->at("pnl"), "-9.50");
    EXPECT_EQ(st->at("day_pnl"), "0.00");
    // The text must read back to exactly the double it came from, so no digit was lost to the
    // comma.
    EXPECT_EQ(parse_figure(st->at("equity")), 990.5);
}

TEST_F(CommaLocaleTest, TheSetParamLine) {
    // Each call appends one CRLF line. Whole values in the first three fields keep one decimal:
    // 300 becomes "300.0" and 10 becomes "10.0". The last field is written as a plain integer
    // ("12").
    ASSERT_TRUE(write_cmd(cfg, 3, "set_param", set_param_arg(300, 0.2, 10, 12)));
    ASSERT_TRUE(write_cmd(cfg, 3, "set_param", set_param_arg(12.5, 0.15, 0.5, 3)));
    EXPECT_EQ(machine.read(path_join(files(3), "kvo_cmd.txt")),
              "set_param:trail_start=300.0|trail_pct=0.2|single_tp=10.0|deep_trail_step=12\r\n"
              "set_param:trail_start=12.5|trail_pct=0.15|single_tp=0.5|deep_trail_step=3\r\n");
}

TEST_F(CommaLocaleTest, TheStatusFileAndTheAlarmThreshold) {
    // Figures in the status file may use the exponent form. "1e2" must read as 100.
    machine.write(path_join(files(4), "kvo_status.txt"), "balance=998.20|pnl=-12.5|day_pnl=1e2");
    auto st = read_status(cfg, 4);
    ASSERT_TRUE(st);
    EXPECT_EQ(parse_figure(st->at("balance")), 998.2);
    EXPECT_EQ(parse_figure(st->at("pnl")), -12.5);
    EXPECT_EQ(parse_figure(st->at("day_pnl")), 100.0);
    EXPECT_FALSE(parse_figure("998,20"));  // the locale's own form is no figure here
    // The risk percent is read with its line ending stripped, so "45.5\r\n" gives 45.5.
    EXPECT_EQ(parse_figure(parse_risk_pct(std::string("45.5\r\n"))), 45.5);
}

TEST_F(CommaLocaleTest, ThePeakFileAndTheReporter) {
    // The peak file is written with a point and read back the same way. The read also accepts a
    // leading blank and a trailing newline.
    EXPECT_TRUE(set_global_peak(512.37));
    EXPECT_EQ(machine.read(global_peak_path()), "512.37");
    EXPECT_EQ(get_global_peak(), 512.37);
    machine.write(global_peak_path(), " 1000.5\n");
    EXPECT_EQ(get_global_peak(), 1000.5);

    Account a;
    a.term_index = 5;
    cfg.accounts = {a};
    const std::string doc = path_join(files(5), REPORTER_JSON);
    // Equity is given as a JSON string, yet it is still read as the figure 900.25.
    machine.write(doc,
                  R"({"account": {"balance": 1000.5, "equity": "900.25", "floating_pl": -9.5}})");
    // Stamped one second before NOW so the reporter document counts as current.
    platform::set_modified_time(doc, NOW - 1);
    // The floating figure -9.5 lies below the threshold -5.0. The reason text shows both values to
    // two places with points.
    RiskEvaluation r = evaluate_global_risk(cfg, -5.0);
    EXPECT_EQ(r.summary.total_balance, 1000.5);
    EXPECT_EQ(r.summary.total_equity, 900.25);
    EXPECT_EQ(r.reason, "整机浮动盈亏 -9.50 低于阈值 -5.00");
    // Drawdown from the stored peak 1000.5 to equity 900.25 is 100.25 / 1000.5 ≈ 0.10020, written
    // as 10.02%. That is above the 5% threshold.
    r = evaluate_global_risk(cfg, std::nullopt, 0.05);
    EXPECT_EQ(r.reason, "整机回撤 10.02% 超过阈值 5.00%");
}

TEST_F(CommaLocaleTest, TheLedgerAndTerminalsIni) {
    // A JSON float 800.0 must load into the integer width 800.
    machine.write(config_file(), R"({"term_width": 800.0, "term_height": 456, "accounts": []})");
    Config loaded;
    EXPECT_EQ(loaded.term_width, 800);
    // The lookup key is lower case while the file holds "D:\\MT5-3", so the index matches
    // case-insensitively.
    machine.write(index_file(), "D:\\MT5-3 = 3\r\n");
    EXPECT_EQ(load_term_indexes().get("d:\\mt5-3"), 3);
}

}  // namespace
}  // namespace kvo
