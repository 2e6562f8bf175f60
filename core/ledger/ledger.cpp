/*
 * Reads and writes config.json, the ledger of terminal accounts, and terminals.ini, which fixes a
 * number for each terminal folder, and reconciles the ledger with a scan. Config::load reads
 * defensively, sets aside text that does not parse, and refuses later saves until the file loads;
 * it then protects plain passwords. The path helpers derive folders, programs and labels from an
 * entry or from term_root and the number. sync_terminals numbers scanned folders through the index
 * map, carries names, symbols and passwords by number or from KeptAccounts, and parks entries
 * whose folder is gone there. It then writes the kept file, the index file and config.json, in
 * that order.
 */
#include "ledger/ledger.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/json_read.h"
#include "base/read_problem.h"
#include "base/text.h"
#include "ledger/kept_accounts.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/secrets.h"

namespace kvo {

using nlohmann::ordered_json;

std::string app_dir() {
    return platform::app_dir();
}
std::string config_file() {
    return path_join(app_dir(), "config.json");
}
std::string default_master() {
    return path_join(app_dir(), "master");
}

namespace {

// A value of the wrong JSON type reads as missing: the field keeps its default.
void take(const ordered_json& obj, const char* key, std::string& field) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) field = it->get<std::string>();
}

void take(const ordered_json& obj, const char* key, bool& field) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_boolean()) field = it->get<bool>();
}

void take(const ordered_json& obj, const char* key, int& field) {
    auto it = obj.find(key);
    if (it == obj.end()) return;
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        // An unsigned value above INT32_MAX is rejected here, and a signed one outside int's range
        // by the next check; either way the field keeps its default.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT32_MAX)) return;
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            field = static_cast<int>(v);
    } else if (it->is_number_float()) {
        double d = it->get<double>();
        // A float counts only when it is finite, whole and within INT32_MAX: 3.0 sets 3, while
        // 3.5, NaN and 1e10 leave the default.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= INT32_MAX)
            field = static_cast<int>(d);
    }
}

// The login is always text; a number in the file becomes its decimal text.
void take_login(const ordered_json& obj, std::string& field) {
    auto it = obj.find("login");
    if (it == obj.end()) return;
    if (it->is_string()) {
        field = it->get<std::string>();
    } else if (it->is_number_unsigned()) {
        field = std::to_string(it->get<std::uint64_t>());
    } else if (it->is_number_integer()) {
        field = std::to_string(it->get<std::int64_t>());
    } else if (it->is_number_float()) {
        field = format_decimal(it->get<double>());
    }
}

// "[json.exception.type_error.302] type must be ..." -> "type must be ..."
std::string describe(const std::exception& e) {
    std::string what = e.what();
    // Messages without the library's bracketed prefix, such as those thrown by from_record, pass
    // through unchanged.
    if (what.rfind("[json.exception.", 0) == 0) {
        size_t close = what.find("] ");
        if (close != std::string::npos) what.erase(0, close + 2);
    }
    return what;
}

// Where the parser stopped, as line and column (characters) of the file. The
// parser's own message quotes the text it read last, which can be a password.
std::string where_it_broke(std::string_view bytes, size_t byte) {
    const size_t at = std::min(byte > 0 ? byte - 1 : 0, bytes.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at;) {
        if (bytes[i] == '\n') {
            ++line, column = 1, ++i;
            continue;
        }
        size_t n = utf8_sequence_length(bytes, i);
        // A byte that starts no valid sequence gives length 0 and advances by one, so the scan
        // always moves forward.
        i += n ? n : 1;
        ++column;
    }
    return "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列不是有效的 JSON";
}

// The byte count at which the parser gives up on bytes that do not parse, as
// its parse errors give it; also for errors that carry no place of their own (a
// number too large for a double).
size_t failure_byte(std::string_view bytes) {
    // Every value callback accepts and stores nothing; only parse_error records the position and
    // returns false to stop. Text that parses leaves the byte at 0.
    struct Place : nlohmann::json_sax<ordered_json> {
        size_t byte = 0;
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t position, const std::string&,
                         const ordered_json::exception&) override {
            byte = position;
            return false;
        }
    } place;
    ordered_json::sax_parse(bytes, &place);
    return place.byte;
}

std::string crlf(std::string text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// What a reconciliation carries from an old entry into the new one.
void carry_user_fields(Account& to, const Account& from) {
    // Only password, name and symbol carry over; login, server, folder, program, portable and the
    // number come from the scan.
    to.stored_password = from.stored_password;
    to.name = from.name;
    to.symbol = from.symbol;
}

// Shared by both acct_by_index overloads: the first entry with the number wins, and nullptr means
// none has it.
template <typename Cfg>
auto* find_by_index(Cfg& cfg, int n) {
    auto it = std::find_if(cfg.accounts.begin(), cfg.accounts.end(),
                           [n](const Account& a) { return a.term_index == n; });
    return it == cfg.accounts.end() ? nullptr : &*it;
}

}  // namespace

Account Account::from_record(const ordered_json& record) {
    Account a;
    // A null element gives a default Account; any other non-object throws, which Config::load
    // reports as a failed load. Fields that are missing or of the wrong type keep their defaults.
    if (record.is_null()) return a;
    if (!record.is_object())
        throw std::invalid_argument("an element of accounts is a " +
                                    std::string(record.type_name()) + ", not an object");
    take(record, "name", a.name);
    take_login(record, a.login);
    take(record, "password", a.stored_password);
    take(record, "server", a.server);
    take(record, "symbol", a.symbol);
    take(record, "term_dir", a.term_dir);
    take(record, "term_exe", a.term_exe);
    take(record, "portable", a.portable);
    take(record, "term_index", a.term_index);
    take(record, "enabled", a.enabled);
    return a;
}

bool Account::password_protected() const {
    return platform::is_protected_secret(stored_password);
}

ordered_json Account::to_dict() const {
    ordered_json d = ordered_json::object();
    d["name"] = name;
    d["login"] = login;
    d["password"] = stored_password;
    d["server"] = server;
    d["symbol"] = symbol;
    d["term_dir"] = term_dir;
    d["term_exe"] = term_exe;
    d["portable"] = portable;
    d["term_index"] = term_index;
    d["enabled"] = enabled;
    return d;
}

PasswordState password_state(const Account& a) {
    if (!a.has_password()) return PasswordState::none;
    if (!a.password_protected()) return PasswordState::plain;
    return platform::can_open_secret(a.stored_password) ? PasswordState::saved
                                                        : PasswordState::unreadable;
}

Config::Config() {
    load();
}

void Config::load() {
    load(std::cout);
}

void Config::load(std::ostream& console) {
    notes.clear();
    problem_.clear();
    const std::string path = config_file();
    auto bytes = platform::read_file(path);
    if (!bytes) {
        // A missing config.json is no problem: the fields keep their current values and nothing is
        // printed.
        if (!platform::path_exists(path)) return;
        problem_ = "配置读取失败: 无法读取 " + path + "（" + unreadable_reason(path) + "）" +
                   std::string(NOT_WRITTEN);
        console << problem_ << std::endl;
        return;
    }
    auto keep_aside = [&] {
        // The user's text, passwords included, where only the user can read it;
        // the file itself is not written until it loads again.
        platform::write_file_atomic(path_join(app_dir(), "config.json.bad"), *bytes, nullptr,
                                    platform::FileAccess::owner_only);
    };
    // Never the parser's own message: it quotes the text it read last, which can
    // be a password (or a secret typed as a number).
    auto data = parse_json_bounded<ordered_json>(*bytes);
    if (data.is_discarded()) {
        // nested too deep is a place of its own; anything else the parser's
        const auto deep = json_too_deep_at(*bytes);
        problem_ =
            "配置读取失败: " + where_it_broke(*bytes, deep ? *deep + 1 : failure_byte(*bytes));
        console << problem_ << std::endl;
        keep_aside();
    } else {
        try {
            if (!data.is_object())
                throw std::invalid_argument("the file holds a " + std::string(data.type_name()) +
                                            ", not an object");
            take(data, "term_root", term_root);
            take(data, "term_width", term_width);
            take(data, "term_height", term_height);
            take(data, "layout", layout);
            take(data, "tree_header", tree_header);
            take(data, "mgmt_header", mgmt_header);
            take(data, "header_ver", header_ver);
            // The list is built aside and moved in only after every element has read, so an
            // element that throws leaves accounts as it was, though scalar fields read before it
            // have already changed.
            std::vector<Account> list;
            auto it = data.find("accounts");
            if (it != data.end() && it->is_array()) {
                list.reserve(it->size());
                for (auto& element : *it) {
                    list.push_back(Account::from_record(element));
                    // Once each password has been copied into its Account, the copy left in the
                    // parsed tree is wiped.
                    auto password = element.find("password");
                    if (password != element.end() && password->is_string())
                        platform::wipe_secret(password->get_ref<std::string&>());
                }
            }
            accounts = std::move(list);
        } catch (const std::exception& e) {
            problem_ = "配置读取失败: " + describe(e);
            console << problem_ << std::endl;
            keep_aside();
        }
    }
    platform::wipe_secret(*bytes);
    // Runs whatever the outcome above, so any plain password already in accounts is protected; the
    // notes it adds are printed with the rest.
    protect_plain_passwords();
    for (const std::string& note : notes) console << note << std::endl;
}

void Config::protect_plain_passwords() {
    // A value sealed with the key file means that key exists, or existed: a
    // missing key then is a lost one, and a new key would not open those values.
    // Values waiting in kept_accounts.json count too.
    bool key_in_use = std::any_of(accounts.begin(), accounts.end(), [](const Account& a) {
        return platform::sealed_with_key_file(a.stored_password);
    });
    if (!key_in_use) {
        // kept_accounts.json is read only when no ledger entry already shows the key file in use.
        const auto kept = KeptAccounts::load().stored_passwords();
        key_in_use = std::any_of(kept.begin(), kept.end(), [](const std::string& stored) {
            return platform::sealed_with_key_file(stored);
        });
    }
    for (Account& a : accounts) {
        if (!a.has_password() || a.password_protected()) continue;
        std::string why;
        if (auto sealed = platform::protect_secret(a.stored_password, !key_in_use, &why)) {
            platform::wipe_secret(a.stored_password);
            a.stored_password = std::move(*sealed);
            // Once one password is sealed with the key file, the later ones in the loop see
            // key_in_use set. A password that cannot be protected stays as it is and adds a note
            // naming its terminal number.
            key_in_use = key_in_use || platform::sealed_with_key_file(a.stored_password);
        } else {
            notes.push_back("终端 " + std::to_string(a.term_index) +
                            " 的密码无法加密，仍按 config.json 中的原样保存: " + why);
        }
    }
    if (key_in_use)
        for (std::string& warning : platform::secret_key_warnings()) notes.push_back(warning);
}

std::string Config::to_json_text() const {
    ordered_json d = ordered_json::object();
    d["term_root"] = term_root;
    d["term_width"] = term_width;
    d["term_height"] = term_height;
    d["layout"] = layout;
    d["tree_header"] = tree_header;
    d["mgmt_header"] = mgmt_header;
    d["header_ver"] = header_ver;
    d["accounts"] = ordered_json::array();
    for (const Account& a : accounts) d["accounts"].push_back(a.to_dict());
    // Same layout as kept_accounts.json: keys in insertion order, two-space indent, invalid UTF-8
    // replaced instead of throwing, CRLF line ends.
    return crlf(d.dump(2, ' ', false, ordered_json::error_handler_t::replace));
}

void Config::save() const {
    // A config that did not load is never written, so the file that failed is not replaced by what
    // this object holds.
    if (!loaded()) throw std::runtime_error(problem_ + std::string(NOT_WRITTEN_AGAIN));
    std::string text = to_json_text();
    std::string error;
    if (!platform::write_file_atomic(config_file(), text, &error))
        throw std::runtime_error("cannot write " + config_file() + ": " + error);
}

const Account* acct_by_index(const Config& cfg, int n) {
    return find_by_index(cfg, n);
}
Account* acct_by_index(Config& cfg, int n) {
    return find_by_index(cfg, n);
}

std::string term_dir_path(const Config& cfg, int n) {
    const Account* a = acct_by_index(cfg, n);
    // No entry, or one with an empty term_dir, falls back to term_root joined with "MT5-n"; for n
    // 3 that is term_root joined with "MT5-3".
    if (a && !a->term_dir.empty()) return a->term_dir;
    return path_join(cfg.term_root, "MT5-" + std::to_string(n));
}

std::string terminal_label(const Config& cfg, int n) {
    const std::string number = std::to_string(n);
    const std::string folder = term_dir_path(cfg, n);
    const Account* a = acct_by_index(cfg, n);
    const std::string login = a ? std::string(trim_space(a->login)) : std::string();
    std::string_view bare = folder;
    while (bare.size() > 1 && (bare.back() == '\\' || bare.back() == '/')) bare.remove_suffix(1);
    if (to_lower(trim_space(path_basename(bare))) == "mt5-" + number)
        return "MT5-" + number + (login.empty() ? "" : "（账号 " + login + "）");
    return "终端 " + number + "（" + folder + (login.empty() ? "" : "，账号 " + login) + "）";
}

std::string term_exe(const Config& cfg, int n) {
    const Account* a = acct_by_index(cfg, n);
    // As with the folder, an empty term_exe falls back to TERM_EXE inside term_dir_path.
    if (a && !a->term_exe.empty()) return a->term_exe;
    return path_join(term_dir_path(cfg, n), TERM_EXE);
}

std::string chart_dir(const Config& cfg, int n) {
    return path_join(term_dir_path(cfg, n), "MQL5\\Profiles\\Charts");
}

std::string files_dir(const Config& cfg, int n) {
    return path_join(term_dir_path(cfg, n), "MQL5\\Files");
}

// ---- terminals.ini ----

std::optional<int> TermIndexMap::get(std::string_view key) const {
    for (const Entry& e : entries_)
        if (e.first == key) return e.second;
    return std::nullopt;
}

// An existing key is updated in place, keeping its position; only a new key is appended, and get
// returns the first match.
void TermIndexMap::set(std::string_view key, int number) {
    for (Entry& e : entries_) {
        if (e.first == key) {
            e.second = number;
            return;
        }
    }
    entries_.emplace_back(std::string(key), number);
}

size_t TermIndexMap::erase_number(int number) {
    // Removes every entry holding the number and returns how many went.
    return std::erase_if(entries_, [number](const Entry& e) { return e.second == number; });
}

bool TermIndexMap::erase_key(std::string_view key) {
    return std::erase_if(entries_, [key](const Entry& e) { return e.first == key; }) > 0;
}

bool TermIndexMap::has_number(int number) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [number](const Entry& e) { return e.second == number; });
}

std::string index_file() {
    return path_join(app_dir(), "terminals.ini");
}

std::string term_index_key(std::string_view folder) {
    // Trimmed and case-normalised, so one folder written with different case or surrounding spaces
    // maps to one entry.
    return norm_case(trim_space(folder));
}

TermIndexMap parse_term_indexes(std::string_view text) {
    TermIndexMap map;
    // only '#' starts a comment here: a folder's key is never taken for a section
    for_each_key_value(text, {'\n', true, false}, [&](const KeyValue& kv) {
        // Keys starting with '#' are comments. Empty keys and values that are not an int are
        // skipped, and a key seen twice keeps its last number through set.
        if (kv.key.starts_with('#')) return;
        std::string key = term_index_key(kv.key);
        if (key.empty()) return;
        auto number = parse_int(kv.value);
        if (!number || *number < std::numeric_limits<int>::min() ||
            *number > std::numeric_limits<int>::max())
            return;
        map.set(key, static_cast<int>(*number));
    });
    return map;
}

std::string format_term_indexes(const TermIndexMap& mapping) {
    std::vector<TermIndexMap::Entry> sorted = mapping.entries();
    // A stable sort by number keeps keys that share a number in insertion order; every line ends
    // with CRLF.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::string out =
        "# 终端固定编号映射：文件夹路径 = 编号 (1=主)\r\n# 编号只增/补空，永不重排\r\n";
    for (const auto& [key, number] : sorted) out += key + " = " + std::to_string(number) + "\r\n";
    return out;
}

std::optional<TermIndexMap> read_term_indexes(std::string* problem) {
    const std::string path = index_file();
    auto bytes = platform::read_file(path);
    if (!bytes) {
        // A missing file gives an empty map; one that exists but cannot be read gives nullopt and,
        // when asked, a problem message.
        if (!platform::path_exists(path)) return TermIndexMap{};
        if (problem)
            *problem = "编号文件 " + path + " 无法读取（" + unreadable_reason(path) + "）" +
                       std::string(NOT_WRITTEN);
        return std::nullopt;
    }
    auto text = decode_strict(*bytes, Utf16Marks::le_only);
    // UTF-8 only: anything else is kept aside and left as it is
    if (!text || text->encoding == Encoding::utf16le) {
        const std::string bad = path + ".bad";
        const auto copy = platform::read_file(bad);
        const bool kept_aside =
            (copy && *copy == *bytes) || platform::write_file_atomic(bad, *bytes);
        if (problem)
            *problem = "编号文件 " + path + " 不是 UTF-8 文本" +
                       (kept_aside ? "，原文件已另存为 " + bad : std::string()) +
                       std::string(NOT_WRITTEN);
        return std::nullopt;
    }
    return parse_term_indexes(text->text);
}

TermIndexMap load_term_indexes() {
    // Every failure reads as an empty map here; term_indexes_or_throw turns the same failures into
    // an exception instead.
    return read_term_indexes(nullptr).value_or(TermIndexMap{});
}

bool save_term_indexes(const TermIndexMap& mapping) {
    // The file is read again first and not written when it does not load, so a refused file stays
    // as it is.
    if (!read_term_indexes(nullptr)) return false;
    return platform::write_file_atomic(index_file(), format_term_indexes(mapping));
}

namespace {

// Numbers reserved for a terminal about to be made whose folder never came (a
// create cut short): no ledger entry holds the number and nothing waits for
// the folder, which is missing while the folder above it is there (an
// unplugged disk or a broken drive link keeps its numbers).
[[maybe_unused]] void release_unmade_numbers(TermIndexMap& mapping,
                                             const std::vector<Account>& ledger,
                                             const KeptAccounts& kept) {
    std::vector<std::string> unmade;
    for (const auto& [key, number] : mapping.entries()) {
        const bool held = std::any_of(ledger.begin(), ledger.end(),
                                      [n = number](const Account& a) { return a.term_index == n; });
        if (held || kept.holds(key) || platform::path_exists(key)) continue;
        std::string_view above = key;
        while (above.size() > 1 && (above.back() == '\\' || above.back() == '/'))
            above.remove_suffix(1);
        const std::string parent(path_dirname(above));
        if (!parent.empty() && parent != key && platform::is_dir(parent)) unmade.push_back(key);
    }
    for (const std::string& key : unmade) mapping.erase_key(key);
}

TermIndexMap term_indexes_or_throw() {
    std::string problem;
    auto mapping = read_term_indexes(&problem);
    if (!mapping) throw std::runtime_error(problem);
    return std::move(*mapping);
}

}  // namespace

int next_free_index_from(const TermIndexMap& mapping) {
    // The smallest number from 1 that no entry holds: with 1, 2 and 4 taken it returns 3; zero and
    // negative numbers never block.
    int n = 1;
    while (mapping.has_number(n)) ++n;
    return n;
}

std::pair<int, std::string> alloc_new_index(const Config& cfg) {
    // Used numbers come from the index map, "MT5-<digits>" folders under term_root and non-zero
    // ledger numbers; the smallest from 1 in none of them is taken. For example, map 1 and 2,
    // folders MT5-3 and MT5-07 and an entry numbered 5 make 1, 2, 3, 7 and 5 used, so 4.
    TermIndexMap mapping = term_indexes_or_throw();
    std::vector<int> used;
    for (const auto& e : mapping.entries()) used.push_back(e.second);
    if (platform::is_dir(cfg.term_root)) {
        if (auto entries = platform::list_dir(cfg.term_root)) {
            for (const auto& entry : *entries) {
                std::string_view name = entry.name;
                // A name of exactly "MT5-", or with anything but digits after it, is skipped; a
                // value beyond int is not counted.
                if (name.size() <= 4 || name.substr(0, 4) != "MT5-") continue;
                std::string_view digits = name.substr(4);
                if (!std::all_of(digits.begin(), digits.end(),
                                 [](char c) { return c >= '0' && c <= '9'; }))
                    continue;
                if (auto v = parse_int(digits); v && *v <= std::numeric_limits<int>::max())
                    used.push_back(static_cast<int>(*v));
            }
        }
    }
    for (const Account& a : cfg.accounts)
        if (a.term_index != 0) used.push_back(a.term_index);
    int n = 1;
    while (std::find(used.begin(), used.end(), n) != used.end()) ++n;
    std::string folder = path_join(cfg.term_root, "MT5-" + std::to_string(n));
    // The number is recorded for its folder before returning, and a failed write throws, so no
    // number is handed out unsaved.
    mapping.set(term_index_key(folder), n);
    if (!save_term_indexes(mapping))
        throw std::runtime_error("无法写入编号文件 " + index_file() + "，没有分配新编号");
    return {n, folder};
}

std::vector<std::string> sync_terminals(Config& cfg, const std::vector<ScannedTerminal>& terms) {
    // A config that did not load is refused before anything is read or written, as save() would
    // refuse it.
    if (!cfg.loaded()) throw std::runtime_error(cfg.problem() + std::string(NOT_WRITTEN_AGAIN));
    TermIndexMap mapping = term_indexes_or_throw();
    KeptAccounts kept = KeptAccounts::load();
    std::vector<std::pair<int, const Account*>> old_by_number;
    for (const Account& a : cfg.accounts) {
        // Entries numbered 0 match no folder; when two entries share a number, the later one
        // supplies the carried fields.
        if (a.term_index == 0) continue;
        auto it = std::find_if(old_by_number.begin(), old_by_number.end(),
                               [&](const auto& p) { return p.first == a.term_index; });
        if (it != old_by_number.end()) {
            it->second = &a;  // the later entry wins
        } else {
            old_by_number.emplace_back(a.term_index, &a);
        }
    }

    std::vector<Account> rebuilt;
    std::vector<std::string> handled;
    for (const ScannedTerminal& t : terms) {
        std::string key = term_index_key(t.dir);
        // A folder scanned twice under the same key is handled only once.
        if (std::find(handled.begin(), handled.end(), key) != handled.end()) continue;
        handled.push_back(key);
        int number = 0;
        if (auto known = mapping.get(key)) {
            number = *known;
        } else {
            // A folder without a number gets the smallest free one, recorded at once so the next
            // new folder in this scan gets another.
            number = next_free_index_from(mapping);
            mapping.set(key, number);
        }
        Account a;
        a.term_dir = t.dir;
        a.term_exe = t.exe;
        a.portable = t.kind == "portable";
        a.term_index = number;
        if (t.login && !t.login->empty()) a.login = *t.login;
        if (t.server && !t.server->empty()) a.server = *t.server;
        auto old = std::find_if(old_by_number.begin(), old_by_number.end(),
                                [&](const auto& p) { return p.first == number; });
        // Fields come first from the old entry with the same number; only when none exists is the
        // kept record for the folder taken, which also removes it from the kept set.
        if (old != old_by_number.end()) {
            carry_user_fields(a, *old->second);
        } else if (auto back = kept.take(t.dir)) {
            // a folder found again after it was dropped gets its name and password back
            carry_user_fields(a, *back);
        }
        rebuilt.push_back(std::move(a));
    }
    // entries whose number went to no found folder are dropped from the
    // ledger; what the user gave them waits for the folder to come back, in
    // the ledger itself while the file it waits in cannot take it
    std::vector<std::string> notes;
    std::string stayed;
    for (const auto& [number, entry] : old_by_number) {
        const bool carried =
            std::any_of(rebuilt.begin(), rebuilt.end(),
                        [n = number](const Account& a) { return a.term_index == n; });
        if (carried) continue;
        // When kept_accounts.json did not load, the entry stays in the ledger as it was and its
        // number is listed for the note.
        if (!kept.loaded()) {
            rebuilt.push_back(*entry);
            stayed += (stayed.empty() ? "" : "、") + std::to_string(number);
            continue;
        }
        // Otherwise its fields are kept under its own folder, or under term_root joined with
        // "MT5-n" when it has none.
        kept.keep(entry->term_dir.empty()
                      ? path_join(cfg.term_root, "MT5-" + std::to_string(number))
                      : entry->term_dir,
                  *entry);
    }
    std::stable_sort(rebuilt.begin(), rebuilt.end(), [](const Account& a, const Account& b) {
        return a.term_index < b.term_index;
    });
    if (!kept.loaded()) {
        notes.push_back(kept.problem());
        if (!stayed.empty())
            notes.push_back("未找到文件夹的终端 " + stayed + " 留在台账中，其名称和密码没有丢失");
    }
    // The kept file is written before config.json, so the fields of dropped entries are on disk
    // before the ledger without them is saved; a failed write adds a note.
    if (kept.changed() && !kept.save())
        notes.push_back("无法写入 " + kept_accounts_file() +
                        "，未找到文件夹的终端的名称和密码仍在台账中");
    cfg.accounts = std::move(rebuilt);
    if (!save_term_indexes(mapping))
        notes.push_back("无法写入编号文件 " + index_file() + "，新编号下次扫描时重新分配");
    // An index-file failure above only adds a note, but cfg.save() throws when config.json cannot
    // be written.
    cfg.save();
    return notes;
}

}  // namespace kvo
