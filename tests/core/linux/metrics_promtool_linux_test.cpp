// The metrics' text as Prometheus' own promtool reads it (`promtool check
// metrics`: the format and the naming conventions), where Debian's prometheus
// package is installed; test.sh installs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fleet/fleet_monitor.h"
#include "metrics/metrics_text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo {
namespace {

// Pairs a figure's text with its number; the rows below keep the two in step, such as "950.5" and
// 950.5.
StatusFigure figure(const char* text, double value) {
    return StatusFigure{text, value};
}

TEST(MetricsPromtool, AcceptsTheText) {
    const std::string promtool = KVO_PROMTOOL;
    // KVO_PROMTOOL is empty where promtool was not found at build time, and the test then skips
    // instead of failing.
    if (promtool.empty()) GTEST_SKIP() << "promtool is not installed";
    FleetPass pass;
    // Three rows cover each terminal state: n=1 online, n=2 stale (still online, aged 400 s), n=3
    // offline.
    for (int n = 1; n <= 3; ++n) {
        FleetRow r;
        r.term_index = n;
        r.account.login = "5000" + std::to_string(n);
        r.account.server = "Demo";
        r.online = n < 3;
        r.state = n == 1   ? TerminalState::online
                  : n == 2 ? TerminalState::stale
                           : TerminalState::offline;
        if (n == 2) r.stale_age_s = 400;
        r.balance = figure("1000", 1000);
        r.equity = figure("950.5", 950.5);
        r.day_pnl = figure("-12.25", -12.25);
        r.figures_at = 1700000000.5;
        pass.rows.push_back(r);
    }
    // A quote, a backslash and a newline in one name put metrics_text's escaping of them before
    // promtool.
    pass.rows[2].account.name = "a \"quoted\\\" name\nwith a line";
    pass.worst.pct = -4.95;
    MetricsExtras x;
    x.now_s = 1700000001;
    x.version = "1.2.3";
    x.loss_threshold_pct = 60;
    x.usage[1] = {1.25, 4096};
    x.starts[1] = {2, 1};
    x.peak_equity = [](const std::string&) { return 2000.0; };
    const std::string file = platform::temp_dir() + "/kvo_metrics_promtool.prom";
    const std::string said_file = file + ".out";
    ASSERT_TRUE(platform::write_file_atomic(file, metrics_text(pass, x)));
    // stdout and stderr both go to said_file, so promtool's complaints can be printed with the
    // failed check.
    const int rc = std::system(
        (promtool + " check metrics < '" + file + "' > '" + said_file + "' 2>&1").c_str());
    // A missing output file reads as empty, which leaves the exit code to decide the result.
    const std::string said = platform::read_file(said_file).value_or("");
    EXPECT_EQ(rc, 0) << said;
    EXPECT_EQ(said, "") << said;  // no lint either
    platform::remove_file(file);
    platform::remove_file(said_file);
}

}  // namespace
}  // namespace kvo
