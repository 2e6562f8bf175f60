// What keeping the history costs: one pass over 500 terminals (the fleet's
// pass, no window checks) against what recording it costs the caller (the
// batch made and queued) and the recorder's thread (one transaction of 500
// samples with their buckets and days); and the size of kvo_history.sqlite
// for 50 accounts after a year of 30 s samples on the fake clock, pruned as
// the recorder prunes; and the reader against a plain SQLite read of the
// same rows (the fleet's year in days, 92 days of buckets).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "base/text.h"
#include "fake_machine.h"
#include "fleet/fleet_monitor.h"
#include "history/history_blocks.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "history/sqlite_db.h"
#include "ledger/ledger.h"
#include "machine/processes.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

constexpr int TERMINALS = 500;
constexpr std::int64_t START = 1704067200;  // 2024-01-01 00:00 UTC

class FiveHundredOnline : public benchmark::Fixture {
  public:
    void SetUp(const benchmark::State&) override {
        machine = std::make_unique<kvo::test::FakeMachine>();
        cfg.term_root = machine->drive_root('D');
        for (int n = 1; n <= TERMINALS; ++n) {
            const std::string folder = kvo::path_join(cfg.term_root, "MT5-" + std::to_string(n));
            machine->write(kvo::path_join(folder, "MQL5\\Files\\kvo_status.txt"),
                           "login=5" + std::to_string(n) +
                               "\r\nbalance=10000\r\nequity=9990\r\npnl=-10\r\nday_pnl=5\r\n");
            machine->mkdir(kvo::path_join(folder, "MQL5\\logs"));
            kvo::Account a;
            a.term_index = n;
            a.login = "5" + std::to_string(n);
            cfg.accounts.push_back(a);
        }
        table = std::make_unique<kvo::ProcessTable>(
            [] { return std::vector<kvo::platform::ProcessInfo>{}; });
        use_table = std::make_unique<kvo::detail::UseProcessTable>(*table);
    }
    void TearDown(const benchmark::State&) override {
        use_table.reset();
        table.reset();
        cfg.accounts.clear();
        machine.reset();
    }

    // A pass as the monitor gives it, every terminal online with current figures.
    kvo::FleetPass online_pass() const {
        kvo::FleetPass pass;
        for (const kvo::Account& a : cfg.accounts) {
            kvo::FleetRow row;
            row.term_index = a.term_index;
            row.account = a;
            row.online = true;
            row.balance = {"10000", 10000.0};
            row.equity = {"9990", 9990.0 + a.term_index % 7};
            row.pnl = {"-10", -10.0};
            row.day_pnl = {"5", 5.0};
            pass.rows.push_back(row);
        }
        return pass;
    }

    std::unique_ptr<kvo::test::FakeMachine> machine;
    std::unique_ptr<kvo::ProcessTable> table;
    std::unique_ptr<kvo::detail::UseProcessTable> use_table;
    kvo::Config cfg{kvo::Config::Defaults{}};
};

// The fleet's pass over the 500 terminals (their status files read and
// parsed, the EA identification at its interval), without window checks.
BENCHMARK_DEFINE_F(FiveHundredOnline, FleetPass)(benchmark::State& state) {
    kvo::FleetMonitor::Options options;
    options.hung_checks_per_pass = 0;
    options.adopt_logins = false;
    kvo::FleetMonitor monitor(cfg, nullptr, options);
    for (auto _ : state) benchmark::DoNotOptimize(monitor.pass().rows.size());
}
BENCHMARK_REGISTER_F(FiveHundredOnline, FleetPass)->Unit(benchmark::kMillisecond);

// What the caller of record() pays: the batch made from the pass and queued.
BENCHMARK_DEFINE_F(FiveHundredOnline, RecordCallersShare)(benchmark::State& state) {
    kvo::HistoryRecorder::Options options;
    options.min_spacing_s = 0;
    kvo::HistoryRecorder recorder({}, {}, options);
    const kvo::FleetPass pass = online_pass();
    for (auto _ : state) recorder.record(pass);
    recorder.wait_idle(60);
}
BENCHMARK_REGISTER_F(FiveHundredOnline, RecordCallersShare)->Unit(benchmark::kMillisecond);

// What the recorder's thread pays per pass: one transaction of 500 samples
// with their buckets and days, into a history that already holds a day.
BENCHMARK_DEFINE_F(FiveHundredOnline, RecordWriteOfAPass)(benchmark::State& state) {
    kvo::HistoryStore store;
    const kvo::FleetPass pass = online_pass();
    std::int64_t t = START;
    for (int i = 0; i < 2880 / 10; ++i, t += 30) store.write(kvo::history_batch(pass, t, 30, {}));
    for (auto _ : state) {
        if (store.write(kvo::history_batch(pass, t, 30, {})) != kvo::WriteOutcome::written)
            state.SkipWithError("not written");
        t += 30;
    }
}
BENCHMARK_REGISTER_F(FiveHundredOnline, RecordWriteOfAPass)->Unit(benchmark::kMillisecond);

// The upkeep's step that packs a past day: 50 accounts' day of 30 s samples
// (144,000 rows) and their buckets into 100 blocks, on the recorder's thread.
void PackADayOf50Accounts(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        kvo::test::FakeMachine machine;
        kvo::HistoryStore store;
        for (std::int64_t t = START; t < START + 86400; t += 30) {
            kvo::HistoryBatch b;
            b.t = t;
            for (int a = 0; a < 50; ++a) {
                kvo::HistorySample s;
                s.login = std::to_string(50000000 + a);
                s.term_index = a + 1;
                s.balance = 10000.0;
                s.equity = 10000.0 + static_cast<double>((t * 7 + a * 13) % 4000) / 100.0 - 20;
                s.floating = s.equity - *s.balance;
                s.day_pnl = static_cast<double>((t % 86400) / 100) / 100.0;
                b.samples.push_back(s);
            }
            store.write(b);
        }
        state.ResumeTiming();
        // the first step packs the day; the second finds nothing left
        if (store.prune(static_cast<double>(START + 86400 + 3600)) ||
            !store.prune(static_cast<double>(START + 86400 + 3600)))
            state.SkipWithError("not packed in one step");
    }
}
BENCHMARK(PackADayOf50Accounts)->Iterations(3)->Unit(benchmark::kMillisecond);

// 50 accounts, a year: the file as the tiers leave it. The buckets and days
// do not depend on how dense the samples inside them were, so the first 335
// days are written one sample per 5 minutes (their raw samples are pruned
// anyway) and the last 30 days every 30 s; pruned hourly as the recorder does.
void FileSizeOfAYear(benchmark::State& state) {
    for (auto _ : state) {
        kvo::test::FakeMachine machine;
        kvo::platform::FakeClockForTesting clock(static_cast<double>(START), 1000);
        kvo::HistoryStore store;
        const std::int64_t end = START + 365 * 86400LL;
        std::int64_t pruned_at = START;
        for (std::int64_t t = START; t < end;) {
            kvo::HistoryBatch b;
            b.t = t;
            b.covers_s = 30;
            for (int a = 0; a < 50; ++a) {
                kvo::HistorySample s;
                s.login = std::to_string(50000000 + a);
                s.term_index = a + 1;
                s.balance = 10000.0 + a * 100 + static_cast<double>((t / 86400) % 50);
                s.equity = *s.balance + static_cast<double>((t * 7 + a * 13) % 4000) / 100.0 - 20;
                s.floating = s.equity - *s.balance;
                s.day_pnl = static_cast<double>((t % 86400) / 100) / 100.0;
                b.samples.push_back(s);
            }
            store.write(b);
            t += end - t > 30 * 86400LL ? 300 : 30;
            if (t - pruned_at >= 3600) {
                while (!store.prune(static_cast<double>(t))) {
                }
                pruned_at = t;
            }
        }
        const auto size = kvo::platform::file_size(kvo::history_path()).value_or(0) +
                          kvo::platform::file_size(kvo::history_path() + "-wal").value_or(0);
        state.counters["MiB"] = static_cast<double>(size) / (1024.0 * 1024.0);
        // where it goes, when SQLite was built with its page statistics
        try {
            kvo::SqliteDb db(kvo::platform::to_host(kvo::history_path()), true);
            for (const char* table :
                 {"sample_blocks", "bucket_blocks", "samples", "buckets", "days"}) {
                kvo::SqliteStatement& q = db.statement(
                    "SELECT sum(pgsize) FROM dbstat"
                    " WHERE name = ?1 OR name = 'sqlite_autoindex_' || ?1 || '_1'");
                q.bind(1, std::string_view(table));
                if (q.step())
                    state.counters[table] = static_cast<double>(q.int64(0)) / (1024.0 * 1024.0);
            }
            state.counters["free"] =
                std::stod(db.value("PRAGMA freelist_count")) * 4096 / (1024.0 * 1024.0);
        } catch (const std::exception&) {
        }
    }
}
BENCHMARK(FileSizeOfAYear)->Iterations(1)->Unit(benchmark::kSecond);

// The reader against SQLite alone. The history: 50 accounts over a year
// on the fake clock, one sample per 5-minute bucket over the last 92 days
// and four a day before, pruned (and so packed) as the recorder prunes.
// "Plain" reads the same rows into the same points with one prepared query
// and nothing else: the fleet's day rows from the days table, and the
// buckets from a copy of them as plain rows in a file of their own (the
// history keeps past days packed).
constexpr std::int64_t END = START + 365 * 86400LL;
constexpr std::int64_t DENSE_FROM = END - 92 * 86400LL;

struct YearOfFifty {
    kvo::test::FakeMachine machine;
    kvo::platform::FakeClockForTesting clock{static_cast<double>(END), 1000};
    kvo::HistorySettings settings;
    std::int64_t year_from = 0;
    std::string plain;  // the buckets' copy as rows (host path)

    YearOfFifty() {
        std::mt19937 random(7);
        std::normal_distribution<double> step(0.0, 6.0);
        std::vector<double> equity(50);
        for (int a = 0; a < 50; ++a) equity[a] = 10000.0 + a * 500;
        {
            kvo::HistoryStore store(kvo::history_path(), settings);
            for (std::int64_t t = START, spacing = 0; t < END; t += spacing) {
                spacing = t < DENSE_FROM ? 6 * 3600 : 300;
                kvo::HistoryBatch b;
                b.t = t;
                b.covers_s = static_cast<double>(spacing);
                for (int a = 0; a < 50; ++a) {
                    equity[a] += step(random);
                    kvo::HistorySample s;
                    s.login = std::to_string(50000000 + a);
                    s.term_index = a + 1;
                    s.balance = 10000.0 + a * 500;
                    s.equity = std::round(equity[a] * 100) / 100;
                    s.day_pnl = 0.0;
                    b.samples.push_back(s);
                }
                if (store.write(b) != kvo::WriteOutcome::written) std::abort();
            }
            while (!store.prune(static_cast<double>(END))) {
            }
        }
        year_from = static_cast<std::int64_t>(
            kvo::history_day_span(
                kvo::add_days(kvo::history_day(static_cast<double>(END), settings), -364), settings)
                .begin_s);
        // every bucket of the 92 days as plain rows, keyed as the history keys its rows
        plain = kvo::platform::to_host(kvo::history_path() + ".plain");
        kvo::SqliteDb from(kvo::platform::to_host(kvo::history_path()), true);
        kvo::SqliteDb to(plain, false);
        to.exec(
            "CREATE TABLE buckets(account INTEGER NOT NULL, start INTEGER NOT NULL,"
            " first_t INTEGER NOT NULL, last_t INTEGER NOT NULL, open INTEGER NOT NULL,"
            " low INTEGER NOT NULL, high INTEGER NOT NULL, last INTEGER NOT NULL, balance INTEGER,"
            " drawdown INTEGER NOT NULL, PRIMARY KEY(account, start)) WITHOUT ROWID");
        std::vector<std::int64_t> ids;
        kvo::SqliteStatement& q = from.statement("SELECT id FROM accounts");
        while (q.step()) ids.push_back(q.int64(0));
        q.reset();
        kvo::SqliteDb::Transaction tx(to);
        for (const auto& [id, rows] : kvo::read_buckets(from, ids, DENSE_FROM, END + 1))
            for (const kvo::BucketRow& r : rows) {
                kvo::SqliteStatement& w = to.statement(
                    "INSERT INTO buckets VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
                w.bind(1, id).bind(2, r.start).bind(3, r.first_t).bind(4, r.last_t);
                w.bind(5, r.open).bind(6, r.low).bind(7, r.high).bind(8, r.last);
                w.bind(9, r.balance.value_or(0)).bind(10, r.drawdown);
                w.run();
            }
        tx.commit();
    }
};

const YearOfFifty& year_of_fifty() {
    static const YearOfFifty h;
    return h;
}

std::int64_t account_id(kvo::SqliteDb& db, const std::string& login) {
    kvo::SqliteStatement& q = db.statement("SELECT id FROM accounts WHERE login = ?1");
    q.bind(1, std::string_view(login));
    const std::int64_t id = q.step() ? q.int64(0) : -1;
    q.reset();
    return id;
}

double cents(std::int64_t v) {
    return static_cast<double>(v) / 100.0;
}

// Arg 0: the reader; 1: plain SQLite.
void ReadFleetYearInDays(benchmark::State& state) {
    const YearOfFifty& h = year_of_fifty();
    std::size_t points = 0;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            kvo::HistoryReader reader(kvo::history_path());
            points = reader.series({}, h.year_from, END + 1, kvo::HistoryTier::days, h.settings)
                         .points.size();
            continue;
        }
        kvo::SqliteDb db(kvo::platform::to_host(kvo::history_path()), true);
        const std::int64_t fleet = account_id(db, "");
        kvo::SqliteStatement& q = db.statement(
            "SELECT day, end_balance, start_equity, low_equity, high_equity, end_equity, day_pnl,"
            " max_drawdown FROM days WHERE account = ?1 AND day >= ?2 AND day <= ?3 ORDER BY day");
        q.bind(1, fleet)
            .bind(2, kvo::history_day(static_cast<double>(h.year_from), h.settings))
            .bind(3, kvo::history_day(static_cast<double>(END), h.settings));
        std::vector<kvo::HistoryPoint> out;
        while (q.step()) {
            kvo::HistoryPoint p;
            p.day = static_cast<int>(q.int64(0));
            p.balance = cents(q.int64(1));
            p.equity_open = cents(q.int64(2));
            p.equity_low = cents(q.int64(3));
            p.equity_high = cents(q.int64(4));
            p.equity = cents(q.int64(5));
            p.day_pnl = cents(q.int64(6));
            p.max_drawdown = cents(q.int64(7));
            out.push_back(p);
        }
        points = out.size();
    }
    state.counters["points"] = static_cast<double>(points);
    state.SetLabel(state.range(0) ? "plain SQLite" : "HistoryReader");
}
BENCHMARK(ReadFleetYearInDays)
    ->Arg(0)
    ->Arg(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// Arg 0: the reader; 1: plain SQLite. Arg 2: one account (0) or the fleet (1).
void Read92DaysOfBuckets(benchmark::State& state) {
    const YearOfFifty& h = year_of_fifty();
    const std::string login = state.range(1) ? "" : "50000000";
    std::size_t points = 0;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            kvo::HistoryReader reader(kvo::history_path());
            const std::vector<std::string> logins =
                login.empty() ? std::vector<std::string>{} : std::vector<std::string>{login};
            points =
                reader.series(logins, DENSE_FROM, END + 1, kvo::HistoryTier::buckets, h.settings)
                    .points.size();
            continue;
        }
        std::int64_t id = 0;
        {
            kvo::SqliteDb history(kvo::platform::to_host(kvo::history_path()), true);
            id = account_id(history, login);
        }
        kvo::SqliteDb db(h.plain, true);
        kvo::SqliteStatement& q = db.statement(
            "SELECT start, open, low, high, last, balance, drawdown FROM buckets"
            " WHERE account = ?1 AND start >= ?2 AND start < ?3 ORDER BY start");
        q.bind(1, id).bind(2, DENSE_FROM).bind(3, END + 1);
        std::vector<kvo::HistoryPoint> out;
        while (q.step()) {
            kvo::HistoryPoint p;
            p.t = q.int64(0);
            p.equity_open = cents(q.int64(1));
            p.equity_low = cents(q.int64(2));
            p.equity_high = cents(q.int64(3));
            p.equity = cents(q.int64(4));
            p.balance = cents(q.int64(5));
            p.max_drawdown = cents(q.int64(6));
            out.push_back(p);
        }
        points = out.size();
    }
    state.counters["points"] = static_cast<double>(points);
    state.SetLabel(std::string(state.range(0) ? "plain SQLite" : "HistoryReader") +
                   (state.range(1) ? ", the fleet" : ", one account"));
}
BENCHMARK(Read92DaysOfBuckets)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
