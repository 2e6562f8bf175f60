/*
 * Answers the two health questions for one terminal or several. status_age times the EA's status
 * file against the wall clock and the terminal's start. terminal_hung and hung_terminals ask each
 * window found, through the desktop, whether it responds.
 */
#include "fleet/terminal_health.h"

#include <algorithm>

#include "base/app_settings.h"
#include "base/text.h"
#include "machine/processes.h"
#include "machine/terminal_windows.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/files.h"

namespace kvo {

int stale_status_limit_s() {
    return parse_stale_status_s(current_settings().bytes);
}

StatusAge status_age(const Config& cfg, int n, int limit_s) {
    StatusAge out;
    const std::string folder = files_dir(cfg, n);
    // The first file that has a modified time decides; the second is read only when the first has
    // none.
    for (std::string_view name : {STATUS_FILE, SECOND_STATUS_FILE}) {
        auto modified = platform::modified_time(path_join(folder, name));
        if (!modified) continue;
        out.age_s = std::max(0.0, platform::wall_time_s() - *modified);
        // Strictly older: with the limit at 180, an age of 180 s is not stale and 181 s is.
        out.stale = *out.age_s > limit_s;
        if (out.stale) {
            const std::optional<double> started = terminal_started_at(cfg, n);
            // When the terminal's start time is unknown, the file stays stale.
            if (started && *modified < *started) out.stale = false;
        }
        break;
    }
    return out;
}

bool terminal_hung(const Config& cfg, int n, int timeout_ms) {
    for (WindowHandle w : find_windows(cfg, n))
        if (!platform::desktop().window_responds(w, timeout_ms)) return true;
    return false;
}

std::set<int> hung_terminals(const Config& cfg, const std::vector<int>& numbers, int timeout_ms) {
    std::set<int> hung;
    for (const auto& [n, windows] : find_windows_of(cfg, numbers))
        for (WindowHandle w : windows)
            if (!platform::desktop().window_responds(w, timeout_ms)) {
                hung.insert(n);
                break;
            }
    return hung;
}

}  // namespace kvo
