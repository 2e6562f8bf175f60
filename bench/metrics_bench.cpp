// What kvo.prom adds to a pass: the pass over 500 terminals (every status
// file read, the run map, the health checks) against writing its text and
// the file (the process snapshot's usage, the text, the atomic replace), and
// the file's size. No process is started; every terminal has a status file.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/text.h"
#include "fake_machine.h"
#include "fleet/fleet_monitor.h"
#include "ledger/ledger.h"
#include "machine/processes.h"
#include "metrics/metrics_publisher.h"
#include "metrics/metrics_source.h"
#include "metrics/metrics_text.h"
#include "platform/files.h"

namespace {

constexpr int TERMINALS = 500;

class FiveHundredTerminals : public benchmark::Fixture {
  public:
    void SetUp(const benchmark::State&) override {
        machine = std::make_unique<kvo::test::FakeMachine>();
        cfg.term_root = machine->drive_root('D');
        for (int n = 1; n <= TERMINALS; ++n) {
            const std::string folder = kvo::path_join(cfg.term_root, "MT5-" + std::to_string(n));
            machine->write(
                kvo::path_join(folder, "MQL5\\Files\\kvo_status.txt"),
                "login=5" + std::to_string(n) +
                    "\r\nbalance=10000\r\nequity=9990.5\r\npnl=-9.5\r\nday_pnl=5.25\r\n");
            machine->mkdir(kvo::path_join(folder, "MQL5\\logs"));
            kvo::Account a;
            a.term_index = n;
            a.login = "5" + std::to_string(n);
            a.name = "账户 " + std::to_string(n);
            cfg.accounts.push_back(a);
        }
        table = std::make_unique<kvo::ProcessTable>(
            [] { return std::vector<kvo::platform::ProcessInfo>{}; });
        use_table = std::make_unique<kvo::detail::UseProcessTable>(*table);
        kvo::FleetMonitor::Options options;
        options.adopt_logins = false;
        monitor = std::make_unique<kvo::FleetMonitor>(cfg, nullptr, options);
        monitor->pass();  // the EA identification and the first reads behind it
    }
    void TearDown(const benchmark::State&) override {
        monitor.reset();
        use_table.reset();
        table.reset();
        cfg.accounts.clear();
        machine.reset();
    }

    std::unique_ptr<kvo::test::FakeMachine> machine;
    std::unique_ptr<kvo::ProcessTable> table;
    std::unique_ptr<kvo::detail::UseProcessTable> use_table;
    kvo::Config cfg{kvo::Config::Defaults{}};
    std::unique_ptr<kvo::FleetMonitor> monitor;
};

BENCHMARK_DEFINE_F(FiveHundredTerminals, Pass)(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(monitor->pass().rows.size());
}
BENCHMARK_REGISTER_F(FiveHundredTerminals, Pass)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(FiveHundredTerminals, Text)(benchmark::State& state) {
    const kvo::FleetPass& pass = monitor->last();
    const kvo::MetricsExtras extras = kvo::metrics_extras(cfg, pass);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = kvo::metrics_text(pass, extras).size();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_REGISTER_F(FiveHundredTerminals, Text)->Unit(benchmark::kMillisecond);

// What the lock holder adds to each pass: the extras and the text; the file is
// written on the publisher's own thread.
BENCHMARK_DEFINE_F(FiveHundredTerminals, ExtrasTextAndFile)(benchmark::State& state) {
    const kvo::FleetPass& pass = monitor->last();
    kvo::MetricsPublisher publisher;
    kvo::MetricsSettings settings;
    settings.dir = "metrics";
    publisher.use_settings(settings);
    for (auto _ : state) publisher.publish(kvo::metrics_text(pass, kvo::metrics_extras(cfg, pass)));
    publisher.wait_written();
    state.counters["file_bytes"] = static_cast<double>(
        kvo::platform::file_size(kvo::metrics_file_path("metrics")).value_or(0));
}
BENCHMARK_REGISTER_F(FiveHundredTerminals, ExtrasTextAndFile)->Unit(benchmark::kMillisecond);

// The file's write itself (atomic, flushed to disk), on the writer's thread.
BENCHMARK_DEFINE_F(FiveHundredTerminals, FileWrite)(benchmark::State& state) {
    const std::string text =
        kvo::metrics_text(monitor->last(), kvo::metrics_extras(cfg, monitor->last()));
    const std::string path = kvo::metrics_file_path("metrics");
    kvo::platform::make_dirs(kvo::metrics_folder("metrics"));
    for (auto _ : state) kvo::platform::write_file_atomic(path, text);
}
BENCHMARK_REGISTER_F(FiveHundredTerminals, FileWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
