/*
 * Builds the start queue's inputs for the real machine and works out which guarded terminals a
 * start at logon brings back. start_plan takes K from the processors and memory and lets
 * kvo_manager.ini override K and the per-terminal need. When no need is given, it falls back to
 * the median working set of the terminals that run. terminal_start_hooks binds the queue's hooks
 * to launch_terminal, the window search, the status evidence and the memory service.
 */
#include "fleet/start_waves.h"

#include <algorithm>

#include "base/app_settings.h"
#include "base/text.h"
#include "fleet/watch_file.h"
#include "machine/processes.h"
#include "machine/terminal_windows.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace kvo {

namespace {

// The working sets of every terminal process that runs now.
std::vector<double> terminal_working_sets(const Config& cfg) {
    std::vector<double> out;
    auto snapshot = process_table().snapshot();
    std::vector<int> seen;
    for (const Account& a : cfg.accounts) {
        for (int pid : terminal_processes(cfg, a.term_index, *snapshot)) {
            // A process that terminal_processes returns for more than one ledger entry is measured
            // once, so it does not weigh twice in the median.
            if (std::find(seen.begin(), seen.end(), pid) != seen.end()) continue;
            seen.push_back(pid);
            if (auto mb = platform::process_working_set_mb(pid)) out.push_back(*mb);
        }
    }
    return out;
}

}  // namespace

StartPlan start_plan(const Config& cfg) {
    StartPlan plan;
    const auto memory = platform::memory_status();
    plan.options.at_once =
        default_starts_at_once(platform::processor_count(), memory ? memory->total_mb : 0);
    const auto bytes = platform::read_file(settings_path());
    std::vector<std::string> bad;
    bool need_given = false;
    if (bytes) {
        if (auto text = parse_setting(*bytes, "START_AT_ONCE")) {
            auto k = parse_int(*text);
            // An unparsable or out-of-range value keeps the machine's K and is named in the note.
            if (k && *k >= 1 && *k <= 100)
                plan.options.at_once = static_cast<int>(*k);
            else
                bad.push_back("START_AT_ONCE=" + *text + "（应为 1 到 100 的整数）");
        }
        if (auto text = parse_setting(*bytes, "START_MEMORY_MB")) {
            auto mb = parse_int(*text);
            // 0 switches the memory hold off but leaves need_given false, so the need is still
            // learned below. tick does not consult the need while the hold is off.
            if (mb && *mb == 0) {
                plan.options.hold_on_low_memory = false;
            } else if (mb && *mb > 0 && *mb <= 65536) {
                plan.options.terminal_need_mb = static_cast<double>(*mb);
                need_given = true;
            } else {
                bad.push_back("START_MEMORY_MB=" + *text + "（应为 0 到 65536 的整数）");
            }
        }
    }
    if (!need_given)
        plan.options.terminal_need_mb = learned_terminal_need_mb(terminal_working_sets(cfg));
    for (const std::string& b : bad)
        plan.note += (plan.note.empty() ? "kvo_manager.ini 的设置无效，已按默认值: " : "；") + b;
    return plan;
}

StartQueueHooks terminal_start_hooks(const Config& cfg, bool minimized) {
    StartQueueHooks h;
    // The hooks keep a reference to cfg, so cfg must outlive the queue that holds them.
    h.launch = [&cfg, minimized](int n) { return launch_terminal(cfg, n, minimized); };
    h.settled = [&cfg](int n, double started_at) {
        if (!find_windows(cfg, n).empty()) return true;
        // A status file alone settles the start only when online_by_status_before is false for the
        // start time, so a file left by an earlier run does not count.
        return online_evidence(cfg, n) == OnlineEvidence::status_file &&
               !online_by_status_before(cfg, n, started_at);
    };
    h.free_memory_mb = []() -> std::optional<double> {
        auto m = platform::memory_status();
        if (!m) return std::nullopt;
        return m->available_mb;
    };
    h.now = [] { return platform::wall_time_s(); };
    return h;
}

std::vector<int> terminals_to_bring_back(const Config& cfg, std::string& problem) {
    const WatchBook book = WatchBook::load();
    problem = book.problem();
    std::vector<int> out;
    const RunMap run = running_map(cfg);
    for (const Account& a : cfg.accounts) {
        const int n = a.term_index;
        // A guarded terminal that the user stopped stays down, and one already online is left
        // alone.
        if (book.guarded(n) && !book.stopped_by_user(n) && !run.online(n)) out.push_back(n);
    }
    return out;
}

}  // namespace kvo
