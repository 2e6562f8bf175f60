// The window's refresh pass and start-up on a machine with many terminals.
//
//   refresh: one pass over N terminals (half of them online by a fresh status
//            file, every one with status file and chart folders) against only
//            reading those status files and listing those chart folders.
//   startup: constructing the window (scan, reconciliation, first refresh)
//            with N terminals, until its first paint, and what takes the time.
//   memory:  the window's resident memory with 50 and with N terminals (and the
//            growth per terminal between them) against a bare Qt Widgets window
//            holding two empty views (each in a process of its own).
//   standins: the refresh pass with 50 running stand-in terminals (each with its
//            window; KVO_BENCH_STANDINS for another count), the window asking
//            their windows whether they answer at most every 10 s (as shipped)
//            and at every pass (10 terminals a pass), against those questions
//            alone, per terminal and in one walk (run on a display).
//
// N is 500 unless KVO_BENCH_TERMINALS says otherwise; KVO_BENCH_SHOT=<file.png>
// makes startup save what the window first painted. Runs with
// QT_QPA_PLATFORM=offscreen when no display is set. Prints medians.
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPixmap>
#include <QProcess>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "fake_machine.h"
#include "fleet/terminal_health.h"
#include "fleet/unattended.h"
#include "machine/processes.h"
#include "machine/terminal_windows.h"
#include "machine/terminals.h"
#include "main_window.h"
#include "message_box.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "theme.h"
#include "window_parts.h"

namespace {

using namespace kvo;

int terminals() {
    const int n = qEnvironmentVariableIntValue("KVO_BENCH_TERMINALS");
    return n > 0 ? n : 500;
}

// Resident memory of this process in KiB.
long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

// The median time of fn over runs calls; prepare, when given, runs untimed before each.
double median_ms(int runs, const std::function<void()>& fn,
                 const std::function<void()>& prepare = {}) {
    if (auto v = qEnvironmentVariableIntValue("KVO_BENCH_RUNS")) runs = v;
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
        auto a = std::chrono::steady_clock::now();
        fn();
        auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

std::string chart(const std::string& ea) {
    return encode("<chart>\r\nsymbol=XAUUSD.c\r\nperiod_type=0\r\n<expert>\r\nname=" + ea +
                      "\r\npath=Experts\\" + ea + ".ex5\r\nexpertmode=5\r\n</expert>\r\n" +
                      std::string(4000, ' ') + "\r\n</chart>\r\n",
                  Encoding::utf16le);
}

// terminals MT5-1..n in D:\, half of them online by a fresh status file.
void make_terminals(test::FakeMachine& m, int n) {
    TermIndexMap numbers;
    for (int i = 1; i <= n; ++i) {
        const std::string dir = "D:\\MT5-" + std::to_string(i);
        numbers.set(norm_case(dir), i);
        m.write(path_join(dir, "terminal64.exe"), "MZ");
        m.write(path_join(dir, "Config\\common.ini"),
                encode("[Common]\r\nLogin=" + std::to_string(5000 + i) + "\r\nServer=Doo-Live\r\n",
                       Encoding::utf16le));
        const std::string status = path_join(dir, "MQL5\\Files\\kvo_status.txt");
        m.write(
            status,
            "login=" + std::to_string(5000 + i) +
                "|balance=1000.00|equity=1012.50|pnl=12.50|day_pnl=3.25|basket=2|dir=buy|paused=0");
        platform::set_modified_time(status, platform::wall_time_s() - (i % 2 ? 0 : 3600));
        for (int c = 1; c <= 3; ++c)
            m.write(path_join(dir, "MQL5\\Profiles\\Charts\\Default\\chart0" + std::to_string(c) +
                                       ".chr"),
                    chart(c == 1 ? "KavoVIP6.1" : "Other"));
        m.mkdir(path_join(dir, "MQL5\\logs"));
    }
    save_term_indexes(numbers);
}

// What the refresh cannot do without: read every status file, list every chart folder.
void read_and_list(int n) {
    for (int i = 1; i <= n; ++i) {
        const std::string dir = "D:\\MT5-" + std::to_string(i);
        auto bytes = platform::read_file(path_join(dir, "MQL5\\Files\\kvo_status.txt"));
        const std::string charts = path_join(dir, "MQL5\\Profiles\\Charts");
        if (auto top = platform::list_dir(charts))
            for (const auto& e : *top)
                if (e.is_dir()) platform::list_dir(path_join(charts, e.name));
        (void)bytes;
    }
}

void bench_refresh() {
    const int n = terminals();
    test::FakeMachine m;
    make_terminals(m, n);
    ui::MainWindow w;
    const ui::Parts parts(w);
    const Config cfg;  // the ledger as the window keeps it
    // The clock stands still, so the EA names are identified only when a pass moves it on.
    std::optional<platform::FakeClockForTesting> clock(std::in_place, platform::wall_time_s(),
                                                       platform::monotonic_s());
    auto stamp_online = [n] {  // the online half's status files as fresh as the clock says
        for (int i = 1; i <= n; i += 2)
            platform::set_modified_time(
                "D:\\MT5-" + std::to_string(i) + "\\MQL5\\Files\\kvo_status.txt",
                platform::wall_time_s());
    };
    stamp_online();
    w.refresh();
    const double base = median_ms(31, [n] { read_and_list(n); });
    const int rebuilds_before = w.rebuild_count_for_testing();
    const double steady = median_ms(31, [&] { w.refresh(); });
    if (w.rebuild_count_for_testing() != rebuilds_before)
        std::printf("  (!) the steady passes rebuilt the views\n");
    const double with_ea = median_ms(
        31, [&] { w.refresh(); },
        [&] {
            clock->advance(11);  // past the 10 s between identifications
            stamp_online();
        });
    // each pass sees another floating figure of terminal 1, so both views are rebuilt
    int figure = 0;
    const int rebuilds_then = w.rebuild_count_for_testing();
    const double with_rebuild = median_ms(
        31, [&] { w.refresh(); },
        [&] {
            const std::string status = "D:\\MT5-1\\MQL5\\Files\\kvo_status.txt";
            platform::write_file_atomic(status, "login=5001|balance=1000.00|equity=1012.50|pnl=" +
                                                    std::to_string(++figure) +
                                                    "|day_pnl=3.25|paused=0");
            platform::set_modified_time(status, platform::wall_time_s());
        });
    if (w.rebuild_count_for_testing() - rebuilds_then != figure)
        std::printf("  (!) not every pass meant to rebuild the views did\n");
    clock.reset();
    const double rmap = median_ms(31, [&] { running_map(cfg); });
    const double reads = median_ms(31, [&] {
        for (const Account& a : cfg.accounts) read_status(cfg, a.term_index);
    });
    const double cards = median_ms(31, [&] {
        parts.stat_box()->set_vals("+1.00", "2.00", "+3.00", ui::GREEN, ui::GREEN, ui::GREEN);
    });
    std::printf("refresh, %d terminals (%d online):\n", n, n / 2);
    std::printf("  [running_map %.2f ms, %d read_status %.2f ms, cards %.2f ms]\n", rmap, n, reads,
                cards);
    std::printf("  read the status files + list the chart folders  %8.2f ms\n", base);
    std::printf("  refresh pass (cards only, views unchanged)       %8.2f ms  ratio %.2f\n", steady,
                steady / base);
    std::printf("  refresh pass with EA identification              %8.2f ms  ratio %.2f\n",
                with_ea, with_ea / base);
    std::printf("  refresh pass rebuilding both views               %8.2f ms  ratio %.2f\n",
                with_rebuild, with_rebuild / base);
}

void bench_startup() {
    const int n = terminals();
    test::FakeMachine m;
    make_terminals(m, n);
    const double scan = median_ms(5, [] { scan_terminals(); });
    std::vector<double> construct, paint;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        auto* w = new ui::MainWindow;
        construct.push_back(t.nsecsElapsed() / 1e6);
        w->show();
        QCoreApplication::processEvents();
        const QPixmap painted = w->grab();  // forces the first full paint
        paint.push_back(t.nsecsElapsed() / 1e6);
        // KVO_BENCH_SHOT=<file.png>: what the window showed, to look at
        if (i == 0 && qEnvironmentVariableIsSet("KVO_BENCH_SHOT"))
            painted.save(qEnvironmentVariable("KVO_BENCH_SHOT"));
        delete w;
    }
    std::sort(construct.begin(), construct.end());
    std::sort(paint.begin(), paint.end());
    test::FakeMachine m2;
    make_terminals(m2, n);
    Config cfg;
    auto terms = scan_terminals();
    const double sync = median_ms(5, [&] { sync_terminals(cfg, terms); });
    std::printf("start-up, %d terminals:\n", n);
    std::printf("  construction (scan, reconcile, EA placement, first refresh)  %8.2f ms\n",
                construct[2]);
    std::printf("  to the first paint                                           %8.2f ms\n",
                paint[2]);
    std::printf("    of which the machine scan                                  %8.2f ms\n", scan);
    std::printf("    of which the reconciliation (saves two files)              %8.2f ms\n", sync);
}

// Stand-in terminals MT5-1..n in D:\ without the trading EA, ready to start.
void make_standins(test::FakeMachine& m, int n) {
    TermIndexMap numbers;
    for (int i = 1; i <= n; ++i) {
        const std::string dir = "D:\\MT5-" + std::to_string(i);
        numbers.set(norm_case(dir), i);
        m.mkdir(dir);
        platform::copy_file(KVO_MT5SIM, path_join(dir, "terminal64.exe"));
        m.write(path_join(dir, "mt5sim.ini"), "ea=0\n");
        m.write(path_join(dir, "Config\\common.ini"),
                "[Common]\r\nLogin=" + std::to_string(5000 + i) + "\r\nServer=Doo-Live\r\n");
        m.mkdir(path_join(dir, "MQL5\\Files"));
    }
    save_term_indexes(numbers);
}

// Polls until the condition holds; false after 60 s.
bool wait_for(const std::function<bool()>& condition) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return condition();
}

void bench_standins() {
    const int env = qEnvironmentVariableIntValue("KVO_BENCH_STANDINS");
    const int n = env > 0 ? env : 50;
    test::FakeMachine m;
    make_standins(m, n);
    double shipped = 0, every_pass = 0, asked = 0, found = 0, batch = 0, ages = 0;
    {
        ui::MainWindow w;
        const Config cfg;  // the ledger as the window keeps it
        for (int i = 1; i <= n; ++i) launch_terminal(cfg, i, false);
        const bool up = wait_for([&] {
            for (int i = 1; i <= n; ++i)
                if (find_windows(cfg, i).empty()) return false;
            return running_map(cfg).online_count() == static_cast<size_t>(n);
        });
        if (!up) std::printf("  (not every stand-in came up with its window)\n");
        w.refresh();
        shipped = median_ms(31, [&] { w.refresh(); });
        asked = median_ms(31, [&] {
            for (int i = 1; i <= n; ++i) terminal_hung(cfg, i, FleetMonitor::HUNG_TIMEOUT_MS);
        });
        found = median_ms(31, [&] {
            for (int i = 1; i <= n; ++i) find_windows(cfg, i);
        });
        std::vector<int> all;
        for (int i = 1; i <= n; ++i) all.push_back(i);
        batch = median_ms(31, [&] { hung_terminals(cfg, all, FleetMonitor::HUNG_TIMEOUT_MS); });
        ages = median_ms(31, [&] {
            for (int i = 1; i <= n; ++i) status_age(cfg, i, 180);
        });
    }
    {
        Unattended::Times every_pass_times;
        every_pass_times.hung_check_every_s = 0;
        ui::MainWindow w(every_pass_times);
        const Config cfg;
        w.refresh();
        every_pass = median_ms(31, [&] { w.refresh(); });
        for (int i = 1; i <= n; ++i) kill_terminal(cfg, i);
    }
    std::printf("refresh, %d running stand-in terminals with windows:\n", n);
    std::printf("  refresh pass, windows asked at most every 10 s (shipped)  %8.2f ms\n", shipped);
    std::printf("  refresh pass, windows asked each pass (10 per pass)      %8.2f ms\n",
                every_pass);
    std::printf("  asking %d terminals' windows alone (terminal_hung)        %8.2f ms\n", n, asked);
    std::printf("    of which finding their windows (find_windows)           %8.2f ms\n", found);
    std::printf("  asking them all in one walk (hung_terminals)              %8.2f ms\n", batch);
    std::printf("  %d status file ages alone (status_age)                    %8.2f ms\n", n, ages);
}

// Resident memory once the widget is shown, painted and has had a second of events.
long rss_when_shown(QWidget& w) {
    w.show();
    w.grab();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return rss_kib();
}

// The window with N terminals.
long window_rss() {
    test::FakeMachine m;
    make_terminals(m, terminals());
    ui::MainWindow w;
    return rss_when_shown(w);
}

// The least a Qt Widgets window with the same two views costs.
long bare_rss() {
    QWidget w;
    auto* layout = new QHBoxLayout(&w);
    layout->addWidget(new QTreeView);
    layout->addWidget(new QTableView);
    w.resize(1280, 720);
    return rss_when_shown(w);
}

// The resident memory a child run of this program in `mode` reports, with `count` terminals.
long rss_of(const char* self, const char* mode, int count) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KVO_BENCH_TERMINALS", QString::number(count));
    p.setProcessEnvironment(env);
    p.start(QString::fromLocal8Bit(self), {QString::fromLatin1(mode)});
    p.waitForFinished(120000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed().toLong();
}

void bench_memory(const char* self) {
    constexpr int FEW = 50;
    const int n = std::max(terminals(), FEW + 1);
    const long few = rss_of(self, "rss-window", FEW);
    const long window = rss_of(self, "rss-window", n);
    const long bare = rss_of(self, "rss-bare", n);
    std::printf("resident memory:\n");
    std::printf("  the window, %3d terminals                    %8.1f MiB\n", FEW, few / 1024.0);
    std::printf("  the window, %3d terminals                    %8.1f MiB\n", n, window / 1024.0);
    std::printf("  a bare Qt window with two empty views        %8.1f MiB  ratio %.2f\n",
                bare / 1024.0, bare > 0 ? double(window) / bare : 0.0);
    std::printf("  growth per terminal ((%d - %d) / %d)        %8.1f KiB\n", n, FEW, n - FEW,
                double(window - few) / (n - FEW));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kvo::ui::use_fusion_style();
    ui::MessageBox::set_test_mode(true);
    const std::string what = argc > 1 ? argv[1] : "all";
    if (what == "rss-window" || what == "rss-bare") {
        std::printf("%ld\n", what == "rss-bare" ? bare_rss() : window_rss());
        return 0;
    }
    if (what == "all" || what == "refresh") bench_refresh();
    if (what == "all" || what == "startup") bench_startup();
    if (what == "all" || what == "memory") bench_memory(argv[0]);
    if (what == "standins") bench_standins();
    return 0;
}
