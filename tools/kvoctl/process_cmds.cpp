// kvoctl online, start, stop, remove: which terminals run, and starting (in
// waves), stopping and removing them.
#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "commands.h"
#include "fleet/start_waves.h"
#include "ledger/ledger.h"
#include "machine/processes.h"
#include "machine/terminals.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/stop_request.h"

namespace kvoctl {

using nlohmann::ordered_json;

namespace {

// Gives the text for why terminal n counts as online. For a status file it adds the file's age in
// whole seconds, clamped to 0. A missing file, or one modified in the future, shows 0.
std::string evidence_text(const kvo::Config& cfg, int n, kvo::OnlineEvidence e) {
    switch (e) {
        case kvo::OnlineEvidence::log_lock:
            return "日志文件被占用";
        case kvo::OnlineEvidence::status_file: {
            std::string status = kvo::path_join(kvo::files_dir(cfg, n), kvo::STATUS_FILE);
            auto modified = kvo::platform::modified_time(status);
            long age = modified ? static_cast<long>(kvo::platform::wall_time_s() - *modified) : 0;
            return "状态文件 " + std::to_string(std::max(age, 0L)) + " 秒前更新";
        }
        case kvo::OnlineEvidence::process:
            return "便携终端进程";
        case kvo::OnlineEvidence::none:
            break;
    }
    return "-";
}

// Fixed keys for the --json output of online, independent of the table's wording. The value none
// maps to "none".
const char* evidence_key(kvo::OnlineEvidence e) {
    switch (e) {
        case kvo::OnlineEvidence::log_lock:
            return "log_lock";
        case kvo::OnlineEvidence::status_file:
            return "status_file";
        case kvo::OnlineEvidence::process:
            return "process";
        case kvo::OnlineEvidence::none:
            break;
    }
    return "none";
}

// The JSON form lists every ledger entry, and an empty ledger gives []. The table form prints a
// note instead for an empty ledger. Its last line counts online terminals against all ledger
// entries.
int cmd_online(bool json) {
    kvo::Config cfg = open_ledger();
    if (json) {
        ordered_json out = ordered_json::array();
        for (const kvo::Account& a : cfg.accounts) {
            kvo::OnlineEvidence e = kvo::online_evidence(cfg, a.term_index);
            out.push_back(ordered_json{{"term_index", a.term_index},
                                       {"online", e != kvo::OnlineEvidence::none},
                                       {"evidence", evidence_key(e)},
                                       {"data_dir", kvo::term_dir_path(cfg, a.term_index)}});
        }
        // The replace handler keeps dump from throwing on names or paths that are not valid UTF-8;
        // invalid bytes are replaced in the output.
        std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    if (cfg.accounts.empty()) {
        std::cout << "台账为空。\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows{{"编号", "名称", "状态", "依据", "数据文件夹"}};
    int online = 0;
    for (const kvo::Account& a : cfg.accounts) {
        kvo::OnlineEvidence e = kvo::online_evidence(cfg, a.term_index);
        if (e != kvo::OnlineEvidence::none) ++online;
        rows.push_back(
            {number_text(a.term_index), a.name, e != kvo::OnlineEvidence::none ? "在线" : "离线",
             evidence_text(cfg, a.term_index, e), kvo::term_dir_path(cfg, a.term_index)});
    }
    print_table(rows);
    std::cout << "在线 " << online << " / " << cfg.accounts.size() << '\n';
    return 0;
}

// Why terminal n counts as running, for a start that leaves it alone.
std::string running_reason(const kvo::Config& cfg, int n, kvo::OnlineEvidence e) {
    std::string why = "已在运行：";
    if (e == kvo::OnlineEvidence::log_lock) return why + "日志被占用";
    // The process snapshot is taken only when the evidence is not the log lock. The first matching
    // process id is the one shown.
    const std::vector<int> pids = kvo::terminal_processes(cfg, n, *kvo::process_table().snapshot());
    if (e == kvo::OnlineEvidence::status_file) {
        why += evidence_text(cfg, n, e);
        if (!pids.empty()) why += "（进程 " + std::to_string(pids.front()) + "）";
        return why;
    }
    // For process evidence where this second look finds no process, it falls back to the plain
    // evidence text.
    return why + (pids.empty() ? evidence_text(cfg, n, e) : "进程 " + std::to_string(pids.front()));
}

// Starts the terminals that do not run in waves (start_waves.h): at most K at
// a time, the next when one has settled, held while memory is short; a line
// of progress each time it moves; Ctrl+C leaves the rest unstarted. Returns
// once every start is made, without waiting for the last to settle.
int cmd_start(const std::vector<int>& asked, bool minimized, int at_once, bool ignore_memory) {
    kvo::Config cfg = open_ledger();
    auto numbers = ledger_numbers(cfg, asked);
    if (!numbers) return EXIT_USAGE;
    std::vector<int> to_start;
    std::vector<std::string> skipped;
    // Terminals already online are reported, never started again. Their reasons are printed after
    // the summary line.
    for (int n : *numbers) {
        const kvo::OnlineEvidence e = kvo::online_evidence(cfg, n);
        if (e != kvo::OnlineEvidence::none) {
            skipped.push_back(kvo::terminal_label(cfg, n) + ": " + running_reason(cfg, n, e));
            continue;
        }
        to_start.push_back(n);
    }
    // The plan comes from the ledger's settings, and command-line values override it: --at-once
    // replaces the wave size, and --ignore-memory drops the hold on low memory.
    kvo::StartPlan plan = kvo::start_plan(cfg);
    if (!plan.note.empty()) std::cerr << "kvoctl: " << plan.note << '\n';
    if (at_once > 0) plan.options.at_once = at_once;
    if (ignore_memory) plan.options.hold_on_low_memory = false;
    kvo::StartQueue queue(to_start, plan.options, kvo::terminal_start_hooks(cfg, minimized));
    // Set up before the first tick, so a Ctrl+C during the waves is recorded as a stop request
    // that the loop checks.
    kvo::platform::catch_stop_requests();
    std::string said;
    // until every start is made: the last wave settles on its own
    for (;;) {
        queue.tick();
        if (kvo::platform::stop_requested() && !queue.stopped()) {
            queue.stop();
            std::cout << "已停止：其余 " << queue.not_started() << " 个终端不再启动\n";
        }
        // Progress is printed only when its text changes, and only when more than one terminal is
        // to start. A single start prints just the summary.
        if (std::string now = queue.progress_text(); now != said && to_start.size() > 1) {
            std::cout << now << '\n' << std::flush;
            said = now;
        }
        if (queue.stopped() || queue.not_started() == 0) break;
        (void)kvo::platform::wait_for_stop(0.5);  // a stop is seen at the top of the loop
    }
    // launched() includes launches that failed, so failures are subtracted. For example, 5
    // launched with 1 failure reports 4 started.
    const int started = queue.launched() - static_cast<int>(queue.failures().size());
    std::cout << "已启动 " << started << " 个终端";
    if (!queue.failures().empty()) std::cout << "，" << queue.failures().size() << " 个失败";
    if (queue.not_started() > 0) std::cout << "，" << queue.not_started() << " 个未启动（已停止）";
    if (!skipped.empty()) std::cout << "，" << skipped.size() << " 个未启动";
    std::cout << '\n';
    for (const auto& [n, why] : queue.failures())
        std::cout << kvo::terminal_label(cfg, n) + ": " + why << '\n';
    for (const std::string& s : skipped) std::cout << s << '\n';
    // A failure, or terminals left unstarted by a stop, gives exit 1. Terminals skipped because
    // they already run do not, by themselves, when no numbers were asked.
    if (!queue.failures().empty() || queue.not_started() > 0) return 1;
    // terminals named by number that all stayed as they were: nothing was done
    if (!asked.empty() && started == 0) return 1;
    return 0;
}

int cmd_stop(const std::vector<int>& asked) {
    kvo::Config cfg = open_ledger();
    auto numbers = ledger_numbers(cfg, asked);
    if (!numbers) return EXIT_USAGE;
    int stopped = 0;
    // The total is the sum of what kill_terminal returns for each terminal, not a count of
    // terminals. stop exits 0 even when nothing was running.
    for (int n : *numbers) stopped += kvo::kill_terminal(cfg, n);
    std::cout << "已结束 " << stopped << " 个终端进程\n";
    return 0;
}

int cmd_remove(std::vector<int> asked, bool yes) {
    // The refusal comes before the ledger is read, so without --yes nothing is touched. It exits
    // 2, like the other usage errors.
    if (!yes) {
        std::cerr << "删除终端不可恢复（便携终端连同数据文件夹一起删除）；确认请加 --yes\n";
        return 2;
    }
    kvo::Config cfg = open_ledger();
    for (int n : asked)
        if (!in_ledger(cfg, n)) return EXIT_USAGE;
    // highest number first, each once
    std::sort(asked.begin(), asked.end(), std::greater<>());
    // std::unique only drops adjacent repeats, so the sort must come first. For example, 2 5 2
    // becomes 5 2.
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    int removed = 0;
    std::vector<std::string> failures;
    for (int n : asked) {
        auto [ok, message] = kvo::remove_terminal(cfg, n);
        if (ok) {
            ++removed;
            std::cout << message << '\n';
        } else {
            failures.push_back(std::to_string(n) + ": " + message);
        }
    }
    // The ledger is saved only when at least one removal succeeded. Failures go to standard error
    // after all the success messages.
    if (removed > 0) cfg.save();
    for (const std::string& f : failures) std::cerr << f << '\n';
    return failures.empty() ? 0 : 1;
}

}  // namespace

void add_process_commands(CLI::App& app) {
    auto* online = app.add_subcommand("online", "显示哪些终端在运行，以及各自的依据");
    // Each option's value lives in a shared_ptr so it outlives add_process_commands and the
    // callback reads what parsing stored.
    auto online_json = std::make_shared<bool>(false);
    online->add_flag("--json", *online_json, "输出 JSON 而不是表格");
    online->callback([=] { finish(cmd_online(*online_json)); });

    auto* start = app.add_subcommand("start", "启动未运行的终端（不给编号时为全部）");
    auto start_numbers = std::make_shared<std::vector<int>>();
    auto start_min = std::make_shared<bool>(false);
    start->add_option("N", *start_numbers, "终端编号");
    auto start_at_once = std::make_shared<int>(0);
    auto start_ignore_memory = std::make_shared<bool>(false);
    start->add_flag("--min", *start_min, "最小化启动");
    start
        ->add_option(
            "--at-once", *start_at_once,
            "同时启动的终端数（默认取 kvo_manager.ini 的 START_AT_ONCE，或按本机的处理器和内存）")
        ->check(CLI::Range(1, 100));
    start->add_flag("--ignore-memory", *start_ignore_memory, "可用内存不足时也继续启动");
    start->callback([=] {
        finish(cmd_start(*start_numbers, *start_min, *start_at_once, *start_ignore_memory));
    });

    auto* stop = app.add_subcommand("stop", "结束终端的进程（不给编号时为全部）");
    auto stop_numbers = std::make_shared<std::vector<int>>();
    stop->add_option("N", *stop_numbers, "终端编号");
    stop->callback([=] { finish(cmd_stop(*stop_numbers)); });

    auto* remove =
        app.add_subcommand("remove", "彻底删除终端：进程、便携文件夹、快捷方式、编号、台账条目");
    auto remove_numbers = std::make_shared<std::vector<int>>();
    auto remove_yes = std::make_shared<bool>(false);
    // Required, so remove never acts on every terminal by default, unlike start and stop.
    remove->add_option("N", *remove_numbers, "终端编号")->required();
    remove->add_flag("--yes", *remove_yes, "确认删除");
    remove->callback([=] { finish(cmd_remove(*remove_numbers, *remove_yes)); });
}

}  // namespace kvoctl
