#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "fleet/fleet_monitor.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history_test_support.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo {
namespace {

using test::batch_at;
using test::sample;

constexpr std::int64_t DAY0 = 1710460800;  // 2024-03-15 00:00 UTC

FleetRow row(int n, const std::string& login, bool online, std::optional<double> stale_s,
             std::optional<double> equity) {
    FleetRow r;
    r.term_index = n;
    r.account.term_index = n;
    r.account.login = login;
    r.online = online;
    r.stale_age_s = stale_s;
    if (equity) {
        r.equity = {std::to_string(*equity), equity};
        r.balance = {"1000", 1000.0};
    }
    return r;
}

// Only terminals whose figures count are recorded: online and current, with
// a login and an equity; every ledger terminal's presence is noted.
TEST(HistoryBatchTest, StaleAndOfflineTerminalsAreNotRecorded) {
    FleetPass pass;
    pass.rows = {row(1, "11", true, std::nullopt, 1500.0), row(2, "22", true, 400.0, 900.0),
                 row(3, "33", false, std::nullopt, std::nullopt),
                 row(4, "", true, std::nullopt, 10.0),
                 row(5, "55", true, std::nullopt, std::nullopt)};
    pass.rows[4].status = TerminalStatus{{"login", "55"}};
    pass.rows[0].package_age_s = 3.0;
    pass.rows[2].watch = WatchStatus{3, WatchPhase::starting};
    const HistoryBatch b = history_batch(pass, DAY0, 30, {});
    ASSERT_EQ(b.samples.size(), 1u);
    EXPECT_EQ(b.samples[0].login, "11");
    EXPECT_EQ(b.samples[0].source, FigureSource::package);
    EXPECT_DOUBLE_EQ(b.samples[0].equity, 1500);
    ASSERT_EQ(b.terminals.size(), 5u);
    EXPECT_EQ(b.terminals[1].presence, Presence::stale);
    EXPECT_EQ(b.terminals[2].presence, Presence::offline);
    EXPECT_TRUE(b.terminals[2].restarted);
    EXPECT_FALSE(history_batch(pass, DAY0, 30, {3}).terminals[2].restarted);  // counted once
}

class HistoryRecorderTest : public ::testing::Test {
  protected:
    test::TimeZoneForTesting tz{"UTC0"};
    test::FakeMachine machine;
    std::mutex mutex;
    std::vector<std::string> sent;

    HistoryRecorder::ReportSender sender() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            sent.push_back(text);
        };
    }
    std::vector<std::string> sent_now() {
        std::lock_guard lock(mutex);
        return sent;
    }
};

// The report goes once per day at its time; a second recorder (another
// process) on the same file does not send it again; a report missed while
// the machine slept goes on waking, marked late.
TEST_F(HistoryRecorderTest, TheDailyReportGoesOnceAndLateAfterSleep) {
    HistorySettings s;
    s.report_time_min = 23 * 60 + 55;
    platform::FakeClockForTesting clock(static_cast<double>(DAY0 + 23 * 3600), 5000);
    HistoryRecorder first(s, sender());
    HistoryRecorder second(s, sender());
    first.record(batch_at(DAY0 + 23 * 3600, {sample("1", 1, 1000, 1000.0, 12.5)}));
    ASSERT_TRUE(first.wait_idle(30));
    EXPECT_TRUE(sent_now().empty());  // not yet its time

    clock.set(static_cast<double>(DAY0 + 23 * 3600 + 56 * 60), 6000);
    for (HistoryRecorder* r : {&first, &second, &first}) {
        r->record(batch_at(DAY0 + 23 * 3600 + 56 * 60, {sample("1", 1, 1010, 1000.0, 22.5)}));
        ASSERT_TRUE(r->wait_idle(30));
    }
    ASSERT_EQ(sent_now().size(), 1u);
    EXPECT_EQ(sent_now()[0].rfind("KavoMT5 日报 2024-03-15\n", 0), 0u);
    EXPECT_NE(sent_now()[0].find("当日盈亏 +22.50"), std::string::npos);

    // asleep from before 23:55 on the 16th until 08:00 on the 17th
    clock.set(static_cast<double>(DAY0 + 86400 + 20 * 3600), 7000);
    first.record(batch_at(DAY0 + 86400 + 20 * 3600, {sample("1", 1, 1020, 1000.0, 5)}));
    ASSERT_TRUE(first.wait_idle(30));
    clock.set(static_cast<double>(DAY0 + 2 * 86400 + 8 * 3600), 80000);
    second.record(batch_at(DAY0 + 2 * 86400 + 8 * 3600, {sample("1", 1, 1030, 1000.0, 1)}));
    ASSERT_TRUE(second.wait_idle(30));
    first.record(batch_at(DAY0 + 2 * 86400 + 8 * 3600 + 30, {sample("1", 1, 1030, 1000.0, 1)}));
    ASSERT_TRUE(first.wait_idle(30));
    ASSERT_EQ(sent_now().size(), 2u);
    EXPECT_EQ(sent_now()[1].rfind("KavoMT5 日报 2024-03-16（迟发）\n", 0), 0u);
    HistoryReader reader;
    EXPECT_TRUE(reader.report_sent(20240316));
    EXPECT_FALSE(reader.report_sent(20240317));
}

// A pass right after the last recorded one is not recorded again; the
// recorder writes off the caller's thread and its batches reach the file.
TEST_F(HistoryRecorderTest, PassesAreRecordedAtMostEverySpacing) {
    platform::FakeClockForTesting clock(static_cast<double>(DAY0), 100);
    HistoryRecorder recorder;
    FleetPass pass;
    pass.rows = {row(1, "11", true, std::nullopt, 1500.0)};
    recorder.record(pass);
    clock.advance(3);
    recorder.record(pass);  // 3 s later: left out
    clock.advance(27);
    recorder.record(pass);
    ASSERT_TRUE(recorder.wait_idle(30));
    EXPECT_EQ(test::value_of(history_path(), test::ACCOUNT_SAMPLES), "2");
    EXPECT_EQ(test::value_of(history_path(), "SELECT online_s FROM terminal_days"), "30");
    EXPECT_TRUE(recorder.problems().empty());
}

// The clock set forward a day and more: the day it jumped into gets no
// report of a few seconds' figures (none of it was recorded before its
// report time); the day it left is over and goes out, late, with its own.
TEST_F(HistoryRecorderTest, AClockSetForwardSendsNoReportOfTheDayItJumpedInto) {
    HistorySettings s;
    s.report_time_min = 9 * 60;
    platform::FakeClockForTesting clock(static_cast<double>(DAY0 + 8 * 3600), 1000);
    HistoryRecorder recorder(s, sender());
    recorder.record(batch_at(DAY0 + 8 * 3600, {sample("1", 1, 1000, 1000.0, 5)}));
    ASSERT_TRUE(recorder.wait_idle(30));
    EXPECT_TRUE(sent_now().empty());
    clock.set(static_cast<double>(DAY0 + 86400 + 10 * 3600), 1030);  // 30 s later
    recorder.record(batch_at(DAY0 + 86400 + 10 * 3600, {sample("1", 1, 1010, 1000.0, 7)}));
    ASSERT_TRUE(recorder.wait_idle(30));
    ASSERT_EQ(sent_now().size(), 1u);
    EXPECT_EQ(sent_now()[0].rfind("KavoMT5 日报 2024-03-15（迟发）\n", 0), 0u);
    EXPECT_NE(sent_now()[0].find("当日盈亏 +5.00"), std::string::npos) << sent_now()[0];
    HistoryReader reader;
    EXPECT_FALSE(reader.report_sent(20240316));
}

// Another program holds the file locked (a backup, a viewer): the recorder
// says so, keeps the passes, and writes every one of them once the lock is
// gone; a lock is not damage, and the file is never set aside.
TEST_F(HistoryRecorderTest, ALockedHistoryIsWaitedForAndNeverSetAside) {
    platform::FakeClockForTesting clock(static_cast<double>(DAY0 + 3600), 100);
    {
        HistoryRecorder first;  // a history with its tables
        first.record(batch_at(DAY0, {sample("1", 1, 1000)}));
        ASSERT_TRUE(first.wait_idle(30));
    }
    auto holder = std::make_unique<SqliteDb>(platform::to_host(history_path()), false);
    holder->exec("PRAGMA busy_timeout = 30000");  // the first recorder's thread may still close
    holder->exec("BEGIN EXCLUSIVE");
    HistoryRecorder::Options options;
    options.store.busy_timeout_ms = 20;
    HistoryRecorder recorder(HistorySettings{}, {}, options);
    for (int i = 1; i <= 3; ++i)
        recorder.record(batch_at(DAY0 + 30 * i, {sample("1", 1, 1000 + i)}));
    // said while it lasts (waited for at most a minute: a safety net, not a measure)
    bool said = false;
    for (int i = 0; i < 600 && !said; ++i) {
        for (const std::string& p : recorder.problems())
            said = said || p.find("被另一个程序锁住") != std::string::npos;
        if (!said) recorder.wait_idle(0.1);
    }
    EXPECT_TRUE(said);
    for (const auto& e :
         platform::list_dir(machine.app_dir()).value_or(std::vector<platform::DirEntry>{}))
        EXPECT_EQ(e.name.find(".bad-"), std::string::npos) << e.name;

    holder->exec("ROLLBACK");
    holder.reset();
    ASSERT_TRUE(recorder.wait_idle(60));
    EXPECT_EQ(test::value_of(history_path(), test::ACCOUNT_SAMPLES), "4");
    EXPECT_TRUE(recorder.problems().empty());
}

}  // namespace
}  // namespace kvo
