#include "fleet/alerts.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/app_settings.h"
#include "base/json_read.h"
#include "base/rotating_log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "fleet/alert_outbox.h"
#include "fleet/alert_rate.h"
#include "platform/clock.h"
#include "platform/file_part.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/secrets.h"

namespace kvo {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view JSON_TYPE = "application/json; charset=utf-8";
// Room for ten alerts to every webhook a file may name.
constexpr std::size_t MAX_QUEUED_POSTS = 10 * ALERT_MAX_WEBHOOKS;
// Workers posting side by side, each to another destination: so many
// destinations that never answer hold up no other.
constexpr int ALERT_POST_WORKERS = 8;

std::string url_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string json_text(const nlohmann::ordered_json& doc) {
    // a text that is not UTF-8 must not throw out of a sink
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string_view kind_label(EventKind kind) {
    switch (kind) {
        case EventKind::loss_alarm:
            return "浮亏报警";
        case EventKind::terminal_died:
            return "终端掉线";
        case EventKind::terminal_restarted:
            return "终端已重新启动";
        case EventKind::restart_gave_up:
            return "终端重启失败，已放弃";
        case EventKind::start_failed:
            return "终端启动失败";
        case EventKind::status_stale:
            return "状态过期";
        case EventKind::terminal_hung:
            return "终端无响应";
        case EventKind::risk_check:
            return "整机风控已触发";
        case EventKind::test:
            return "测试消息";
        case EventKind::command_failed:
            return "操作失败";
        case EventKind::daily_report:
            return "日报";
    }
    return "事件";
}

// The line the trader reads: the producer's, or the kind's name with the terminal.
std::string event_text(const Event& e) {
    if (!trim_space(e.text).empty()) return e.text;
    std::string text(kind_label(e.kind));
    if (e.term_index > 0) text += " 终端" + std::to_string(e.term_index);
    if (!e.login.empty()) text += " (" + e.login + ")";
    return text;
}

// The robot's own error code in a 2xx answer (DingTalk and WeCom "errcode",
// Feishu "code" or "StatusCode"); none when it gives none or the format has none.
std::optional<long long> robot_error(AlertFormat format, std::string_view answer) {
    if (format == AlertFormat::generic) return std::nullopt;
    const auto doc = parse_json_bounded<nlohmann::json>(answer);
    if (!doc.is_object()) return std::nullopt;
    if (format == AlertFormat::telegram) {
        // {"ok":false,"error_code":400,"description":...}
        const auto ok = doc.find("ok");
        if (ok == doc.end() || !ok->is_boolean() || ok->get<bool>()) return std::nullopt;
        const auto code = doc.find("error_code");
        return code != doc.end() && code->is_number_integer() ? code->get<long long>() : -1;
    }
    for (const char* key : {"errcode", "code", "StatusCode"}) {
        const auto it = doc.find(key);
        if (it != doc.end() && it->is_number_integer()) return it->get<long long>();
    }
    return std::nullopt;
}

// One post of a text to webhook i, signed at the moment of sending.
Delivery post_once(const AlertSettings& s, std::size_t i, std::string_view text, int timeout_ms) {
    const std::string& webhook = s.webhooks[i];
    const AlertFormat format = s.format_of(i);
    const double now = platform::wall_time_s();
    std::string url = webhook;
    if (format == AlertFormat::dingtalk && !s.secret.empty())
        url = dingtalk_signed_url(webhook, s.secret, static_cast<std::int64_t>(now * 1000));
    const std::string body =
        format == AlertFormat::telegram
            ? telegram_body(s.telegram_chat_id, text)
            : alert_body(format, text, format == AlertFormat::feishu ? s.secret : "",
                         static_cast<std::int64_t>(now));
    const platform::HttpResult r = platform::http_post(url, body, JSON_TYPE, timeout_ms);
    platform::wipe_secret(url);  // it may hold a signature; the token stays in settings only
    Delivery d;
    d.host = platform::url_host(webhook);
    d.status = r.status;
    if (r.status >= 200 && r.status < 300) {
        const auto code = robot_error(format, r.body);
        d.arrived = !code || *code == 0;
        if (!d.arrived) d.error = "机器人返回错误码 " + std::to_string(*code);
    } else if (r.status != 0) {
        d.error = "HTTP " + std::to_string(r.status);
    } else {
        d.error = r.error.empty() ? "无应答" : r.error;
    }
    return d;
}

bool worth_retrying(const Delivery& d) {
    return d.status == 0 || d.status == 429 || (d.status >= 500 && d.status < 600);
}

std::string outcome_text(const Delivery& d) {
    std::string line = "告警发送 → " + d.host + ": ";
    if (d.arrived) return line + "HTTP " + std::to_string(d.status) + "，已送达";
    if (d.status != 0 && d.error != "HTTP " + std::to_string(d.status))
        line += "HTTP " + std::to_string(d.status) + "，";
    return line + d.error;
}

std::string format_seconds(double s) {
    return format_decimal(s) + " 秒";
}

// The Telegram bot of the settings, when its token and chat are given: its
// address goes with the webhooks (the token inside it, never shown).
void read_telegram(std::string_view ini_bytes, AlertSettings& s) {
    auto token = parse_setting(ini_bytes, "TELEGRAM_BOT_TOKEN");
    if (!token || token->empty()) return;
    std::string plain;
    if (platform::is_protected_secret(*token)) {
        if (auto opened = platform::unprotect_secret(*token)) plain = std::move(*opened);
    } else {
        plain = *token;
    }
    platform::wipe_secret(*token);
    const std::string chat(trim_space(parse_setting(ini_bytes, "TELEGRAM_CHAT_ID").value_or("")));
    if (plain.empty()) {
        s.warnings.push_back(
            "TELEGRAM_BOT_TOKEN 无法解开（由另一用户或另一台机器保护，或密钥已丢失），不发往 "
            "Telegram");
        return;
    }
    if (chat.empty()) {
        platform::wipe_secret(plain);
        s.warnings.push_back("有 TELEGRAM_BOT_TOKEN 却没有 TELEGRAM_CHAT_ID，不发往 Telegram");
        return;
    }
    std::string api(trim_space(parse_setting(ini_bytes, "TELEGRAM_API_URL").value_or("")));
    if (api.empty()) api = TELEGRAM_API_URL;
    while (!api.empty() && api.back() == '/') api.pop_back();
    if (platform::url_host(api).empty()) {
        platform::wipe_secret(plain);
        s.warnings.push_back("TELEGRAM_API_URL 不是 http:// 或 https:// 地址，不发往 Telegram");
        return;
    }
    std::string url = api + "/bot" + plain + "/sendMessage";
    platform::wipe_secret(plain);
    if (s.webhooks.size() >= ALERT_MAX_WEBHOOKS) {
        platform::wipe_secret(url);
        s.warnings.push_back("ALERT_WEBHOOK 已满 " + std::to_string(ALERT_MAX_WEBHOOKS) +
                             " 个地址，不再发往 Telegram");
        return;
    }
    s.telegram = s.webhooks.size();
    s.telegram_chat_id = chat;
    s.webhooks.push_back(std::move(url));
}

}  // namespace

// ---------------------------------------------------------------- settings

AlertSettings parse_alert_settings(std::string_view ini_bytes) {
    AlertSettings s;
    if (std::string unreadable = unreadable_lines_warning(decode_settings(ini_bytes));
        !unreadable.empty())
        s.warnings.push_back(std::move(unreadable));
    int position = 0;
    std::size_t beyond = 0;
    for (const std::string& line : parse_setting_values(ini_bytes, "ALERT_WEBHOOK")) {
        std::string_view rest = line;
        while (!rest.empty()) {
            const size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            rest = rest.substr(start);
            const size_t end = rest.find_first_of(" \t");
            const std::string url(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
            ++position;
            if (platform::url_host(url).empty()) {
                // the address itself is not shown: it may be a token pasted in the wrong place
                s.warnings.push_back("ALERT_WEBHOOK 的第 " + std::to_string(position) +
                                     " 个地址不是 http:// 或 https:// 地址，已忽略");
            } else if (std::find(s.webhooks.begin(), s.webhooks.end(), url) == s.webhooks.end()) {
                if (s.webhooks.size() < ALERT_MAX_WEBHOOKS)
                    s.webhooks.push_back(url);
                else
                    ++beyond;
            }
        }
    }
    if (beyond)
        s.warnings.push_back("ALERT_WEBHOOK 最多 " + std::to_string(ALERT_MAX_WEBHOOKS) +
                             " 个地址，其后的 " + std::to_string(beyond) + " 个已忽略");
    if (const auto format = parse_setting(ini_bytes, "ALERT_FORMAT")) {
        const std::string f = to_lower(*format);
        if (f == "wecom")
            s.format = AlertFormat::wecom;
        else if (f == "dingtalk")
            s.format = AlertFormat::dingtalk;
        else if (f == "feishu")
            s.format = AlertFormat::feishu;
        else if (f != "generic" && !f.empty())
            s.warnings.push_back("ALERT_FORMAT=" + *format + " 不认识，按 generic 发送");
    }
    if (auto secret = parse_setting(ini_bytes, "ALERT_SECRET"); secret && !secret->empty()) {
        if (platform::is_protected_secret(*secret)) {
            if (auto opened = platform::unprotect_secret(*secret))
                s.secret = std::move(*opened);
            else
                s.warnings.push_back(
                    "ALERT_SECRET "
                    "无法解开（由另一用户或另一台机器保护，或密钥已丢失），消息将不带签名发送");
        } else {
            s.secret = *secret;
        }
        platform::wipe_secret(*secret);
    }
    read_telegram(ini_bytes, s);
    return s;
}

AlertSettings load_alert_settings() {
    const SettingsBytes settings = current_settings();
    AlertSettings out = parse_alert_settings(settings.bytes);
    if (!settings.problem.empty()) out.warnings.insert(out.warnings.begin(), settings.problem);
    return out;
}

std::optional<std::string> ini_with_setting(std::string_view ini_bytes, std::string_view key,
                                            std::string_view value) {
    const SettingsText decoded = decode_settings(ini_bytes);
    // a line that could not be read would be lost in the rewrite
    if (!decoded.unreadable_lines.empty()) return std::nullopt;
    const std::string_view text = decoded.text;
    const std::string_view eol =
        text.find("\r\n") != std::string_view::npos || text.empty() ? "\r\n" : "\n";
    const std::string line_of_key = std::string(key) + "=" + std::string(value);
    std::string out;
    bool placed = false;
    size_t start = 0;
    while (start < text.size()) {
        // a line ends at CR LF, LF or CR, as the readers of the file split it
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        else
            end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        const std::string_view raw = text.substr(start, end - start);
        start = end;
        const std::string_view line = trim_space(raw);
        const size_t eq = line.find('=');
        const bool of_key = !line.empty() && line[0] != '#' && line[0] != ';' && line[0] != '[' &&
                            eq != std::string_view::npos &&
                            iequals(trim_space(line.substr(0, eq)), key);
        if (!of_key) {
            out += raw;
            continue;
        }
        if (placed) continue;
        placed = true;
        out += line_of_key;
        // the line's own end, or none on a last line without one
        const size_t body = raw.find_last_not_of("\r\n");
        out += raw.substr(body == std::string_view::npos ? raw.size() : body + 1);
    }
    if (!placed) {
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
        out += line_of_key;
        out += eol;
    }
    auto bytes = encode_settings(out, decoded.encoding);
    // GBK bytes that happen to read as UTF-8 once a line went would change
    // the meaning of the others: such a file is left alone
    if (bytes) {
        const SettingsText back = decode_settings(*bytes);
        if (back.text != out || back.encoding != decoded.encoding) return std::nullopt;
    }
    return bytes;
}

std::string event_log_path() {
    return path_join(platform::app_dir(), EVENT_LOG_FILE);
}

// ---------------------------------------------------------------- formats

std::string alert_body(AlertFormat format, std::string_view text, std::string_view secret,
                       std::int64_t timestamp_s) {
    using nlohmann::ordered_json;
    const std::string t(text);
    switch (format) {
        case AlertFormat::wecom:
        case AlertFormat::dingtalk:
            return json_text({{"msgtype", "text"}, {"text", {{"content", t}}}});
        case AlertFormat::feishu: {
            ordered_json doc = ordered_json::object();
            if (!secret.empty()) {
                // Feishu signs with "<timestamp>\n<secret>" as the key over nothing
                const std::string ts = std::to_string(timestamp_s);
                doc["timestamp"] = ts;
                doc["sign"] = base64_encode(hmac_sha256(ts + "\n" + std::string(secret), ""));
            }
            doc["msg_type"] = "text";
            doc["content"] = {{"text", t}};
            return json_text(doc);
        }
        case AlertFormat::telegram:  // telegram_body: it needs the chat
        case AlertFormat::generic:
            break;
    }
    return json_text({{"text", t}});
}

std::string telegram_body(std::string_view chat_id, std::string_view text) {
    return json_text({{"chat_id", std::string(chat_id)}, {"text", std::string(text)}});
}

std::string dingtalk_sign(std::string_view secret, std::int64_t timestamp_ms) {
    const std::string ts = std::to_string(timestamp_ms);
    return base64_encode(hmac_sha256(secret, ts + "\n" + std::string(secret)));
}

std::string dingtalk_signed_url(std::string_view url, std::string_view secret,
                                std::int64_t timestamp_ms) {
    std::string out(url);
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    out += "timestamp=" + std::to_string(timestamp_ms);
    out += "&sign=" + url_encode(dingtalk_sign(secret, timestamp_ms));
    return out;
}

// ---------------------------------------------------------------- sending

std::vector<Delivery> send_alert_now(const AlertSettings& settings, std::string_view text,
                                     const std::string& log_path, int timeout_ms) {
    RotatingLog log(log_path, EVENT_LOG_MAX_BYTES, EVENT_LOG_KEEP);
    log.append(text);
    // every webhook at once: a silent one holds up the others by nothing, and
    // the whole ends by one time-out
    std::vector<Delivery> out(settings.webhooks.size());
    std::vector<std::thread> posts;
    for (std::size_t i = 0; i < settings.webhooks.size(); ++i) {
        try {
            posts.emplace_back([&, i] { out[i] = post_once(settings, i, text, timeout_ms); });
        } catch (const std::system_error&) {
            out[i] = post_once(settings, i, text, timeout_ms);  // no thread to be had
        }
    }
    for (std::thread& t : posts) t.join();
    for (const Delivery& d : out) log.append(outcome_text(d));
    return out;
}

struct Alerts::State {
    struct Post {
        std::shared_ptr<const AlertSettings> settings;  // those of the moment it was queued
        std::size_t webhook = 0;
        std::string text;        // as raised
        bool keep = true;        // kept in the outbox when undelivered (not a test message)
        double raised_at_s = 0;  // wall time
        bool from_outbox = false;
        int outbox_tries = 0;  // tries made before it was taken from the outbox
        int attempt = 0;       // tries made so far by this process
        SteadyClock::time_point due;
        std::uint64_t order = 0;
    };

    State(AlertSettings s, std::string log_path, AlertTiming t)
        : settings(std::make_shared<const AlertSettings>(std::move(s))),
          log(std::move(log_path), EVENT_LOG_MAX_BYTES, EVENT_LOG_KEEP),
          outbox(path_join(path_dirname(log.path()), ALERT_OUTBOX_FILE), log),
          rate_book(path_join(path_dirname(log.path()), ALERT_RATE_FILE)),
          timing(std::move(t)) {}

    void run();
    // What the outbox keeps of a post that was not delivered.
    static OutboxEntry outbox_entry(const Post& post, double now_s);
    // Leaves the queue to the outbox and empties it; how many posts went.
    std::size_t queue_to_outbox();

    std::shared_ptr<const AlertSettings> settings;  // under mutex
    RotatingLog log;
    AlertOutbox outbox;
    AlertRateBook rate_book;  // the rate limit across processes
    const AlertTiming timing;

    std::mutex outbox_mutex;
    std::mutex mutex;
    std::condition_variable wake;     // the workers: a new post, a destination free, or stop
    std::condition_variable changed;  // waiters: a post done, or the worker ended
    std::vector<Post> queue;
    std::uint64_t next_order = 0;
    std::set<std::string> posting;  // the destinations a worker is posting to now
    int workers = 0;                // workers still running
    bool stopping = false;
    bool finished = false;
    std::size_t left_to_outbox = 0;
    SteadyClock::time_point deadline;
    std::map<std::pair<EventKind, int>, double> last_post_s;  // rate limit, monotonic seconds
};

OutboxEntry Alerts::State::outbox_entry(const Post& post, double now_s) {
    OutboxEntry e;
    e.text = post.text;
    e.raised_at_s = post.raised_at_s;
    e.webhook = outbox_webhook_key(post.settings->webhooks[post.webhook]);
    e.tries = post.outbox_tries + post.attempt;
    // one that failed from the outbox waits; one that never left this process is due at once
    e.next_try_s = post.from_outbox ? now_s + ALERT_OUTBOX_RETRY_S : now_s;
    return e;
}

std::size_t Alerts::State::queue_to_outbox() {
    std::vector<OutboxEntry> kept;
    const double now = platform::wall_time_s();
    for (const Post& post : queue)
        if (post.keep) kept.push_back(outbox_entry(post, now));
    const std::size_t dropped = queue.size() - kept.size();
    queue.clear();
    if (dropped) log.append("程序退出，" + std::to_string(dropped) + " 条测试消息未能发出");
    if (kept.empty()) return 0;
    std::lock_guard one_at_a_time(outbox_mutex);
    if (!outbox.put(kept, now)) return 0;
    log.append("程序退出，" + std::to_string(kept.size()) +
               " 条告警未能发出，已留在待发箱，下次发送时补发");
    return kept.size();
}

void Alerts::State::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        if (queue.empty()) {
            if (stopping) break;
            wake.wait(lock);
            continue;
        }
        // the earliest post whose destination no other worker is posting to:
        // a destination that never answers holds up only its own posts
        auto next = queue.end();
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (posting.count(it->settings->webhooks[it->webhook])) continue;
            if (next == queue.end() || it->due < next->due ||
                (it->due == next->due && it->order < next->order))
                next = it;
        }
        const auto now = SteadyClock::now();
        if (next == queue.end()) {
            // every queued destination is being posted to: its worker wakes this one
            if (stopping && now >= deadline) break;
            if (stopping)
                wake.wait_until(lock, deadline);
            else
                wake.wait(lock);
            continue;
        }
        if (stopping && (now >= deadline || next->due > deadline)) break;
        if (next->due > now) {
            wake.wait_until(lock, stopping ? std::min(next->due, deadline) : next->due);
            continue;
        }
        Post post = std::move(*next);
        queue.erase(next);
        const std::string destination = post.settings->webhooks[post.webhook];
        posting.insert(destination);
        int timeout_ms = timing.timeout_ms;
        if (stopping) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            timeout_ms = std::max(1, std::min(timeout_ms, static_cast<int>(left.count())));
        }
        lock.unlock();

        ++post.attempt;
        const std::string text =
            post.from_outbox ? outbox_post_text(post.text, post.raised_at_s) : post.text;
        const Delivery d = post_once(*post.settings, post.webhook, text, timeout_ms);
        // a post from the outbox is tried once here; it waits there between tries
        const std::size_t tries = post.from_outbox ? 1 : timing.retry_delays_s.size() + 1;
        std::string line = outcome_text(d);
        bool again = false;
        bool to_outbox = false;
        if (!d.arrived && worth_retrying(d) && static_cast<std::size_t>(post.attempt) < tries) {
            const double wait_s = timing.retry_delays_s[post.attempt - 1];
            line += "，" + format_seconds(wait_s) + "后重试";
            post.due = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::chrono::duration<double>(wait_s));
            again = true;
        } else if (!d.arrived && worth_retrying(d) && post.keep) {
            line += "，已留在待发箱，稍后补发";
            to_outbox = true;
        } else if (!d.arrived) {
            line += worth_retrying(d) ? "，已试 " + std::to_string(post.attempt) + " 次，放弃"
                                      : "，不再重试";
        }
        log.append(line);
        if (to_outbox) {
            std::lock_guard one_at_a_time(outbox_mutex);  // the workers put one after another
            outbox.put({outbox_entry(post, platform::wall_time_s())}, platform::wall_time_s());
        }

        lock.lock();
        posting.erase(destination);
        if (again) queue.push_back(std::move(post));
        changed.notify_all();
        wake.notify_all();  // a worker may wait for this destination
    }
    // the last worker leaves what is still queued to the outbox
    if (--workers == 0) {
        left_to_outbox += queue_to_outbox();
        finished = true;
    }
    changed.notify_all();
    wake.notify_all();
}

Alerts::Alerts(AlertSettings settings, std::string log_path, AlertTiming timing)
    : state_(std::make_shared<State>(std::move(settings), std::move(log_path), std::move(timing))) {
    for (const std::string& warning : state_->settings->warnings) state_->log.append(warning);
    // the threads keep the state alive, so that a post that outlasts the
    // destructor's wait never touches freed memory; each destination is
    // posted to by one worker at a time, the others go on with the rest
    state_->workers = ALERT_POST_WORKERS;
    for (int i = 0; i < ALERT_POST_WORKERS; ++i)
        std::thread([state = state_] { state->run(); }).detach();
    send_outbox();
}

Alerts::~Alerts() {
    close(state_->timing.shutdown_wait_s);
}

std::size_t Alerts::close(double max_wait_s) {
    std::unique_lock lock(state_->mutex);
    if (!state_->stopping) {
        state_->stopping = true;
        state_->deadline =
            SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                     std::chrono::duration<double>(std::max(0.0, max_wait_s)));
        state_->wake.notify_all();
    }
    // a little beyond the deadline: the post in flight ends by its own time-out
    if (!state_->changed.wait_until(lock, state_->deadline + std::chrono::milliseconds(500),
                                    [this] { return state_->finished; })) {
        // a post still in flight: the worker logs its outcome (and keeps it) if
        // it ever comes; what waits behind it goes to the outbox now
        state_->left_to_outbox += state_->queue_to_outbox();
    }
    return state_->left_to_outbox;
}

void Alerts::use_settings(AlertSettings settings) {
    try {
        for (const std::string& warning : settings.warnings) state_->log.append(warning);
        auto shared = std::make_shared<const AlertSettings>(std::move(settings));
        std::lock_guard lock(state_->mutex);
        state_->settings = std::move(shared);
    } catch (...) {
        // the settings in use stay
    }
}

std::size_t Alerts::send_outbox() {
    try {
        std::shared_ptr<const AlertSettings> settings;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return 0;
            settings = state_->settings;
        }
        std::vector<std::string> keys;
        for (const std::string& url : settings->webhooks) keys.push_back(outbox_webhook_key(url));
        std::vector<OutboxEntry> taken = state_->outbox.take(keys, platform::wall_time_s());
        if (taken.empty()) return 0;
        std::lock_guard lock(state_->mutex);
        for (OutboxEntry& e : taken) {
            const auto i = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), e.webhook) -
                                                    keys.begin());
            State::Post post;
            post.settings = settings;
            post.webhook = i;
            post.text = std::move(e.text);
            post.raised_at_s = e.raised_at_s;
            post.from_outbox = true;
            post.outbox_tries = e.tries;
            post.due = SteadyClock::now();
            post.order = state_->next_order++;
            state_->queue.push_back(std::move(post));
        }
        state_->log.append("告警待发箱：取出 " + std::to_string(taken.size()) + " 条告警补发");
        state_->wake.notify_all();
        return taken.size();
    } catch (...) {
        return 0;  // an outbox that cannot be read waits for the next pass
    }
}

void Alerts::report(const Event& event) {
    try {
        const std::string text = event_text(event);
        state_->log.append(text);
        // the trader saw it fail in the window: the log keeps it, the phone is not told
        if (event.kind == EventKind::command_failed) return;
        // a failed start is told once per start, and starts are few (the
        // user's, the watchdog's limited tries)
        const bool limited = event.kind != EventKind::test && event.kind != EventKind::start_failed;
        const auto key = std::make_pair(event.kind, event.term_index);
        {
            std::lock_guard lock(state_->mutex);
            if (state_->settings->webhooks.empty() || state_->stopping) return;
            const auto last = state_->last_post_s.find(key);
            if (limited && last != state_->last_post_s.end() &&
                platform::monotonic_s() - last->second < state_->timing.rate_limit_s)
                return;  // logged above; the phone already heard of it
        }
        // another process (an earlier kvoctl run, the window) may have told it
        if (limited &&
            !state_->rate_book.take(alert_rate_key(event.kind, event.term_index),
                                    platform::wall_time_s(), state_->timing.rate_limit_s))
            return;
        std::lock_guard lock(state_->mutex);
        const std::shared_ptr<const AlertSettings> settings = state_->settings;
        if (settings->webhooks.empty() || state_->stopping) return;
        if (limited) state_->last_post_s[key] = platform::monotonic_s();
        if (state_->queue.size() + settings->webhooks.size() > MAX_QUEUED_POSTS) {
            state_->log.append("告警队列已满，本条未发送");
            return;
        }
        const double raised_at = platform::wall_time_s();
        for (std::size_t i = 0; i < settings->webhooks.size(); ++i) {
            State::Post post;
            post.settings = settings;
            post.webhook = i;
            post.text = text;
            post.keep = event.kind != EventKind::test;
            post.raised_at_s = raised_at;
            post.due = SteadyClock::now();
            post.order = state_->next_order++;
            state_->queue.push_back(std::move(post));
        }
        state_->wake.notify_all();
    } catch (...) {
        // a sink never throws into its producer
    }
}

bool Alerts::wait_idle(double max_wait_s) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(max_wait_s), [this] {
        return state_->finished || (state_->queue.empty() && state_->posting.empty());
    });
}

// ---------------------------------------------------------------- reading the log

namespace {

// The number of the digits at [at, at + count), none unless all are digits.
std::optional<int> digits_at(std::string_view line, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        value = value * 10 + (line[i] - '0');
    }
    return value;
}

// Whether the first 19 bytes are a time the log writes: "YYYY-MM-DD HH:MM:SS"
// with each field in its range.
bool log_time(std::string_view line) {
    if (line[4] != '-' || line[7] != '-' || line[10] != ' ' || line[13] != ':' || line[16] != ':')
        return false;
    const auto year = digits_at(line, 0, 4), month = digits_at(line, 5, 2),
               day = digits_at(line, 8, 2), hour = digits_at(line, 11, 2),
               minute = digits_at(line, 14, 2), second = digits_at(line, 17, 2);
    return year && month && *month >= 1 && *month <= 12 && day && *day >= 1 && *day <= 31 && hour &&
           *hour <= 23 && minute && *minute <= 59 && second && *second <= 60;
}

// "YYYY-MM-DD HH:MM:SS text"; none for a line without a time.
std::optional<EventLogEntry> parse_log_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 20 || line[19] != ' ' || !log_time(line)) return std::nullopt;
    return EventLogEntry{std::string(line.substr(0, 19)), std::string(line.substr(20))};
}

// The text cut back to whole UTF-8 characters (a line cut at its bound).
void cut_to_whole_characters(std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t n = utf8_sequence_length(text, i);
        if (n == 0) {
            // an invalid byte stays (the view replaces it); a cut sequence at the end goes
            if (text.size() - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0xC0) {
                text.resize(i);
                return;
            }
            ++i;
            continue;
        }
        i += n;
    }
}

}  // namespace

EventLogTail::EventLogTail(std::string log_path, std::size_t count, int keep)
    : path_(std::move(log_path)), count_(count), keep_(keep) {}

void EventLogTail::feed(std::string_view bytes, std::vector<EventLogEntry>& out) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t nl = bytes.find('\n', pos);
        const std::string_view piece =
            bytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!skipping_ && partial_.size() < EVENT_LINE_MAX_BYTES)
            partial_.append(piece.substr(0, EVENT_LINE_MAX_BYTES - partial_.size()));
        if (nl == std::string_view::npos) break;
        if (!skipping_) {
            cut_to_whole_characters(partial_);
            if (auto entry = parse_log_line(partial_)) out.push_back(std::move(*entry));
        }
        partial_.clear();
        skipping_ = false;
        pos = nl + 1;
    }
}

void EventLogTail::reload() {
    const std::uint64_t budget = static_cast<std::uint64_t>(count_) * EVENT_LINE_MAX_BYTES;
    entries_.clear();
    known_ = false;
    offset_ = 0;
    std::string partial;  // the current log's unfinished line, for the next read
    bool skipping = false;
    for (int n = 0; n <= keep_ && entries_.size() < count_; ++n) {
        const std::string path = n == 0 ? path_ : path_ + "." + std::to_string(n);
        const auto head = platform::read_file_part(path, 0, 0);
        if (!head) continue;
        const std::uint64_t start = head->size > budget ? head->size - budget : 0;
        const auto part = platform::read_file_part(path, start, static_cast<size_t>(budget));
        if (!part) continue;
        bytes_read_ += part->bytes.size();
        partial_.clear();
        skipping_ = start > 0;  // the first line is cut
        std::vector<EventLogEntry> lines;
        feed(part->bytes, lines);
        if (n == 0) {
            known_ = true;
            file_ = part->id.file;
            device_ = part->id.device;
            offset_ = start + part->bytes.size();
            partial = partial_;
            skipping = skipping_;
        }
        for (auto it = lines.rbegin(); it != lines.rend() && entries_.size() < count_; ++it)
            entries_.push_back(std::move(*it));
    }
    partial_ = std::move(partial);
    skipping_ = skipping;
}

bool EventLogTail::refresh() {
    const auto head = platform::read_file_part(path_, 0, 0);
    const bool replaced = head ? !known_ || head->id.file != file_ || head->id.device != device_ ||
                                     head->size < offset_
                               : known_;
    if (!read_once_ || replaced) {
        const std::vector<EventLogEntry> before = std::move(entries_);
        read_once_ = true;
        reload();
        return !std::equal(before.begin(), before.end(), entries_.begin(), entries_.end(),
                           [](const EventLogEntry& a, const EventLogEntry& b) {
                               return a.time == b.time && a.text == b.text;
                           });
    }
    if (!head || head->size == offset_) return false;
    const std::uint64_t budget = static_cast<std::uint64_t>(count_) * EVENT_LINE_MAX_BYTES;
    std::uint64_t start = offset_;
    if (head->size - offset_ > budget) {
        // more than the view shows was appended: only its end counts
        start = head->size - budget;
        partial_.clear();
        skipping_ = true;
    }
    const auto part = platform::read_file_part(path_, start, static_cast<size_t>(budget));
    if (!part) return false;
    bytes_read_ += part->bytes.size();
    offset_ = start + part->bytes.size();
    std::vector<EventLogEntry> lines;
    feed(part->bytes, lines);
    if (lines.empty()) return false;
    std::vector<EventLogEntry> merged;
    merged.reserve(count_);
    for (auto it = lines.rbegin(); it != lines.rend() && merged.size() < count_; ++it)
        merged.push_back(std::move(*it));
    for (auto& e : entries_) {
        if (merged.size() >= count_) break;
        merged.push_back(std::move(e));
    }
    entries_ = std::move(merged);
    return true;
}

std::vector<EventLogEntry> last_events(const std::string& log_path, std::size_t count, int keep) {
    EventLogTail tail(log_path, count, keep);
    tail.refresh();
    return tail.entries();
}

}  // namespace kvo
