// Folder service: a folder held open, whose entries are listed, opened and
// copied by name. The machine scan and the cleaned copy of a data folder walk
// whole trees this way: a path of the core is mapped to the host once, at the
// top, and never again per entry; a listing is read once and never re-checked
// with a stat; links inside the tree are never followed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace kvo::platform {

struct FolderEntry {
    std::string name;
    EntryType type = EntryType::other;  // a link is a link, whatever it points at
    std::uint64_t size = 0;             // regular files, when sizes were asked for
};

class Folder {
  public:
    // Opens a folder of the core. Links on the way, and a link given as the
    // folder itself, are followed. None when it is no folder or cannot be opened.
    static std::optional<Folder> open(std::string_view path);

    Folder(Folder&&) noexcept;
    Folder& operator=(Folder&&) noexcept;
    ~Folder();

    // The entries in the file system's order, without "." and "..". With
    // sizes, each regular file's size is filled in (Linux: one stat per file;
    // Windows: from the listing). False when the folder cannot be listed.
    bool list(std::vector<FolderEntry>& out, bool with_sizes = false) const;

    // A sub-folder that the listing reported as a folder. Never opens a link
    // (Linux refuses one; Windows relies on the listing's reparse flag).
    std::optional<Folder> open_sub(std::string_view name) const;

    // Creates a sub-folder (an existing real folder is fine) and opens it. An
    // entry of that name that is a link or a file is refused, never followed.
    std::optional<Folder> make_sub(std::string_view name, std::string* error = nullptr) const;

    // The folder's identity (see FileId); none when it cannot be read.
    std::optional<FileId> id() const;

    // What the entry is, links followed; false when it is missing.
    bool is_dir(std::string_view name) const;
    bool is_file(std::string_view name) const;

    // Copies the regular file `name` (a link to one is followed) into `to` as
    // `to_name`, replacing a file there, with its modification time and mode,
    // through the fastest copy of the OS (copy_file_range; CopyFileExW). A
    // file another program holds so that it cannot be read fails. On failure
    // nothing of the copy stays and `error` says why.
    bool copy_file_to(std::string_view name, const Folder& to, std::string_view to_name,
                      std::string* error = nullptr) const;

  private:
    struct Impl;
    explicit Folder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::platform
