/*
 * Keeps, for terminals whose folder a scan did not find, records keyed by normalised folder path,
 * each held as compact JSON text in load-or-add order. load() fills the set from
 * kept_accounts.json, or leaves it empty and sets a problem that makes save() refuse. keep(),
 * take() and forget() edit the set and mark it changed; save() then writes the whole set back, or
 * removes the file when the set is empty.
 */
#include "ledger/kept_accounts.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/secrets.h"

namespace kvo {

using nlohmann::ordered_json;

namespace {

// Every lookup goes through norm_path, so keep, take, holds and forget match a folder by its
// normalised path, not by the caller's spelling.
std::string key_of(std::string_view folder) {
    return norm_path(folder);
}

// The stored record of an entry: its number for the reader's sake, and the
// three fields the reconciliation carries, the password as config.json stores it.
ordered_json record_of(const Account& entry) {
    // a password that could not be protected is never written in the clear here
    Account shown = entry;
    // Working on a copy leaves the caller's entry untouched; the stored password ends up either
    // protected or empty.
    if (!shown.password_protected()) shown.stored_password.clear();
    const ordered_json full = shown.to_dict();
    ordered_json r = ordered_json::object();
    r["term_index"] = full["term_index"];
    r["name"] = full["name"];
    r["symbol"] = full["symbol"];
    r["password"] = full["password"];
    return r;
}

// term_index plays no part: an entry with an empty name, an empty password and DEFAULT_SYMBOL is
// dropped whatever its number.
bool worth_keeping(const ordered_json& r) {
    return !r["name"].get<std::string>().empty() || !r["password"].get<std::string>().empty() ||
           r["symbol"].get<std::string>() != DEFAULT_SYMBOL;
}

std::string crlf(const std::string& text) {
    std::string out;
    // One spare byte per 16 covers the inserted carriage returns; "a\nb" becomes "a\r\nb".
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

std::string kept_accounts_file() {
    return path_join(app_dir(), "kept_accounts.json");
}

KeptAccounts KeptAccounts::load() {
    KeptAccounts kept;
    const std::string path = kept_accounts_file();
    auto bytes = platform::read_file(path);
    // A file that exists but cannot be read sets problem_, so loaded() is false and save() leaves
    // it alone; a missing file leaves both the problem and the set empty.
    if (!bytes) {
        if (platform::path_exists(path))
            kept.problem_ =
                path + " 无法读取（不是可读的普通文件），其中等待找回的终端名称和密码未载入；" +
                "修复或删除它之前不会改写它";
        return kept;
    }
    auto decoded = decode_strict(*bytes, Utf16Marks::le_and_be);
    const ordered_json data =
        decoded ? parse_json_bounded<ordered_json>(decoded->text) : ordered_json();
    if (decoded) platform::wipe_secret(decoded->text);
    if (!data.is_object()) {
        // never the text itself: it holds the passwords, protected or not
        const std::string bad = path + ".bad";
        const auto copy = platform::read_file(bad);
        // The copy is written only when the .bad file does not already hold exactly these bytes,
        // and the message names the copy only when it exists.
        const bool kept_aside =
            (copy && *copy == *bytes) ||
            platform::write_file_atomic(bad, *bytes, nullptr, platform::FileAccess::owner_only);
        kept.problem_ = path + " 不是有效的 JSON，其中等待找回的终端名称和密码未载入" +
                        (kept_aside ? "；原文件已另存为 " + bad : std::string()) +
                        "；修复或删除它之前不会改写它";
        platform::wipe_secret(*bytes);
        return kept;
    }
    for (auto it = data.begin(); it != data.end(); ++it)
        if (it.value().is_object()) kept.records_.emplace_back(it.key(), it.value().dump());
    platform::wipe_secret(*bytes);
    return kept;
}

void KeptAccounts::keep(std::string_view folder, const Account& entry) {
    ordered_json r = record_of(entry);
    if (!worth_keeping(r)) return;
    const std::string key = key_of(folder);
    std::string text = r.dump();
    auto it = std::find_if(records_.begin(), records_.end(),
                           [&](const auto& p) { return p.first == key; });
    if (it != records_.end()) {
        // Identical text leaves changed_ false, so re-keeping the same fields causes no write.
        if (it->second == text) return;
        it->second = std::move(text);
    } else {
        records_.emplace_back(key, std::move(text));
    }
    changed_ = true;
}

std::optional<Account> KeptAccounts::take(std::string_view folder) {
    const std::string key = key_of(folder);
    auto it = std::find_if(records_.begin(), records_.end(),
                           [&](const auto& p) { return p.first == key; });
    if (it == records_.end()) return std::nullopt;
    std::optional<Account> out;
    try {
        out = Account::from_record(ordered_json::parse(it->second));
    } catch (const std::exception&) {
        // a record that no longer reads gives nothing back
    }
    // The record goes, and the set counts as changed, even when its text no longer parses.
    records_.erase(it);
    changed_ = true;
    return out;
}

bool KeptAccounts::holds(std::string_view folder) const {
    const std::string key = key_of(folder);
    return std::any_of(records_.begin(), records_.end(),
                       [&](const auto& p) { return p.first == key; });
}

std::vector<std::string> KeptAccounts::stored_passwords() const {
    std::vector<std::string> out;
    for (const auto& [key, text] : records_) {
        try {
            auto r = ordered_json::parse(text);
            if (auto it = r.find("password"); it != r.end() && it->is_string())
                out.push_back(it->get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return out;
}

void KeptAccounts::forget(std::string_view folder) {
    const std::string key = key_of(folder);
    if (std::erase_if(records_, [&](const auto& p) { return p.first == key; }) > 0) changed_ = true;
}

bool KeptAccounts::save() const {
    if (!loaded()) return false;
    const std::string path = kept_accounts_file();
    // An empty set removes the file instead of writing an empty object; a file already gone counts
    // as success.
    if (records_.empty()) return !platform::path_exists(path) || platform::remove_file(path);
    ordered_json d = ordered_json::object();
    for (const auto& [key, text] : records_) d[key] = ordered_json::parse(text);
    return platform::write_file_atomic(
        path, crlf(d.dump(2, ' ', false, ordered_json::error_handler_t::replace)));
}

}  // namespace kvo
