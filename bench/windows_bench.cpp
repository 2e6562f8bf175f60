// What arranging costs: a grid of 50 stand-in terminals' windows end to end
// (50 lookups, the moves and the terminal.ini rewrites) against 50 plain walks
// of the desktop's top-level windows with their titles, the least any lookup
// per terminal must do. Needs a display:
//   scripts/xdisplay.sh --wm build/bench/windows_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "base/text.h"
#include "fake_machine.h"
#include "ledger/ledger.h"
#include "machine/processes.h"
#include "machine/terminal_windows.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace {

constexpr int TERMINALS = 50;

struct Machine {
    std::unique_ptr<kvo::test::FakeMachine> machine;
    kvo::Config cfg{kvo::Config::Defaults{}};
    std::vector<int> all;
    bool ready = false;
};
Machine* g_machine = nullptr;

// 50 portable stand-ins, logged in, each with a UTF-16 terminal.ini; true once every window shows.
bool start_terminals(Machine& m) {
    m.machine = std::make_unique<kvo::test::FakeMachine>();
    m.cfg.term_root = m.machine->drive_root('D');
    for (int n = 1; n <= TERMINALS; ++n) {
        const std::string folder = kvo::path_join(m.cfg.term_root, "MT5-" + std::to_string(n));
        m.machine->mkdir(kvo::path_join(folder, "MQL5\\Files"));
        kvo::platform::copy_file(KVO_MT5SIM, kvo::path_join(folder, "terminal64.exe"));
        m.machine->write(kvo::path_join(folder, "mt5sim.ini"), "ea=0\n");
        m.machine->write(kvo::path_join(folder, "Config\\common.ini"),
                         "Login=" + std::to_string(70000 + n) + "\r\nServer=Demo-1\r\n");
        m.machine->write(kvo::path_join(folder, "Config\\terminal.ini"),
                         kvo::encode("[Window]\r\nLeft=10\r\nTop=10\r\nRight=300\r\nBottom=200\r\n"
                                     "LSave=10\r\nTSave=10\r\nRSave=300\r\nBSave=200\r\n",
                                     kvo::Encoding::utf16le));
        kvo::Account a;
        a.term_index = n;
        a.login = std::to_string(70000 + n);
        m.cfg.accounts.push_back(a);
        m.all.push_back(n);
        kvo::launch_terminal(m.cfg, n);
    }
    for (int i = 0; i < 600; ++i) {
        int shown = 0;
        for (int n = 1; n <= TERMINALS; ++n) shown += !kvo::find_windows(m.cfg, n).empty();
        if (shown == TERMINALS) {
            // the window manager is still placing and decorating the new windows
            std::this_thread::sleep_for(std::chrono::seconds(3));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void stop_terminals(Machine& m) {
    for (int n = 1; n <= TERMINALS; ++n) kvo::kill_terminal(m.cfg, n);
    m.machine.reset();
}

// Lets the window manager work off what one iteration asked of it, outside
// the timing: the manager's requests return before the window manager has
// acted, and a backlog would slow every later iteration.
void settle(benchmark::State& state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.ResumeTiming();
}

void BM_PlainWalks50(benchmark::State& state) {
    kvo::platform::Desktop& d = kvo::platform::desktop();
    size_t windows = 0;
    for (auto _ : state) {
        for (int i = 0; i < TERMINALS; ++i) {
            std::vector<kvo::WindowHandle> all = d.top_level_windows();
            windows = all.size();
            for (kvo::WindowHandle w : all) benchmark::DoNotOptimize(d.window_title(w));
        }
    }
    state.counters["windows"] = static_cast<double>(windows);
}

// 50 lookups, what an arrangement asks before it moves anything.
void BM_Lookups50(benchmark::State& state) {
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (int n : g_machine->all) found += kvo::find_windows(g_machine->cfg, n).size();
    }
    if (found != TERMINALS) state.SkipWithError("not every terminal's window was found");
}

// The two desktop calls of each placement, alone: restoring and moving 50 windows.
void BM_Restore50(benchmark::State& state) {
    std::vector<kvo::WindowHandle> windows;
    for (int n : g_machine->all) windows.push_back(kvo::find_windows(g_machine->cfg, n).front());
    kvo::platform::Desktop& d = kvo::platform::desktop();
    for (auto _ : state) {
        for (kvo::WindowHandle w : windows) d.show_window(w, kvo::platform::ShowCommand::restore);
        settle(state);
    }
}

void BM_Move50(benchmark::State& state) {
    std::vector<kvo::WindowHandle> windows;
    for (int n : g_machine->all) windows.push_back(kvo::find_windows(g_machine->cfg, n).front());
    kvo::platform::Desktop& d = kvo::platform::desktop();
    int step = 0;
    for (auto _ : state) {
        step = 1 - step;
        for (size_t i = 0; i < windows.size(); ++i)
            d.move_window(windows[i], static_cast<int>(i) * 10 + step * 5, 20, 300, 200);
        settle(state);
    }
}

// One grid after the other with 3 and 2 columns, so that every arrangement
// moves all 50 windows and rewrites all 50 terminal.ini files.
void arrange_alternately(benchmark::State& state, const kvo::Config& cfg) {
    int cols = 3;
    std::string message, expected;
    for (auto _ : state) {
        message = kvo::arrange_windows(cfg, g_machine->all, cols).second;
        expected = "已按 " + std::to_string(cols) + " 列排列 50 个窗口";
        if (message != expected) break;
        cols = 5 - cols;
        settle(state);
    }
    if (message != expected) state.SkipWithError(message.c_str());
}

// Ledger logins: every window is found by the login rule.
void BM_ArrangeGrid50ByLogin(benchmark::State& state) {
    arrange_alternately(state, g_machine->cfg);
}

// No ledger logins: every window is found by the program rule over the cached snapshot.
void BM_ArrangeGrid50ByProgram(benchmark::State& state) {
    kvo::Config cfg = g_machine->cfg;
    for (kvo::Account& a : cfg.accounts) a.login.clear();
    int walks = 0;
    kvo::ProcessTable counted([&walks] {
        ++walks;
        return kvo::platform::list_processes();
    });
    {
        kvo::detail::UseProcessTable use(counted);
        arrange_alternately(state, cfg);
    }
    state.counters["process_walks"] = walks;
    state.counters["arranges"] = static_cast<double>(state.iterations());
}

void BM_Cascade50(benchmark::State& state) {
    std::string message;
    for (auto _ : state) {
        message = kvo::cascade_windows(g_machine->cfg).second;
        settle(state);
    }
    if (message != "已层叠 50 个窗口") state.SkipWithError(message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::cerr << "windows_bench needs a display: scripts/xdisplay.sh --wm " << argv[0] << '\n';
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    Machine machine;
    g_machine = &machine;
    if (!start_terminals(machine)) {
        std::cerr << "the stand-in terminals' windows did not all show\n";
        stop_terminals(machine);
        return 1;
    }
    benchmark::RegisterBenchmark("PlainWalks50", BM_PlainWalks50)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Lookups50", BM_Lookups50)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Restore50", BM_Restore50)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("Move50", BM_Move50)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("ArrangeGrid50ByLogin", BM_ArrangeGrid50ByLogin)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("ArrangeGrid50ByProgram", BM_ArrangeGrid50ByProgram)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("Cascade50", BM_Cascade50)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_terminals(machine);
    return 0;
}
