// Past days packed into blocks: every value comes back exactly, damaged bytes
// are refused, and packing a day changes nothing a reader sees, also when
// the clock later goes back into a packed day.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "history/history_blocks.h"
#include "history/history_reader.h"
#include "history/sqlite_db.h"
#include "history_test_support.h"
#include "platform/clock.h"

namespace kvo {
namespace {

using test::batch_at;
using test::value_of;

// 2024-03-15 00:00:00 UTC.
constexpr std::int64_t DAY0 = 1710460800;
constexpr std::int64_t BLOCK0 = DAY0 / HISTORY_BLOCK_S;
constexpr std::int64_t BIG = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t SMALL = std::numeric_limits<std::int64_t>::min();

TEST(HistoryBlocksTest, PackedRowsComeBackExactly) {
    const std::int64_t b = DAY0;
    const std::vector<std::vector<SampleRow>> samples = {
        {},
        {{b, 1, 1000000, 1000000, 0, 0, 1}},
        // a missing balance, floating and day result, terminal and source changing
        {{b + 5, 3, std::nullopt, 99999, std::nullopt, std::nullopt, 2},
         {b + 35, 3, 100000, 99950, -50, 120, 1},
         {b + 65, 7, 100000, 99900, -77, std::nullopt, 1},
         {b + 86399, 0, -5, -12345, 999, -3, 2}},
        // the extremes of the type: differences wrap and come back
        {{b + 1, 2, BIG, SMALL, BIG, SMALL, 1}, {b + 2, 2, SMALL, BIG, SMALL, BIG, 2}},
    };
    for (const auto& rows : samples) {
        SCOPED_TRACE(rows.size());
        EXPECT_EQ(unpack_samples(BLOCK0, pack_samples(BLOCK0, rows)), rows);
    }
    const std::vector<std::vector<BucketRow>> buckets = {
        {},
        {{b, b, b + 299, 500, 400, 700, 600, 500}},
        {{b + 300, b + 330, b + 570, 100, 90, 130, 120, std::nullopt},
         {b + 900, b + 900, b + 900, 120, 120, 120, 120, 77},
         {b + 86100, b + 86130, b + 86399, -1, -1000, 1000, 1, SMALL}},
        {{b + 600, b + 610, b + 620, BIG, SMALL, BIG, SMALL, BIG}},
    };
    for (const auto& rows : buckets) {
        SCOPED_TRACE(rows.size());
        EXPECT_EQ(unpack_buckets(BLOCK0, pack_buckets(BLOCK0, rows)), rows);
    }
}

// What keeps the file small: a day of 30 s samples of an account that
// trades, and its 288 buckets.
TEST(HistoryBlocksTest, ADayOfAnAccountPacksIntoAFewBytesARow) {
    std::vector<SampleRow> day;
    std::vector<BucketRow> buckets;
    std::int64_t equity = 1000000;
    for (int i = 0; i < 2880; ++i) {
        equity += (i * 7919) % 401 - 200;  // up to 2.00 either way every 30 s
        const std::int64_t t = DAY0 + i * 30;
        day.push_back({t, 4, 1000000, equity, equity - 1000000, i / 10, 1});
        if (i % 10 == 0)
            buckets.push_back({t, t, t + 270, equity, equity, equity, equity, 1000000});
        BucketRow& last = buckets.back();
        last.low = std::min(last.low, equity);
        last.high = std::max(last.high, equity);
        last.last = equity;
    }
    const std::string packed = pack_samples(BLOCK0, day);
    const std::string packed_buckets = pack_buckets(BLOCK0, buckets);
    EXPECT_LE(packed.size(), day.size() * 8) << packed.size();
    EXPECT_LE(packed_buckets.size(), buckets.size() * 13) << packed_buckets.size();
    EXPECT_EQ(unpack_samples(BLOCK0, packed), day);
    EXPECT_EQ(unpack_buckets(BLOCK0, packed_buckets), buckets);
}

TEST(HistoryBlocksTest, DamagedBlocksAreRefused) {
    const std::string one = pack_samples(BLOCK0, {{DAY0 + 30, 1, 100, 100, 0, 0, 1}});
    const std::string two_buckets =
        pack_buckets(BLOCK0, {{DAY0, DAY0, DAY0 + 299, 1, 1, 1, 1, 1},
                              {DAY0 + 300, DAY0 + 300, DAY0 + 599, 1, 1, 1, 1, 1}});
    struct Case {
        const char* name;
        std::string samples;
        std::optional<std::string> buckets;
    } cases[] = {
        {"empty", "", ""},
        {"another version", "\x02", "\x03"},
        {"cut short", one.substr(0, one.size() - 1), two_buckets.substr(0, two_buckets.size() - 1)},
        {"a varint without end", std::string("\x01\x80\x80\x80", 4),
         std::string("\x01\xff\xff", 3)},
        {"a varint too long", "\x01" + std::string(11, '\xff') + '\x01',
         "\x01" + std::string(11, '\xff') + '\x01'},
        // a time past the day's end; the 289th bucket of a day
        {"beyond the day", std::string("\x01\x80\xa3\x05\x01\x00", 6),
         std::string("\x01\xc0\x04\x00\x00\x00\x00\x00\x00", 9)},
        // the same second twice; flags that mean nothing
        {"repeated", one + std::string("\x00\x01\x00", 3), std::nullopt},
        {"unknown flags", std::string("\x01\x00\xc1\x00", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = [](auto&& unpack) {
            try {
                unpack();
            } catch (const SqliteError& e) {
                return e.damaged();
            }
            return false;
        };
        EXPECT_TRUE(refused([&] { unpack_samples(BLOCK0, c.samples); }));
        if (c.buckets) {
            EXPECT_TRUE(refused([&] { unpack_buckets(BLOCK0, *c.buckets); }));
        }
    }
}

TEST(HistoryBlocksTest, BucketsMergeTheSameInAnyOrder) {
    const BucketRow a{DAY0, DAY0 + 10, DAY0 + 100, 500, 450, 520, 510, 1000};
    const BucketRow b{DAY0, DAY0 + 120, DAY0 + 290, 505, 300, 505, 480, 990};
    const BucketRow c{DAY0, DAY0 + 3, DAY0 + 8, 499, 499, 600, 600, std::nullopt};
    const BucketRow whole{DAY0, DAY0 + 3, DAY0 + 290, 499, 300, 600, 480, 990};
    for (const auto& order : std::vector<std::vector<BucketRow>>{{a, b, c}, {c, b, a}, {b, a, c}}) {
        BucketRow m = order[0];
        merge_bucket(m, order[1]);
        merge_bucket(m, order[2]);
        EXPECT_EQ(m, whole);
    }
}

class HistoryPackingTest : public ::testing::Test {
  protected:
    test::TimeZoneForTesting tz{"UTC0"};
    test::FakeMachine machine;
    std::string path = history_path();

    // Everything a reader gives of these accounts over the three days, as text.
    static std::string seen(const std::string& file) {
        HistoryReader reader(file);
        const HistorySettings s;
        std::ostringstream out;
        for (const auto& logins : std::vector<std::vector<std::string>>{{"11"}, {"22"}, {}}) {
            for (HistoryTier tier : {HistoryTier::raw, HistoryTier::buckets, HistoryTier::days}) {
                out << (logins.empty() ? "fleet" : logins[0]) << ' ' << tier_name(tier) << ':';
                for (const HistoryPoint& p :
                     reader.series(logins, DAY0, DAY0 + 3 * 86400, tier, s).points)
                    out << ' ' << p.t << '=' << p.equity_open << '/' << p.equity_low << '/'
                        << p.equity_high << '/' << p.equity << '/' << p.balance << '/' << p.day_pnl
                        << '/' << p.max_drawdown;
                out << '\n';
            }
        }
        for (const HistoryDay& d : reader.days({}, 20240315, 20240317))
            out << d.login << '@' << d.day << ' ' << d.start_equity << ' ' << d.low_equity << ' '
                << d.end_equity << ' ' << d.max_drawdown << '\n';
        return out.str();
    }

    // Account 11 every 60 s, 22 every 90 s without a balance part of the
    // time, over the first two days and the morning of the third.
    static std::vector<HistoryBatch> three_days() {
        std::vector<HistoryBatch> out;
        for (std::int64_t t = DAY0; t < DAY0 + 2 * 86400 + 36000; t += 30) {
            std::vector<HistorySample> in;
            if (t % 60 == 0)
                in.push_back(test::sample("11", 1, 10000 + static_cast<double>((t * 13) % 997) / 10,
                                          10000.0, static_cast<double>((t / 60) % 300)));
            if (t % 90 == 0)
                in.push_back(
                    test::sample("22", 2, 5000 - static_cast<double>((t * 7) % 503) / 100,
                                 t % 900 == 0 ? std::nullopt : std::optional<double>(5000.0)));
            if (!in.empty()) out.push_back(batch_at(t, std::move(in)));
        }
        return out;
    }
};

TEST_F(HistoryPackingTest, PackingPastDaysChangesNothingAReaderSees) {
    platform::FakeClockForTesting clock(static_cast<double>(DAY0 + 2 * 86400 + 36000), 1000);
    HistoryStore store;
    for (const HistoryBatch& b : three_days()) ASSERT_EQ(store.write(b), WriteOutcome::written);
    const std::string before = seen(path);
    const double now = static_cast<double>(DAY0 + 2 * 86400 + 36000);
    int steps = 0;
    while (!store.prune(now)) ++steps;
    EXPECT_EQ(steps, 2);  // one past day of samples and buckets per step
    EXPECT_EQ(seen(path), before);
    // the two past days are blocks (of the two accounts and the fleet's series), today stays rows
    EXPECT_EQ(value_of(path, "SELECT count(*) FROM sample_blocks"), "6");
    EXPECT_EQ(value_of(path, "SELECT count(*) FROM bucket_blocks"), "6");
    EXPECT_EQ(value_of(path, "SELECT min(t) FROM samples"), std::to_string(DAY0 + 2 * 86400));
    EXPECT_EQ(value_of(path, "SELECT min(start) FROM buckets"), std::to_string(DAY0 + 2 * 86400));
}

// The clock set back into a packed day: the packed days stay exactly as
// they were (their blocks, their days' rows), and the pass is stored after
// the newest sample, in today.
TEST_F(HistoryPackingTest, TheClockGoingBackIntoAPackedDayLeavesItAsItWas) {
    const double now = static_cast<double>(DAY0 + 2 * 86400 + 36000);
    platform::FakeClockForTesting clock(now, 1000);
    const char* blocks =
        "SELECT group_concat(r, ';') FROM (SELECT account || '@' || block || ':' || hex(data) AS r"
        " FROM (SELECT * FROM sample_blocks UNION ALL SELECT * FROM bucket_blocks)"
        " ORDER BY 1)";
    const char* past_days =
        "SELECT group_concat(r, ';') FROM (SELECT account || '@' || day || ':' || start_equity ||"
        " '/' || low_equity || '/' || end_equity || '/' || max_drawdown AS r FROM days"
        " WHERE day < 20240317 ORDER BY day, account)";
    HistoryStore store;
    std::int64_t newest = 0;
    for (const HistoryBatch& b : three_days()) {
        ASSERT_EQ(store.write(b), WriteOutcome::written);
        newest = b.t;
    }
    while (!store.prune(now)) {
    }
    const std::string blocks_before = value_of(path, blocks);
    const std::string days_before = value_of(path, past_days);
    const std::int64_t again = DAY0 + 36000;  // 10:00 of the first day, packed
    ASSERT_EQ(store.write(batch_at(again, {test::sample("11", 1, 9000, 10000.0, -1000.0)})),
              WriteOutcome::written);
    EXPECT_EQ(value_of(path, blocks), blocks_before);
    EXPECT_EQ(value_of(path, past_days), days_before);
    EXPECT_EQ(value_of(path,
                       "SELECT t FROM samples s JOIN accounts a ON a.id = s.account"
                       " WHERE a.login = '11' AND equity = 900000"),
              std::to_string(newest + 30));
}

TEST_F(HistoryPackingTest, ADamagedBlockIsADamagedFile) {
    const double now = static_cast<double>(DAY0 + 86400 + 600);
    platform::FakeClockForTesting clock(now, 1000);
    {
        HistoryStore store;
        store.write(batch_at(DAY0 + 60, {test::sample("11", 1, 100)}));
        while (!store.prune(now)) {
        }
    }
    {
        SqliteDb db(platform::to_host(path), false);
        db.exec("UPDATE sample_blocks SET data = x'01ff'");
    }
    HistoryReader reader;
    EXPECT_THROW(reader.series({"11"}, DAY0, DAY0 + 86400, HistoryTier::raw, {}), SqliteError);
}

}  // namespace
}  // namespace kvo
