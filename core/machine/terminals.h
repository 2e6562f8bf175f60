// Terminals on the machine: finding them, making new portable ones and
// removing them.
//
// The scan walks the data drives and the user's usual folders for portable
// terminals and adds the data folders of the one installed terminal it
// recognises; provisioning clones that installation into "MT5-{term_index}" folders;
// removal ends a terminal's processes and deletes what deploy_terminal made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ledger/ledger.h"

namespace kvo {

// ---- machine scan ----

// Words that keep a folder and everything under it out of the scan, matched
// anywhere in the lower-cased path.
inline constexpr std::array<std::string_view, 9> EXCLUDE_SCAN = {"$recycle.bin",
                                                                 "master",
                                                                 "母版",
                                                                 "program files",
                                                                 "windows",
                                                                 "recycler",
                                                                 "system volume information",
                                                                 "kavomt5多开管理器",
                                                                 "ridezo5ruzir"};

// Folders below a scan root that are still examined: 7 levels below a drive
// root, 6 below a folder root (depth is counted from the root's own text).
inline constexpr int SCAN_MAX_DEPTH = 6;

// Told after each folder the walk lists: how many so far, and which.
using ScanProgressFn = std::function<void(long long folders, const std::string& current)>;

// Every terminal on the machine: portable folders under the scan roots and the
// installed terminal's data folders (with Config\accounts.dat), sorted by
// `dir` in lower case. Never fails; what cannot be read is passed over.
std::vector<ScannedTerminal> scan_terminals(const ScanProgressFn& progress = {});

// The scan roots in their order: "D:\" to "G:\" (drives that exist), the
// home folder's Desktop, Documents and Downloads, "C:\MT5_Instances". The walk
// takes only those that are folders.
std::vector<std::string> scan_roots();

// Test seam (scoped, see docs/development.md), for tests on Windows, where
// temporary folders stand in for the drives: while it lives the scan walks the
// roots `source` gives instead of the machine's own; the roots before come
// back when it ends.
class ScanRootsForTesting {
  public:
    using Source = std::function<std::vector<std::string>()>;
    explicit ScanRootsForTesting(Source source);
    ~ScanRootsForTesting();
    ScanRootsForTesting(const ScanRootsForTesting&) = delete;
    ScanRootsForTesting& operator=(const ScanRootsForTesting&) = delete;

  private:
    Source before_;
};

// The portable terminals under these roots, in walk order, each folder once
// (in normalised case) however many roots reach it.
std::vector<ScannedTerminal> scan_portable(const std::vector<std::string>& roots,
                                           const ScanProgressFn& progress = {});

// The installed terminal's program folder as a normalised path, or "": from the
// data folders' origin files, else Program Files, else folders in drive roots
// (a path containing "doo" preferred in the last two).
std::string find_installed_dir();

// Every installation's program folder as a normalised path: those the data
// folders' origin files name, and those in Program Files of every drive and
// of the environment; never one that holds MQL5 (a portable terminal's).
std::vector<std::string> installation_dirs();

// The first data folder (with a Config entry) whose origin is that program
// folder, or "".
std::string find_installed_data_dir();

// The folder named by `folder\origin.txt` (UTF-16LE with FF FE, or UTF-8) as
// a normalised path; "" when missing or unreadable.
std::string read_origin(std::string_view folder);
// The same from the file's bytes.
std::string parse_origin(std::string_view bytes);

// The last "Login=" and "Server=" values of a common.ini (keys in any case,
// no blank before "="); none for a missing file or line.
std::pair<std::optional<std::string>, std::optional<std::string>> read_login_file(
    std::string_view path);
// The same from the file's bytes.
std::pair<std::optional<std::string>, std::optional<std::string>> parse_login_file(
    std::string_view bytes);

// True when the path holds one of EXCLUDE_SCAN.
bool excluded_path(std::string_view path);

// True when the folder has a Config or MQL5 sub-folder.
bool is_term_dir(std::string_view folder);

// ---- provisioning and removal ----

// Names left out of a cloned data folder at every depth (any letter case).
inline constexpr std::array<std::string_view, 17> EXCLUDE_NAMES = {
    "logs",         "temp",          "bases",        "Tester",       "Profiles",     "liveupdate",
    "certificates", "__compile_tmp", "llm-agent",    "agents.dat",   "common.ini",   "origin.txt",
    "dnsperf.dat",  "servers.dat",   "accounts.dat", "terminal.ini", "community.ini"};

// Sub-folders left out, relative to the root of the copied data folder.
inline constexpr std::array<std::string_view, 2> EXCLUDE_SUBDIRS = {"MQL5/logs", "MQL5/Tester"};

// The files of both EA file channels in MQL5\Files: a new terminal must not
// start with the installed terminal's figures or its pending commands.
inline constexpr std::array<std::string_view, 5> CHANNEL_FILES = {
    "kvo_cmd.txt", "kvo_status.txt", "qx_status.txt", "mt_status.json", "control_command.json"};

// Whether a file of MQL5\Files belongs to a channel: one of CHANNEL_FILES or
// a temporary file of one ("<name>.tmp", "<name>.tmp.*", "<stem>.tmp",
// "<stem>.tmp.*"), in any letter case.
bool channel_file(std::string_view name);

// The folder a create copies into before it is renamed to "MT5-{term_index}" in one
// step: "MT5-{term_index}.kvo-partial-{pid}". The scan never enters such a folder,
// and the next create removes one whose process is gone.
std::string partial_copy_name(int term_index);
bool is_partial_copy_name(std::string_view name);

// How far a copy has come; totals are known before the first file.
struct CopyProgress {
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};
using CopyProgressFn = std::function<void(const CopyProgress&)>;

// Makes terminal term_index: clones the installation into term_root\MT5-{term_index} and enters
// it in the ledger (not saved). (true, "部署完成") or (false, the reason).
// An existing target with terminal64.exe is refused; one without it is deleted
// first (only that folder: a link there is removed, never followed). The copy
// goes into a partial folder (see partial_copy_name), terminal64.exe last,
// which is then renamed into place; a failed copy is removed, so MT5-{term_index}
// appears complete or not at all. Nothing kept for the target folder from an
// earlier terminal comes back to the new one. Never throws: every failure,
// the EA file that cannot be written included, is a (false, reason).
std::pair<bool, std::string> deploy_terminal(Config& cfg, int term_index,
                                             const CopyProgressFn& progress = {});

// Folders that removal never deletes, decided on the folder the system
// resolves the path to (Windows: the full path after its normalisation of
// trailing dots and blanks, "..", "\\?\" forms, links on the way; Linux: the
// real path with every link resolved): drive and share roots, folders outside
// every drive, the scan roots, the terminal root, the home folder, the
// system's folders, the shortcut folder, the application and master folders,
// every drive's own folder, the real home folder and the Wine prefix, together
// with every folder above one of them.
bool protected_folder(const Config& cfg, std::string_view folder);

// Whether the resolved folder of a ledger entry contains, is or lies inside
// the folder of another ledger entry (however that entry's path reaches it).
bool reaches_other_terminal(const Config& cfg, const Account& acct);

// Removes terminal term_index for good: its processes, its portable data folder,
// its shortcut, its fixed number and its ledger entry (in memory; the caller
// saves). Number 1 is refused, and so is everything while config.json did
// not load. (ok, message). A portable terminal whose folder is itself a mount
// point (Windows: a junction or another reparse point) is refused before
// anything is stopped or deleted. A folder that holds, is or lies in another
// ledger terminal's folder stays, and no process is stopped: those are the
// other terminal's. The folder is deleted only when it resolves to a real
// folder (no link) that is not protected, looks like a terminal
// (terminal64.exe with Config or MQL5) and reaches no other terminal;
// otherwise the terminal only leaves the ledger, and the message says why the
// folder stays (an installed terminal's, another terminal's, or kept).
std::pair<bool, std::string> remove_terminal(Config& cfg, int term_index);

// The cleaned copy of a data folder into an existing folder, file by file with
// timestamps; files that cannot be copied are left out. Throws
// std::runtime_error when a folder cannot be listed or created.
void copytree_clean(std::string_view src, std::string_view dst,
                    const CopyProgressFn& progress = {});

// Removes the Login and Server lines of folder\Config\common.ini, keeping its
// encoding and mark. False when missing, undecodable or not written.
bool clear_login(std::string_view folder);

// The EA file that ships in the application's resource folder; none when missing.
std::optional<std::string> resource_ex5();

// Puts the EA file into the installed terminal: (true, its MQL5\Experts
// folder) or (false, the reason: no installed terminal, no EA file, or
// "写入失败: " and why it could not be written).
std::pair<bool, std::string> deploy_ex5_to_installed();

// The shortcut folder: "KavoMT5多开" in the Desktop folder of the user's home folder.
std::string desktop_folder();

// File name of terminal term_index's shortcut in desktop_folder(): "MT5-{term_index}.lnk" on
// Windows, a freedesktop launcher "MT5-{term_index}.desktop" on Linux.
std::string shortcut_file_name(int term_index);

// Makes terminal term_index's shortcut (program with "/portable", started minimised or
// in a normal window). False, with the reason in *error when given, when
// desktop_folder() cannot be created or the shortcut cannot be written.
bool make_shortcut(const Config& cfg, int term_index, bool minimized = false,
                   std::string* error = nullptr);

// Makes the shortcut that a create killed while writing it left missing: for
// every portable ledger terminal in the terminal root's MT5-{term_index} whose shortcut
// is not there while a temporary of the atomic writer for it is. The write
// removes such leftovers once they are a minute old. Returns the numbers made.
// (A shortcut the user deleted, with no leftover, stays deleted.)
std::vector<int> mend_interrupted_shortcuts(const Config& cfg);

// The folder that shows terminal term_index's files: its MQL5\Experts when that
// exists, else its data folder.
struct TerminalFolder {
    std::string path;       // as the ledger writes it, for messages
    std::string host_path;  // as this machine's file system names it (in the Wine prefix on Linux)
    bool exists = false;    // false when not even the data folder exists
};
TerminalFolder terminal_data_dir_on_host(const Config& cfg, int term_index);

}  // namespace kvo
