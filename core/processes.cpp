/*
 * Decides which configured terminals are online and starts, stops and removes them. A cached,
 * lowercased snapshot of the processes whose name or command line contains the terminal program
 * name is shared by the online checks and kill_terminal. The list of files those processes hold
 * open for writing is also cached, and it is rebuilt whenever the snapshot's walk counter moves.
 * _online_evidence tries three things in turn: a locked log, a fresh status file, and a portable
 * terminal's process naming its folder. remove_terminal stops the processes, deletes a portable,
 * unprotected data folder, and then drops the shortcut, the number record and the config entry.
 */
#include "processes.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "terminals.h"
#include "text.h"

namespace kvo {
namespace {

// Matched as a substring of the lowercased name and command line, so it must stay lowercase. A
// launcher whose arguments only name the program matches too.
constexpr std::string_view TERM_EXE_LOWER = "terminal64.exe";
// Together with REMOVE_PAUSE, each wait loop in remove_terminal makes at most six tries, which is
// about 3 s of pauses, before it moves on or gives up.
constexpr int REMOVE_ATTEMPTS = 6;
constexpr auto REMOVE_PAUSE = std::chrono::milliseconds(500);

// The last process snapshot, for the whole run. `walks` counts the walks, so
// that what was built from one snapshot knows when it is out of date.
struct ProcCache {
    // Monotonic seconds taken before the walk. Zero together with an empty list makes the next
    // call walk.
    double ts = 0.0;
    std::vector<ProcEntry> list;
    // Only ever grows, including in _set_proc_lister, so anything keyed to an older count sees it
    // as different.
    unsigned long walks = 0;
};
ProcCache _proc_cache;

// When set, it replaces platform::list_processes as the source of each walk. Only _set_proc_lister
// assigns it.
std::function<std::vector<platform::ProcessInfo>()> _proc_lister;

// Linux needs the files that the terminal processes hold open for writing;
// collected once per snapshot and for at most the snapshot's lifetime.
struct WriterCache {
    bool built = false;
    double built_at = 0.0;
    // The snapshot walk these files came from. A mismatch with _proc_cache.walks rebuilds them
    // even while they are still young.
    unsigned long walk = 0;
    platform::OpenForWriting files;
};
WriterCache _writer_cache;

// Rebuilds the list when it was never built, when the clock went back, or when it is at least
// PROC_SNAPSHOT_MAX_AGE_S old; in those cases it also asks for a snapshot first. It also rebuilds
// when some other caller's walk replaced the snapshot. Only the pids of terminal processes are
// handed to the platform.
const platform::OpenForWriting& _terminal_writers() {
    const double now = platform::monotonic_s();
    const bool stale = !_writer_cache.built || now < _writer_cache.built_at ||
                       now - _writer_cache.built_at >= PROC_SNAPSHOT_MAX_AGE_S;
    // A young snapshot may still come back from the cache here, which leaves the walk count
    // unchanged.
    if (stale) _proc_snapshot();
    if (stale || _writer_cache.walk != _proc_cache.walks) {
        std::vector<int> pids;
        for (const ProcEntry& e : _proc_cache.list) pids.push_back(e.pid);
        _writer_cache.files = platform::OpenForWriting::of_processes(pids);
        _writer_cache.built = true;
        _writer_cache.built_at = now;
        _writer_cache.walk = _proc_cache.walks;
    }
    return _writer_cache.files;
}

// The size check keeps substr from starting before the text. For example, "a.LOG" with ".log"
// compares ".LOG" with ".log" and matches.
bool ends_with_icase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           iequals(text.substr(text.size() - suffix.size()), suffix);
}

// Joined with single spaces and no quoting, so {"a", "b c"} gives "a b c", and the matching code
// sees the arguments unquoted.
std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        out += args[i];
    }
    return out;
}

// A folder in one comparable form: host paths in their Windows form where a
// drive covers them, then the normalised path without a trailing separator.
std::string comparable_folder(std::string_view path) {
    std::string p(path);
    if (!p.empty() && p[0] == '/') p = platform::to_windows(p).value_or(p);
    std::string n = norm_path(p);
    while (n.size() > 1 && n.back() == '\\' && !(n.size() == 3 && n[1] == ':')) n.pop_back();
    return n;
}

// A drive or share root, or a path that does not say where it lies.
bool is_root_or_unplaced(const std::string& n) {
    // Drive form: "C:" or "C:\" is a root, and anything longer is placed.
    if (n.size() >= 2 && n[1] == ':') return n.size() <= 3;
    // Share form: "\\srv" and "\\srv\share" have no separator after the share name and count as
    // roots, while "\\srv\share\x" does not.
    if (n.rfind("\\\\", 0) == 0) {
        std::string_view rest = std::string_view(n).substr(2);
        size_t first = rest.find('\\');
        return first == std::string_view::npos ||
               rest.find('\\', first + 1) == std::string_view::npos;
    }
    // Empty, relative (not starting with a backslash) or the bare "\" count as unplaced.
    return n.empty() || n[0] != '\\' || n == "\\";
}

// The first thing still left under a folder that could not be deleted.
std::string first_leftover(const std::string& folder, int depth = 0) {
    auto entries = platform::list_dir(folder);
    if (!entries || entries->empty()) return folder;
    const platform::DirEntry& e = entries->front();
    std::string path = path_join(folder, e.name);
    if (e.is_dir() && depth < 16) return first_leftover(path, depth + 1);
    return path;
}

}  // namespace

// Linear search that keeps one entry per number in first-set order. A second set for the same
// number overwrites the value in place.
void RunMap::set(int n, std::optional<bool> online) {
    for (Entry& e : entries_) {
        if (e.first == n) {
            e.second = online;
            return;
        }
    }
    entries_.emplace_back(n, online);
}

// nullopt means either no entry or an entry stored as nullopt; contains tells the two apart.
std::optional<bool> RunMap::get(int n) const {
    for (const Entry& e : entries_)
        if (e.first == n) return e.second;
    return std::nullopt;
}

bool RunMap::contains(int n) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [n](const Entry& e) { return e.first == n; });
}

// Counts entries holding any value, true or false. running_map stores only true or nullopt, so for
// its maps this is the number of online terminals.
size_t RunMap::online_count() const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [](const Entry& e) { return e.second.has_value(); }));
}

bool _file_locked(std::string_view path) {
    // The getter is passed rather than the list, so the writer list is only collected if file_held
    // calls it.
    return platform::file_held(path, _terminal_writers);
}

// The cache is reused only when it is non-empty and younger than max_age. With no terminals
// running, every call walks again, and max_age 0 always walks. The returned reference is replaced
// by the next walk.
const std::vector<ProcEntry>& _proc_snapshot(double max_age) {
    // the time is taken before the walk, so a slow walk does not lengthen the reuse
    const double now = platform::monotonic_s();
    // a clock that went back (a test's clock) makes the cache stale too
    if (now >= _proc_cache.ts && now - _proc_cache.ts < max_age && !_proc_cache.list.empty())
        return _proc_cache.list;
    std::vector<platform::ProcessInfo> all =
        _proc_lister ? _proc_lister() : platform::list_processes();
    std::vector<ProcEntry> list;
    for (const platform::ProcessInfo& p : all) {
        // Name and joined arguments are lowercased once here. Callers must lowercase the paths
        // they search for.
        ProcEntry e{p.pid, to_lower(p.name), to_lower(join_args(p.args))};
        if (e.name.find(TERM_EXE_LOWER) != std::string::npos ||
            e.cmdline.find(TERM_EXE_LOWER) != std::string::npos)
            list.push_back(std::move(e));
    }
    _proc_cache.ts = now;
    _proc_cache.list = std::move(list);
    // Bumped on every real walk, which is how _terminal_writers notices a new snapshot.
    ++_proc_cache.walks;
    return _proc_cache.list;
}

// Checks each occurrence of path in cmdline. A hit counts when the path ends in a separator, ends
// the command line, or is followed by a separator, a quote or a space. For example, "c:\t\2"
// matches in "c:\t\2\x.exe" but not in "c:\t\20\x.exe". An empty path never matches.
bool _cmdline_names(std::string_view cmdline, std::string_view path) {
    if (path.empty()) return false;
    const bool ends_in_separator = path.back() == '\\' || path.back() == '/';
    for (size_t pos = cmdline.find(path); pos != std::string_view::npos;
         pos = cmdline.find(path, pos + 1)) {
        size_t after = pos + path.size();
        if (ends_in_separator || after == cmdline.size()) return true;
        char c = cmdline[after];
        if (c == '\\' || c == '/' || c == '"' || c == ' ') return true;
    }
    return false;
}

// The first evidence found wins, in the order log lock, status file, process. Later checks are
// skipped once one succeeds.
OnlineEvidence _online_evidence(const Config& cfg, int idx) {
    const std::string folder = term_dir_path(cfg, idx);

    const std::string logs = path_join(folder, "MQL5\\logs");
    if (platform::is_dir(logs)) {
        if (auto entries = platform::list_dir(logs)) {
            for (const platform::DirEntry& e : *entries)
                if (ends_with_icase(e.name, ".log") && _file_locked(path_join(logs, e.name)))
                    return OnlineEvidence::log_lock;
        }
    }

    // a modification time in the future counts as fresh
    const std::string status = path_join(files_dir(cfg, idx), STATUS_FILE);
    // A missing status file gives no time and falls through to the process check.
    if (auto modified = platform::modified_time(status)) {
        if (platform::wall_time_s() - *modified < STATUS_ONLINE_MAX_AGE_S)
            return OnlineEvidence::status_file;
    }

    // an installed terminal's program is shared by several data folders, so
    // only a portable terminal's process tells which folder runs
    const Account* acct = _acct_by_index(cfg, idx);
    if (acct && acct->portable) {
        // Lowercased to match the lowercased command lines in the snapshot.
        const std::string wanted = to_lower(folder);
        for (const ProcEntry& e : _proc_snapshot())
            if (_cmdline_names(e.cmdline, wanted)) return OnlineEvidence::process;
    }
    return OnlineEvidence::none;
}

bool _terminal_online(const Config& cfg, int idx) {
    return _online_evidence(cfg, idx) != OnlineEvidence::none;
}

// Gives true or nullopt, never false: finding no evidence does not prove that the terminal is
// offline.
std::optional<bool> is_running(const Config& cfg, int idx) {
    if (_terminal_online(cfg, idx)) return true;
    return std::nullopt;
}

// One entry per term_index. Accounts sharing a number set the same entry twice with the same
// value.
RunMap running_map(const Config& cfg) {
    RunMap map;
    for (const Account& a : cfg.accounts) map.set(a.term_index, is_running(cfg, a.term_index));
    return map;
}

// Returns success and a message for the user. The program must exist as a file. A number with no
// account is started as portable.
std::pair<bool, std::string> launch_terminal(const Config& cfg, int idx, bool minimized) {
    const std::string program = term_exe(cfg, idx);
    if (program.empty() || !platform::is_file(program)) return {false, "终端程序不存在"};
    const Account* acct = _acct_by_index(cfg, idx);
    const bool portable = acct ? acct->portable : true;
    std::vector<std::string> args;
    if (portable) args.emplace_back(PORTABLE_SWITCH);
    auto error = platform::start_process(
        program, args, minimized ? platform::SHOW_MINIMIZE : platform::SHOW_NORMAL);
    if (error) return {false, *error};
    return {true, "已启动"};
}

int kill_terminal(const Config& cfg, int idx) {
    const std::string program = to_lower(term_exe(cfg, idx));
    const std::string folder = to_lower(term_dir_path(cfg, idx));
    // a copy: the cached list may be replaced while the processes are ended
    const std::vector<ProcEntry> snapshot = _proc_snapshot(0);
    int stopped = 0;
    for (const ProcEntry& e : snapshot) {
        // Only processes that are the terminal program itself are ended. A process counts as this
        // terminal's when its command line names either its program path or its data folder.
        if (e.name.find(TERM_EXE_LOWER) == std::string::npos)
            continue;  // launchers that only name a terminal
        if (_cmdline_names(e.cmdline, program) || _cmdline_names(e.cmdline, folder)) {
            // The count covers only processes whose termination the platform reported as done.
            if (platform::terminate_process(e.pid)) ++stopped;
        }
    }
    return stopped;
}

bool _protected_folder(const Config& cfg, std::string_view folder) {
    const std::string f = comparable_folder(folder);
    if (is_root_or_unplaced(f)) return true;

    const std::string home = platform::home_dir();
    std::vector<std::string> keep = {
        path_join(home, "Desktop"),
        path_join(home, "Documents"),
        path_join(home, "Downloads"),
        "C:\\MT5_Instances",
        cfg.term_root,
        desktop_folder(),
        home,
        platform::app_dir(),
        cfg.master,
    };
    // Variables that are absent are skipped.
    for (const char* name : {"APPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)", "USERPROFILE"})
        if (auto v = platform::windows_env(name)) keep.push_back(*v);
    if (auto appdata = platform::windows_env("APPDATA"))
        keep.push_back(path_join(*appdata, "MetaQuotes\\Terminal"));

    // the folder itself, or any folder above one of them
    for (const std::string& k : keep) {
        if (k.empty()) continue;
        const std::string c = comparable_folder(k);
        // The check that the next character is a backslash stops a shared prefix such as "C:\A"
        // against "C:\AB" from counting as an ancestor.
        if (c == f ||
            (c.size() > f.size() && c.compare(0, f.size(), f) == 0 && c[f.size()] == '\\'))
            return true;
    }
    return false;
}

// Order matters: processes first, then the folder, the shortcut, the number record, and last the
// config entry. acct points into cfg.accounts, so the erase must come after every use of it.
std::pair<bool, std::string> remove_terminal(Config& cfg, int idx) {
    const Account* acct = _acct_by_index(cfg, idx);
    if (!acct) return {false, "找不到该终端"};
    const int n = acct->term_index;
    if (n == 1) return {false, "主终端(1号)不能删除"};
    const std::string folder = term_dir_path(cfg, n);

    // Runs for installed terminals too, so their processes are stopped even though their folder is
    // kept.
    kill_terminal(cfg, n);

    bool deleted = false;
    // Only a portable terminal's own, existing, unprotected folder is deleted. Otherwise only the
    // records are removed.
    if (!folder.empty() && platform::is_dir(folder) && acct->portable &&
        !_protected_folder(cfg, folder)) {
        for (int i = 0; i < REMOVE_ATTEMPTS; ++i) {
            // Repeats until a fresh snapshot finds nothing left to end, giving exiting processes
            // time to let go of their files.
            if (kill_terminal(cfg, n) == 0) break;
            std::this_thread::sleep_for(REMOVE_PAUSE);
        }
        std::string error;
        for (int i = 0; i < REMOVE_ATTEMPTS; ++i) {
            if (platform::remove_tree(folder)) {
                deleted = true;
                break;
            }
            // Names the first entry still present after the failed attempt, so the message points
            // at what blocked the delete.
            error = "无法删除 " + first_leftover(folder);
            std::this_thread::sleep_for(REMOVE_PAUSE);
        }
        // If remove_tree kept failing but the folder is gone anyway, removal carries on as if
        // nothing had been deleted.
        if (!deleted && platform::path_exists(folder))
            return {false, "数据文件夹删除失败（可能被占用，请先关闭该终端）: " + error + " 路径 " +
                               folder};
    }

    const std::string shortcut = path_join(desktop_folder(), shortcut_file_name(n));
    if (platform::path_exists(shortcut)) platform::remove_file(shortcut);

    TermIndexMap numbers = load_term_indexes();
    numbers.erase_number(n);
    save_term_indexes(numbers);

    // this very entry; a later entry with the same number stays
    cfg.accounts.erase(cfg.accounts.begin() + (acct - cfg.accounts.data()));

    if (deleted) return {true, "已删除终端 " + std::to_string(n) + "（含数据文件夹）"};
    return {true, "已删除终端 " + std::to_string(n) + "（仅移除台账，安装版数据目录保留）"};
}

// Also clears both caches. The list is emptied so the next snapshot walks the new source, walks is
// bumped so any writer list from the old source mismatches, and built is reset so the writer list
// is rebuilt.
void _set_proc_lister(std::function<std::vector<platform::ProcessInfo>()> lister) {
    _proc_lister = std::move(lister);
    _proc_cache = ProcCache{0.0, {}, _proc_cache.walks + 1};
    _writer_cache.built = false;
}

}  // namespace kvo
