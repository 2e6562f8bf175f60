// The fleet's state in the Prometheus text exposition format (version 0.0.4),
// from one pass over the fleet: what windows_exporter's and node_exporter's
// textfile collectors read from kvo.prom, what `kvoctl metrics` prints and
// what the manager's own /metrics endpoint serves.
//
// Every series belongs to a ledger terminal (label `terminal`, its number)
// or its account (`terminal`, `login`); no label takes values without bound
// (no ticket, symbol or order) and the machine's name comes from the scrape
// configuration. A terminal that left the ledger leaves the text; an
// offline one stays, with kvo_terminal_up 0. Nothing secret is written: the
// ledger's passwords, the webhooks and the tokens never reach this code.
//
// The text is UTF-8 without a byte-order mark, lines end in LF, the last one
// too, and each series appears once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fleet/fleet_monitor.h"

namespace kvo {

// What one terminal's processes have used, added over its processes.
struct TerminalUsage {
    double cpu_s = 0.0;
    std::uint64_t memory_bytes = 0;
};

// What the text tells beside the pass.
struct MetricsExtras {
    double now_s = 0.0;   // wall clock of the pass (kvo_manager_last_pass_timestamp_seconds)
    std::string version;  // kvo_manager_info{version}
    double loss_threshold_pct = 0.0;     // the alarm's threshold (risk_pct.txt), 0: never alarms
    std::map<int, TerminalUsage> usage;  // by terminal: running ones with a readable process
    std::map<int, WatchStarts> starts;   // by terminal: the watchdog's starts so far
    PeakEquity peak_equity;              // none: kvo_account_drawdown_ratio is left out
};

// The text of one pass.
std::string metrics_text(const FleetPass& pass, const MetricsExtras& extras);

// A label value as the format writes it between quotes: backslash, double
// quote and line feed escaped.
std::string escape_label_value(std::string_view value);

// A sample value as the format writes it: the shortest text that reads back
// to the same double, "NaN", "+Inf" or "-Inf"; never a decimal comma.
std::string metric_value_text(double value);

// An amount of money to the cent, as the window shows it (-5.440000000000509: -5.44).
double to_cents(double money);

// The state kvo_terminal_state gives the row: its own, except that a guarded
// terminal left offline by a failed start of the watchdog is start_failed
// until it runs or is started again.
TerminalState published_state(const FleetRow& row);

}  // namespace kvo
