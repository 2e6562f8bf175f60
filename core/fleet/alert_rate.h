// The rate limit of alerts across processes: when each kind of alert about
// each terminal was last posted, kept in the application folder
// ("kvo_alert_rate.json", beside the event log), so that a scheduled
// `kvoctl risk --act` posts once in the limit like the window does. Times are
// wall-clock seconds (a monotonic clock does not outlive its process); a time
// ahead of the clock (the clock was set back) does not hold a post back. The
// file is edited under the lock file "kvo_alert_rate.lock" and replaced
// atomically.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "fleet/events.h"

namespace kvo {

inline constexpr std::string_view ALERT_RATE_FILE = "kvo_alert_rate.json";
inline constexpr std::string_view ALERT_RATE_LOCK_FILE = "kvo_alert_rate.lock";
// Entries older than this are dropped as the file is written.
inline constexpr double ALERT_RATE_KEEP_S = 24 * 3600;

// "loss_alarm/3": the kind's name and the terminal's number (0: none).
std::string alert_rate_key(EventKind kind, int term_index);

// The last post of each key in the file's bytes; entries of the wrong shape
// (or times that are not finite) are passed over, bytes that are not the
// file's JSON give none.
std::map<std::string, double> parse_alert_rate(std::string_view bytes);
// The file's bytes for the entries.
std::string alert_rate_text(const std::map<std::string, double>& last_post_s);

class AlertRateBook {
  public:
    // The file at `path`, its lock file beside it.
    explicit AlertRateBook(std::string path);

    // True when a post of `key` may go at now_s: no process posted one in the
    // `limit_s` seconds before, or the one recorded lies ahead of now_s. Then
    // now_s is recorded. A file that cannot be read or written holds nothing
    // back.
    bool take(const std::string& key, double now_s, double limit_s);

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string lock_path_;
};

}  // namespace kvo
