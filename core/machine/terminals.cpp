#include "machine/terminals.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "ledger/kept_accounts.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/shell.h"

namespace kvo {

namespace {

using platform::EntryType;
using platform::Folder;
using platform::FolderEntry;

// Text of a file the scan only reads: UTF-16LE after FF FE, else UTF-8;
// undecodable bytes are dropped.
std::string read_text_dropping(std::string_view bytes) {
    std::string text = decode_lenient(bytes, Utf16Marks::le_only).text;
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    for (size_t at = text.find(replacement); at != std::string::npos;
         at = text.find(replacement, at))
        text.erase(at, replacement.size());
    return text;
}

// %APPDATA%\MetaQuotes\Terminal; "" without APPDATA, so that nothing relative
// to the working folder is taken for the user's data.
std::string terminal_data_root() {
    auto appdata = platform::windows_env("APPDATA");
    if (!appdata) return {};
    return path_join(*appdata, "MetaQuotes\\Terminal");
}

// Names of the entries of a folder that are folders (links to folders
// included), in listing order; empty when it cannot be listed.
std::vector<std::string> listed_dirs(std::string_view path) {
    std::vector<std::string> out;
    auto folder = Folder::open(path);
    std::vector<FolderEntry> entries;
    if (!folder || !folder->list(entries)) return out;
    for (FolderEntry& e : entries)
        if (e.type == EntryType::dir || (e.type == EntryType::link && folder->is_dir(e.name)))
            out.push_back(std::move(e.name));
    return out;
}

// Normalised paths without repeats (the first kept); the first containing
// "doo" wins, else the first.
std::string pick_candidate(const std::vector<std::string>& found) {
    std::vector<std::string> unique;
    for (const std::string& f : found)
        if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
    for (const std::string& u : unique)
        if (u.find("doo") != std::string::npos) return u;
    return unique.empty() ? std::string() : unique.front();
}

// Folders directly in `base` that hold the terminal program, as normalised paths.
void program_folders_in(std::string_view base, std::vector<std::string>& out) {
    for (const std::string& name : listed_dirs(base)) {
        std::string dir = path_join(base, name);
        if (platform::is_file(path_join(dir, TERM_EXE))) out.push_back(norm_path(dir));
    }
}

std::vector<char> drives_c_to_z() {
    std::vector<char> out;
    for (char letter : platform::drive_letters())
        if (letter >= 'C' && letter <= 'Z') out.push_back(letter);
    return out;
}

std::string drive_root(char letter) {
    return std::string(1, letter) + ":\\";
}

// The data folder of an installation: the first entry whose origin is it and
// that has a Config entry.
std::string data_dir_of(const std::string& installed) {
    if (installed.empty()) return {};
    const std::string root = terminal_data_root();
    if (root.empty() || !platform::is_dir(root)) return {};
    for (const std::string& name : listed_dirs(root)) {
        std::string entry = path_join(root, name);
        if (read_origin(entry) != installed) continue;
        if (platform::path_exists(path_join(entry, "Config"))) return entry;
    }
    return {};
}

// ---- the walk ----

// Whether a name can stand in a path of the core: Linux allows names that
// the Windows path space cannot spell (a backslash, bytes that are no UTF-8).
bool name_usable(std::string_view name) {
    return name.find('\\') == std::string_view::npos && is_valid_utf8(name);
}

// excluded_path for a folder whose parent was not excluded: no exclusion word
// holds a separator, so a match must lie inside the new name.
bool excluded_name(std::string_view name) {
    std::string lower = to_lower(name);
    for (std::string_view word : EXCLUDE_SCAN)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

ScannedTerminal portable_record(const std::string& dir) {
    auto [login, server] = read_login_file(path_join(dir, "Config\\common.ini"));
    return {dir,
            path_join(dir, TERM_EXE),
            std::move(login),
            std::move(server),
            platform::path_exists(path_join(dir, "Config\\accounts.dat")),
            "portable"};
}

// The identities of a folder and of every folder above it, from the folder
// itself up to its root, links resolved; empty when it is not there.
std::vector<platform::FileId> identity_line(const std::string& folder) {
    std::vector<platform::FileId> line;
    std::string at = platform::resolve_path(folder, true).path;
    // Windows gives the resolved path in its \\?\ form; its parents are plain paths
    if (at.rfind("\\\\?\\UNC\\", 0) == 0) {
        at = "\\\\" + at.substr(8);
    } else if (at.rfind("\\\\?\\", 0) == 0) {
        at = at.substr(4);
    }
    for (int guard = 0; guard < 4096; ++guard) {
        const std::optional<platform::FileId> id = platform::file_id(at);
        if (!id) break;
        if (!line.empty() && line.back() == *id) break;  // the root is its own parent
        line.push_back(*id);
        std::string up(path_dirname(at));
        if (up.empty() || up == at) break;
        at = std::move(up);
    }
    return line;
}

struct FileIdHash {
    size_t operator()(const platform::FileId& id) const {
        return std::hash<std::uint64_t>()(id.file * 1000003u ^ id.device);
    }
};

class PortableWalk {
  public:
    PortableWalk(std::vector<ScannedTerminal>& out, std::unordered_set<std::string>& seen,
                 const ScanProgressFn& progress)
        : out_(out), seen_(seen), progress_(progress), listings_(SCAN_MAX_DEPTH + 2) {}

    // Walks one root. With `track`, every folder's identity is recorded and
    // checked (roots whose folders other roots reach too); without, none is
    // read, which costs nothing.
    void walk_root(const std::string& root, bool track) {
        auto folder = Folder::open(root);
        if (!folder || excluded_path(root) || is_partial_copy_name(path_basename(root))) return;
        // a drive root's text ends in a separator, so its entries have depth 0
        bool ends_in_sep = !root.empty() && (root.back() == '\\' || root.back() == '/');
        depth_offset_ = ends_in_sep ? 1 : 0;
        path_ = root;
        track_ = track;
        visit(*folder, 0);
    }

  private:
    // F is visited: examine its listing, then its sub-folders in listing order.
    void visit(const Folder& folder, int level) {
        // A folder reached again through another root (Wine links Desktop,
        // Documents and Downloads to one host folder) is walked once, under
        // the path of the root that reached it first; again only where this
        // root may still go deeper below it than the first one could.
        const std::optional<platform::FileId> id = track_ ? folder.id() : std::nullopt;
        const int budget = SCAN_MAX_DEPTH + depth_offset_ - level;
        if (id) {
            auto [at, fresh] = walked_.try_emplace(*id, budget);
            if (!fresh) {
                if (at->second >= budget) return;
                at->second = budget;
            }
        }
        // levels never pass SCAN_MAX_DEPTH + 1, so listings_ never grows under a reference
        std::vector<FolderEntry>& entries = listings_[level];
        if (!folder.list(entries)) return;  // passed over silently
        ++folders_;
        if (progress_) progress_(folders_, path_);

        bool has_program = false, has_sub = false;
        for (const FolderEntry& e : entries) {
            if (e.type == EntryType::dir || e.type == EntryType::link) {
                if ((iequals(e.name, "Config") || iequals(e.name, "MQL5")) &&
                    (e.type == EntryType::dir || folder.is_dir(e.name)))
                    has_sub = true;
            }
            if (e.type != EntryType::dir && e.name == TERM_EXE) has_program = true;
        }
        if (has_program && has_sub && (!id || !recorded_.count(*id)) &&
            seen_.insert(norm_case(path_)).second) {
            if (id) recorded_.insert(*id);
            out_.push_back(portable_record(path_));
        }

        int child_depth = level + 1 - depth_offset_;
        if (child_depth > SCAN_MAX_DEPTH) return;
        const size_t base_len = path_.size();
        for (const FolderEntry& e : entries) {
            if (e.type != EntryType::dir || !name_usable(e.name) || excluded_name(e.name) ||
                is_partial_copy_name(e.name))
                continue;
            auto sub = folder.open_sub(e.name);
            if (!sub) continue;
            if (!path_.empty() && path_.back() != '\\' && path_.back() != '/') path_ += '\\';
            path_ += e.name;
            visit(*sub, level + 1);
            path_.resize(base_len);
        }
    }

    std::vector<ScannedTerminal>& out_;
    std::unordered_set<std::string>& seen_;
    const ScanProgressFn& progress_;
    long long folders_ = 0;
    std::string path_;  // F in the core's form, built from the root's text
    int depth_offset_ = 0;
    bool track_ = false;
    std::vector<std::vector<FolderEntry>> listings_;  // one per level, reused
    // every folder listed under any root, with the levels that could still be
    // walked below it then; and the terminal folders recorded
    std::unordered_map<platform::FileId, int, FileIdHash> walked_;
    std::unordered_set<platform::FileId, FileIdHash> recorded_;
};

// ---- the cleaned copy ----

// One entry of a planned copy, in the source's listing order.
struct CopyNode {
    std::string name;
    bool is_dir = false;
    bool unlistable = false;  // a folder that could not be listed: the copy fails there
    std::uint64_t size = 0;
    std::vector<CopyNode> children;
};

bool in_exclude_names(std::string_view name) {
    for (std::string_view n : EXCLUDE_NAMES)
        if (iequals(n, name)) return true;
    return false;
}

bool in_exclude_subdirs(std::string_view rel) {
    std::string r = to_lower(rel);
    std::replace(r.begin(), r.end(), '\\', '/');
    for (std::string_view s : EXCLUDE_SUBDIRS)
        if (to_lower(s) == r) return true;
    return false;
}

// bt_*.ini, learn_*.ini, rerun_*.ini: settings the tester leaves in Config.
bool leftover_ini(std::string_view name) {
    std::string lower = to_lower(name);
    return lower.ends_with(".ini") &&
           (lower.starts_with("bt_") || lower.starts_with("learn_") || lower.starts_with("rerun_"));
}

struct CopyTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Lists the source once, deciding what goes into the copy.
void plan_copy(const Folder& src, std::string_view own_name, const std::string& rel, CopyNode& node,
               CopyTotals& totals) {
    std::vector<FolderEntry> entries;
    if (!src.list(entries, true)) {
        node.unlistable = true;
        return;
    }
    const bool in_config = iequals(own_name, "config");
    const bool in_files = iequals(rel, "MQL5/Files");
    for (FolderEntry& e : entries) {
        if (in_exclude_names(e.name)) continue;
        bool is_dir = e.type == EntryType::dir;
        bool is_file = e.type == EntryType::file;
        // A link to a file is copied as the file; a link to a folder is never
        // followed, so that nothing outside the data folder (or a loop) is copied.
        if (e.type == EntryType::link) is_file = !src.is_dir(e.name) && src.is_file(e.name);
        if (!is_dir && !is_file) continue;
        if (in_config && is_file && leftover_ini(e.name)) continue;
        // what a killed write of the installed terminal's files left (an arrange's terminal.ini)
        if (is_file && write_temporary_name(e.name)) continue;
        if (in_files && is_file && channel_file(e.name)) continue;
        CopyNode child{e.name, is_dir, false, e.size, {}};
        if (is_dir) {
            std::string child_rel = rel.empty() ? e.name : rel + "/" + e.name;
            if (in_exclude_subdirs(child_rel)) continue;
            if (auto sub = src.open_sub(e.name)) {
                plan_copy(*sub, e.name, child_rel, child, totals);
            } else {
                child.unlistable = true;
            }
        } else {
            ++totals.files;
            totals.bytes += e.size;
        }
        node.children.push_back(std::move(child));
    }
}

class CopyRun {
  public:
    CopyRun(const CopyProgressFn& progress, CopyProgress& state)
        : progress_(progress), state_(state) {}

    // Copies one file and counts it, copied or not.
    bool copy_file(const Folder& src, std::string_view name, const Folder& dst,
                   std::string_view dst_name, std::uint64_t size, std::string* error = nullptr) {
        bool ok = src.copy_file_to(name, dst, dst_name, error);
        state_.files_done += 1;
        state_.bytes_done += size;
        report();
        return ok;
    }

    void run(const Folder& src, const std::string& src_path, const Folder& dst,
             const std::string& dst_path, const CopyNode& node) {
        if (node.unlistable) throw std::runtime_error("cannot list folder " + src_path);
        for (const CopyNode& c : node.children) {
            if (!c.is_dir) {
                // a file that cannot be copied (held by a running terminal) is left out
                copy_file(src, c.name, dst, c.name, c.size);
                continue;
            }
            std::string sub_src_path = path_join(src_path, c.name);
            std::string sub_dst_path = path_join(dst_path, c.name);
            std::string error;
            auto sub_dst = dst.make_sub(c.name, &error);
            if (!sub_dst) throw std::runtime_error(error + " in " + dst_path);
            if (c.unlistable) throw std::runtime_error("cannot list folder " + sub_src_path);
            auto sub_src = src.open_sub(c.name);
            if (!sub_src) throw std::runtime_error("cannot list folder " + sub_src_path);
            run(*sub_src, sub_src_path, *sub_dst, sub_dst_path, c);
        }
    }

    void report() {
        if (progress_) progress_(state_);
    }

  private:
    const CopyProgressFn& progress_;
    CopyProgress& state_;
};

std::optional<Folder> open_or_throw(std::string_view path, const char* what) {
    auto folder = Folder::open(path);
    if (!folder) throw std::runtime_error(std::string(what) + " " + std::string(path));
    return folder;
}

// The leftover partial copies in a terminal root whose create is over (its
// process is gone); a link of that name goes as a link.
void remove_partial_copies(std::string_view root) {
    auto entries = platform::list_dir(root);
    if (!entries) return;
    constexpr std::string_view marker = ".kvo-partial-";
    for (const platform::DirEntry& e : *entries) {
        if (!is_partial_copy_name(e.name)) continue;
        auto pid = parse_int(std::string_view(e.name).substr(e.name.rfind(marker) + marker.size()));
        if (pid && *pid != platform::current_process_id() && *pid <= INT32_MAX &&
            platform::process_exists(static_cast<int>(*pid)))
            continue;  // another create still copies into it
        platform::remove_tree(path_join(root, e.name));
    }
}

// Writes the EA file into folder\MQL5\Experts: (true, "") when written;
// (false, "") without an EA file; (false, the reason) when it cannot be written.
std::pair<bool, std::string> deploy_ex5(std::string_view folder) {
    auto bytes = resource_ex5();
    if (!bytes) return {false, ""};
    const std::string dir = path_join(folder, "MQL5\\Experts");
    if (!platform::make_dirs(dir)) return {false, "cannot create folder " + dir};
    const std::string file = path_join(dir, EA_FILE);
    std::string error;
    if (!platform::write_file_atomic(file, *bytes, &error))
        return {false, "cannot write " + file + ": " + error};
    return {true, ""};
}

}  // namespace

bool channel_file(std::string_view name) {
    const std::string lower = to_lower(name);
    for (std::string_view file : CHANNEL_FILES) {
        const std::string_view stem = file.substr(0, file.rfind('.'));
        for (std::string_view base : {file, stem}) {
            if (lower == file) return true;
            if (!lower.starts_with(base) || lower.size() < base.size() + 4) continue;
            std::string_view rest = std::string_view(lower).substr(base.size());
            if (rest == ".tmp" || rest.starts_with(".tmp.")) return true;
        }
    }
    return false;
}

std::string partial_copy_name(int n) {
    return "MT5-" + std::to_string(n) + ".kvo-partial-" +
           std::to_string(platform::current_process_id());
}

bool is_partial_copy_name(std::string_view name) {
    constexpr std::string_view marker = ".kvo-partial-";
    const size_t at = name.rfind(marker);
    if (at == std::string_view::npos || at + marker.size() == name.size()) return false;
    std::string_view digits = name.substr(at + marker.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- scan ----

std::string read_origin(std::string_view folder) {
    auto bytes = platform::read_file(path_join(folder, "origin.txt"));
    return bytes ? parse_origin(*bytes) : std::string();
}

std::string parse_origin(std::string_view bytes) {
    std::string text = read_text_dropping(bytes);
    std::string_view t = trim(text);
    while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
    t = trim(t);
    if (t.empty()) return {};
    return norm_path(t);
}

std::pair<std::optional<std::string>, std::optional<std::string>> read_login_file(
    std::string_view path) {
    auto bytes = platform::read_file(path);
    if (!bytes) return {std::nullopt, std::nullopt};
    return parse_login_file(*bytes);
}

std::pair<std::optional<std::string>, std::optional<std::string>> parse_login_file(
    std::string_view bytes) {
    std::optional<std::string> login, server;
    std::string text = read_text_dropping(bytes);
    // Not for_each_key_value: the terminal takes these keys only with '=' right after the name.
    for (std::string_view raw : split_lines(text)) {
        std::string_view line = trim(raw);
        if (starts_with_icase(line, "login=")) {
            login = std::string(trim(line.substr(6)));
        } else if (starts_with_icase(line, "server=")) {
            server = std::string(trim(line.substr(7)));
        }
    }
    return {login, server};
}

bool excluded_path(std::string_view path) {
    std::string p = norm_case(path);
    for (std::string_view word : EXCLUDE_SCAN)
        if (p.find(word) != std::string::npos) return true;
    return false;
}

bool is_term_dir(std::string_view folder) {
    return platform::is_dir(path_join(folder, "Config")) ||
           platform::is_dir(path_join(folder, "MQL5"));
}

std::string find_installed_dir() {
    // 1: origin files of the data folders; a named folder with MQL5 is portable
    const std::string data_root = terminal_data_root();
    if (!data_root.empty() && platform::is_dir(data_root)) {
        for (const std::string& name : listed_dirs(data_root)) {
            std::string origin = read_origin(path_join(data_root, name));
            if (origin.empty() || !platform::is_file(path_join(origin, TERM_EXE)) ||
                platform::is_dir(path_join(origin, "MQL5")))
                continue;
            return origin;
        }
    }

    // 2: Program Files of every drive, then the environment's
    std::vector<std::string> bases, taken;
    auto add_base = [&](const std::string& base) {
        std::string key = norm_path(base);
        if (std::find(taken.begin(), taken.end(), key) != taken.end()) return;
        taken.push_back(key);
        bases.push_back(base);
    };
    for (char letter : drives_c_to_z())
        for (const char* pf : {"Program Files", "Program Files (x86)"}) {
            std::string base = path_join(drive_root(letter), pf);
            if (platform::is_dir(base)) add_base(base);
        }
    for (const char* var : {"PROGRAMFILES", "PROGRAMFILES(X86)"})
        if (auto v = platform::windows_env(var); v && platform::is_dir(*v)) add_base(*v);
    std::vector<std::string> found;
    for (const std::string& base : bases) program_folders_in(base, found);
    if (!found.empty()) return pick_candidate(found);

    // 3: folders directly in the drive roots
    for (char letter : drives_c_to_z()) {
        std::string root = drive_root(letter);
        if (platform::is_dir(root)) program_folders_in(root, found);
    }
    return pick_candidate(found);
}

std::vector<std::string> installation_dirs() {
    std::vector<std::string> found;
    const std::string data_root = terminal_data_root();
    if (!data_root.empty() && platform::is_dir(data_root)) {
        for (const std::string& name : listed_dirs(data_root)) {
            std::string origin = read_origin(path_join(data_root, name));
            if (!origin.empty() && platform::is_file(path_join(origin, TERM_EXE)))
                found.push_back(norm_path(origin));
        }
    }
    std::vector<std::string> bases;
    for (char letter : drives_c_to_z())
        for (const char* pf : {"Program Files", "Program Files (x86)"})
            bases.push_back(path_join(drive_root(letter), pf));
    for (const char* var : {"PROGRAMFILES", "PROGRAMFILES(X86)"})
        if (auto v = platform::windows_env(var)) bases.push_back(*v);
    for (const std::string& base : bases)
        if (platform::is_dir(base)) program_folders_in(base, found);
    std::vector<std::string> out;
    for (const std::string& f : found)
        if (!platform::is_dir(path_join(f, "MQL5")) &&
            std::find(out.begin(), out.end(), f) == out.end())
            out.push_back(f);
    return out;
}

std::string find_installed_data_dir() {
    return data_dir_of(find_installed_dir());
}

namespace {

std::function<std::vector<std::string>()>& scan_roots_source() {
    static std::function<std::vector<std::string>()> source;
    return source;
}

}  // namespace

ScanRootsForTesting::ScanRootsForTesting(Source source)
    : before_(std::exchange(scan_roots_source(), std::move(source))) {}

ScanRootsForTesting::~ScanRootsForTesting() {
    scan_roots_source() = std::move(before_);
}

std::vector<std::string> scan_roots() {
    if (scan_roots_source()) return scan_roots_source()();
    std::vector<std::string> roots;
    std::vector<char> drives = platform::drive_letters();
    for (char letter : {'D', 'E', 'F', 'G'})
        if (std::find(drives.begin(), drives.end(), letter) != drives.end())
            roots.push_back(drive_root(letter));
    const std::string home = platform::home_dir();
    for (const char* sub : {"Desktop", "Documents", "Downloads"})
        roots.push_back(path_join(home, sub));
    roots.push_back("C:\\MT5_Instances");
    return roots;
}

std::vector<ScannedTerminal> scan_portable(const std::vector<std::string>& roots,
                                           const ScanProgressFn& progress) {
    // Two roots share folders only when one lies in the other (the walk
    // follows no link): only such roots pay for reading identities.
    std::vector<std::vector<platform::FileId>> lines;  // each root and the folders above it
    for (const std::string& root : roots) lines.push_back(identity_line(root));
    auto above_or_same = [&](size_t a, size_t b) {
        return !lines[a].empty() &&
               std::find(lines[b].begin(), lines[b].end(), lines[a].front()) != lines[b].end();
    };
    std::vector<ScannedTerminal> out;
    std::unordered_set<std::string> seen;
    PortableWalk walk(out, seen, progress);
    for (size_t i = 0; i < roots.size(); ++i) {
        bool shared = false;
        for (size_t j = 0; j < roots.size() && !shared; ++j)
            shared = j != i && (above_or_same(i, j) || above_or_same(j, i));
        walk.walk_root(roots[i], shared);
    }
    return out;
}

std::vector<ScannedTerminal> scan_terminals(const ScanProgressFn& progress) {
    std::vector<ScannedTerminal> records = scan_portable(scan_roots(), progress);

    const std::string installed = find_installed_dir();
    const std::string data_root = terminal_data_root();
    if (!installed.empty() && !data_root.empty() && platform::is_dir(data_root)) {
        for (const std::string& name : listed_dirs(data_root)) {
            std::string entry = path_join(data_root, name);
            if (!platform::path_exists(path_join(entry, "Config\\accounts.dat"))) continue;
            if (read_origin(entry) != installed) continue;
            auto [login, server] = read_login_file(path_join(entry, "Config\\common.ini"));
            records.push_back({entry, path_join(installed, TERM_EXE), std::move(login),
                               std::move(server), true, "installed"});
        }
    }

    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) keys.emplace_back(to_lower(records[i].dir), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ScannedTerminal> sorted;
    sorted.reserve(records.size());
    for (const auto& k : keys) sorted.push_back(std::move(records[k.second]));
    return sorted;
}

// ---- provisioning ----

void copytree_clean(std::string_view src, std::string_view dst, const CopyProgressFn& progress) {
    auto dst_folder = open_or_throw(dst, "cannot open folder");
    auto src_folder = Folder::open(src);
    if (!src_folder) throw std::runtime_error("cannot list folder " + std::string(src));
    CopyNode root;
    CopyTotals totals;
    plan_copy(*src_folder, path_basename(src), "", root, totals);
    CopyProgress state{0, totals.files, 0, totals.bytes};
    CopyRun run(progress, state);
    run.report();
    run.run(*src_folder, std::string(src), *dst_folder, std::string(dst), root);
}

std::pair<bool, std::string> deploy_terminal(Config& cfg, int n, const CopyProgressFn& progress) {
    const std::string installed = find_installed_dir();
    const std::string data_dir = data_dir_of(installed);
    if (installed.empty() || data_dir.empty())
        return {false, "未识别到本机 MT5 安装版（请先安装/启动一次 MT5 再新建终端）"};

    const std::string target = path_join(cfg.term_root, "MT5-" + std::to_string(n));
    if (platform::path_exists(target)) {
        if (platform::path_exists(path_join(target, TERM_EXE)))
            return {false, "目录已存在: " + target};
        // only the target goes: a link there is removed as a link, and links
        // inside it are never followed
        platform::remove_tree(target);
    }

    // The program files present, by their names in any letter case;
    // terminal64.exe goes last, so that a folder holding it is complete.
    struct Program {
        std::string_view name;
        std::string found_as;
        std::uint64_t size = 0;
    };
    std::vector<Program> programs;
    auto inst = Folder::open(installed);
    std::vector<FolderEntry> inst_entries;
    if (inst) inst->list(inst_entries, true);
    for (std::string_view name : {EDITOR_EXE, TESTER_EXE, TERM_EXE})
        for (const FolderEntry& e : inst_entries)
            if (e.type != EntryType::dir && iequals(e.name, name) && inst->is_file(e.name)) {
                programs.push_back({name, e.name, e.size});
                break;
            }
    if (programs.empty() || programs.back().name != TERM_EXE)
        return {false, "安装版主程序缺 terminal64.exe: " + installed};

    remove_partial_copies(cfg.term_root);
    const std::string partial = path_join(cfg.term_root, partial_copy_name(n));
    try {
        if (!platform::make_dirs(partial))
            throw std::runtime_error("cannot create folder " + target);
        auto dst = open_or_throw(partial, "cannot open folder");

        // The data folder is listed before the copy starts, so that the totals are known.
        auto data = Folder::open(data_dir);
        CopyNode plan;
        CopyTotals totals;
        if (data) {
            plan_copy(*data, path_basename(data_dir), "", plan, totals);
        } else {
            plan.unlistable = true;
        }
        CopyProgress state{0, totals.files + programs.size(), 0, totals.bytes};
        for (const Program& p : programs) state.bytes_total += p.size;
        CopyRun run(progress, state);
        run.report();

        if (plan.unlistable) throw std::runtime_error("cannot list folder " + data_dir);
        run.run(*data, data_dir, *dst, partial, plan);
        clear_login(partial);
        if (auto [placed, error] = deploy_ex5(partial); !placed && !error.empty())
            throw std::runtime_error(error);
        for (const Program& p : programs) {
            std::string error;
            if (!run.copy_file(*inst, p.found_as, *dst, p.name, p.size, &error))
                throw std::runtime_error(error);
        }
        dst.reset();  // Windows renames no folder held open
        // complete: into place in one step (a virus scanner may hold a file for a moment)
        bool placed = false;
        for (int attempt = 0; attempt < 10 && !placed; ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            placed = !platform::path_exists(target) && platform::rename_replace(partial, target);
        }
        if (!placed) throw std::runtime_error("cannot rename " + partial + " to " + target);
    } catch (const std::exception& e) {
        platform::remove_tree(partial);
        return {false, std::string("复制失败: ") + e.what()};
    }

    KeptAccounts kept = KeptAccounts::load();
    kept.forget(target);
    if (kept.changed()) kept.save();

    Account* acct = acct_by_index(cfg, n);
    if (!acct) {
        Account fresh;
        fresh.term_index = n;
        cfg.accounts.push_back(fresh);
        acct = &cfg.accounts.back();
    }
    acct->term_dir = target;
    acct->term_exe = path_join(target, TERM_EXE);
    acct->portable = true;
    return {true, "部署完成"};
}

bool clear_login(std::string_view folder) {
    const std::string path = path_join(folder, "Config\\common.ini");
    if (!platform::is_file(path)) return false;
    auto bytes = platform::read_file(path);
    if (!bytes) return false;
    // Strict: a file with bytes that do not decode is left as it is rather than
    // rewritten without them.
    auto decoded = decode_strict(*bytes);
    if (!decoded) return false;
    std::string kept;
    bool first = true;
    for (std::string_view line : split_lines(decoded->text)) {
        std::string lower = to_lower(trim(line));
        if (lower.starts_with("login=") || lower.starts_with("server=")) continue;
        if (!first) kept += "\r\n";
        kept += line;
        first = false;
    }
    return platform::write_file_atomic(path, encode(kept, decoded->encoding));
}

std::optional<std::string> resource_ex5() {
    return platform::read_file(path_join(path_join(app_dir(), "resource"), EA_FILE));
}

std::pair<bool, std::string> deploy_ex5_to_installed() {
    const std::string data_dir = find_installed_data_dir();
    if (data_dir.empty()) return {false, "未识别到本机 MT5 安装版"};
    auto [placed, error] = deploy_ex5(data_dir);
    if (!placed) return {false, error.empty() ? "未找到内嵌的Kavo ex5" : "写入失败: " + error};
    return {true, path_join(data_dir, "MQL5\\Experts")};
}

std::string desktop_folder() {
    return path_join(path_join(platform::home_dir(), "Desktop"), "KavoMT5多开");
}

std::string shortcut_file_name(int n) {
    return "MT5-" + std::to_string(n) + std::string(platform::SHORTCUT_EXTENSION);
}

bool make_shortcut(const Config& cfg, int n, bool minimized, std::string* error) {
    platform::Shortcut s;
    s.target = term_exe(cfg, n);
    s.working_dir = term_dir_path(cfg, n);
    s.arguments = {std::string(PORTABLE_SWITCH)};
    s.description = "Kavo终端 MT5-" + std::to_string(n);
    s.minimized = minimized;
    const std::string folder = desktop_folder();
    const std::string file = path_join(folder, shortcut_file_name(n));
    std::string reason;
    if (!platform::make_dirs(folder))
        reason = "cannot create folder " + folder;
    else if (!platform::create_shortcut(file, s))
        reason = "cannot write " + file;
    if (reason.empty()) return true;
    if (error) *error = reason;
    return false;
}

std::vector<int> mend_interrupted_shortcuts(const Config& cfg) {
    std::vector<int> made;
    const std::string folder = desktop_folder();
    const auto entries = platform::list_dir(folder);
    if (!entries) return made;
    for (const Account& a : cfg.accounts) {
        const int n = a.term_index;
        if (!a.portable || norm_case(term_dir_path(cfg, n)) !=
                               norm_case(path_join(cfg.term_root, "MT5-" + std::to_string(n))))
            continue;
        const std::string name = shortcut_file_name(n);
        if (platform::path_exists(path_join(folder, name))) continue;
        std::vector<std::string> leftovers;
        for (const platform::DirEntry& e : *entries)
            if (e.name.size() > name.size() && e.name.compare(0, name.size(), name) == 0 &&
                write_temporary_name(e.name))
                leftovers.push_back(path_join(folder, e.name));
        if (leftovers.empty() || !make_shortcut(cfg, n, n != 1)) continue;
        made.push_back(n);
        // a younger one may be another process's write going on now
        for (const std::string& f : leftovers)
            if (platform::wall_time_s() - platform::modified_time(f).value_or(0) > 60)
                platform::remove_file(f);
    }
    return made;
}

TerminalFolder terminal_data_dir_on_host(const Config& cfg, int n) {
    TerminalFolder out;
    out.path = term_dir_path(cfg, n);
    const std::string experts = path_join(out.path, "MQL5\\Experts");
    if (platform::is_dir(experts)) out.path = experts;
    out.exists = platform::is_dir(out.path);
    out.host_path = platform::to_host(out.path);
    return out;
}

}  // namespace kvo
