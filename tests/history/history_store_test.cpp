#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/problem_log.h"
#include "history/daily_report.h"
#include "history/history_reader.h"
#include "history_test_support.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {
namespace {

using test::batch_at;
using test::sample;
using test::value_of;

// 2024-03-15 00:00:00 UTC, a Friday.
constexpr std::int64_t DAY0 = 1710460800;

class HistoryStoreTest : public ::testing::Test {
  protected:
    test::TimeZoneForTesting tz{"UTC0"};
    test::FakeMachine machine;
    std::string path = history_path();

    std::vector<std::string> aside() const {
        std::vector<std::string> out;
        for (const auto& e :
             platform::list_dir(machine.app_dir()).value_or(std::vector<platform::DirEntry>{}))
            if (e.name.rfind(std::string(HISTORY_FILE) + ".bad-", 0) == 0) out.push_back(e.name);
        return out;
    }
};

TEST(HistorySettingsTest, ValuesOfTheFileAndTheirDefaults) {
    struct Case {
        const char* ini;
        int raw, buckets, start;
        std::optional<int> report;
        bool warns;
    } cases[] = {
        {"", 30, 365, 0, std::nullopt, false},
        {"HISTORY_RAW_DAYS=7\nHISTORY_BUCKET_DAYS=90\n", 7, 90, 0, std::nullopt, false},
        {"HISTORY_DAY_START=23:00\nREPORT_TIME=23:55\n", 30, 365, 1380, 1435, false},
        {"REPORT_TIME=7:05", 30, 365, 0, 425, false},
        {"HISTORY_RAW_DAYS=0\nHISTORY_BUCKET_DAYS=abc\n", 30, 365, 0, std::nullopt, true},
        {"REPORT_TIME=24:00\nHISTORY_DAY_START=noon", 30, 365, 0, std::nullopt, true},
        {"REPORT_TIME=", 30, 365, 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        const HistorySettings s = parse_history_settings(c.ini);
        EXPECT_EQ(s.raw_days, c.raw);
        EXPECT_EQ(s.bucket_days, c.buckets);
        EXPECT_EQ(s.day_start_min, c.start);
        EXPECT_EQ(s.report_time_min, c.report);
        EXPECT_EQ(!s.warnings.empty(), c.warns);
    }
}

TEST(HistorySettingsTest, DaysFollowTheLocalCalendarAndTheSetStart) {
    test::TimeZoneForTesting tz{"CET-1CEST,M3.5.0,M10.5.0/3"};
    HistorySettings local;
    // 2024-03-30 23:30 UTC is 2024-03-31 00:30 CET: the local date counts
    EXPECT_EQ(history_day(1711841400, local), 20240331);
    // the day summer time begins is 23 hours long (Windows' C runtime reads TZ
    // without its rules and keeps US dates for summer time: there the day is 24)
    const DaySpan span = history_day_span(20240331, local);
#ifndef _WIN32
    EXPECT_EQ(span.end_s - span.begin_s, 23 * 3600);
#endif
    EXPECT_EQ(history_day(span.begin_s, local), 20240331);
    EXPECT_EQ(history_day(span.begin_s - 1, local), 20240330);

    HistorySettings late;  // the broker's midnight at 23:00 local: that evening is the next date
    late.day_start_min = 23 * 60;
    EXPECT_EQ(history_day(1711841400 - 3600, late), 20240331);  // 23:30 local on the 30th
    EXPECT_EQ(history_day(1711841400 - 7200, late), 20240330);  // 22:30 local
    HistorySettings early;
    early.day_start_min = 60;  // 01:00: 00:30 local still belongs to the day before
    EXPECT_EQ(history_day(1711841400, early), 20240330);
    EXPECT_EQ(day_definition_text(local), "按本机日历日（00:00 起）");
    EXPECT_EQ(day_definition_text(late), "按本机时间 23:00 起算的日（HISTORY_DAY_START）");

    EXPECT_EQ(add_days(20240228, 2), 20240301);
    EXPECT_EQ(add_days(20240101, -1), 20231231);
    EXPECT_EQ(parse_day("2024-02-29"), 20240229);
    EXPECT_EQ(parse_day("20240315"), 20240315);
    EXPECT_EQ(parse_day("2023-02-29"), std::nullopt);
    EXPECT_EQ(parse_day("2024-3-1"), std::nullopt);
}

// Equity known by hand: the peak 1100 in one bucket, the low 900 inside the
// next, whose last value (1050) hides it. The deepest drawdown is 200, not 50.
TEST_F(HistoryStoreTest, DrawdownComesFromTheLowInsideABucket) {
    HistoryStore store;
    const std::int64_t t = DAY0 + 10 * 3600;  // 10:00, a bucket's start
    for (auto [dt, equity] : std::vector<std::pair<int, double>>{
             {0, 1000}, {60, 1100}, {300, 1050}, {360, 900}, {420, 1050}, {600, 1080}})
        ASSERT_EQ(store.write(batch_at(t + dt, {sample("111", 1, equity, 1000.0, equity - 1000)})),
                  WriteOutcome::written);

    HistoryReader reader;
    HistorySettings s;
    const HistorySeries buckets =
        reader.series({"111"}, DAY0, DAY0 + 86400, HistoryTier::buckets, s);
    ASSERT_EQ(buckets.points.size(), 3u);
    EXPECT_DOUBLE_EQ(buckets.points[1].equity_low, 900);
    EXPECT_DOUBLE_EQ(buckets.points[1].equity, 1050);
    const Drawdown dd = drawdown_of(buckets.points);
    EXPECT_DOUBLE_EQ(dd.deepest, 200);
    EXPECT_NEAR(dd.deepest_pct, 200.0 / 1100 * 100, 1e-9);
    EXPECT_EQ(dd.peak_t, t);
    EXPECT_EQ(dd.low_t, t + 300);
    EXPECT_DOUBLE_EQ(dd.current, 20);  // 1100 - 1080

    const auto days = reader.days({"111"}, 20240315, 20240315);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_DOUBLE_EQ(days[0].max_drawdown, 200);
    EXPECT_DOUBLE_EQ(days[0].low_equity, 900);
    EXPECT_DOUBLE_EQ(days[0].start_equity, 1000);
    EXPECT_DOUBLE_EQ(days[0].end_equity, 1080);
    EXPECT_DOUBLE_EQ(days[0].day_pnl, 80);
    EXPECT_DOUBLE_EQ(
        drawdown_of(reader.series({"111"}, DAY0, DAY0 + 86400, HistoryTier::days, s).points)
            .deepest,
        200);
}

// A year of samples on the fake clock, pruned as the recorder prunes: raw
// samples for 30 days, buckets for a year, days for ever; the figures of
// every day stay those the samples gave.
TEST_F(HistoryStoreTest, AYearRollsUpAndPrunesByTier) {
    platform::FakeClockForTesting clock(static_cast<double>(DAY0), 1000);
    HistoryStore store;
    const int days_run = 400;
    const int every_s = 1800;  // a sample every half hour keeps the test short
    for (int d = 0; d < days_run; ++d) {
        std::vector<HistoryBatch> day;
        for (int i = 0; i < 86400 / every_s; ++i) {
            const std::int64_t t = DAY0 + d * 86400LL + i * every_s;
            // each day: up 10 by noon, then a dip of 30 at 15:00, ending +5
            const double base = 10000 + d * 5;
            const double eq = i == 30 ? base - 30 : (i < 24 ? base + i * 10.0 / 24 : base + 5);
            ASSERT_EQ(store.write(batch_at(t, {sample("777", 2, eq, base, eq - base)})),
                      WriteOutcome::written);
        }
        if (d % 30 == 29) store.prune(static_cast<double>(DAY0 + (d + 1) * 86400LL));
    }
    const double now = static_cast<double>(DAY0 + days_run * 86400LL);
    while (!store.prune(now)) {
    }
    HistoryReader reader;
    HistorySettings s;
    const auto oldest = [&](HistoryTier tier) {
        const HistorySeries all = reader.series({"777"}, DAY0, DAY0 + days_run * 86400LL, tier, s);
        return all.points.empty() ? INT64_MAX : all.points.front().t;
    };
    // past days are kept packed and go whole: up to a day more than the setting
    EXPECT_GE(oldest(HistoryTier::raw), now - 31 * 86400);
    EXPECT_LT(oldest(HistoryTier::raw), now - 29 * 86400);
    EXPECT_GE(oldest(HistoryTier::buckets), now - 366 * 86400);
    EXPECT_LT(oldest(HistoryTier::buckets), now - 364 * 86400);
    EXPECT_EQ(value_of(path,
                       "SELECT count(*) FROM days d JOIN accounts a ON a.id = d.account"
                       " WHERE a.login = '777'"),
              std::to_string(days_run));
    // every day before today is packed
    EXPECT_EQ(value_of(path, "SELECT count(*) FROM samples"), "0");
    EXPECT_EQ(value_of(path, "SELECT count(*) FROM buckets"), "0");
    EXPECT_EQ(value_of(path,
                       "SELECT count(*) FROM sample_blocks b JOIN accounts a ON a.id = b.account"
                       " WHERE a.login = '777'"),
              "30");  // now is midnight

    const auto days = reader.days({"777"}, 20240315, 20300101);
    ASSERT_EQ(days.size(), static_cast<size_t>(days_run));
    for (const HistoryDay& d : days) {
        SCOPED_TRACE(d.day);
        // the peak before the dip is base + 10 * 23 / 24, the low base - 30
        EXPECT_NEAR(d.max_drawdown, 10.0 * 23 / 24 + 30, 0.011);
        EXPECT_NEAR(d.day_pnl, 5, 0.001);
    }
    const DayCounts counts = day_counts(days);
    EXPECT_EQ(counts.profit, days_run);
    EXPECT_EQ(counts.loss, 0);
}

// The clock set back (by hand, by a time server): what was stored is never
// rewritten. The passes go on after the newest stored sample by the time
// that went by, the store says the clock is behind, and once the clock is
// past what is stored its own time counts again.
TEST_F(HistoryStoreTest, TheClockGoingBackNeverRewritesWhatWasStored) {
    struct Case {
        const char* name;
        std::int64_t first;  // the first stored sample (every 30 s from it to the newest)
        std::int64_t last;   // the newest stored sample
        std::int64_t back;   // the clock's time at the pass after it
    };
    const Case cases[] = {
        {"five minutes back in the day", DAY0 + 3600, DAY0 + 3600 + 900, DAY0 + 3600 + 600},
        {"back across midnight into yesterday", DAY0 + 86400 - 600, DAY0 + 86400 + 60,
         DAY0 + 86400 - 3600},
    };
    const char* stored =
        "SELECT group_concat(r, ';') FROM (SELECT a.login || '@' || t || ':' || equity AS r"
        " FROM samples s JOIN accounts a ON a.id = s.account WHERE equity <> 50000 ORDER BY t)";
    const char* new_times =
        "SELECT group_concat(t, ',') FROM (SELECT t FROM samples s JOIN accounts a"
        " ON a.id = s.account WHERE a.login = '1' AND equity = 50000 ORDER BY t)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path + "." + std::to_string(&c - cases);
        HistoryStore store(file);
        for (std::int64_t t = c.first; t <= c.last; t += 30)
            ASSERT_EQ(store.write(batch_at(t, {sample("1", 1, 1000 + (t / 30) % 7)})),
                      WriteOutcome::written);
        const std::string samples_before = value_of(file, stored);
        HistoryReader reader(file);
        const auto days_before = reader.days({"1"}, 0, 99991231);

        // three passes 30 s apart on the clock set back, at an equity far below
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(store.write(batch_at(c.back + i * 30, {sample("1", 1, 500)})),
                      WriteOutcome::written);
        const auto problems = store.problems();
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                                [](const std::string& p) { return p.find("系统时间") == 0; }));
        // the samples before stay as they were; the new ones come after them
        EXPECT_EQ(value_of(file, stored), samples_before);
        EXPECT_EQ(value_of(file, new_times), std::to_string(c.last + 30) + "," +
                                                 std::to_string(c.last + 60) + "," +
                                                 std::to_string(c.last + 90));
        // every day keeps its opening figures, and the days before the newest stay whole
        const auto days_after = reader.days({"1"}, 0, 99991231);
        ASSERT_EQ(days_after.size(), days_before.size());
        for (std::size_t i = 0; i < days_after.size(); ++i) {
            SCOPED_TRACE(days_after[i].day);
            EXPECT_DOUBLE_EQ(days_after[i].start_equity, days_before[i].start_equity);
            if (i + 1 < days_after.size()) {
                EXPECT_DOUBLE_EQ(days_after[i].end_equity, days_before[i].end_equity);
                EXPECT_DOUBLE_EQ(days_after[i].low_equity, days_before[i].low_equity);
                EXPECT_DOUBLE_EQ(days_after[i].max_drawdown, days_before[i].max_drawdown);
            }
        }
        EXPECT_DOUBLE_EQ(days_after.back().low_equity, 500);

        // the clock past what is stored: its own time again, nothing said
        ASSERT_EQ(store.write(batch_at(c.last + 3600, {sample("1", 1, 1000)})),
                  WriteOutcome::written);
        EXPECT_TRUE(store.problems().empty());
        EXPECT_EQ(value_of(file, "SELECT max(t) FROM samples"), std::to_string(c.last + 3600));
    }
}

// A terminal whose login changes starts a new series; the old one stays.
TEST_F(HistoryStoreTest, ALoginChangeStartsANewSeries) {
    HistoryStore store;
    auto on_3 = [](const char* login) {
        return std::vector<TerminalNote>{{3, login, Presence::online, false}};
    };
    store.write(batch_at(DAY0, {sample("1001", 3, 5000)}, on_3("1001")));
    store.write(batch_at(DAY0 + 30, {sample("1001", 3, 5010)}, on_3("1001")));
    store.write(batch_at(DAY0 + 60, {sample("2002", 3, 700)}, on_3("2002")));
    HistoryReader reader;
    const auto accounts = reader.accounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].login, "1001");
    EXPECT_EQ(accounts[1].login, "2002");
    EXPECT_EQ(accounts[1].term_index, 3);
    EXPECT_EQ(accounts[0].term_index, 0);  // terminal 3 now holds another account
    HistorySettings s;
    EXPECT_EQ(reader.series({"1001"}, DAY0, DAY0 + 3600, HistoryTier::raw, s).points.size(), 2u);
    const auto b = reader.series({"2002"}, DAY0, DAY0 + 3600, HistoryTier::raw, s);
    ASSERT_EQ(b.points.size(), 1u);
    EXPECT_DOUBLE_EQ(b.points[0].equity, 700);
    // the fleet: the terminals' accounts of each pass; the first login left
    // the fleet with its terminal, so it is not carried beside the second
    const auto fleet = reader.series({}, DAY0, DAY0 + 3600, HistoryTier::raw, s);
    ASSERT_EQ(fleet.points.size(), 3u);
    EXPECT_DOUBLE_EQ(fleet.points[1].equity, 5010);
    EXPECT_DOUBLE_EQ(fleet.points[2].equity, 700);
    EXPECT_EQ(fleet.points[2].accounts, 1);
}

// The fleet, at every tier: summed per time, each account's last point
// carried over the times it has none; a summed day is the day of the
// accounts recorded on it (the other tiers have none). Two logins asked for
// sum the same way; one is read alone.
TEST_F(HistoryStoreTest, TheFleetIsSummedPerTimeWithEachAccountsLastPoint) {
    HistoryStore store;
    store.write(batch_at(DAY0 + 600, {sample("1001", 1, 1000), sample("2002", 2, 500)}));
    store.write(batch_at(DAY0 + 86400 + 600, {sample("1001", 1, 1100)}));
    store.write(batch_at(DAY0 + 2 * 86400 + 600, {sample("2002", 2, 700)}));
    HistoryReader reader;
    const HistorySettings s;
    for (HistoryTier tier : {HistoryTier::raw, HistoryTier::buckets, HistoryTier::days}) {
        SCOPED_TRACE(tier_name(tier));
        for (const std::vector<std::string>& logins :
             {std::vector<std::string>{}, std::vector<std::string>{"2002", "1001"}}) {
            const auto fleet = reader.series(logins, DAY0, DAY0 + 3 * 86400, tier, s);
            ASSERT_EQ(fleet.points.size(), 3u);
            const double equity[] = {1500, 1600, 1800};
            const int day[] = {20240315, 20240316, 20240317};
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_DOUBLE_EQ(fleet.points[i].equity, equity[i]);
                EXPECT_DOUBLE_EQ(fleet.points[i].balance, equity[i]);
                EXPECT_EQ(fleet.points[i].accounts, 2);
                EXPECT_EQ(fleet.points[i].day, tier == HistoryTier::days ? day[i] : 0);
            }
        }
        const auto alone = reader.series({"2002"}, DAY0, DAY0 + 3 * 86400, tier, s);
        ASSERT_EQ(alone.points.size(), 2u);
        EXPECT_DOUBLE_EQ(alone.points[1].equity, 700);
        EXPECT_EQ(alone.points[1].accounts, 1);
    }
}

// A file that is not a database, or a database cut short, is moved aside
// under a dated name, a new one takes its place, and the user is told once.
TEST_F(HistoryStoreTest, ADamagedFileIsMovedAsideAndANewOneStarted) {
    std::string good;
    {
        HistoryStore store(path + ".src");
        for (int i = 0; i < 2000; ++i)
            store.write(batch_at(DAY0 + i * 30, {sample("9", 1, 1000 + i), sample("8", 2, 50)}));
    }
    {
        SqliteDb db(platform::to_host(path + ".src"), false);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    good = platform::read_file(path + ".src").value_or("");
    ASSERT_GT(good.size(), 40000u);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", std::string(8192, 'x')},
        {"truncated", good.substr(0, good.size() / 2)},
        {"header damaged", "SQLite format 3" + std::string(1, '\0') + std::string(4000, '\xff')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : aside())
            platform::remove_file(path_join(machine.app_dir(), name));
        platform::remove_file(path);
        ASSERT_TRUE(platform::write_file_atomic(path, c.bytes));
        HistoryStore store;
        ProblemLog log(path_join(machine.app_dir(), "problems.log"));
        EXPECT_EQ(store.write(batch_at(DAY0, {sample("9", 1, 1000)})), WriteOutcome::written);
        EXPECT_EQ(store.write(batch_at(DAY0 + 30, {sample("9", 1, 1001)})), WriteOutcome::written);
        ASSERT_EQ(aside().size(), 1u);
        EXPECT_EQ(platform::read_file(path_join(machine.app_dir(), aside()[0])), c.bytes);
        ASSERT_EQ(store.problems().size(), 1u);
        EXPECT_NE(store.problems()[0].find("已另存为 " + aside()[0]), std::string::npos);
        // told once: the problem log writes it at its first pass only
        EXPECT_EQ(log.update(store.problems()).size(), 1u);
        EXPECT_EQ(log.update(store.problems()).size(), 0u);
        EXPECT_EQ(value_of(path, test::ACCOUNT_SAMPLES), "2");
        EXPECT_EQ(value_of(path, "PRAGMA journal_mode"), "wal");
    }
}

// A full disk (here: SQLite's page limit) stops recording with one message;
// writing resumes by itself once there is room again.
TEST_F(HistoryStoreTest, AFullDiskPausesRecordingUntilThereIsRoom) {
    HistoryStore::Options tight;
    tight.max_pages = 40;
    HistorySettings s;
    s.raw_days = 1;
    s.bucket_days = 1;
    HistoryStore store(path, s, tight);
    std::int64_t t = DAY0;
    int written = 0;
    auto pass_of = [](int i) {
        std::vector<HistorySample> many;
        for (int a = 0; a < 20; ++a) many.push_back(sample(std::to_string(a), a + 1, 1000 + i));
        return many;
    };
    for (; written < 100000; ++written, t += 30)
        if (store.write(batch_at(t, pass_of(written))) != WriteOutcome::written) break;
    ASSERT_LT(written, 100000);
    ASSERT_EQ(store.problems().size(), 1u);
    EXPECT_NE(store.problems()[0].find("磁盘已满"), std::string::npos);
    const std::string committed = value_of(path, test::ACCOUNT_SAMPLES);
    EXPECT_EQ(committed, std::to_string(written * 20));
    // more of the same keeps failing, with the same single problem
    EXPECT_EQ(store.write(batch_at(t, pass_of(written))), WriteOutcome::dropped);
    EXPECT_EQ(store.problems().size(), 1u);
    // room again: the old samples pruned, the next pass is written
    store.prune(static_cast<double>(t + 3 * 86400));
    EXPECT_EQ(store.write(batch_at(t + 3 * 86400, {sample("0", 1, 1)})), WriteOutcome::written);
    EXPECT_TRUE(store.problems().empty());
}

// Something else at the history's path (a folder; a FIFO on Linux) is said
// for what it is, by the recorder and the reader alike, and left as it is:
// it is not a damaged file to set aside.
TEST_F(HistoryStoreTest, AFolderOrFifoInPlaceOfTheFileIsSaidAndKept) {
    struct Case {
        const char* what;
        bool (*make)(const std::string& path);
        const char* said;
    };
    std::vector<Case> cases = {
        {"folder", [](const std::string& p) { return platform::make_dirs(p); }, "是一个文件夹"}};
#ifndef _WIN32
    cases.push_back(
        {"fifo",
         [](const std::string& p) { return ::mkfifo(platform::to_host(p).c_str(), 0600) == 0; },
         "是一个特殊文件"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = path + "." + c.what;
        ASSERT_TRUE(c.make(at));
        HistoryStore store(at);
        EXPECT_EQ(store.write(batch_at(DAY0, {sample("1", 1, 1000)})), WriteOutcome::dropped);
        ASSERT_EQ(store.problems().size(), 1u);
        EXPECT_NE(store.problems()[0].find(c.said), std::string::npos) << store.problems()[0];
        EXPECT_NE(platform::path_kind(at), platform::PathKind::file);
        for (const auto& e :
             platform::list_dir(machine.app_dir()).value_or(std::vector<platform::DirEntry>{}))
            EXPECT_EQ(e.name.find(".bad-"), std::string::npos) << e.name;
        HistoryReader reader(at);
        EXPECT_TRUE(reader.exists());
        try {
            reader.accounts();
            ADD_FAILURE() << "read as if there were no history";
        } catch (const SqliteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
}

TEST_F(HistoryStoreTest, TheFileIsTheUsersAlone) {
    HistoryStore store;
    store.write(batch_at(DAY0, {sample("9", 1, 1000)}));
#ifndef _WIN32
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat st {};
        ASSERT_EQ(::stat(platform::to_host(path + suffix).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
#endif
    // and holds no password: only these tables and columns
    EXPECT_EQ(value_of(path,
                       "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master"
                       " WHERE type = 'table' ORDER BY name)"),
              "accounts,bucket_blocks,buckets,days,reports_sent,sample_blocks,samples,"
              "terminal_days");
}

TEST_F(HistoryStoreTest, TheReportTellsTheDay) {
    HistoryStore store;
    const std::int64_t t = DAY0 + 9 * 3600;
    std::vector<TerminalNote> notes = {{1, "1001", Presence::online, false},
                                       {2, "1002", Presence::online, false},
                                       {3, "", Presence::offline, false},
                                       {4, "1004", Presence::stale, false}};
    store.write(batch_at(
        t, {sample("1001", 1, 10000, 10000.0, 0), sample("1002", 2, 2000, 2000.0, 0)}, notes, 0));
    store.write(batch_at(
        t + 600, {sample("1001", 1, 9800, 10000.0, -200), sample("1002", 2, 2100, 2000.0, 100)},
        notes, 600));
    notes[1].restarted = true;
    notes[3].presence = Presence::online;
    store.write(batch_at(
        t + 1200, {sample("1001", 1, 10120.5, 10000.0, 120.5), sample("1002", 2, 2050, 2000.0, 50)},
        notes, 600));
    HistoryReader reader;
    HistorySettings s;
    EXPECT_EQ(daily_report_text(reader, 20240315, s),
              "KavoMT5 日报 2024-03-15\n"
              "日期按本机日历日（00:00 起）\n"
              "账户 1001（终端 1）：当日盈亏 +120.50，净值 10,120.50，当日最大回撤 200.00\n"
              "账户 1002（终端 2）：当日盈亏 +50.00，净值 2,050.00，当日最大回撤 50.00\n"
              "合计（2 个账户）：当日盈亏 +170.50，净值 12,170.50，余额 12,000.00\n"
              "离线：终端 3 全天\n"
              "状态过期：终端 4（1004） 约 10 分钟\n"
              "守护重启：终端 2（1002） 1 次\n");
    HistorySettings shifted;
    shifted.day_start_min = 23 * 60;
    EXPECT_EQ(daily_report_text(reader, 20240101, shifted, true),
              "KavoMT5 日报 2024-01-01（迟发）\n"
              "日期按本机时间 23:00 起算的日（HISTORY_DAY_START）\n"
              "当日盈亏是 EA 报告的交易服务器日的盈亏，不按 23:00 起算；"
              "净值、最低净值和回撤按 23:00 起算的日\n"
              "当日没有记录到任何账户的数据\n"
              "离线：无\n状态过期：无\n守护重启：无\n");
}

}  // namespace
}  // namespace kvo
