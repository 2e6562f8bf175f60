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

// Entries of a folder in the file system's order, without "." and "..";
// a link is reported as a link, not followed. None when the folder cannot be listed.
std::optional<std::vector<DirEntry>> list_dir(std::string_view path);

// Whole content as bytes; none when missing or unreadable.
std::optional<std::string> read_file(std::string_view path);

// Who may read a file that write_file_atomic writes.
enum class FileAccess {
    usual,       // a new file gets the usual permissions; a replaced one keeps its own
    owner_only,  // the user alone: mode 0600 on Linux, an ACL of the user alone on Windows
};

// Replaces the file with the bytes through a temporary file in the same folder
// (written, flushed, renamed over the target). False with a reason on failure;
// the target is then untouched.
bool write_file_atomic(std::string_view path, std::string_view data, std::string* error = nullptr,
                       FileAccess access = FileAccess::usual);

// Appends the bytes in one write to a file opened for this call only, creating
// the file when missing, so that lines of several writers never interleave.
bool append_file(std::string_view path, std::string_view data);

// Modification time in seconds since 1970-01-01 UTC; none when missing.
std::optional<double> modified_time(std::string_view path);
bool set_modified_time(std::string_view path, double seconds);

bool make_dirs(std::string_view path);  // true when the folder exists afterwards
bool remove_file(std::string_view path);
bool rename_replace(std::string_view from, std::string_view to);

// Copies one file with its modification time; false on failure.
bool copy_file(std::string_view from, std::string_view to);

// Deletes a folder and everything under it. A link inside is removed as a
// link, never followed; a link given as the folder itself is removed alone.
// False when anything remains.
bool remove_tree(std::string_view path);

}  // namespace kvo::platform
