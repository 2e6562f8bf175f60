// What the metrics tell beside the pass, read from the machine: each running
// terminal's processes from the process snapshot (processor time, memory),
// the alarm's threshold (risk_pct.txt), the program's version and the time.
#pragma once

#include <cstdint>
#include <map>

#include "fleet/fleet_monitor.h"
#include "ledger/ledger.h"
#include "metrics/metrics_text.h"

namespace kvo {

// The program's version ("0.1.0").
std::string_view program_version();

// The extras of one pass; restarts: the watchdog's so far, by terminal.
MetricsExtras metrics_extras(const Config& cfg, const FleetPass& pass,
                             std::map<int, std::uint64_t> restarts = {});

}  // namespace kvo
