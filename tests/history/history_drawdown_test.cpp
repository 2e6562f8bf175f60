// One maximum drawdown for an account and for the fleet, whatever the tier
// it is read at (raw samples, 5-minute buckets, days) and whether the days
// are still rows or packed: a table of series whose drawdowns are known by hand.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "history/history_reader.h"
#include "history_test_support.h"

namespace kvo {
namespace {

using test::batch_at;
using test::sample;

constexpr std::int64_t DAY0 = 1710460800;  // 2024-03-15 00:00:00 UTC
constexpr std::int64_t NINE = DAY0 + 9 * 3600;

// One pass: its time and the equity of each account online in it (an
// account of `offline` is on the ledger, its terminal offline).
struct Pass {
    std::int64_t t;
    std::map<std::string, double> equity;
    std::vector<std::string> offline = {};
};

struct Case {
    const char* name;
    std::vector<Pass> passes;
    std::map<std::string, double> deepest;  // by login; "" the fleet
    std::map<std::string, double> current;
};

const Case CASES[] = {
    // the peak and the low inside one bucket, after its open: a bucket's
    // high taken as the peak only after its low was measured missed it
    {"peak and low in one bucket",
     {{NINE, {{"1", 1000}}},
      {NINE + 60, {{"1", 1100}}},
      {NINE + 120, {{"1", 1050}}},
      {NINE + 270, {{"1", 1080}}}},
     {{"1", 50}, {"", 50}},
     {{"1", 20}, {"", 20}}},
    {"peak and low in different buckets",
     {{NINE, {{"1", 1000}}},
      {NINE + 360, {{"1", 1200}}},
      {NINE + 720, {{"1", 1150}}},
      {NINE + 1200, {{"1", 900}}},
      {NINE + 1800, {{"1", 1000}}}},
     {{"1", 300}, {"", 300}},
     {{"1", 200}, {"", 200}}},
    // the peak one evening, the low two days later, a smaller fall inside the day between
    {"across days",
     {{NINE, {{"1", 1000}}},
      {NINE + 36000, {{"1", 1500}}},
      {NINE + 86400, {{"1", 1200}}},
      {NINE + 86400 + 600, {{"1", 1300}}},
      {NINE + 86400 + 1200, {{"1", 1100}}},
      {NINE + 2 * 86400, {{"1", 1400}}},
      {NINE + 2 * 86400 + 3600, {{"1", 1000}}},
      {NINE + 2 * 86400 + 7200, {{"1", 1250}}}},
     {{"1", 500}, {"", 500}},
     {{"1", 250}, {"", 250}}},
    // the accounts' lows fall at different times, in one bucket: the
    // fleet's fall is 500, not the 1000 of their falls summed
    {"lows at different times",
     {{NINE, {{"1", 1000}, {"2", 1000}}},
      {NINE + 60, {{"1", 500}, {"2", 1000}}},
      {NINE + 120, {{"1", 1000}, {"2", 500}}},
      {NINE + 180, {{"1", 1000}, {"2", 1000}}},
      {NINE + 600, {{"1", 900}, {"2", 1100}}}},
     {{"1", 500}, {"2", 500}, {"", 500}},
     {{"1", 100}, {"2", 0}, {"", 0}}},
    // account 2's terminal goes offline: the fleet keeps it at its last figures
    {"an account going offline",
     {{NINE, {{"1", 1000}, {"2", 2000}}},
      {NINE + 400, {{"1", 1100}}, {"2"}},
      {NINE + 800, {{"1", 900}}, {"2"}},
      {NINE + 1200, {{"1", 950}}, {"2"}}},
     {{"1", 200}, {"2", 0}, {"", 200}},
     {{"1", 150}, {"2", 0}, {"", 150}}},
};

void record(HistoryStore& store, const Case& c) {
    for (const Pass& p : c.passes) {
        std::vector<HistorySample> samples;
        std::vector<TerminalNote> notes;
        int term = 0;
        for (const auto& [login, equity] : p.equity) {
            samples.push_back(sample(login, ++term, equity, 1000.0, equity - 1000.0));
            notes.push_back({term, login, Presence::online, false});
        }
        for (const std::string& login : p.offline)
            notes.push_back({++term, login, Presence::offline, false});
        ASSERT_EQ(store.write(batch_at(p.t, samples, notes)), WriteOutcome::written);
    }
}

TEST(HistoryDrawdownTest, OneDrawdownAtEveryTier) {
    test::TimeZoneForTesting tz("UTC0");
    for (const Case& c : CASES) {
        for (bool packed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (packed ? ", packed" : ", rows"));
            test::FakeMachine machine;
            HistorySettings settings;
            settings.raw_days = settings.bucket_days = 36500;  // nothing pruned
            {
                HistoryStore store(history_path(), settings);
                record(store, c);
                // the days before the last one packed into blocks, as the recorder's prune does
                const double later = static_cast<double>(c.passes.back().t + 2 * 86400);
                for (int step = 0; packed && step < 20 && !store.prune(later); ++step) {
                }
                if (packed) {
                    EXPECT_TRUE(store.prune(later));
                }
            }
            HistoryReader reader;
            const std::int64_t from = DAY0, to = DAY0 + 5 * 86400;
            for (const auto& [login, deepest] : c.deepest) {
                SCOPED_TRACE(login.empty() ? "fleet" : "account " + login);
                const std::vector<std::string> logins =
                    login.empty() ? std::vector<std::string>{} : std::vector<std::string>{login};
                for (HistoryTier tier :
                     {HistoryTier::raw, HistoryTier::buckets, HistoryTier::days}) {
                    SCOPED_TRACE(tier_name(tier));
                    const Drawdown dd =
                        drawdown_of(reader.series(logins, from, to, tier, settings).points);
                    EXPECT_NEAR(dd.deepest, deepest, 0.005);
                    EXPECT_NEAR(dd.current, c.current.at(login), 0.005);
                }
            }
        }
    }
}

// While account 2 is offline the fleet's raw series says the same thing in
// every column: its balance, equity and day result as last seen that day.
TEST(HistoryDrawdownTest, AnOfflineAccountCountsWholeInTheFleet) {
    test::TimeZoneForTesting tz("UTC0");
    test::FakeMachine machine;
    {
        HistoryStore store;
        store.write(
            batch_at(NINE, {sample("1", 1, 1010, 1000.0, 10), sample("2", 2, 520, 500.0, 20)}));
        store.write(
            batch_at(NINE + 60, {sample("1", 1, 1030, 1000.0, 30)},
                     {{1, "1", Presence::online, false}, {2, "2", Presence::offline, false}}));
        // the next day, account 2 still offline: it made nothing that day
        store.write(
            batch_at(DAY0 + 86400 + 60, {sample("1", 1, 1040, 1040.0, 0)},
                     {{1, "1", Presence::online, false}, {2, "2", Presence::offline, false}}));
    }
    HistoryReader reader;
    const auto raw = reader.series({}, DAY0, DAY0 + 2 * 86400, HistoryTier::raw, HistorySettings{});
    ASSERT_EQ(raw.points.size(), 3u);
    struct Want {
        double balance, equity, day_pnl;
    };
    const Want want[] = {{1500, 1530, 30}, {1500, 1550, 50}, {1540, 1560, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(raw.points[i].balance, want[i].balance);
        EXPECT_DOUBLE_EQ(raw.points[i].equity, want[i].equity);
        EXPECT_DOUBLE_EQ(raw.points[i].day_pnl, want[i].day_pnl);
        EXPECT_EQ(raw.points[i].accounts, 2);
    }
    const auto days = reader.fleet_days(20240315, 20240316);
    ASSERT_EQ(days.size(), 2u);
    EXPECT_DOUBLE_EQ(days[0].day_pnl, 50);
    EXPECT_DOUBLE_EQ(days[0].end_equity, 1550);
    EXPECT_DOUBLE_EQ(days[1].end_equity, 1560);
    EXPECT_DOUBLE_EQ(days[1].day_pnl, 0);
}

}  // namespace
}  // namespace kvo
