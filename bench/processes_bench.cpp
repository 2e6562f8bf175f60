// How long the manager takes to learn which terminals run: one process
// snapshot against `ps -eo pid,comm,args` on the same machine, and a run map
// over 100 ledger terminals of which 20 stand-in terminals run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "base/text.h"
#include "fake_machine.h"
#include "ledger/ledger.h"
#include "machine/processes.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

void BM_ProcSnapshot(benchmark::State& state) {
    kvo::ProcessTable table;
    kvo::detail::UseProcessTable use(table);
    size_t entries = 0;
    for (auto _ : state) entries = table.snapshot(0)->size();
    state.counters["terminals"] = static_cast<double>(entries);
}
BENCHMARK(BM_ProcSnapshot)->Unit(benchmark::kMillisecond);

void BM_PsCommand(benchmark::State& state) {
    size_t lines = 0;
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> ps(popen("ps -eo pid,comm,args", "r"), pclose);
        char buf[65536];
        lines = 0;
        while (size_t n = fread(buf, 1, sizeof buf, ps.get()))
            for (size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    }
    state.counters["processes"] = static_cast<double>(lines - 1);
}
BENCHMARK(BM_PsCommand)->Unit(benchmark::kMillisecond);

// 100 portable terminals in a fake machine, 20 of them running.
class HundredTerminals : public benchmark::Fixture {
  public:
    void SetUp(const benchmark::State&) override {
        machine = std::make_unique<kvo::test::FakeMachine>();
        cfg.term_root = machine->drive_root('D');
        for (int n = 1; n <= 100; ++n) {
            const std::string folder = kvo::path_join(cfg.term_root, "MT5-" + std::to_string(n));
            machine->mkdir(kvo::path_join(folder, "MQL5\\Files"));
            kvo::platform::copy_file(KVO_MT5SIM, kvo::path_join(folder, "terminal64.exe"));
            machine->write(kvo::path_join(folder, "mt5sim.ini"), "ea=0\n");
            kvo::Account a;
            a.term_index = n;
            cfg.accounts.push_back(a);
        }
        for (int n = 1; n <= 100; n += 5) kvo::launch_terminal(cfg, n);
        // wait until all twenty hold their logs
        for (int i = 0; i < 200 && kvo::running_map(cfg).online_count() < 20; ++i) {
            kvo::process_table().snapshot(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void TearDown(const benchmark::State&) override {
        clock.reset();
        for (int n = 1; n <= 100; n += 5) kvo::kill_terminal(cfg, n);
        cfg.accounts.clear();
        machine.reset();
    }

    std::unique_ptr<kvo::test::FakeMachine> machine;
    std::optional<kvo::platform::FakeClockForTesting> clock;
    kvo::Config cfg{kvo::Config::Defaults{}};
};

// Every call walks the processes afresh, as the first refresh after 2 s does.
BENCHMARK_DEFINE_F(HundredTerminals, RunningMapFreshSnapshot)(benchmark::State& state) {
    if (kvo::running_map(cfg).online_count() != 20)
        state.SkipWithError("the stand-in terminals did not start");
    clock.emplace(1.7e9, 1e7);
    size_t online = 0;
    for (auto _ : state) {
        clock->advance(3.0);
        online = kvo::running_map(cfg).online_count();
    }
    state.counters["online"] = static_cast<double>(online);
}
BENCHMARK_REGISTER_F(HundredTerminals, RunningMapFreshSnapshot)->Unit(benchmark::kMillisecond);

// The snapshot of the last 2 s answers, as for every further question of one refresh.
BENCHMARK_DEFINE_F(HundredTerminals, RunningMapCachedSnapshot)(benchmark::State& state) {
    if (kvo::running_map(cfg).online_count() != 20)
        state.SkipWithError("the stand-in terminals did not start");
    clock.emplace(1.7e9, 1e7);
    size_t online = kvo::running_map(cfg).online_count();
    for (auto _ : state) online = kvo::running_map(cfg).online_count();
    state.counters["online"] = static_cast<double>(online);
}
BENCHMARK_REGISTER_F(HundredTerminals, RunningMapCachedSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
