/*
 * Keeps each terminal's guard flag and user-stop time in one JSON file that every process shares.
 * It holds them in memory as a WatchBook sorted by terminal number, plus free functions that
 * change the file. Readers call WatchBook::load(), which decodes and checks the file; a bad file
 * is copied aside and a problem text is set. Writers go through change_file(), which takes the
 * lock file, loads the book and applies one change in memory. It rewrites the file atomically only
 * when that change reports something new. Entries that are neither guarded nor stopped are
 * dropped, so the file holds only terminals with something to remember.
 */
#include "fleet/watch_file.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/text.h"
#include "ledger/ledger.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace kvo {

using nlohmann::ordered_json;

namespace {

// Reads, changes and writes the file under its lock; the change says whether
// anything changed (nothing is written otherwise).
bool change_file(const std::function<bool(WatchBook&)>& change) {
    // Every writer takes the same lock, so the read-modify-write steps of two processes cannot
    // interleave and lose one change.
    platform::FileLock lock(path_join(app_dir(), WATCH_FILE_LOCK));
    lock.lock();  // without the lock file (a read-only folder) the write fails anyway
    const std::string path = watch_file();
    // load() keeps a file that does not parse as .bad; one it cannot read at
    // all is left alone rather than replaced by what the change alone knows
    WatchBook book = WatchBook::load();
    // A problem plus an unreadable file means the book is empty only because nothing could be
    // read, so the file is left untouched. A file that only failed to parse was copied to .bad by
    // load(), so the change applies to an empty book and is written.
    if (!book.problem().empty() && !platform::read_file(path)) return false;
    // No change counts as success without a write, leaving the file's bytes as they were.
    if (!change(book)) return true;
    return platform::write_file_atomic(path, book.to_json_text());
}

}  // namespace

WatchBook WatchBook::load() {
    const std::string path = watch_file();
    auto bytes = platform::read_file(path);
    // A missing file gives an empty book without a problem; a path that exists but cannot be read
    // is reported.
    if (!bytes) {
        WatchBook book;
        if (platform::path_exists(path))
            book.problem_ = path + " 无法读取（不是可读的普通文件），所有守护已停止";
        return book;
    }
    if (auto book = from_bytes(*bytes)) return std::move(*book);
    // the user's settings are kept before anything writes the file again
    const std::string bad = path + ".bad";
    // The .bad copy is written only when it does not already hold these bytes, so reading the same
    // broken file on each pass does not rewrite it.
    const auto copy = platform::read_file(bad);
    const bool kept = (copy && *copy == *bytes) || platform::write_file_atomic(bad, *bytes);
    WatchBook book;
    book.problem_ = path + " 不是有效的守护设置，所有守护已停止" +
                    (kept ? "；原文件已另存为 " + bad : std::string()) +
                    "；修复它，或重新勾选需要守护的终端";
    return book;
}

WatchBook WatchBook::parse(std::string_view bytes) {
    // Bytes not in the file's form give an empty book whose problem() stays empty.
    return from_bytes(bytes).value_or(WatchBook{});
}

std::optional<WatchBook> WatchBook::from_bytes(std::string_view bytes) {
    WatchBook book;
    // the program never writes an empty file: an emptied one lost every guard
    if (bytes.empty()) return std::nullopt;
    // Decoding is strict: text that is neither UTF-8 nor UTF-16 with either byte-order mark makes
    // the whole file invalid.
    const auto text = decode_strict(bytes, Utf16Marks::le_and_be);
    if (!text) return std::nullopt;
    const ordered_json doc = parse_json_bounded<ordered_json>(text->text);
    // Anything but an object holding a terminals array rejects the whole file, while bad items
    // inside the array are skipped one by one.
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find("terminals");
    if (it == doc.end() || !it->is_array()) return std::nullopt;
    for (const ordered_json& item : *it) {
        if (!item.is_object()) continue;
        auto n = item.find("term_index");
        if (n == item.end() || !n->is_number_integer()) continue;
        const long long number = n->get<long long>();
        // Numbers outside 1..1000000 are skipped, which also keeps the cast to int in range.
        if (number < 1 || number > 1000000) continue;
        // entry() merges items that repeat a term_index: a later item always overwrites guarded,
        // and overwrites user_stop_at only when it has one.
        WatchEntry& e = book.entry(static_cast<int>(number));
        auto g = item.find("guarded");
        e.guarded = g != item.end() && g->is_boolean() && g->get<bool>();
        auto stop = item.find("user_stop_at");
        if (stop != item.end() && stop->is_number()) e.user_stop_at = stop->get<double>();
    }
    // Items with neither guarded true nor a stop time are removed, matching what the writers keep.
    book.drop_empty();
    return book;
}

std::string WatchBook::to_json_text() const {
    ordered_json list = ordered_json::array();
    for (const WatchEntry& e : entries_) {
        ordered_json item{{"term_index", e.term_index}, {"guarded", e.guarded}};
        if (e.user_stop_at) item["user_stop_at"] = *e.user_stop_at;
        list.push_back(std::move(item));
    }
    ordered_json doc{{"terminals", std::move(list)}};
    std::string text = doc.dump(2);
    // CR LF as every file of the manager's own
    std::string out;
    out.reserve(text.size() + 64);
    // Each LF becomes CR LF, so "{\n" becomes "{\r\n"; a final CR LF is appended because dump()
    // ends without a newline.
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out + "\r\n";
}

const WatchEntry* WatchBook::find(int n) const {
    // The binary search relies on entries_ staying sorted by term_index, which entry() keeps by
    // inserting at the lower bound.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), n,
                               [](const WatchEntry& e, int v) { return e.term_index < v; });
    return it != entries_.end() && it->term_index == n ? &*it : nullptr;
}

bool WatchBook::guarded(int n) const {
    const WatchEntry* e = find(n);
    return e && e->guarded;
}

bool WatchBook::stopped_by_user(int n) const {
    const WatchEntry* e = find(n);
    return e && e->stopped_by_user();
}

std::vector<int> WatchBook::guarded_numbers() const {
    std::vector<int> out;
    for (const WatchEntry& e : entries_)
        if (e.guarded) out.push_back(e.term_index);
    return out;
}

WatchEntry& WatchBook::entry(int n) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), n,
                               [](const WatchEntry& e, int v) { return e.term_index < v; });
    if (it != entries_.end() && it->term_index == n) return *it;
    WatchEntry e;
    e.term_index = n;
    // Inserting at the lower bound keeps the order; the returned reference holds only until
    // entries_ next changes.
    return *entries_.insert(it, e);
}

void WatchBook::drop_empty() {
    std::erase_if(entries_, [](const WatchEntry& e) { return !e.guarded && !e.user_stop_at; });
}

bool WatchBook::set_guarded(int n, bool on) {
    // Setting the current value reports no change, so change_file() writes nothing.
    if (guarded(n) == on) return false;
    entry(n).guarded = on;
    // Turning the guard off on an entry without a stop time removes the entry.
    drop_empty();
    return true;
}

bool WatchBook::set_user_stop(int n, std::optional<double> at) {
    const WatchEntry* e = find(n);
    // Clearing a stop that is not there is no change; setting one always counts, even to the same
    // time.
    if (!at && !(e && e->user_stop_at)) return false;
    entry(n).user_stop_at = at;
    drop_empty();
    return true;
}

bool WatchBook::forget(int n) {
    if (!find(n)) return false;
    // Removes the entry even while it is guarded or stopped.
    std::erase_if(entries_, [n](const WatchEntry& e) { return e.term_index == n; });
    return true;
}

std::string watch_file() {
    return path_join(app_dir(), WATCH_FILE);
}

bool set_guarded(int n, bool on) {
    return change_file([&](WatchBook& b) { return b.set_guarded(n, on); });
}

bool note_user_stop(int n) {
    // The time is read before the lock is waited for, so it marks the call rather than the write.
    const double now = platform::wall_time_s();
    return change_file([&](WatchBook& b) { return b.set_user_stop(n, now); });
}

bool note_user_start(int n) {
    // the common case, nothing to clear, reads without the lock and writes nothing
    if (!WatchBook::load().stopped_by_user(n)) return true;
    return change_file([&](WatchBook& b) { return b.set_user_stop(n, std::nullopt); });
}

bool forget_watch(int n) {
    return change_file([&](WatchBook& b) { return b.forget(n); });
}

bool guarded(int n) {
    // Each call reads the file again; a bad file reads as not guarded.
    return WatchBook::load().guarded(n);
}
bool stopped_by_user(int n) {
    return WatchBook::load().stopped_by_user(n);
}

}  // namespace kvo
