/*
 * Reads at most max_bytes of a regular file from offset, together with the file's size and its
 * device and inode identity, through one descriptor.
 */
#include "platform/file_part.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/paths.h"

namespace kvo::platform {

std::optional<FilePart> read_file_part(std::string_view path, std::uint64_t offset,
                                       std::size_t max_bytes) {
    // O_NONBLOCK keeps the open of a FIFO from hanging before fstat rejects it.
    const int fd = ::open(to_host(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    FilePart part;
    part.size = static_cast<std::uint64_t>(st.st_size);
    part.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // Example: size 100, offset 90 and max 64 give 10 bytes; an offset of 100 or more gives none.
    const std::uint64_t wanted =
        offset >= part.size ? 0 : std::min<std::uint64_t>(max_bytes, part.size - offset);
    part.bytes.resize(static_cast<std::size_t>(wanted));
    std::size_t got = 0;
    while (got < part.bytes.size()) {
        const ssize_t n = ::pread(fd, part.bytes.data() + got, part.bytes.size() - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the file was cut meanwhile: what came
        got += static_cast<std::size_t>(n);
    }
    part.bytes.resize(got);
    ::close(fd);
    return part;
}

}  // namespace kvo::platform
