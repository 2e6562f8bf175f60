/*
 * Records, per kind-and-terminal key, the wall time of the last post in a JSON object under
 * "last_post". AlertRateBook::take does the whole check under the lock file: it reads, compares
 * with the limit, records now_s, drops stale entries and writes the file back.
 */
#include "fleet/alert_rate.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace kvo {
namespace {

// A value outside the listed kinds is named "event".
std::string_view kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::loss_alarm:
            return "loss_alarm";
        case EventKind::terminal_died:
            return "terminal_died";
        case EventKind::terminal_restarted:
            return "terminal_restarted";
        case EventKind::restart_gave_up:
            return "restart_gave_up";
        case EventKind::start_failed:
            return "start_failed";
        case EventKind::status_stale:
            return "status_stale";
        case EventKind::terminal_hung:
            return "terminal_hung";
        case EventKind::risk_check:
            return "risk_check";
        case EventKind::test:
            return "test";
        case EventKind::command_failed:
            return "command_failed";
        case EventKind::daily_report:
            return "daily_report";
    }
    return "event";
}

}  // namespace

std::string alert_rate_key(EventKind kind, int term) {
    return std::string(kind_name(kind)) + "/" + std::to_string(term);
}

std::map<std::string, double> parse_alert_rate(std::string_view bytes) {
    std::map<std::string, double> out;
    const auto doc = nlohmann::json::parse(bytes, nullptr, false);
    if (!doc.is_object()) return out;
    const auto posts = doc.find("last_post");
    if (posts == doc.end() || !posts->is_object()) return out;
    for (const auto& [key, value] : posts->items()) {
        // Empty keys, keys that are not valid UTF-8 and values that are not numbers are skipped
        // one by one.
        if (!value.is_number() || key.empty() || !is_valid_utf8(key)) continue;
        const double t = value.get<double>();
        if (std::isfinite(t)) out[key] = t;
    }
    return out;
}

std::string alert_rate_text(const std::map<std::string, double>& last_post_s) {
    nlohmann::ordered_json posts = nlohmann::ordered_json::object();
    for (const auto& [key, t] : last_post_s) posts[key] = t;
    const nlohmann::ordered_json doc{{"last_post", posts}};
    return doc.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

AlertRateBook::AlertRateBook(std::string path)
    : path_(std::move(path)), lock_path_(path_join(path_dirname(path_), ALERT_RATE_LOCK_FILE)) {}

bool AlertRateBook::take(const std::string& key, double now_s, double limit_s) {
    platform::FileLock lock(lock_path_);
    // Without the lock, the post goes and nothing is recorded.
    if (!lock.lock()) return true;
    const auto bytes = platform::read_file(path_);
    std::map<std::string, double> last = bytes ? parse_alert_rate(*bytes) : decltype(last){};
    if (const auto it = last.find(key); it != last.end()) {
        // With limit_s 300 and a last post at 1000, now 1100 gives a since of 100, so no post. Now
        // 1400 gives 400, so the post goes. A last post at 1200 with now 1100 gives -100, which
        // holds nothing back.
        const double since = now_s - it->second;
        if (since >= 0 && since < limit_s) return false;
    }
    last[key] = now_s;
    // The key just recorded has age 0 and stays. Other entries more than ALERT_RATE_KEEP_S behind
    // or ahead of now_s go.
    for (auto it = last.begin(); it != last.end();) {
        const double age = now_s - it->second;
        it = age > ALERT_RATE_KEEP_S || age < -ALERT_RATE_KEEP_S ? last.erase(it) : std::next(it);
    }
    // A failed write is ignored: the post still goes, and only its record is lost.
    platform::write_file_atomic(path_, alert_rate_text(last));
    return true;
}

}  // namespace kvo
