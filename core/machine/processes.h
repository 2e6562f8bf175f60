// Terminal processes: which terminals of the ledger run, decided from evidence
// of their own data folders, and starting and stopping them (removing them:
// machine/terminals.h, beside making them).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ledger/ledger.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace kvo {

inline constexpr double PROC_SNAPSHOT_MAX_AGE_S = 2.0;

// One terminal process of the snapshot.
struct ProcEntry {
    int pid = 0;
    std::string name;     // image name, lower case; "" when unreadable
    std::string cmdline;  // arguments joined with single blanks, lower case; "" when unreadable
    // The arguments one by one, lower case, the program's own path first;
    // empty when unreadable. Folder tests look at these, never at `cmdline`,
    // where "d:\ic markets" would also be found in "d:\ic markets 2\...".
    std::vector<std::string> args;
    std::vector<std::string> arg_paths;  // each argument as a normalised path, for comparing
    // the program file's identity, so that a program reached through another
    // path (a linked folder under Wine) is still recognised; none when unknown
    std::optional<platform::FileId> image_id;
    std::optional<double> started_at;             // as the walk gave it (ProcessInfo::started_at)
    std::optional<platform::ProcessUsage> usage;  // as the walk gave it (ProcessInfo::usage)
};

// Online flags of the ledger's terminals: one key per ledger entry, in ledger
// order; true when online, no value when offline. A number that is not a key is offline.
class RunMap {
  public:
    using Entry = std::pair<int, std::optional<bool>>;

    // Sets a number's flag; a number already present keeps its place.
    void set(int term_index, std::optional<bool> online);
    std::optional<bool> get(int term_index) const;  // none when offline or not a key
    bool contains(int term_index) const;
    bool online(int term_index) const { return get(term_index).has_value(); }
    size_t online_count() const;
    const std::vector<Entry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

  private:
    std::vector<Entry> entries_;
};

// Whether another process holds the file so that it cannot be opened for
// writing (a running terminal's current log file, a read-only file). A missing
// file or a bad path is not locked.
bool file_locked(std::string_view path);

// The machine's terminal processes as the program sees them: the last walk
// (shared with whoever still holds it, reused while young), what is derived
// from one walk (the files the processes hold open for writing, the
// identities of program files asked for) and the program path of a process.
// One table serves the whole program: the one of its ProgramServices
// (program_services.h, made by main()), which process_table() gives to every
// operation of this header and of terminal_windows.h. Used from one thread at
// a time. A test makes its own with fakes as constructor arguments and puts it
// in the program's place for its own lifetime (detail::UseProcessTable).
class ProcessTable {
  public:
    using Lister = std::function<std::vector<platform::ProcessInfo>()>;
    using ImagePathReader = std::function<std::optional<std::string>(int pid)>;
    using Terminator = std::function<bool(int pid)>;
    using Snapshot = std::shared_ptr<const std::vector<ProcEntry>>;

    // Walks the machine's processes, reads their program paths and ends them
    // through the process service, or through these when given.
    explicit ProcessTable(Lister lister = {}, ImagePathReader image_path = {},
                          Terminator terminator = {});
    ProcessTable(const ProcessTable&) = delete;
    ProcessTable& operator=(const ProcessTable&) = delete;

    // Every process with "terminal64.exe" in its name or command line. The
    // last walk while younger than max_age seconds (an empty one too: a
    // machine with no terminal running is walked no more often than a busy
    // one); 0 forces a new walk, which is then reused. Never null; a holder's
    // list never changes under it.
    Snapshot snapshot(double max_age = PROC_SNAPSHOT_MAX_AGE_S);

    // The processes changed by the program's own hand (a terminal started or
    // ended): the next question walks the machine again.
    void forget();

    // Whether the last walk could read the process list at all: it always
    // holds this very process, so an empty walk means the list was refused.
    // Before any walk: false.
    bool walk_readable() const { return readable_; }

    // Ends a process at once (platform::terminate_process unless the table was
    // given its own); false when it could not be ended.
    bool terminate(int pid) const;

    // Whether a process of a young snapshot holds the file open for writing,
    // as file_locked tells.
    bool holds_for_writing(std::string_view path);

    // A program file's identity, read once per walk.
    std::optional<platform::FileId> program_id(const std::string& path);

    // The program path of a process; none for pid <= 0 or when unreadable.
    std::optional<std::string> image_path(int pid) const;

  private:
    Lister lister_;
    ImagePathReader image_path_;
    Terminator terminator_;
    Snapshot snapshot_;
    bool walked_ = false;    // snapshot_ is a walk's, not forgotten
    bool readable_ = false;  // the last walk saw any process at all
    double taken_at_ = 0.0;
    unsigned long walks_ = 0;  // what was built from one walk knows when it is out of date
    // Linux needs the files the terminal processes hold open for writing:
    // collected once per walk and for at most a snapshot's lifetime.
    bool writers_built_ = false;
    double writers_built_at_ = 0.0;
    unsigned long writers_walk_ = 0;
    platform::OpenForWriting writers_;
    // one refresh asks about the same program files several times
    unsigned long ids_walk_ = 0;
    std::unordered_map<std::string, std::optional<platform::FileId>> ids_;
};

// The table in use (see ProcessTable); throws std::logic_error when there is
// none: no ProgramServices and no detail::UseProcessTable alive.
ProcessTable& process_table();

// What showed a terminal to be online, in the order the tests are tried.
enum class OnlineEvidence {
    none,         // offline
    log_lock,     // a log file in MQL5\logs is held
    status_file,  // the trading EA's status file is younger than 60 s, and a
                  // process that can be the terminal runs (or the process
                  // list cannot be read)
    process,      // portable only: a terminal process names the data folder
};
OnlineEvidence online_evidence(const Config& cfg, int term_index);

// Whether terminal term_index runs, from its data folder's evidence. A fresh status
// file counts only while a process that can be the terminal runs (a process
// of its folder or of its program file: the installation's, for the installed
// terminal), unless the process list cannot be read: a terminal that is gone
// writes no status file, and a file it wrote before it died proves nothing.
bool terminal_online(const Config& cfg, int term_index);

// Whether a process that can be terminal term_index runs: one that stopping the
// terminal would end (terminal_processes). True when the process list cannot
// be read, since then nothing tells.
bool terminal_process_may_run(const Config& cfg, int term_index);

// How long a started terminal's program may take to show as a process. A
// terminal still without a process after it has ended during its start.
inline constexpr double START_SETTLE_S = 10.0;

// Whether terminal term_index, started since_start_s seconds ago and not online, has
// ended during its start: no process of it runs (terminal_process_may_run is
// false) and START_SETTLE_S has passed, or a process of it was seen and is
// gone (seen_running). A start that failed outright is the caller's to tell.
bool ended_during_start(const Config& cfg, int term_index, double since_start_s,
                        bool seen_running = false);

// When the oldest process of terminal term_index started (wall clock): the start of
// its current run. None when none of its processes runs or their start cannot
// be read.
std::optional<double> terminal_started_at(const Config& cfg, int term_index);

// Whether terminal term_index is online only by its trading EA's status file, and
// that file was last written no later than `since` (wall clock): evidence
// from before a start or a stop, which tells nothing of the terminal now.
bool online_by_status_before(const Config& cfg, int term_index, double since);

// true when terminal term_index is online, else no value (never false).
std::optional<bool> is_running(const Config& cfg, int term_index);

// Online flags of every ledger entry, from one process snapshot.
RunMap running_map(const Config& cfg);

namespace detail {

// Puts a table in the program's place while it lives (ProgramServices, tests);
// the one before comes back at its end, in whatever order they end.
class UseProcessTable {
  public:
    explicit UseProcessTable(ProcessTable& table);
    ~UseProcessTable();
    UseProcessTable(const UseProcessTable&) = delete;
    UseProcessTable& operator=(const UseProcessTable&) = delete;

  private:
    ProcessTable* table_;
};

// Whether one argument names a folder: the argument, as a normalised path,
// is the folder or lies inside it. "D:\MT5-1\terminal64.exe" names D:\MT5-1;
// "D:\MT5-10\terminal64.exe", "D:\MT5-1 - 副本\terminal64.exe" and the blank-split
// pieces of an unquoted path do not.
bool arg_names_folder(std::string_view arg, std::string_view folder);

}  // namespace detail

// The processes of a snapshot that stopping terminal term_index ends: named
// terminal64.exe (never a launcher), running the terminal's program file or
// belonging to its data folder. Pids in snapshot order.
std::vector<int> terminal_processes(const Config& cfg, int term_index,
                                    const std::vector<ProcEntry>& snapshot);

// Starts terminal term_index, with "/portable" unless its ledger entry says
// installed, minimised or shown normally. Does not check whether it already
// runs. (true, "已启动"), or (false, "终端程序不存在" or the system's error text).
// A start clears the user's stop noted in kvo_watch.json (watch_file.h).
std::pair<bool, std::string> launch_terminal(const Config& cfg, int term_index,
                                             bool minimized = false);

// Forcibly ends every process named terminal64.exe whose command line names
// terminal term_index's program file or data folder; takes a fresh snapshot. Returns
// how many were ended. Notes the stop as the user's first (watch_file.h), so
// that no watchdog starts the terminal again.
int kill_terminal(const Config& cfg, int term_index);

}  // namespace kvo
