// Process service: the machine's process list, starting a program with a
// show-window state, forced termination, and the held-file test.
//
// Windows: Toolhelp snapshot, command lines through NtQueryInformationProcess
// (or the process environment block where that is refused, as under Wine),
// CreateProcessW, TerminateProcess, a share-mode open. Linux (terminals under
// Wine): /proc, the program's image mapped to its Windows path, `wine` or a
// direct start of a native program, SIGKILL, open file descriptors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvo::platform {

// What a process has used: processor time (user and kernel) and the memory
// it holds in RAM now (Linux: resident set; Windows: working set).
struct ProcessUsage {
    double cpu_s = 0.0;
    std::uint64_t memory_bytes = 0;
};

// One process as the process list gives it.
struct ProcessInfo {
    int pid = 0;
    std::string name;  // image name as the system gives it; "" when unreadable
    std::vector<std::string>
        args;  // program path (Windows form) first, quotes removed; empty when unreadable
    // when it started (wall clock), where the walk knew it; else
    // process_start_time tells on demand
    std::optional<double> started_at;
    // The walk could not read the program file the process runs (another
    // user's process, one that is ending): its arguments alone say nothing of
    // which terminal it is, and it counts as none.
    bool image_unread = false;
    // what it had used at the walk, where the walk read it (Linux: from the
    // same /proc/<pid>/stat); else process_usage tells on demand
    std::optional<ProcessUsage> usage;
};

// Every live process of the machine (Linux: zombies skipped). A process that
// ends during the walk is left out; a failing walk gives what it gathered.
std::vector<ProcessInfo> list_processes();

// Path of a process's program file in Windows form; none when it cannot be read.
std::optional<std::string> process_image_path(int pid);

// When a process started, on the wall clock (seconds since 1970, UTC); none
// when it cannot be read. Windows: GetProcessTimes. Linux: the start in
// /proc/<pid>/stat after the boot time of /proc/stat.
std::optional<double> process_start_time(int pid);

// The usage of a process; none when it is gone or cannot be read. Linux:
// /proc/<pid>/stat (one read). Windows: GetProcessTimes and
// K32GetProcessMemoryInfo.
std::optional<ProcessUsage> process_usage(int pid);

// Show-window states a program can be started with.
inline constexpr int SHOW_NORMAL = 1;    // SW_SHOWNORMAL
inline constexpr int SHOW_MINIMIZE = 6;  // SW_MINIMIZE

// Starts a program (a path of the core) with arguments and a show-window state,
// detached: no wait, no handle kept, the caller's environment inherited.
// Windows: CreateProcessW with STARTF_USESHOWWINDOW. Linux: a native program
// runs directly with argv[0] set to its Windows path and the state in
// KVO_SHOW_WINDOW; a Windows program runs as `wine <path> args` (minimised:
// `wine start /min <path> args`). Output goes to the null device.
// Empty on success, else the system's error text.
std::optional<std::string> start_process(std::string_view program,
                                         const std::vector<std::string>& args, int show_state);

// Ends a process at once, without asking it to close. False when it could not
// be ended (already gone, access denied).
bool terminate_process(int pid);

// Whether a process with this id is alive (one we may not touch counts).
bool process_exists(int pid);

// This process's id.
int current_process_id();

// Files that a set of processes holds open for writing. Linux records them
// from /proc/<pid>/fd and fdinfo, since Wine's share modes cannot be seen from
// outside Wine; on Windows the set stays empty and the share-mode open decides.
class OpenForWriting {
  public:
    static OpenForWriting of_processes(const std::vector<int>& pids);
    bool contains(std::uint64_t device, std::uint64_t inode) const {
        return std::binary_search(ids_.begin(), ids_.end(), std::make_pair(device, inode));
    }
    size_t size() const { return ids_.size(); }

  private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids_;  // sorted (device, inode)
};

// Whether another process holds the file so that it cannot be opened for
// writing. Windows: opening it for reading and writing with read and write
// sharing is refused for want of access (access denied, sharing or lock
// violation). Linux: it cannot be opened for reading and writing for want of
// access, it has no write permission, or `writers()` holds it. A missing file
// or a bad path is not held. `writers` is called at most once, only on Linux.
bool file_held(std::string_view path, const std::function<const OpenForWriting&()>& writers);

}  // namespace kvo::platform
