// Part of a file: what a reader of a growing log (the event view) reads
// instead of the whole file. Linux pread, Windows ReadFile at an offset; the
// file is opened for this call only, shared with its writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace kvo::platform {

struct FilePart {
    std::string bytes;       // at most max_bytes from `offset`
    std::uint64_t size = 0;  // the file's size as it was opened
    FileId id;               // which file it was (a rotated log is another one)
};

// Reads at most max_bytes from `offset` (less at the end of the file; none
// past it); none when the file is missing or unreadable.
std::optional<FilePart> read_file_part(std::string_view path, std::uint64_t offset,
                                       std::size_t max_bytes);

}  // namespace kvo::platform
