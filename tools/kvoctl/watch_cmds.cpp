// kvoctl watch: the watchdog's guard ("守护") per terminal, and the watchdog
// itself for a machine where the window is closed.
//
//   kvoctl watch                       guarded terminals and their state;
//                                      exit 1 when kvo_watch.json does not load
//   kvoctl watch on|off N...           switch the guard of terminals
//   kvoctl watch --run [--interval S] [--grace S] [--wait]
//                                      passes every S seconds until Ctrl+C,
//                                      SIGINT or SIGTERM; one line per event
//                                      on standard output; exit 0 when stopped.
//                                      Another process holding the watchdog's
//                                      lock (the window, another kvoctl):
//                                      exit 3, or with --wait follow the
//                                      states until the lock is free. A lock
//                                      file nobody can lock (a folder, a
//                                      link): exit 1, saying so.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "base/app_settings.h"
#include "base/problem_log.h"
#include "base/text.h"
#include "commands.h"
#include "fleet/alerts.h"
#include "fleet/fleet_monitor.h"
#include "fleet/unattended.h"
#include "fleet/watch_file.h"
#include "fleet/watchdog.h"
#include "ledger/ledger.h"
#include "machine/processes.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/stop_request.h"

namespace kvoctl {

namespace {

inline constexpr int EXIT_LOCKED = 3;  // watch --run: another process holds the watchdog's lock

const char* kind_name(kvo::EventKind kind) {
    switch (kind) {
        case kvo::EventKind::loss_alarm:
            return "loss_alarm";
        case kvo::EventKind::terminal_died:
            return "terminal_died";
        case kvo::EventKind::terminal_restarted:
            return "terminal_restarted";
        case kvo::EventKind::restart_gave_up:
            return "restart_gave_up";
        case kvo::EventKind::start_failed:
            return "start_failed";
        case kvo::EventKind::status_stale:
            return "status_stale";
        case kvo::EventKind::terminal_hung:
            return "terminal_hung";
        case kvo::EventKind::risk_check:
            return "risk_check";
        case kvo::EventKind::command_failed:
            return "command_failed";
        case kvo::EventKind::daily_report:
            return "daily_report";
        case kvo::EventKind::test:
            break;
    }
    return "test";
}

// One line per event (local time, kind, terminal, the text); the events go on
// to the event log and the webhooks through the Unattended that echoes them here.
class PrintingSink final : public kvo::EventSink {
  public:
    void report(const kvo::Event& e) override {
        std::cout << kvo::platform::local_time_text(kvo::platform::wall_time_s()) << ' '
                  << kind_name(e.kind) << ' ' << e.term_index << ' ' << e.text << std::endl;
    }
};

// Who holds the watchdog's lock now, as the list's last line says it.
std::string watchdog_state() {
    kvo::platform::FileLock probe(kvo::path_join(kvo::app_dir(), kvo::WATCHDOG_LOCK_FILE));
    if (probe.try_lock()) return "看守进程：未运行";
    if (!probe.open_error().empty())
        return "看守进程：无法判断——锁文件 " + probe.path() + " 无法使用（" + probe.open_error() +
               "），没有进程能看守终端；删除它即可";
    return "看守进程：运行中";
}

int cmd_list() {
    kvo::Config cfg = open_ledger();
    const kvo::WatchBook book = kvo::WatchBook::load();
    const kvo::RunMap running = kvo::running_map(cfg);
    std::vector<std::vector<std::string>> rows{{"编号", "名称", "状态", "用户停止"}};
    for (const kvo::Account& a : cfg.accounts) {
        const kvo::WatchEntry* e = book.find(a.term_index);
        if (!e || !e->guarded) continue;
        rows.push_back({number_text(a.term_index), a.name,
                        running.online(a.term_index) ? "在线" : "离线",
                        e->user_stop_at ? kvo::platform::local_time_text(*e->user_stop_at) : "-"});
    }
    if (!book.problem().empty()) {
        std::cout << book.problem() << '\n';
    } else if (rows.size() == 1) {
        std::cout << "没有守护的终端。\n";
    } else {
        print_table(rows);
    }
    std::cout << watchdog_state() << '\n';
    return book.problem().empty() ? EXIT_OK : EXIT_FAILED;
}

int cmd_switch(bool on, const std::vector<int>& asked) {
    if (asked.empty()) {
        std::cerr << "请给出终端编号，例如 kvoctl watch " << (on ? "on" : "off") << " 2 3\n";
        return EXIT_USAGE;
    }
    kvo::Config cfg = open_ledger();
    auto numbers = ledger_numbers(cfg, asked);
    if (!numbers) return EXIT_USAGE;
    std::string done;
    for (int n : *numbers) {
        if (!kvo::set_guarded(n, on)) {
            std::cerr << "无法写入 " << kvo::watch_file() << '\n';
            return EXIT_FAILED;
        }
        done += " " + std::to_string(n);
    }
    std::cout << (on ? "已开启守护:" : "已关闭守护:") << done << '\n';
    return EXIT_OK;
}

int cmd_run(double interval, double grace, bool wait) {
    kvo::platform::catch_stop_requests();
    PrintingSink printer;
    kvo::Unattended::Times times;
    times.watch.grace_s = grace;
    // the window's pass and watchdog: the same states, events and metrics as the window's
    kvo::Unattended unattended(times, &printer);
    kvo::Watchdog& dog = unattended.watchdog();
    // a waiting run stands by for the whole run: the window then closes without warning
    std::unique_ptr<kvo::platform::FileLock> standby;
    if (wait) {
        standby = kvo::watch_standby_lock();
        standby->try_lock();
    }
    if (!dog.try_take_lock()) {
        if (const std::string problem = dog.lock_problem(); !problem.empty()) {
            // no holder to wait for: nobody can take a lock on this file
            std::cerr << problem << '\n';
            kvo::ProblemLog(kvo::event_log_path()).update({problem});
            return EXIT_FAILED;
        }
        if (!wait) {
            std::cerr << "另一个进程（窗口或另一个 kvoctl watch "
                         "--run）正在看守终端，本进程不启动任何终端。"
                         "等待它结束请加 --wait\n";
            return EXIT_LOCKED;
        }
        std::cerr << "另一个进程正在看守终端；等待它结束…\n";
    } else {
        std::cerr << "开始看守（每 " << interval << " 秒一次；Ctrl+C 结束）\n";
    }
    bool announced = dog.holds_lock();
    // the ledger read again whenever the window (or kvoctl) changed it, not on every pass,
    // so that a note of loading is said once; the monitor keeps its reference
    kvo::Config cfg = open_ledger();
    std::optional<double> loaded_at = kvo::platform::modified_time(kvo::config_file());
    kvo::FleetMonitor::Options options;
    options.adopt_logins = false;  // the ledger is the window's to change
    options.hung_check_every_s = times.hung_check_every_s;
    kvo::FleetMonitor monitor(cfg, &unattended, options);
    std::vector<std::string> said;  // the problems printed, each once while it lasts
    while (!kvo::platform::stop_requested()) {
        const auto modified = kvo::platform::modified_time(kvo::config_file());
        if (modified != loaded_at) {
            cfg = open_ledger();
            loaded_at = modified;
        }
        monitor.pass();
        const std::vector<std::string>& now = unattended.note_problems({});
        for (const std::string& problem : now)
            if (std::find(said.begin(), said.end(), problem) == said.end())
                std::cerr << problem << '\n';
        said = now;
        if (dog.holds_lock() && !announced) {
            std::cerr << "开始看守（每 " << interval << " 秒一次；Ctrl+C 结束）\n";
            announced = true;
        }
        if (kvo::platform::wait_for_stop(interval)) break;
    }
    std::cerr << "看守已结束\n";
    return EXIT_OK;
}

}  // namespace

void add_watch_commands(CLI::App& app) {
    auto* watch = app.add_subcommand(
        "watch", "守护：列出受守护的终端，开关守护（on|off N...），或运行守护（--run）");
    auto words = std::make_shared<std::vector<std::string>>();
    auto run = std::make_shared<bool>(false);
    auto wait = std::make_shared<bool>(false);
    auto interval = std::make_shared<double>(10.0);
    auto grace = std::make_shared<double>(kvo::WatchdogTimes{}.grace_s);
    watch->add_option("ACTION", *words, "on N... | off N...");
    watch->add_flag("--run", *run, "运行守护直到被停止（Ctrl+C、SIGINT、SIGTERM）");
    watch->add_option("--interval", *interval, "两次检查之间的秒数（--run；默认 10）")
        ->check(CLI::Range(0.2, 3600.0));
    watch->add_option("--grace", *grace, "受守护的终端离线多少秒后第一次启动它（--run；默认 20）")
        ->check(CLI::Range(0.0, 3600.0));
    watch->add_flag("--wait", *wait, "配合 --run：另一个进程持有锁时等待");
    watch->callback([=] {
        if (*run) {
            if (!words->empty()) {
                std::cerr << "--run 不接受其他参数\n";
                finish(EXIT_USAGE);
            }
            finish(cmd_run(*interval, *grace, *wait));
        }
        if (words->empty()) finish(cmd_list());
        const std::string& action = words->front();
        if (action != "on" && action != "off") {
            std::cerr << "未知的 watch 参数 \"" << action << "\"：用 on 或 off\n";
            finish(EXIT_USAGE);
        }
        std::vector<int> numbers;
        for (size_t i = 1; i < words->size(); ++i) {
            auto n = kvo::parse_int((*words)[i]);
            if (!n || *n < 1 || *n > 1000000) {
                std::cerr << "不是终端编号: " << (*words)[i] << '\n';
                finish(EXIT_USAGE);
            }
            numbers.push_back(static_cast<int>(*n));
        }
        finish(cmd_switch(action == "on", numbers));
    });
}

}  // namespace kvoctl
