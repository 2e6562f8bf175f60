// What the metrics tell beside the pass, read from the machine: each running
// terminal's processes from the process snapshot (processor time, memory),
// the alarm's threshold (risk_pct.txt), the program's version and the time.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "fleet/fleet_monitor.h"
#include "ledger/ledger.h"
#include "machine/processes.h"
#include "metrics/metrics_text.h"

namespace kvo {

// The program's version ("0.1.0").
std::string_view program_version();

// The processes of the snapshot that belong to each of the numbered
// terminals, as terminal_processes tells, in one walk of the snapshot for
// the usual case (the program in the terminal's own folder).
std::map<int, std::vector<int>> processes_by_terminal(const Config& cfg,
                                                      const std::vector<int>& numbers,
                                                      const std::vector<ProcEntry>& snapshot);

// The extras of one pass; starts: the watchdog's so far, by terminal.
MetricsExtras metrics_extras(const Config& cfg, const FleetPass& pass,
                             std::map<int, WatchStarts> starts = {});

}  // namespace kvo
