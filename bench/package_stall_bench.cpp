// How long the window's thread stalls while the MetaTrader 5 package hangs.
//
// 50 terminals run without the trading EA (online by their processes, no
// status file), so every figure of theirs must come from the package. The
// package is the real bridge (python3) over the tests' fake MetaTrader5
// module, whose initialize never answers. Measured on the window's thread:
//   - constructing the window, first refresh included;
//   - then KVO_BENCH_SECONDS (default 20) of the event loop with a click on
//     "刷新" every second: the longest gap between two ticks of a 5 ms timer
//     (every refresh, loss check and click falls into some gap) and the
//     longest click.
// The bridge's time limits come from KVO_MT5_TIMEOUT_MS, 2500 here unless set
// (a request 2.5 s, a connect or the bridge's start 5 s; the program's own
// are 5 s and 10 s, and every wait on the package then lasts twice as long).
// The fake package counts the connects it was asked for: none means the
// bridge never started (too slow a Python for the limit).
//
//   build/bench/package_stall_bench [hanging|absent]   (offscreen when no display is set)
//
// "absent" runs the same with no Python at all: every package read fails at
// once, which is what the window's thread costs when nothing waits.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "fake_machine.h"
#include "machine/processes.h"
#include "machine/program_services.h"
#include "main_window.h"
#include "message_box.h"
#include "platform/processes.h"
#include "theme.h"
#include "window_parts.h"

namespace {

using namespace kvo;

constexpr int TERMINALS = 50;

std::string folder(int n) {
    return "D:\\MT5-" + std::to_string(n);
}

void make_terminals(test::FakeMachine& m) {
    TermIndexMap numbers;
    for (int i = 1; i <= TERMINALS; ++i) {
        numbers.set(norm_case(folder(i)), i);
        m.write(path_join(folder(i), "terminal64.exe"), "MZ");
        m.write(path_join(folder(i), "Config\\common.ini"),
                "[Common]\r\nLogin=" + std::to_string(7000 + i) + "\r\nServer=Demo-1\r\n");
        m.mkdir(path_join(folder(i), "MQL5\\Files"));
    }
    save_term_indexes(numbers);
}

// Every terminal runs: a process names each folder.
std::vector<platform::ProcessInfo> running_terminals() {
    std::vector<platform::ProcessInfo> out;
    for (int i = 1; i <= TERMINALS; ++i)
        out.push_back(
            {20000 + i, "terminal64.exe", {path_join(folder(i), "terminal64.exe"), "/portable"}});
    return out;
}

void hanging_package(test::FakeMachine& m, bool absent) {
    const std::string state = m.root_host() + "/mt5_state.json";
    m.write(state, R"({"terminals": {}, "misbehave": {"initialize": "hang"}})");
    setenv("KVO_FAKE_MT5_STATE", state.c_str(), 1);
    setenv("PYTHONPATH", KVO_TEST_FIXTURES "/mt5fake", 1);
    setenv("KVO_MT5_PYTHON", absent ? "kvo-no-python-here" : "python3", 1);
    setenv("KVO_MT5_BRIDGE", KVO_MT5_BRIDGE_SCRIPT, 1);
    setenv("KVO_FAKE_MT5_LOG", (m.root_host() + "/mt5_calls.log").c_str(), 1);
    setenv("KVO_MT5_TIMEOUT_MS", "2500", 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kvo::ui::use_fusion_style();
    ui::MessageBox::set_test_mode(true);
    int run_s = qEnvironmentVariableIntValue("KVO_BENCH_SECONDS");
    if (run_s <= 0) run_s = 20;

    test::FakeMachine machine;
    make_terminals(machine);
    ProcessTable table(running_terminals);
    detail::UseProcessTable use_table(table);
    const bool absent = argc > 1 && std::string(argv[1]) == "absent";
    hanging_package(machine, absent);
    ProgramServices services;  // its bridge with the hanging (or missing) package just set

    std::printf("%s package, %d terminals without the trading EA, KVO_MT5_TIMEOUT_MS=%s:\n",
                absent ? "no" : "hanging", TERMINALS, std::getenv("KVO_MT5_TIMEOUT_MS"));
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    auto* window = new ui::MainWindow;
    const double construct_ms = t.nsecsElapsed() / 1e6;
    // said at once: with a window that waits on the package, what follows may take minutes
    std::printf("  constructing the window (first refresh included)  %10.1f ms\n", construct_ms);
    std::fflush(stdout);
    window->show();
    QCoreApplication::processEvents();
    window->grab();  // the first full paint, before the probe starts

    double longest_gap = 0, longest_click = 0;
    int ticks = 0, clicks = 0;
    QElapsedTimer since_tick, since_start;
    since_tick.start();
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = since_tick.nsecsElapsed() / 1e6;
        if (gap > longest_gap && gap > 1000) {
            std::printf("  (a stall of %.1f ms after %.1f s)\n", gap,
                        since_start.nsecsElapsed() / 1e9);
            std::fflush(stdout);
        }
        longest_gap = std::max(longest_gap, gap);
        since_tick.restart();
        ++ticks;
    });
    QTimer clicker;
    clicker.setInterval(1000);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        QElapsedTimer c;
        c.start();
        ui::parts(*window).button("refresh")->click();
        longest_click = std::max(longest_click, c.nsecsElapsed() / 1e6);
        ++clicks;
    });
    probe.start();
    clicker.start();
    QTimer::singleShot(run_s * 1000, &app, &QApplication::quit);
    since_start.start();
    since_tick.restart();
    app.exec();
    const double ran_s = since_start.nsecsElapsed() / 1e9;

    std::printf("  then %.1f s of the event loop, %d clicks on 刷新, %d ticks of a 5 ms timer:\n",
                ran_s, clicks, ticks);
    std::printf("  longest stall of the window's thread               %10.1f ms\n", longest_gap);
    std::printf("  longest click                                      %10.1f ms\n", longest_click);
    const std::string calls = machine.read(machine.root_host() + "/mt5_calls.log");
    size_t connects = 0;
    for (size_t at = calls.find("\"initialize\""); at != std::string::npos;
         at = calls.find("\"initialize\"", at + 1))
        ++connects;
    std::printf("  connects the hanging package was asked for         %10zu\n", connects);
    delete window;
    return 0;
}
