#include "metrics/metrics_source.h"

#include <utility>

#include "base/app_settings.h"
#include "fleet/fleet.h"
#include "machine/processes.h"
#include "platform/clock.h"
#include "platform/processes.h"

namespace kvo {

std::string_view program_version() {
    return KVO_VERSION;
}

MetricsExtras metrics_extras(const Config& cfg, const FleetPass& pass,
                             std::map<int, std::uint64_t> restarts) {
    MetricsExtras x;
    x.now_s = platform::wall_time_s();
    x.version = std::string(program_version());
    x.loss_threshold_pct = loss_threshold(load_risk_pct());
    x.restarts = std::move(restarts);
    // the pass's own snapshot, young enough to be reused
    const ProcessTable::Snapshot snapshot = process_table().snapshot();
    for (const FleetRow& row : pass.rows) {
        if (!row.online) continue;
        TerminalUsage total;
        bool any = false;
        for (int pid : terminal_processes(cfg, row.term_index, *snapshot)) {
            if (auto u = platform::process_usage(pid)) {
                total.cpu_s += u->cpu_s;
                total.memory_bytes += u->memory_bytes;
                any = true;
            }
        }
        if (any) x.usage[row.term_index] = total;
    }
    return x;
}

}  // namespace kvo
