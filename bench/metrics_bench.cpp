// What the metrics cost with 500 running stand-in terminals (tools/mt5sim,
// one real process each, their EA writing kvo_status.txt): a pass over them
// without metrics against the same pass with kvo.prom (the usage of every
// terminal's processes from the pass's snapshot, the text, the atomic file
// on the publisher's thread), both walking the processes afresh as a pass
// does every 10 s; processor time of the whole process (every thread). Then
// the text alone, the file's size, and the /metrics endpoint's answer with
// no idle client and with 200 clients that each sent half a request.
//
// KVO_METRICS_BENCH_TERMINALS sets the number of stand-ins (500 unless given).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "fake_machine.h"
#include "fleet/fleet_monitor.h"
#include "ledger/ledger.h"
#include "loopback_socket.h"
#include "machine/processes.h"
#include "metrics/metrics_publisher.h"
#include "metrics/metrics_server.h"
#include "metrics/metrics_source.h"
#include "metrics/metrics_text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

struct Fleet {
    std::unique_ptr<kvo::test::FakeMachine> machine;
    kvo::Config cfg{kvo::Config::Defaults{}};
    std::unique_ptr<kvo::FleetMonitor> monitor;
    int terminals = 0;
    size_t online = 0;
    std::string launch_error;  // the first start that failed
};
Fleet* fleet = nullptr;

void start_fleet(int terminals) {
    fleet = new Fleet;
    fleet->terminals = terminals;
    fleet->machine = std::make_unique<kvo::test::FakeMachine>();
    kvo::Config& cfg = fleet->cfg;
    cfg.term_root = fleet->machine->drive_root('D');
    for (int n = 1; n <= terminals; ++n) {
        const std::string folder = kvo::path_join(cfg.term_root, "MT5-" + std::to_string(n));
        fleet->machine->mkdir(kvo::path_join(folder, "MQL5\\Files"));
        const std::string exe = kvo::path_join(folder, "terminal64.exe");
        // one program file shared by every folder (the page cache holds it once)
        std::error_code ec;
        std::filesystem::create_hard_link(KVO_MT5SIM, kvo::platform::to_host(exe), ec);
        if (ec) (void)kvo::platform::copy_file(KVO_MT5SIM, exe);
        fleet->machine->write(kvo::path_join(folder, "mt5sim.ini"), "status_period_ms=30000\n");
        kvo::Account a;
        a.term_index = n;
        a.login = "5" + std::to_string(n);
        a.name = "账户 " + std::to_string(n);
        cfg.accounts.push_back(a);
    }
    for (int n = 1; n <= terminals; ++n) {
        const auto [ok, why] = kvo::launch_terminal(cfg, n);
        if (!ok && fleet->launch_error.empty()) fleet->launch_error = why;
    }
    // every stand-in holds its log and wrote its first status (at most 3 minutes:
    // 500 starts on 2 busy cores take a while)
    for (int i = 0; i < 1800; ++i) {
        kvo::process_table().forget();
        fleet->online = kvo::running_map(cfg).online_count();
        if (fleet->online == static_cast<size_t>(terminals)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kvo::FleetMonitor::Options options;
    options.adopt_logins = false;
    fleet->monitor = std::make_unique<kvo::FleetMonitor>(cfg, nullptr, options);
    fleet->monitor->pass();
}

void end_fleet() {
    if (!fleet) return;
    fleet->monitor.reset();
    for (int n = 1; n <= fleet->terminals; ++n) (void)kvo::kill_terminal(fleet->cfg, n);
    fleet->cfg.accounts.clear();
    fleet->machine.reset();
    delete fleet;
    fleet = nullptr;
}

bool all_running(benchmark::State& state) {
    if (fleet->online == static_cast<size_t>(fleet->terminals)) return true;
    state.SkipWithError(
        ("only " + std::to_string(fleet->online) + " stand-ins came online").c_str());
    return false;
}

// A pass as the unattended loop makes it every 10 s: the process walk is fresh.
void BM_PassWithoutMetrics(benchmark::State& state) {
    if (!all_running(state)) return;
    size_t rows = 0;
    for (auto _ : state) {
        kvo::process_table().forget();
        rows = fleet->monitor->pass().rows.size();
    }
    state.counters["running"] = static_cast<double>(fleet->online);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PassWithoutMetrics)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same pass, then what the lock holder adds with METRICS_DIR: the extras,
// the text and the file (written on the publisher's thread, waited for here
// so that its processor time is counted).
void BM_PassWithMetrics(benchmark::State& state) {
    if (!all_running(state)) return;
    kvo::MetricsPublisher publisher;
    kvo::MetricsSettings settings;
    settings.dir = "metrics";
    publisher.use_settings(settings);
    for (auto _ : state) {
        kvo::process_table().forget();
        const kvo::FleetPass& pass = fleet->monitor->pass();
        publisher.publish(kvo::metrics_text(pass, kvo::metrics_extras(fleet->cfg, pass)));
        publisher.wait_written();
    }
    const double bytes = static_cast<double>(
        kvo::platform::file_size(kvo::metrics_file_path("metrics")).value_or(0));
    state.counters["file_bytes"] = bytes;
    state.counters["bytes_per_terminal"] = bytes / fleet->terminals;
}
BENCHMARK(BM_PassWithMetrics)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The metrics' own part alone, on the snapshot of the pass (as in the pass above).
void BM_ExtrasAndText(benchmark::State& state) {
    if (!all_running(state)) return;
    const kvo::FleetPass& pass = fleet->monitor->pass();
    size_t bytes = 0;
    size_t usage = 0;
    for (auto _ : state) {
        const kvo::MetricsExtras extras = kvo::metrics_extras(fleet->cfg, pass);
        usage = extras.usage.size();
        bytes = kvo::metrics_text(pass, extras).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["with_usage"] = static_cast<double>(usage);
}
BENCHMARK(BM_ExtrasAndText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The file's write itself (atomic, flushed to disk), on the writer's thread.
void BM_FileWrite(benchmark::State& state) {
    const kvo::FleetPass& pass = fleet->monitor->last();
    const std::string text = kvo::metrics_text(pass, kvo::metrics_extras(fleet->cfg, pass));
    const std::string path = kvo::metrics_file_path("metrics");
    kvo::platform::make_dirs(kvo::metrics_folder("metrics"));
    for (auto _ : state) (void)kvo::platform::write_file_atomic(path, text);
}
BENCHMARK(BM_FileWrite)->Unit(benchmark::kMillisecond);

// One scrape of /metrics (the 500 terminals' text, with a token) on a fresh
// connection, wall time, while range(0) clients are connected that each sent
// half a request's head and nothing more; they are opened anew before each
// scrape (the endpoint lets such a client go after its head's deadline).
void BM_Scrape(benchmark::State& state) {
    const kvo::FleetPass& pass = fleet->monitor->last();
    kvo::MetricsServer server;
    if (!server.start({"127.0.0.1", 0}, "bench-token")) {
        state.SkipWithError("cannot listen");
        return;
    }
    server.set_text(kvo::metrics_text(pass, kvo::metrics_extras(fleet->cfg, pass)));
    const std::string request =
        "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer bench-token\r\n\r\n";
    std::vector<kvo::test::net::Socket> idle;
    size_t received = 0;
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto s : idle) kvo::test::net::close_socket(s);
        idle.clear();
        for (int i = 0; i < state.range(0); ++i) {
            const auto s = kvo::test::net::connect_loopback(server.port());
            if (s == kvo::test::net::NO_SOCKET) continue;
            (void)kvo::test::net::send_all(s, "GET /metrics HTTP/1.1\r\nHost: x\r\n");
            idle.push_back(s);
        }
        state.ResumeTiming();
        const auto s = kvo::test::net::connect_loopback(server.port());
        received = 0;
        if (s != kvo::test::net::NO_SOCKET && kvo::test::net::send_all(s, request)) {
            char buf[65536];
            for (int n; (n = kvo::test::net::receive_within(s, buf, sizeof buf, 10000)) > 0;)
                received += static_cast<size_t>(n);
        }
        kvo::test::net::close_socket(s);
        failed |= received < 1000;
    }
    for (auto s : idle) kvo::test::net::close_socket(s);
    if (failed) state.SkipWithError("a scrape was not answered");
    state.counters["bytes"] = static_cast<double>(received);
}
BENCHMARK(BM_Scrape)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char* count = std::getenv("KVO_METRICS_BENCH_TERMINALS");
    start_fleet(count ? std::max(1, std::atoi(count)) : 500);
    benchmark::RunSpecifiedBenchmarks();
    end_fleet();
    benchmark::Shutdown();
    return 0;
}
