/*
 * Wraps an open directory descriptor so that listing, opening or creating subfolders, identity
 * checks and file copies all work relative to that descriptor rather than by path. Folder::open
 * maps a path through to_host and holds the O_DIRECTORY descriptor in Impl, which closes it when
 * the Folder is destroyed. open_sub and make_sub return new Folders whose descriptors are opened
 * relative to this one. list reads raw entries with getdents64 and uses the listed flag to rewind
 * on every later call. copy_file_to reads from this folder and writes into another Folder's
 * descriptor, copying contents, permission bits and times, and removes the target if any step
 * fails.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace kvo::platform {

struct Folder::Impl {
    // Owned descriptor; the destructor closes it only when it is non-negative.
    int fd = -1;
    bool listed = false;  // the descriptor's offset is past the start
    explicit Impl(int f) : fd(f) {}
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// Builds the error text from the current errno, so it must run before any other call can change
// errno.
std::string reason(const char* what, std::string_view name) {
    return std::string(what) + " " + std::string(name) + ": " + std::strerror(errno);
}

// Sockets, FIFOs and devices all fall through to other.
EntryType type_of(mode_t mode) {
    if (S_ISDIR(mode)) return EntryType::dir;
    if (S_ISREG(mode)) return EntryType::file;
    if (S_ISLNK(mode)) return EntryType::link;
    return EntryType::other;
}

// Loops because write may store fewer bytes than asked. After EINTR it resends the same remainder;
// any other error returns false, possibly after part of the data was written.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// In-kernel copy; falls back to read and write where the file systems refuse
// copy_file_range before any byte has moved.
bool copy_contents(int in, int out) {
    // Records whether copy_file_range has transferred anything. Once it has, a later error fails
    // the copy instead of switching to read and write.
    bool moved = false;
    for (;;) {
        // Null offsets make the call use and advance both descriptors' file offsets, so the
        // read/write loop below would continue from the same position. Each call asks for up to 1
        // GiB.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (n > 0) {
            moved = true;
            continue;
        }
        // Zero bytes means the input is at its end.
        if (n == 0) return true;
        if (errno == EINTR) continue;
        // These errno values are the ones treated as "this pair of files cannot use the call". Any
        // other value, or any error after data has moved, fails the copy.
        if (moved || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
                      errno != EPERM))
            return false;
        break;
    }
    // 64 KiB buffer on the stack for the fallback copy.
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!write_all(out, buf, static_cast<size_t>(n))) return false;
    }
}

}  // namespace

Folder::Folder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(std::string_view path) {
    int fd = ::open(to_host(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Folder(std::make_unique<Impl>(fd));
}

bool Folder::list(std::vector<FolderEntry>& out, bool with_sizes) const {
    out.clear();
    // getdents64 on the folder's own descriptor: one call per buffer, no
    // stream to open and close around it (the scan lists every folder it meets)
    if (impl_->listed && ::lseek(impl_->fd, 0, SEEK_SET) != 0) return false;
    // Set before reading, so any later call rewinds first, even if this one fails partway.
    impl_->listed = true;
    // Aligned for dirent64 so that records can be read in place from the buffer.
    alignas(dirent64) char buf[32768];
    for (;;) {
        ssize_t got = ::getdents64(impl_->fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            // Records vary in length; d_reclen is the step to the next one within the bytes
            // returned.
            at += e->d_reclen;
            const char* n = e->d_name;
            // Skips the "." and ".." entries.
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            FolderEntry entry{n, EntryType::other, 0};
            switch (e->d_type) {
                case DT_DIR:
                    entry.type = EntryType::dir;
                    break;
                case DT_REG:
                    entry.type = EntryType::file;
                    break;
                case DT_LNK:
                    entry.type = EntryType::link;
                    break;
                // Used when the file system gives no type. AT_SYMLINK_NOFOLLOW reports a link as
                // link. The size is filled in for regular files whether or not with_sizes is set.
                // If fstatat fails, the entry stays other with size 0.
                case DT_UNKNOWN: {
                    struct stat st;
                    if (::fstatat(impl_->fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                        entry.type = type_of(st.st_mode);
                        if (S_ISREG(st.st_mode))
                            entry.size = static_cast<std::uint64_t>(st.st_size);
                    }
                    break;
                }
                default:
                    break;
            }
            // Known types need a separate stat for the size, and only when asked for; the
            // DT_UNKNOWN path already has it.
            if (with_sizes && entry.type == EntryType::file && e->d_type != DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(impl_->fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    entry.size = static_cast<std::uint64_t>(st.st_size);
            }
            out.push_back(std::move(entry));
        }
    }
}

std::optional<Folder> Folder::open_sub(std::string_view name) const {
    // O_NOFOLLOW refuses a name that is a symbolic link, even one pointing to a directory.
    int fd = ::openat(impl_->fd, std::string(name).c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Folder(std::make_unique<Impl>(fd));
}

std::optional<Folder> Folder::make_sub(std::string_view name, std::string* error) const {
    std::string n(name);
    // EEXIST is accepted, so an existing folder is reused. An existing non-directory then fails at
    // the openat below. The mode is reduced by the umask.
    if (::mkdirat(impl_->fd, n.c_str(), 0777) != 0 && errno != EEXIST) {
        if (error) *error = reason("cannot create folder", name);
        return std::nullopt;
    }
    int fd = ::openat(impl_->fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = reason("cannot open folder", name);
        return std::nullopt;
    }
    return Folder(std::make_unique<Impl>(fd));
}

// Device and inode together; two Folders on the same directory give equal pairs.
std::optional<FileId> Folder::id() const {
    struct stat st;
    if (::fstat(impl_->fd, &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool Folder::is_dir(std::string_view name) const {
    struct stat st;
    // Flags 0 follow symbolic links, unlike list, so a link to a directory counts here.
    return ::fstatat(impl_->fd, std::string(name).c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool Folder::is_file(std::string_view name) const {
    struct stat st;
    return ::fstatat(impl_->fd, std::string(name).c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool Folder::copy_file_to(std::string_view name, const Folder& to, std::string_view to_name,
                          std::string* error) const {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below
    int in = ::openat(impl_->fd, std::string(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        if (error) *error = reason("cannot read", name);
        return false;
    }
    struct stat st;
    // Checks the descriptor actually opened, not the name, so a FIFO or device opened above is
    // refused here.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "not a regular file: " + std::string(name);
        ::close(in);
        return false;
    }
    std::string out_name(to_name);
    // Created 0600 and given the source's bits only after the copy. O_TRUNC overwrites an existing
    // target; O_NOFOLLOW refuses a link at the target name.
    int out = ::openat(to.impl_->fd, out_name.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        if (error) *error = reason("cannot create", to_name);
        ::close(in);
        return false;
    }
    // Access and modification times, taken from the source before copying.
    timespec times[2] = {st.st_atim, st.st_mtim};
    // Short-circuits, so chmod and futimens run only after the full content is copied. Masking
    // with 0777 drops setuid, setgid and sticky bits.
    bool ok = copy_contents(in, out) && ::fchmod(out, st.st_mode & 0777) == 0 &&
              ::futimens(out, times) == 0;
    if (!ok && error) *error = reason("cannot copy", name);
    ::close(in);
    // close can report a delayed write error. It is recorded only if no earlier step already
    // failed.
    if (::close(out) != 0 && ok) {
        ok = false;
        if (error) *error = reason("cannot write", to_name);
    }
    // Removes the target name on any failure, including a file that existed before and was
    // truncated above.
    if (!ok) ::unlinkat(to.impl_->fd, out_name.c_str(), 0);
    return ok;
}

}  // namespace kvo::platform
