// File service: every file access of the core goes through here. Paths are
// paths of the core (see paths.h); none of these throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::platform {

enum class EntryType { file, dir, link, other };

struct DirEntry {
    std::string name;
    EntryType type = EntryType::other;
    bool is_dir() const { return type == EntryType::dir; }
};

bool path_exists(std::string_view path);
bool is_dir(std::string_view path);   // a real folder or a link to one
bool is_file(std::string_view path);  // a regular file or a link to one
// What the path itself names (a link not followed): none, a regular file, a
// folder, a link (a symbolic link; a reparse point on Windows), or another
// kind (a FIFO, a socket, a device).
enum class PathKind { none, file, dir, link, other };
PathKind path_kind(std::string_view path);

// Entries of a folder in the file system's order, without "." and "..";
// a link is reported as a link, not followed. None when the folder cannot be listed.
std::optional<std::vector<DirEntry>> list_dir(std::string_view path);

// The most read_file reads: far beyond any file the program reads (settings,
// ledgers, status and chart files of a few kilobytes), small enough that a
// runaway file costs a command no noticeable time.
inline constexpr std::uint64_t READ_LIMIT_BYTES = 8u << 20;

// Whole content as bytes; none when missing or unreadable. Only a regular file
// (or a link to one) is read: a folder, a FIFO or a device in its place is
// unreadable at once, never waited on; so is a file over READ_LIMIT_BYTES
// (or one that grows past it while read). append_file writes to regular files alone too.
std::optional<std::string> read_file(std::string_view path);

// Who may read a file that write_file_atomic writes.
enum class FileAccess {
    usual,       // a new file gets the usual permissions; a replaced one keeps its own
    owner_only,  // the user alone: mode 0600 on Linux, an ACL of the user alone on Windows
};

// Replaces the file with the bytes through a temporary file in the same folder
// (written, flushed, renamed over the target). False with a reason on failure;
// the target is then untouched. Temporary files of this same file that an
// earlier write left behind (killed between writing and renaming) and that
// are older than a minute are removed; only names of the writer's own pattern
// ("<name>.tmp.XXXXXX" on Linux, "<name>.tmp.<pid>.<ticks>" on Windows).
bool write_file_atomic(std::string_view path, std::string_view data, std::string* error = nullptr,
                       FileAccess access = FileAccess::usual);

// Makes an existing file the user's alone, as FileAccess::owner_only writes
// one (mode 0600; an ACL of the user alone, nothing inherited), by its path:
// no descriptor of the file is opened, so the locks another library holds on
// it stay (POSIX record locks are dropped by closing any descriptor of the
// file). For files another library writes in place (the history's
// database). False when it cannot be done or the path is not a regular file.
bool make_owner_only(std::string_view path);
// Appends the bytes in one write to a file opened for this call only, creating
// the file when missing, so that lines of several writers never interleave.
bool append_file(std::string_view path, std::string_view data);

// Modification time in seconds since 1970-01-01 UTC; none when missing.
std::optional<double> modified_time(std::string_view path);
// Size in bytes of a regular file (or a link to one); none when there is none.
std::optional<std::uint64_t> file_size(std::string_view path);
bool set_modified_time(std::string_view path, double seconds);

// Creates a folder with its missing parents; true when it exists afterwards.
// A drive is never created: a path on a drive that does not exist fails (on
// Linux no "dosdevices/<x>:" is made).
bool make_dirs(std::string_view path);
bool remove_file(std::string_view path);
bool rename_replace(std::string_view from, std::string_view to);

// Copies one file with its modification time; false on failure.
bool copy_file(std::string_view from, std::string_view to);

// Deletes a folder and everything under it. A link inside is removed as a
// link, never followed (Windows: junctions, mount points and symbolic links
// alike); a link given as the folder itself is removed alone. Linux: never
// crosses onto another file system or mount (a bind mount inside stays, with
// everything it shows). False when anything remains.
bool remove_tree(std::string_view path);

// Whether the folder is where another file system or mount is attached
// (Linux); Windows: whether the folder is a reparse point (a junction, a
// mount point, a folder link), which remove_tree removes as a link.
bool mount_point(std::string_view path);

// The identity of a file or folder, links followed: Linux the device and the
// inode, Windows the volume serial number and the file ID
// (GetFileInformationByHandle). Two paths name the same object when their
// identities are equal, however they reach it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(std::string_view path);

// A path as the system resolves it when it acts on it (opens, deletes).
struct ResolvedPath {
    // What the system acts on: Linux an absolute host path with every link on
    // the way resolved; Windows the full path after GetFullPathNameW's
    // normalisation (trailing dots and blanks, "." and ".."), the links on the
    // way resolved. The last component is followed only when asked to: a
    // deletion acts on a link itself, the content of a folder lies behind it.
    std::string path;
    // The same in one comparable form: lower case, "/" as the only separator,
    // no trailing separator except after a root ("/", "c:/"), no "\\?\"
    // prefix (a share is "//server/share").
    std::string key;
    bool exists = false;   // false: the part that exists resolved, the rest added as written
    bool is_link = false;  // the last component is a link (a reparse point)
};
ResolvedPath resolve_path(std::string_view path, bool follow_last_link = false);

// Host folders that no operation may delete or empty, beside the folders the
// core knows by their Windows names: Linux the real home folder, the Wine
// prefix, its dosdevices folder and the folder every drive link leads to;
// Windows the system folder and the folder of data shared by all users. In
// the comparable form of ResolvedPath::key.
std::vector<std::string> system_folder_keys();

}  // namespace kvo::platform
