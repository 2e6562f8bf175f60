// Alerts that could not be posted before their process ended (or before their
// retries ran out), kept in the application folder for the next process that
// sends: the window, kvoctl watch --run, the next kvoctl risk. The file,
// "kvo_alert_outbox.json", names each alert's webhook by a SHA-256 of its
// address, never the address (it carries the robot's token). Entries are
// taken out under a lock file ("kvo_alert_outbox.lock"), so that two processes
// never post the same one; the file is replaced atomically.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

class RotatingLog;

inline constexpr std::string_view ALERT_OUTBOX_FILE = "kvo_alert_outbox.json";
inline constexpr std::string_view ALERT_OUTBOX_LOCK_FILE = "kvo_alert_outbox.lock";
inline constexpr std::size_t ALERT_OUTBOX_MAX_ENTRIES = 200;
inline constexpr double ALERT_OUTBOX_MAX_AGE_S = 24 * 3600;
// How long an entry whose post failed from the outbox waits before the next try.
inline constexpr double ALERT_OUTBOX_RETRY_S = 30;

struct OutboxEntry {
    std::string text;        // the alert as it was raised
    double raised_at_s = 0;  // wall time the alert was raised
    std::string webhook;     // outbox_webhook_key of the address it is for
    int tries = 0;           // posts of it made so far
    double next_try_s = 0;   // wall time from which a process may take it
};

// Which webhook an entry is for, without the address: hex SHA-256 of it.
std::string outbox_webhook_key(std::string_view url);

// The text an alert taken from the outbox is posted with: its original time first.
std::string outbox_post_text(std::string_view text, double raised_at_s);

class AlertOutbox {
  public:
    // The outbox at `path`, its lock file beside it; `log` (the event log,
    // which outlives this object) gets a line for every entry dropped.
    AlertOutbox(std::string path, RotatingLog& log);

    // Adds the entries, then drops those older than ALERT_OUTBOX_MAX_AGE_S and
    // the oldest beyond ALERT_OUTBOX_MAX_ENTRIES; false when the file could not
    // be written (the entries are then lost, and the log says so).
    bool put(const std::vector<OutboxEntry>& entries, double now_s);

    // Takes out the entries due at now_s for one of `webhooks` (keys of
    // outbox_webhook_key); they leave the file before this returns.
    std::vector<OutboxEntry> take(const std::vector<std::string>& webhooks, double now_s);

    // The entries waiting now, oldest first.
    std::vector<OutboxEntry> entries() const;

    const std::string& path() const { return path_; }

  private:
    // Reads the file, lets `change` edit the entries, writes them back when
    // they changed; under the lock file.
    template <typename Change>
    bool edit(Change change);

    std::string path_;
    std::string lock_path_;
    RotatingLog& log_;
};

}  // namespace kvo
