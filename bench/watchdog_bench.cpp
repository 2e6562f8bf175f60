// What the watchdog adds to the window's refresh: one watchdog pass over 500
// guarded terminals (all running, the usual case; and all offline with the
// user's stop noted) against the reads of one refresh pass over the same
// terminals (the run map and every EA status file), and the stale test of
// each online terminal. No process is started; the run maps are given.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/text.h"
#include "ea/ea_channel.h"
#include "fake_machine.h"
#include "fleet/terminal_health.h"
#include "fleet/watch_file.h"
#include "fleet/watchdog.h"
#include "ledger/ledger.h"
#include "machine/processes.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr int TERMINALS = 500;

struct NullSink : kvo::EventSink {
    void report(const kvo::Event&) override {}
};

class FiveHundredGuarded : public benchmark::Fixture {
  public:
    void SetUp(const benchmark::State&) override {
        machine = std::make_unique<kvo::test::FakeMachine>();
        cfg.term_root = machine->drive_root('D');
        kvo::WatchBook book;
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
            book.set_guarded(n, true);
            online.set(n, true);
            offline.set(n, std::nullopt);
        }
        kvo::platform::write_file_atomic(kvo::watch_file(), book.to_json_text());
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

    std::unique_ptr<kvo::test::FakeMachine> machine;
    std::unique_ptr<kvo::ProcessTable> table;
    std::unique_ptr<kvo::detail::UseProcessTable> use_table;
    kvo::Config cfg{kvo::Config::Defaults{}};
    kvo::RunMap online, offline;
};

BENCHMARK_DEFINE_F(FiveHundredGuarded, WatchdogPassAllRunning)(benchmark::State& state) {
    NullSink sink;
    kvo::Watchdog dog(sink);
    for (auto _ : state) dog.pass(cfg, online);
    state.counters["guarded"] = static_cast<double>(dog.statuses().size());
}
BENCHMARK_REGISTER_F(FiveHundredGuarded, WatchdogPassAllRunning)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(FiveHundredGuarded, WatchdogPassAllStoppedByTheUser)(benchmark::State& state) {
    for (int n = 1; n <= TERMINALS; ++n) kvo::note_user_stop(n);
    NullSink sink;
    kvo::Watchdog dog(sink);
    for (auto _ : state) dog.pass(cfg, offline);
}
BENCHMARK_REGISTER_F(FiveHundredGuarded, WatchdogPassAllStoppedByTheUser)
    ->Unit(benchmark::kMillisecond);

// The refresh's own reads: the run map, then each terminal's status file.
BENCHMARK_DEFINE_F(FiveHundredGuarded, RefreshReads)(benchmark::State& state) {
    size_t read = 0;
    for (auto _ : state) {
        kvo::RunMap run = kvo::running_map(cfg);
        read = 0;
        for (const kvo::Account& a : cfg.accounts)
            if (kvo::read_status(cfg, a.term_index)) ++read;
        benchmark::DoNotOptimize(run);
    }
    state.counters["statuses"] = static_cast<double>(read);
}
BENCHMARK_REGISTER_F(FiveHundredGuarded, RefreshReads)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(FiveHundredGuarded, StaleTestOfEveryTerminal)(benchmark::State& state) {
    for (auto _ : state) {
        const int limit = kvo::stale_status_limit_s();
        for (const kvo::Account& a : cfg.accounts)
            benchmark::DoNotOptimize(kvo::status_age(cfg, a.term_index, limit));
    }
}
BENCHMARK_REGISTER_F(FiveHundredGuarded, StaleTestOfEveryTerminal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
