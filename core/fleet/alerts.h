// Alerts that leave the PC, and the event log. Every event a producer reports
// (the loss alarm, the watchdog, kvoctl risk) is written to the event log
// "kvo_events.log" in the application folder and posted to each webhook named
// in kvo_manager.ini, in the format of the robot behind it:
//
//   ALERT_WEBHOOK=<url>          one or more lines; a line may hold several URLs between blanks
//   ALERT_FORMAT=generic|wecom|dingtalk|feishu      (generic when absent or unknown)
//   ALERT_SECRET=<signing key>   DingTalk's (and Feishu's) robot signature; plain, or
//                                protected as "sbox:..."/"dpapi:..." (kvoctl alert protect-secret)
//   TELEGRAM_BOT_TOKEN=<token>   a Telegram bot beside the webhooks (its own format); the
//   TELEGRAM_CHAT_ID=<chat id>   token plain or protected (kvoctl alert protect-secret --telegram)
//   TELEGRAM_API_URL=<url>       the Bot API's address (default https://api.telegram.org)
//
// The webhook URLs (the bot's address too) carry access tokens and
// ALERT_SECRET and the bot token are keys: none is ever written to a log or an output; logs name a
// webhook by its host only.
//
// Use from the window (or any long-lived owner):
//   kvo::Alerts alerts(kvo::load_alert_settings(), kvo::event_log_path());
//   alerts.report({kvo::EventKind::loss_alarm, 3, "12345678", "终端3 (12345678) 浮亏 …"});
// report() returns at once; a worker thread sends, retries and logs. The
// event view reads the log with last_events(event_log_path(), n). What is not
// delivered when the process ends, or when the retries run out, waits in the
// outbox beside the event log (alert_outbox.h) for the next process that sends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/events.h"

namespace kvo {

inline constexpr std::string_view EVENT_LOG_FILE = "kvo_events.log";
inline constexpr std::size_t EVENT_LOG_MAX_BYTES = 512 * 1024;
inline constexpr int EVENT_LOG_KEEP = 3;

// The webhooks one file may name; the queue of posts holds ten alerts to each.
inline constexpr std::size_t ALERT_MAX_WEBHOOKS = 50;

enum class AlertFormat { generic, wecom, dingtalk, feishu, telegram };

inline constexpr std::string_view TELEGRAM_API_URL = "https://api.telegram.org";

struct AlertSettings {
    std::vector<std::string> webhooks;  // each URL once, in file order
    AlertFormat format = AlertFormat::generic;
    std::string secret;  // the signing key in the clear; empty when none
    // The Telegram bot: its sendMessage address (holding the token) is the
    // webhook at this index, posted in its own format to this chat.
    std::optional<std::size_t> telegram;
    std::string telegram_chat_id;
    std::vector<std::string> warnings;  // what could not be taken (Chinese), never a secret

    // The format webhook i is posted in.
    AlertFormat format_of(std::size_t i) const {
        return telegram && *telegram == i ? AlertFormat::telegram : format;
    }
};

// The settings of kvo_manager.ini's bytes (read by decode_settings). A
// protected ALERT_SECRET is opened; one that cannot be opened leaves `secret`
// empty and says so in `warnings`, as do an unknown format, a webhook that is
// not an http(s) address, the webhooks beyond ALERT_MAX_WEBHOOKS and lines
// that could not be read.
AlertSettings parse_alert_settings(std::string_view ini_bytes);
// The same over the application folder's kvo_manager.ini as current_settings
// reads it (none: no webhooks); a file that cannot be read is the first warning.
AlertSettings load_alert_settings();

// kvo_manager.ini's bytes with `key` set to `value`: the first line of the key
// rewritten, its later lines dropped (the last would win), or a line added at
// the end; every other line, the line ends, the encoding and its byte-order
// mark kept (GBK stays GBK). None when a line of the bytes could not be read
// or the value has no form in the file's encoding (the file is then left alone).
std::optional<std::string> ini_with_setting(std::string_view ini_bytes, std::string_view key,
                                            std::string_view value);

// Path of the event log in the application folder.
std::string event_log_path();

// The JSON body a robot of the format takes for one line of text. With a
// secret, Feishu's body carries its signature for `timestamp_s`.
std::string alert_body(AlertFormat format, std::string_view text, std::string_view secret = {},
                       std::int64_t timestamp_s = 0);

// The body of Telegram's sendMessage for one text to a chat.
std::string telegram_body(std::string_view chat_id, std::string_view text);

// DingTalk's signature: Base64 of HMAC-SHA256(secret, "<timestamp_ms>\n<secret>"),
// not yet URL-encoded.
std::string dingtalk_sign(std::string_view secret, std::int64_t timestamp_ms);
// The address a DingTalk robot with a signing secret takes:
// url + "&timestamp=<ms>&sign=<URL-encoded signature>".
std::string dingtalk_signed_url(std::string_view url, std::string_view secret,
                                std::int64_t timestamp_ms);

// The outcome of one post to one webhook.
struct Delivery {
    std::string host;      // the webhook's host, the only part that may be shown
    int status = 0;        // HTTP status; 0 without an answer
    bool arrived = false;  // 2xx, and the robot's own error code (if it gives one) is 0
    std::string
        error;  // why not (time-out, connection, the robot's error code); empty when arrived
};

// Posts one text to every webhook now, on the caller's thread, once each (no
// retries, no rate limit), and logs each outcome. For kvoctl alert test.
std::vector<Delivery> send_alert_now(const AlertSettings& settings, std::string_view text,
                                     const std::string& log_path, int timeout_ms = 10000);

// Timing of the Alerts worker; the defaults are the product's, tests shrink them.
struct AlertTiming {
    std::vector<double> retry_delays_s = {2, 10, 60};  // waits before the 2nd, 3rd, ... try
    double rate_limit_s = 600;                         // one post per (kind, terminal) in this time
    int timeout_ms = 10000;                            // per post
    double shutdown_wait_s = 2;  // what the destructor waits at most for the queue
};

// The application's EventSink: logs every event, posts it (rate-limited) to
// every webhook from a worker thread, retrying 5xx, 429, time-outs and network
// errors with backoff, never other 4xx; a post whose retries ran out, or that
// is still waiting when the object closes, goes to the outbox in the folder of
// the event log. Safe to call from any thread.
class Alerts : public EventSink {
  public:
    // Also takes the outbox's alerts that are due for these webhooks (send_outbox).
    Alerts(AlertSettings settings, std::string log_path, AlertTiming timing = {});
    // close(timing.shutdown_wait_s) unless closed before.
    ~Alerts() override;
    Alerts(const Alerts&) = delete;
    Alerts& operator=(const Alerts&) = delete;

    // Logs the event and queues its posts; returns at once.
    void report(const Event& event) override;

    // Waits at most max_wait_s until no post is queued, waiting or in flight;
    // true when that happened.
    bool wait_idle(double max_wait_s);

    // Posts from now on go to the webhooks, format and secret of `settings`
    // (kvo_manager.ini read again); posts already queued keep theirs.
    void use_settings(AlertSettings settings);

    // Takes the outbox's alerts due now for this object's webhooks and queues
    // them, each posted once with its original time; how many were taken.
    std::size_t send_outbox();

    // Stops taking events, gives the queue at most max_wait_s, and leaves what
    // is still unsent to the outbox (logged); how many posts it left there.
    std::size_t close(double max_wait_s);

    struct State;  // shared with the worker thread, which may outlive *this

  private:
    std::shared_ptr<State> state_;
};

// One line of the event log.
struct EventLogEntry {
    std::string time;  // "YYYY-MM-DD HH:MM:SS", local time
    std::string text;
};

// The last `count` entries of the log and its rotated files ("<log>.1" ...
// "<log>.<keep>"), newest first, as EventLogTail reads them. Lines without a
// time are skipped.
std::vector<EventLogEntry> last_events(const std::string& log_path, std::size_t count,
                                       int keep = EVENT_LOG_KEEP);

// The longest line an event is read with; the rest of a longer one is cut.
inline constexpr std::size_t EVENT_LINE_MAX_BYTES = 1024;

// The last `count` entries of the event log, followed as it grows (the event
// view): each refresh reads only what was appended since the last one, and
// never more than count * EVENT_LINE_MAX_BYTES from the end of a file (a
// first read, a log that grew by more, or one rotated or replaced, which is
// read anew with its rotated files), so that a log of any size costs the
// same.
class EventLogTail {
  public:
    EventLogTail(std::string log_path, std::size_t count, int keep = EVENT_LOG_KEEP);

    // Reads what is new; true when the entries changed.
    bool refresh();
    // Newest first.
    const std::vector<EventLogEntry>& entries() const { return entries_; }
    // Bytes read from the files so far (tests: what a refresh costs).
    std::uint64_t bytes_read() const { return bytes_read_; }

  private:
    // Adds the complete lines of `bytes` to `out` (in file order), keeping an
    // unfinished last line for the next read.
    void feed(std::string_view bytes, std::vector<EventLogEntry>& out);
    // Reads the last entries of the log and its rotated files anew.
    void reload();

    std::string path_;
    std::size_t count_;
    int keep_;
    bool read_once_ = false;
    bool known_ = false;  // the log existed at the last read
    std::uint64_t file_ = 0, device_ = 0;
    std::uint64_t offset_ = 0;  // read up to here
    std::string partial_;       // the unfinished last line, cut at EVENT_LINE_MAX_BYTES
    bool skipping_ = false;     // in a line whose start was not read: up to its end
    std::vector<EventLogEntry> entries_;
    std::uint64_t bytes_read_ = 0;
};

}  // namespace kvo
