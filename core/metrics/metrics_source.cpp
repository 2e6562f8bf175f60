#include "metrics/metrics_source.h"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/app_settings.h"
#include "base/text.h"
#include "fleet/fleet.h"
#include "machine/processes.h"
#include "platform/clock.h"
#include "platform/processes.h"

namespace kvo {
namespace {

constexpr std::string_view TERMINAL_PROGRAM = "terminal64.exe";

// A folder as the snapshot's argument paths are written: normalised, no final separator.
std::string folder_key(std::string_view path) {
    std::string n = norm_path(path);
    while (n.size() > 1 && n.back() == '\\' && !(n.size() == 3 && n[1] == ':')) n.pop_back();
    return n;
}

}  // namespace

std::string_view program_version() {
    return KVO_VERSION;
}

std::map<int, std::vector<int>> processes_by_terminal(const Config& cfg,
                                                      const std::vector<int>& numbers,
                                                      const std::vector<ProcEntry>& snapshot) {
    std::map<int, std::vector<int>> out;
    if (numbers.empty()) return out;
    // the usual case, told in one walk: the process's program lies right in a
    // terminal's folder (every ledger terminal's, so that a process of an
    // offline one is not handed to another)
    std::unordered_map<std::string, int> by_folder;
    by_folder.reserve(cfg.accounts.size());
    for (const Account& a : cfg.accounts)
        by_folder.emplace(folder_key(term_dir_path(cfg, a.term_index)), a.term_index);
    std::unordered_map<int, bool> wanted;
    for (int n : numbers) wanted[n] = true;
    std::vector<ProcEntry> others;
    for (const ProcEntry& e : snapshot) {
        if (e.name.find(TERMINAL_PROGRAM) == std::string::npos) continue;
        if (!e.arg_paths.empty()) {
            auto it = by_folder.find(std::string(path_dirname(e.arg_paths.front())));
            if (it != by_folder.end()) {
                if (wanted.count(it->second)) out[it->second].push_back(e.pid);
                continue;
            }
        }
        others.push_back(e);
    }
    // the rest (a program reached through another path, a launcher naming
    // the folder) as the process rules decide, over those few alone
    if (!others.empty())
        for (int n : numbers)
            for (int pid : terminal_processes(cfg, n, others)) out[n].push_back(pid);
    return out;
}

MetricsExtras metrics_extras(const Config& cfg, const FleetPass& pass,
                             std::map<int, WatchStarts> starts) {
    MetricsExtras x;
    x.now_s = platform::wall_time_s();
    x.version = std::string(program_version());
    x.loss_threshold_pct = loss_threshold(load_risk_pct());
    x.starts = std::move(starts);
    // the pass's own snapshot, young enough to be reused: each process's
    // figures as its walk read them (the process asked only where it did not)
    const ProcessTable::Snapshot snapshot = process_table().snapshot();
    std::vector<int> running;
    for (const FleetRow& row : pass.rows)
        if (row.online) running.push_back(row.term_index);
    std::unordered_map<int, const ProcEntry*> by_pid;
    by_pid.reserve(snapshot->size());
    for (const ProcEntry& e : *snapshot) by_pid.emplace(e.pid, &e);
    for (const auto& [n, pids] : processes_by_terminal(cfg, running, *snapshot)) {
        TerminalUsage total;
        bool any = false;
        for (int pid : pids) {
            const ProcEntry* e = by_pid.at(pid);
            const std::optional<platform::ProcessUsage> u =
                e->usage ? e->usage : platform::process_usage(pid);
            if (u) {
                total.cpu_s += u->cpu_s;
                total.memory_bytes += u->memory_bytes;
                any = true;
            }
        }
        if (any) x.usage[n] = total;
    }
    return x;
}

}  // namespace kvo
