// kvoctl metrics: the fleet's figures in the Prometheus text format, as the
// watchdog's holder writes them to kvo.prom, printed once (for a check, or a
// scheduled job on a machine where neither the window nor kvoctl watch --run
// runs); and the token of the /metrics endpoint.
//
//   kvoctl metrics                  the text of one pass on standard output
//   kvoctl metrics protect-token    reads the endpoint's bearer token from
//                                   standard input and stores it protected
//                                   as METRICS_TOKEN of kvo_manager.ini
#include <iostream>

#include "base/text.h"
#include "commands.h"
#include "ea/ea_channel.h"
#include "ea/mt5_api.h"
#include "fleet/fleet_monitor.h"
#include "fleet/watchdog.h"
#include "metrics/metrics_source.h"
#include "metrics/metrics_text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvoctl {
namespace {

int cmd_metrics() {
    kvo::Config cfg = open_ledger();
    std::vector<int> terms;
    for (const kvo::Account& a : cfg.accounts) terms.push_back(a.term_index);
    // the package reads of terminals without a status file, all at once, as kvoctl status does
    const auto bridge = kvo::mt5::BridgeApi::default_options();
    kvo::read_statuses(cfg, terms, (bridge.init_timeout_ms + bridge.timeout_ms) / 1000.0);
    kvo::FleetMonitor::Options once;
    once.one_shot = true;
    once.adopt_logins = false;
    kvo::FleetMonitor monitor(cfg, nullptr, once);
    kvo::FleetPass pass = monitor.pass();
    // without a watchdog of its own, whether the holder gave up comes from the
    // tries it keeps for the next holder
    const auto saved = kvo::parse_watch_state(
        kvo::platform::read_file(kvo::path_join(kvo::platform::app_dir(), kvo::WATCHDOG_STATE_FILE))
            .value_or(""));
    for (kvo::FleetRow& row : pass.rows) {
        auto it = saved.find(row.term_index);
        if (!row.guarded || it == saved.end() || row.online) continue;
        // gave up, or waiting after a failed start
        if (it->second.gave_up || it->second.failures > 0)
            row.watch = kvo::WatchStatus{
                row.term_index,
                it->second.gave_up ? kvo::WatchPhase::gave_up : kvo::WatchPhase::offline, 0, 0,
                it->second.failures};
    }
    std::cout << kvo::metrics_text(pass, kvo::metrics_extras(cfg, pass)) << std::flush;
    return EXIT_OK;
}

}  // namespace

void add_metrics_commands(CLI::App& app) {
    auto* metrics = app.add_subcommand(
        "metrics", "以 Prometheus 文本格式输出全部终端的状态与数据（与 kvo.prom 相同）");
    metrics->callback([metrics] {
        if (metrics->get_subcommands().empty()) finish(cmd_metrics());
    });
    metrics
        ->add_subcommand("protect-token",
                         "从标准输入读取 /metrics 端点的访问令牌，加密后作为 METRICS_TOKEN 存入 "
                         "kvo_manager.ini")
        ->callback([] {
            finish(protect_setting("METRICS_TOKEN", "访问令牌",
                                   "kvoctl metrics protect-token < token.txt"));
        });
}

}  // namespace kvoctl
