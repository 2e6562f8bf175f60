#include "machine/processes.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "base/in_use.h"
#include "base/text.h"
#include "fleet/watch_file.h"
#include "machine/terminals.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo {
namespace {

constexpr std::string_view TERM_EXE_LOWER = "terminal64.exe";
constexpr int REMOVE_ATTEMPTS = 6;
constexpr auto REMOVE_PAUSE = std::chrono::milliseconds(500);

bool ends_with_icase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           iequals(text.substr(text.size() - suffix.size()), suffix);
}

// A normalised path without a trailing separator, except after a drive root.
std::string folder_form(std::string_view path) {
    std::string n = norm_path(path);
    while (n.size() > 1 && n.back() == '\\' && !(n.size() == 3 && n[1] == ':')) n.pop_back();
    return n;
}

// A drive path, a share or a host path from the root: never relative to the working folder.
bool is_absolute(std::string_view path) {
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    return !path.empty() && (path[0] == '/' || path.rfind("\\\\", 0) == 0);
}

// Whether a normalised path is the folder (in folder_form) or lies inside it.
bool inside_or_equal(std::string_view path, std::string_view folder) {
    if (folder.empty() || path.size() < folder.size() ||
        path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || folder.back() == '\\' || path[folder.size()] == '\\';
}

// What shows a terminal's processes: its folder and program file, and the
// identities of its program and of the program in its folder, read only when
// a process's own identity is there to compare with.
class TerminalFiles {
  public:
    TerminalFiles(ProcessTable& table, std::string_view folder_path, std::string_view program_path)
        : table_(table), program_path_(program_path) {
        if (!trim(folder_path).empty()) {
            folder_ = folder_form(folder_path);
            folder_program_path_ = path_join(folder_path, TERM_EXE);
        }
        if (!trim(program_path).empty()) program_ = folder_form(program_path);
    }

    // The process's program lies in the folder or an argument names it.
    bool in_folder(const ProcEntry& e) const {
        if (folder_.empty()) return false;
        for (const std::string& a : e.arg_paths)
            if (inside_or_equal(a, folder_)) return true;
        // a program reached through another path (a linked folder) is the same file
        return e.image_id && e.image_id == table_.program_id(folder_program_path_);
    }

    // The process runs the program file itself.
    bool runs_program(const ProcEntry& e) const {
        if (program_.empty()) return false;
        if (!e.arg_paths.empty() && e.arg_paths.front() == program_) return true;
        return e.image_id && e.image_id == table_.program_id(program_path_);
    }

  private:
    ProcessTable& table_;
    std::string folder_program_path_, program_path_;
    std::string folder_, program_;  // folder_form; "" when unknown
};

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
    if (n.size() >= 2 && n[1] == ':') return n.size() <= 3;
    if (n.rfind("\\\\", 0) == 0) {
        std::string_view rest = std::string_view(n).substr(2);
        size_t first = rest.find('\\');
        return first == std::string_view::npos ||
               rest.find('\\', first + 1) == std::string_view::npos;
    }
    return n.empty() || n[0] != '\\' || n == "\\";
}

// Whether a resolved key is the other key or lies inside it.
bool key_inside_or_equal(std::string_view key, std::string_view folder) {
    if (folder.empty() || key.size() < folder.size() || key.compare(0, folder.size(), folder) != 0)
        return false;
    return key.size() == folder.size() || folder.back() == '/' || key[folder.size()] == '/';
}

// A resolved key that is a root ("/", "c:/", "//server/share") or no place at all.
bool root_key(std::string_view key) {
    if (key.size() < 2) return true;
    if (key[1] == ':') return key.size() <= 3;
    if (key.rfind("//", 0) == 0) {
        std::string_view rest = key.substr(2);
        if (rest.rfind("./", 0) == 0 || rest.rfind("?/", 0) == 0) return true;  // device paths
        size_t first = rest.find('/');
        return first == std::string_view::npos ||
               rest.find('/', first + 1) == std::string_view::npos;
    }
    return key[0] != '/';
}

// The Windows form of a resolved path lies strictly inside a drive or a
// share (Linux: through the prefix's drives; none covers it: not inside).
bool inside_a_drive(const std::string& resolved) {
    std::string w = platform::to_windows(resolved).value_or("");
    if (w.rfind("\\\\?\\UNC\\", 0) == 0) {
        w = "\\\\" + w.substr(8);
    } else if (w.rfind("\\\\?\\", 0) == 0) {
        w = w.substr(4);
    }
    const std::string n = comparable_folder(w);
    return !n.empty() && !is_root_or_unplaced(n);
}

// The data folder of one ledger entry (its own, not the first of its number).
std::string entry_folder(const Config& cfg, const Account& a) {
    if (!a.term_dir.empty()) return a.term_dir;
    return path_join(cfg.term_root, "MT5-" + std::to_string(a.term_index));
}

// The program file of one ledger entry.
std::string entry_program(const Config& cfg, const Account& a) {
    if (!a.term_exe.empty()) return a.term_exe;
    return path_join(entry_folder(cfg, a), TERM_EXE);
}

// Folders that removal never deletes nor empties, by their Windows names.
std::vector<std::string> kept_folders(const Config& cfg) {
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
    for (const char* name : {"APPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)", "USERPROFILE"})
        if (auto v = platform::windows_env(name)) keep.push_back(*v);
    if (auto appdata = platform::windows_env("APPDATA"))
        keep.push_back(path_join(*appdata, "MetaQuotes\\Terminal"));
    for (char letter : platform::drive_letters()) keep.push_back(std::string(1, letter) + ":\\");
    return keep;
}

// A resolved folder that is a root, lies outside every drive, or is one of
// the kept folders or a folder above one of them (by their resolved keys and
// by the host's own folders: the real home folder, the Wine prefix).
bool protected_target(const Config& cfg, const platform::ResolvedPath& target) {
    if (root_key(target.key) || !inside_a_drive(target.path)) return true;
    for (const std::string& k : kept_folders(cfg)) {
        if (k.empty()) continue;
        const platform::ResolvedPath kept = platform::resolve_path(k, true);
        if (key_inside_or_equal(kept.key, target.key)) return true;
    }
    for (const std::string& key : platform::system_folder_keys())
        if (key_inside_or_equal(key, target.key)) return true;
    return false;
}

// A folder the scan would take for a terminal: the program file and a
// Config or MQL5 sub-folder.
bool looks_like_terminal(const std::string& folder) {
    return platform::is_file(path_join(folder, TERM_EXE)) &&
           (platform::is_dir(path_join(folder, "Config")) ||
            platform::is_dir(path_join(folder, "MQL5")));
}

// A path read as text only: "." dropped, ".." taking off the name before it
// (never above a root), separators collapsed; letter case kept.
std::string plain_reading(std::string_view path) {
    size_t i = 0;
    std::string prefix;
    if (path.size() >= 2 && path[1] == ':') {
        prefix = std::string(path.substr(0, 2));
        i = 2;
    }
    const char sep = prefix.empty() && !path.empty() && path[0] == '/' ? '/' : '\\';
    size_t lead = 0;
    while (i + lead < path.size() && (path[i + lead] == '\\' || path[i + lead] == '/')) ++lead;
    prefix.append(std::min<size_t>(lead, prefix.empty() ? 2 : 1), sep);
    const bool rooted = lead > 0;
    std::vector<std::string_view> comps;
    for (size_t pos = i + lead; pos <= path.size();) {
        size_t next = path.find_first_of("\\/", pos);
        if (next == std::string_view::npos) next = path.size();
        std::string_view c = path.substr(pos, next - pos);
        if (c == "..") {
            if (!comps.empty() && comps.back() != "..") {
                comps.pop_back();
            } else if (!rooted) {
                comps.push_back(c);
            }
        } else if (!c.empty() && c != ".") {
            comps.push_back(c);
        }
        pos = next + 1;
    }
    std::string out = prefix;
    for (size_t k = 0; k < comps.size(); ++k) {
        if (k) out += sep;
        out += comps[k];
    }
    return out;
}

// Whether the folder the text names when read plainly (".." taking off the
// name before it) is the folder the system resolves: "D:\\MT5-2\\sub\\.." where
// sub is a link reads as D:\\MT5-2 but resolves to the parent of sub's target.
bool resolves_as_written(std::string_view folder, const platform::ResolvedPath& target) {
    const std::optional<platform::FileId> written = platform::file_id(plain_reading(folder));
    return written && written == platform::file_id(target.path);
}

// Whether the resolved folder of `acct` contains, is or lies inside the
// folder of another ledger entry, by resolved path or by identity; or holds
// another entry's program file or the installation's program folder.
bool reaches_other_terminal(const Config& cfg, const Account& acct,
                            const platform::ResolvedPath& target) {
    const std::optional<platform::FileId> target_id = platform::file_id(target.path);
    auto holds = [&](const std::string& path) {
        if (trim(path).empty()) return false;
        return key_inside_or_equal(platform::resolve_path(path, true).key, target.key);
    };
    for (const Account& other : cfg.accounts) {
        if (&other == &acct) continue;
        const platform::ResolvedPath o = platform::resolve_path(entry_folder(cfg, other), true);
        if (key_inside_or_equal(o.key, target.key) || key_inside_or_equal(target.key, o.key))
            return true;
        if (target_id && o.exists && platform::file_id(o.path) == target_id) return true;
        if (holds(entry_program(cfg, other))) return true;
    }
    const std::vector<std::string> installations = installation_dirs();
    return std::any_of(installations.begin(), installations.end(), holds);
}

// Whether a process of terminal idx (folder `own`, in folder_form) lies in the
// folder of another ledger entry that is not `own` nor above it: a folder
// hand-edited to "D:\\" never takes the terminals below it along.
bool belongs_to_another(const Config& cfg, int idx, const std::string& own, const ProcEntry& e) {
    if (e.arg_paths.empty()) return false;
    for (const Account& other : cfg.accounts) {
        if (other.term_index == idx) continue;
        const std::string theirs = folder_form(entry_folder(cfg, other));
        if (theirs.empty() || theirs == own || inside_or_equal(own, theirs)) continue;
        for (const std::string& a : e.arg_paths)
            if (inside_or_equal(a, theirs)) return true;
    }
    return false;
}

// The first thing still left under a folder that could not be deleted.
std::string first_leftover(const std::string& folder, int depth = 0) {
    auto entries = platform::list_dir(folder);
    if (!entries || entries->empty()) return folder;
    const platform::DirEntry& e = entries->front();
    std::string path = path_join(folder, e.name);
    if (e.is_dir() && platform::mount_point(path)) return path + "（挂载点，其中的内容不删除）";
    if (e.is_dir() && depth < 16) return first_leftover(path, depth + 1);
    return path;
}

}  // namespace

void RunMap::set(int n, std::optional<bool> online) {
    for (Entry& e : entries_) {
        if (e.first == n) {
            e.second = online;
            return;
        }
    }
    entries_.emplace_back(n, online);
}

std::optional<bool> RunMap::get(int n) const {
    for (const Entry& e : entries_)
        if (e.first == n) return e.second;
    return std::nullopt;
}

bool RunMap::contains(int n) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [n](const Entry& e) { return e.first == n; });
}

size_t RunMap::online_count() const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [](const Entry& e) { return e.second.has_value(); }));
}

ProcessTable::ProcessTable(Lister lister, ImagePathReader image_path, Terminator terminator)
    : lister_(std::move(lister)),
      image_path_(std::move(image_path)),
      terminator_(std::move(terminator)),
      snapshot_(std::make_shared<const std::vector<ProcEntry>>()) {}

ProcessTable::Snapshot ProcessTable::snapshot(double max_age) {
    // the time is taken before the walk, so a slow walk does not lengthen the reuse
    const double now = platform::monotonic_s();
    // a clock that went back (a test's clock) makes the snapshot stale too
    if (walked_ && now >= taken_at_ && now - taken_at_ < max_age) return snapshot_;
    std::vector<platform::ProcessInfo> all = lister_ ? lister_() : platform::list_processes();
    std::vector<ProcEntry> list;
    for (const platform::ProcessInfo& p : all) {
        ProcEntry e{p.pid,        to_lower(p.name), to_lower(join_args(p.args)), {}, {}, {},
                    p.started_at, p.usage};
        if (e.name.find(TERM_EXE_LOWER) == std::string::npos &&
            e.cmdline.find(TERM_EXE_LOWER) == std::string::npos)
            continue;
        // arguments without the program behind them prove no terminal: another
        // user's terminal in another prefix names the same "D:\MT5-2"
        if (p.image_unread) continue;
        // the program file's identity, from its full path (never a bare name)
        if (!p.args.empty() && is_absolute(p.args.front()))
            e.image_id = platform::file_id(p.args.front());
        e.args.reserve(p.args.size());
        e.arg_paths.reserve(p.args.size());
        for (const std::string& a : p.args) {
            e.args.push_back(to_lower(a));
            e.arg_paths.push_back(folder_form(a));
        }
        list.push_back(std::move(e));
    }
    walked_ = true;
    readable_ = !all.empty();
    taken_at_ = now;
    snapshot_ = std::make_shared<const std::vector<ProcEntry>>(std::move(list));
    ++walks_;
    return snapshot_;
}

void ProcessTable::forget() {
    walked_ = false;
    writers_built_ = false;
}

bool ProcessTable::holds_for_writing(std::string_view path) {
    return platform::file_held(path, [this]() -> const platform::OpenForWriting& {
        const double now = platform::monotonic_s();
        const bool stale = !writers_built_ || now < writers_built_at_ ||
                           now - writers_built_at_ >= PROC_SNAPSHOT_MAX_AGE_S;
        const Snapshot list = stale ? snapshot() : snapshot_;
        if (stale || writers_walk_ != walks_) {
            std::vector<int> pids;
            for (const ProcEntry& e : *list) pids.push_back(e.pid);
            writers_ = platform::OpenForWriting::of_processes(pids);
            writers_built_ = true;
            writers_built_at_ = now;
            writers_walk_ = walks_;
        }
        return writers_;
    });
}

std::optional<platform::FileId> ProcessTable::program_id(const std::string& path) {
    if (ids_walk_ != walks_) {
        ids_.clear();
        ids_walk_ = walks_;
    }
    auto [at, fresh] = ids_.try_emplace(path);
    if (fresh) at->second = platform::file_id(path);
    return at->second;
}

bool ProcessTable::terminate(int pid) const {
    if (pid <= 0) return false;
    return terminator_ ? terminator_(pid) : platform::terminate_process(pid);
}

std::optional<std::string> ProcessTable::image_path(int pid) const {
    if (pid <= 0) return std::nullopt;
    return image_path_ ? image_path_(pid) : platform::process_image_path(pid);
}

namespace {

// The tables put in place, the one in use last.
detail::InUse<ProcessTable>& tables_in_use() {
    static detail::InUse<ProcessTable> tables;
    return tables;
}

}  // namespace

ProcessTable& process_table() {
    if (ProcessTable* table = tables_in_use().current()) return *table;
    throw std::logic_error("no process table: the program makes its ProgramServices first");
}

namespace detail {

UseProcessTable::UseProcessTable(ProcessTable& table) : table_(&table) {
    tables_in_use().put(table_);
}

UseProcessTable::~UseProcessTable() {
    tables_in_use().take(table_);
}

}  // namespace detail

bool file_locked(std::string_view path) {
    return process_table().holds_for_writing(path);
}

namespace detail {

bool arg_names_folder(std::string_view arg, std::string_view folder) {
    if (trim(folder).empty() || trim(arg).empty()) return false;
    return inside_or_equal(folder_form(arg), folder_form(folder));
}

}  // namespace detail

std::vector<int> terminal_processes(const Config& cfg, int idx,
                                    const std::vector<ProcEntry>& snapshot) {
    const std::string folder = term_dir_path(cfg, idx);
    const TerminalFiles files(process_table(), folder, term_exe(cfg, idx));
    const std::string own = folder_form(folder);
    std::vector<int> pids;
    for (const ProcEntry& e : snapshot) {
        if (e.name.find(TERM_EXE_LOWER) == std::string::npos)
            continue;  // launchers that only name a terminal
        if (!files.runs_program(e) && !files.in_folder(e)) continue;
        // the usual case: its program lies right in the terminal's folder
        const bool direct =
            !e.arg_paths.empty() && !own.empty() && path_dirname(e.arg_paths.front()) == own;
        if (direct || !belongs_to_another(cfg, idx, own, e)) pids.push_back(e.pid);
    }
    return pids;
}

OnlineEvidence online_evidence(const Config& cfg, int idx) {
    const std::string folder = term_dir_path(cfg, idx);

    const std::string logs = path_join(folder, "MQL5\\logs");
    if (platform::is_dir(logs)) {
        if (auto entries = platform::list_dir(logs)) {
            for (const platform::DirEntry& e : *entries)
                if (ends_with_icase(e.name, ".log") && file_locked(path_join(logs, e.name)))
                    return OnlineEvidence::log_lock;
        }
    }

    // a modification time in the future counts as fresh; a file left by a
    // terminal that has died counts for nothing
    const std::string status = path_join(files_dir(cfg, idx), STATUS_FILE);
    if (auto modified = platform::modified_time(status)) {
        if (platform::wall_time_s() - *modified < STATUS_ONLINE_MAX_AGE_S &&
            terminal_process_may_run(cfg, idx))
            return OnlineEvidence::status_file;
    }

    // an installed terminal's program is shared by several data folders, so
    // only a portable terminal's process tells which folder runs
    const Account* acct = acct_by_index(cfg, idx);
    if (acct && acct->portable) {
        const ProcessTable::Snapshot snapshot = process_table().snapshot();
        if (!snapshot->empty()) {
            const TerminalFiles files(process_table(), folder, "");
            for (const ProcEntry& e : *snapshot)
                if (files.in_folder(e)) return OnlineEvidence::process;
        }
    }
    return OnlineEvidence::none;
}

bool terminal_process_may_run(const Config& cfg, int idx) {
    ProcessTable& table = process_table();
    const ProcessTable::Snapshot snapshot = table.snapshot();
    if (!table.walk_readable()) return true;
    return !terminal_processes(cfg, idx, *snapshot).empty();
}

bool ended_during_start(const Config& cfg, int idx, double since_start_s, bool seen_running) {
    if (!seen_running && since_start_s < START_SETTLE_S) return false;
    return !terminal_process_may_run(cfg, idx);
}

std::optional<double> terminal_started_at(const Config& cfg, int idx) {
    const ProcessTable::Snapshot snapshot = process_table().snapshot();
    const std::vector<int> pids = terminal_processes(cfg, idx, *snapshot);
    std::optional<double> oldest;
    for (const ProcEntry& e : *snapshot) {
        if (std::find(pids.begin(), pids.end(), e.pid) == pids.end()) continue;
        const std::optional<double> t =
            e.started_at ? e.started_at : platform::process_start_time(e.pid);
        if (t && (!oldest || *t < *oldest)) oldest = t;
    }
    return oldest;
}

bool terminal_online(const Config& cfg, int idx) {
    return online_evidence(cfg, idx) != OnlineEvidence::none;
}

bool online_by_status_before(const Config& cfg, int idx, double since) {
    if (online_evidence(cfg, idx) != OnlineEvidence::status_file) return false;
    const auto modified = platform::modified_time(path_join(files_dir(cfg, idx), STATUS_FILE));
    return modified && *modified <= since;
}

std::optional<bool> is_running(const Config& cfg, int idx) {
    if (terminal_online(cfg, idx)) return true;
    return std::nullopt;
}

RunMap running_map(const Config& cfg) {
    RunMap map;
    for (const Account& a : cfg.accounts) map.set(a.term_index, is_running(cfg, a.term_index));
    return map;
}

std::pair<bool, std::string> launch_terminal(const Config& cfg, int idx, bool minimized) {
    const std::string program = term_exe(cfg, idx);
    if (program.empty() || !platform::is_file(program)) return {false, "终端程序不存在"};
    const Account* acct = acct_by_index(cfg, idx);
    const bool portable = acct ? acct->portable : true;
    std::vector<std::string> args;
    if (portable) args.emplace_back(PORTABLE_SWITCH);
    auto error = platform::start_process(
        program, args, minimized ? platform::SHOW_MINIMIZE : platform::SHOW_NORMAL);
    if (error) return {false, *error};
    process_table().forget();
    note_user_start(idx);
    return {true, "已启动"};
}

int kill_terminal(const Config& cfg, int idx) {
    note_user_stop(idx);  // before anything ends, so that no watchdog starts it again
    const std::vector<int> pids = terminal_processes(cfg, idx, *process_table().snapshot(0));
    int stopped = 0;
    for (int pid : pids)
        if (process_table().terminate(pid)) ++stopped;
    if (stopped) process_table().forget();
    return stopped;
}

bool protected_folder(const Config& cfg, std::string_view folder) {
    // what the text says first: a root, or a path that does not say where it lies
    if (is_root_or_unplaced(comparable_folder(folder))) return true;
    return protected_target(cfg, platform::resolve_path(folder));
}

bool reaches_other_terminal(const Config& cfg, const Account& acct) {
    const platform::ResolvedPath target = platform::resolve_path(entry_folder(cfg, acct));
    return reaches_other_terminal(cfg, acct, target);
}

std::pair<bool, std::string> remove_terminal(Config& cfg, int idx) {
    const Account* acct = acct_by_index(cfg, idx);
    if (!acct) return {false, "找不到该终端"};
    const int n = acct->term_index;
    if (n == 1) return {false, "主终端(1号)不能删除"};
    if (!cfg.loaded()) return {false, cfg.problem()};
    const std::string folder = term_dir_path(cfg, n);

    // Everything is decided on the folder the system would delete, and that
    // very folder is deleted, never the text it was reached by.
    const platform::ResolvedPath target = platform::resolve_path(folder);
    const bool folder_usable = !folder.empty() && target.exists && platform::is_dir(target.path);
    // a folder where another file system (a junction, a mount) is attached:
    // deleting it would empty what it shows; nothing is done
    if (acct->portable && folder_usable && platform::mount_point(target.path))
        return {false,
                "数据文件夹 " + folder +
                    " 是挂载点或链接，未删除任何文件，也未移除台账条目；请先卸载或删除该链接"};
    // a folder that is another terminal's, or overlaps one: its processes are
    // that terminal's and stay, and so does the folder; a folder that is a
    // link is judged by what it leads to
    const bool shared =
        !folder.empty() && reaches_other_terminal(cfg, *acct, platform::resolve_path(folder, true));
    if (!shared) kill_terminal(cfg, n);

    bool deleted = false;
    if (!folder.empty() && acct->portable && target.exists && !target.is_link &&
        platform::is_dir(target.path) && !protected_folder(cfg, folder) &&
        resolves_as_written(folder, target) && looks_like_terminal(target.path) && !shared) {
        for (int i = 0; i < REMOVE_ATTEMPTS; ++i) {
            if (kill_terminal(cfg, n) == 0) break;
            std::this_thread::sleep_for(REMOVE_PAUSE);
        }
        std::string error;
        for (int i = 0; i < REMOVE_ATTEMPTS; ++i) {
            if (platform::remove_tree(target.path)) {
                deleted = true;
                break;
            }
            error = "无法删除 " + first_leftover(folder);
            std::this_thread::sleep_for(REMOVE_PAUSE);
        }
        if (!deleted && platform::path_exists(target.path))
            return {false, "数据文件夹删除失败（可能被占用，请先关闭该终端）: " + error + " 路径 " +
                               folder};
    }

    const std::string shortcut = path_join(desktop_folder(), shortcut_file_name(n));
    if (platform::path_exists(shortcut)) platform::remove_file(shortcut);

    TermIndexMap numbers = load_term_indexes();
    numbers.erase_number(n);
    save_term_indexes(numbers);

    const bool acct_portable = acct->portable;
    // this very entry; a later entry with the same number stays
    cfg.accounts.erase(cfg.accounts.begin() + (acct - cfg.accounts.data()));
    // a new terminal that takes the number later starts unguarded
    if (!acct_by_index(cfg, n)) forget_watch(n);

    const std::string removed = "已删除终端 " + std::to_string(n);
    if (deleted) return {true, removed + "（含数据文件夹）"};
    if (shared)
        return {true, removed + "（仅移除台账；数据文件夹 " + folder +
                          " 属于另一个终端或与之重叠，文件夹及其中运行的终端均保留）"};
    if (!acct_portable) return {true, removed + "（仅移除台账，安装版数据目录保留）"};
    if (!folder_usable) return {true, removed + "（仅移除台账，数据文件夹 " + folder + " 不存在）"};
    return {true,
            removed + "（仅移除台账，数据文件夹 " + folder + " 不是可删除的终端文件夹，已保留）"};
}

}  // namespace kvo
