/*
 * Keeps alerts that were not delivered in a JSON file under an "alerts" array, read through
 * parse_entries and written through format_entries. Every change goes through edit, which holds
 * the lock file for the whole read, change and write, so a put and a take from two processes never
 * interleave. A take removes what it returns in that same locked step.
 */
#include "fleet/alert_outbox.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/rotating_log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace kvo {
namespace {

using nlohmann::ordered_json;

// Parsed without exceptions, so bytes that are not JSON, or a document without an "alerts" array,
// give no entries. A member of the wrong type makes value() throw, and only that entry is skipped.
// An entry without text or webhook is dropped.
std::vector<OutboxEntry> parse_entries(std::string_view bytes) {
    std::vector<OutboxEntry> out;
    const auto doc = ordered_json::parse(bytes, nullptr, false);
    if (!doc.is_object() || !doc.contains("alerts") || !doc["alerts"].is_array()) return out;
    for (const auto& e : doc["alerts"]) {
        if (!e.is_object()) continue;
        OutboxEntry entry;
        try {
            entry.text = e.value("text", "");
            entry.raised_at_s = e.value("raised_at", 0.0);
            entry.webhook = e.value("webhook", "");
            entry.tries = e.value("tries", 0);
            entry.next_try_s = e.value("next_try", 0.0);
        } catch (const nlohmann::json::exception&) {
            continue;  // a hand-edited entry of the wrong shape
        }
        if (!entry.text.empty() && !entry.webhook.empty()) out.push_back(std::move(entry));
    }
    return out;
}

// The "raised" local-time member is only for a reader of the file; parse_entries reads raised_at
// instead. Text that is not UTF-8 is replaced rather than thrown on.
std::string format_entries(const std::vector<OutboxEntry>& entries) {
    ordered_json list = ordered_json::array();
    for (const OutboxEntry& e : entries)
        list.push_back({{"raised", platform::local_time_text(e.raised_at_s)},
                        {"raised_at", e.raised_at_s},
                        {"webhook", e.webhook},
                        {"tries", e.tries},
                        {"next_try", e.next_try_s},
                        {"text", e.text}});
    ordered_json doc{{"alerts", list}};
    return doc.dump(1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string outbox_webhook_key(std::string_view url) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    // Each digest byte becomes two lowercase hex digits, high nibble first.
    for (unsigned char c : sha256(url)) {
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

std::string outbox_post_text(std::string_view text, double raised_at_s) {
    return "（补发，原时间 " + platform::local_time_text(raised_at_s) + "）" + std::string(text);
}

AlertOutbox::AlertOutbox(std::string path, RotatingLog& log)
    : path_(std::move(path)),
      lock_path_(path_join(path_dirname(path_), ALERT_OUTBOX_LOCK_FILE)),
      log_(log) {}

template <typename Change>
bool AlertOutbox::edit(Change change) {
    platform::FileLock lock(lock_path_);
    // Without the lock nothing is read or written, and the caller sees false.
    if (!lock.lock()) return false;
    const auto bytes = platform::read_file(path_);
    std::vector<OutboxEntry> entries = bytes ? parse_entries(*bytes) : std::vector<OutboxEntry>{};
    const std::size_t before = entries.size();
    const bool changed = change(entries);
    // A change that made no difference is not written back, so a take that found nothing due
    // leaves the file untouched.
    if (!changed) return true;
    // With no file and nothing to keep, no file is created. Emptied entries remove the file, and a
    // file that is already gone counts as success.
    if (entries.empty() && before == 0 && !bytes) return true;
    if (entries.empty()) return platform::remove_file(path_) || !platform::path_exists(path_);
    return platform::write_file_atomic(path_, format_entries(entries));
}

bool AlertOutbox::put(const std::vector<OutboxEntry>& added, double now_s) {
    const bool ok = edit([&](std::vector<OutboxEntry>& entries) {
        entries.insert(entries.end(), added.begin(), added.end());
        // Oldest first, with equal times kept in file-then-added order, so the count cut below
        // drops the earliest.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const OutboxEntry& a, const OutboxEntry& b) {
                             return a.raised_at_s < b.raised_at_s;
                         });
        const auto old = std::remove_if(entries.begin(), entries.end(), [&](const OutboxEntry& e) {
            return now_s - e.raised_at_s > ALERT_OUTBOX_MAX_AGE_S;
        });
        if (const auto n = std::distance(old, entries.end()); n > 0) {
            entries.erase(old, entries.end());
            log_.append("告警待发箱：" + std::to_string(n) + " 条告警超过 " +
                        std::to_string(static_cast<int>(ALERT_OUTBOX_MAX_AGE_S / 3600)) +
                        " 小时未能发出，已丢弃");
        }
        // With 205 entries left, n is 5 and the first five, the oldest, go.
        if (entries.size() > ALERT_OUTBOX_MAX_ENTRIES) {
            const std::size_t n = entries.size() - ALERT_OUTBOX_MAX_ENTRIES;
            entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n));
            log_.append("告警待发箱已满（" + std::to_string(ALERT_OUTBOX_MAX_ENTRIES) +
                        " 条），丢弃最早的 " + std::to_string(n) + " 条");
        }
        return true;
    });
    if (!ok) log_.append("告警待发箱无法写入，" + std::to_string(added.size()) + " 条告警未能保留");
    return ok;
}

std::vector<OutboxEntry> AlertOutbox::take(const std::vector<std::string>& webhooks, double now_s) {
    std::vector<OutboxEntry> taken;
    if (webhooks.empty() || !platform::path_exists(path_)) return taken;
    const bool ok = edit([&](std::vector<OutboxEntry>& entries) {
        // Entries not yet due, or for a webhook not listed, move to the front in their order. The
        // due entries of listed webhooks end up in the range from mine to the end, and that range
        // is what is taken.
        const auto mine =
            std::stable_partition(entries.begin(), entries.end(), [&](const OutboxEntry& e) {
                return e.next_try_s > now_s ||
                       std::find(webhooks.begin(), webhooks.end(), e.webhook) == webhooks.end();
            });
        taken.assign(mine, entries.end());
        entries.erase(mine, entries.end());
        return !taken.empty();
    });
    // not written back: then they stay in the file, and nobody posts them twice
    if (!ok) taken.clear();
    return taken;
}

// Read without the lock file.
std::vector<OutboxEntry> AlertOutbox::entries() const {
    const auto bytes = platform::read_file(path_);
    return bytes ? parse_entries(*bytes) : std::vector<OutboxEntry>{};
}

}  // namespace kvo
