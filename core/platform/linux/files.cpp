#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <pwd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "base/text.h"
#include "platform/paths.h"

namespace kvo::platform {
namespace {

// Closes a descriptor on every path out of a function.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Opens a regular file only: a FIFO, a device or a folder in a file's place
// gives -1 at once instead of blocking the open or the reads.
int open_regular(const std::string& host, int flags) {
    const int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // a regular file never blocks; the flag goes so that nothing later depends on it
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

EntryType type_of(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EntryType::dir;
    if (S_ISREG(st.st_mode)) return EntryType::file;
    if (S_ISLNK(st.st_mode)) return EntryType::link;
    return EntryType::other;
}

// Removes everything under an open folder without following links.
// Which mount a folder entry lies on: its device, and the mount's id where
// the kernel tells it (a bind mount of the same file system keeps the device).
struct MountOf {
    dev_t device = 0;
    std::optional<std::uint64_t> id;
    bool root = false;  // the entry is the root of a mount

    static std::optional<MountOf> of(int dirfd, const char* name) {
        struct statx sx;
        const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
        if (statx(dirfd, name, flags, STATX_TYPE | STATX_MNT_ID, &sx) != 0) return std::nullopt;
        MountOf m;
        m.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        if (sx.stx_mask & STATX_MNT_ID) m.id = sx.stx_mnt_id;
        m.root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                 (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
        return m;
    }
    // Whether `entry` lies on another mount than this folder's.
    bool crossed_by(const MountOf& entry) const {
        return entry.root || entry.device != device || (id && entry.id && *entry.id != *id);
    }
};

// Deletes everything under the open folder, never crossing onto another file
// system or mount (a mount point is left, with what it shows); false when
// anything remains.
bool remove_under(int dirfd, const MountOf& mount) {
    DIR* d = fdopendir(dirfd);
    if (!d) {
        ::close(dirfd);
        return false;
    }
    bool ok = true;
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
        struct stat st;
        if (fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        const std::optional<MountOf> here = MountOf::of(dirfd, n);
        if (!here || mount.crossed_by(*here)) {
            ok = false;  // a mount point, or nothing to tell it from one
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !remove_under(sub, mount)) ok = false;
            if (unlinkat(dirfd, n, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
        } else if (unlinkat(dirfd, n, 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    closedir(d);
    return ok;
}

// A temporary file of write_file_atomic for `base`: "<base>.tmp." and the six
// letters or digits mkstemp puts in place of XXXXXX.
bool own_temporary(std::string_view name, std::string_view base) {
    constexpr std::string_view infix = ".tmp.";
    if (name.size() != base.size() + infix.size() + 6 || name.substr(0, base.size()) != base ||
        name.substr(base.size(), infix.size()) != infix)
        return false;
    for (char c : name.substr(base.size() + infix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

constexpr time_t STALE_TEMPORARY_S = 60;

// Removes the temporaries of the file at `host` that a killed write left: our
// own name pattern, regular files, older than a minute (a younger one may
// belong to a write still going on in another process).
void remove_stale_temporaries(const std::string& host) {
    const size_t slash = host.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : host.substr(0, slash);
    const std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    const time_t now = std::time(nullptr);
    while (dirent* e = readdir(d)) {
        if (!own_temporary(e->d_name, base)) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (now - st.st_mtime > STALE_TEMPORARY_S) unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

std::string host_real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf)) return buf;
    return {};
}

// Components of a host path, without empty ones and ".".
std::vector<std::string> host_components(std::string_view path) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string_view::npos) next = path.size();
        std::string_view c = path.substr(pos, next - pos);
        if (!c.empty() && c != ".") out.emplace_back(c);
        pos = next + 1;
    }
    return out;
}

std::string parent_of(const std::string& p) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return p.substr(0, slash);
}

std::string child_of(const std::string& dir, std::string_view name) {
    return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

std::string key_of(const std::string& resolved) {
    return to_lower(resolved);
}

}  // namespace

bool path_exists(std::string_view path) {
    struct stat st;
    return ::stat(to_host(path).c_str(), &st) == 0;
}

bool is_dir(std::string_view path) {
    struct stat st;
    return ::stat(to_host(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(std::string_view path) {
    struct stat st;
    return ::stat(to_host(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

PathKind path_kind(std::string_view path) {
    struct stat st;
    if (::lstat(to_host(path).c_str(), &st) != 0) return PathKind::none;
    if (S_ISREG(st.st_mode)) return PathKind::file;
    if (S_ISDIR(st.st_mode)) return PathKind::dir;
    if (S_ISLNK(st.st_mode)) return PathKind::link;
    return PathKind::other;
}

std::optional<std::vector<DirEntry>> list_dir(std::string_view path) {
    std::string host = to_host(path);
    DIR* d = opendir(host.c_str());
    if (!d) return std::nullopt;
    std::vector<DirEntry> out;
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
        DirEntry entry{n, EntryType::other};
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
            case DT_UNKNOWN: {
                struct stat st;
                if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.type = type_of(st);
                break;
            }
            default:
                break;
        }
        out.push_back(std::move(entry));
    }
    closedir(d);
    return out;
}

std::optional<std::string> read_file(std::string_view path) {
    Fd f(open_regular(to_host(path), O_RDONLY));
    if (f.fd < 0) return std::nullopt;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > READ_LIMIT_BYTES)
        return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > READ_LIMIT_BYTES) return std::nullopt;  // grew while read
    }
    return out;
}

bool make_owner_only(std::string_view path) {
    const std::string host = to_host(path);
    struct stat st;
    // by path: a descriptor opened and closed here would drop SQLite's locks on the file
    return ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ((st.st_mode & 07777) == 0600 || ::chmod(host.c_str(), 0600) == 0);
}

bool write_file_atomic(std::string_view path, std::string_view data, std::string* error,
                       FileAccess access) {
    std::string host = to_host(path);
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    std::string tmpl = host + ".tmp.XXXXXX";
    Fd f(mkstemp(tmpl.data()));
    if (f.fd < 0) return fail("cannot create a temporary file");
    // keep the mode of the file being replaced; a new file gets the usual one
    struct stat st;
    mode_t mode = 0;
    if (access == FileAccess::owner_only) {
        mode = 0600;
    } else if (::stat(host.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(f.fd, mode) != 0 || !write_all(f.fd, data) || fsync(f.fd) != 0) {
        int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        return fail("cannot write");
    }
    if (::rename(tmpl.c_str(), host.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        return fail("cannot replace");
    }
    remove_stale_temporaries(host);
    return true;
}

bool append_file(std::string_view path, std::string_view data) {
    Fd f(open_regular(to_host(path), O_WRONLY | O_APPEND | O_CREAT));
    if (f.fd < 0) return false;
    // O_APPEND makes the one write land whole at the end, even with other writers
    return write_all(f.fd, data);
}

std::optional<double> modified_time(std::string_view path) {
    struct stat st;
    if (::stat(to_host(path).c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::optional<std::uint64_t> file_size(std::string_view path) {
    struct stat st;
    if (::stat(to_host(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool set_modified_time(std::string_view path, double seconds) {
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[1].tv_sec)) * 1e9);
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000L;
    }
    return utimensat(AT_FDCWD, to_host(path).c_str(), times, 0) == 0;
}

bool make_dirs(std::string_view path) {
    std::string host = to_host(path);
    size_t start = 1;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        // the drive's link in dosdevices must exist: creating it as a plain
        // folder would add a drive to the prefix
        const std::string drive = to_host(path.substr(0, 2));
        struct stat st;
        if (::stat(drive.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        start = drive.size();
    }
    for (size_t pos = start; pos <= host.size(); ++pos) {
        if (pos == host.size() || host[pos] == '/') {
            std::string part = host.substr(0, pos);
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_file(std::string_view path) {
    return ::unlink(to_host(path).c_str()) == 0;
}

bool rename_replace(std::string_view from, std::string_view to) {
    return ::rename(to_host(from).c_str(), to_host(to).c_str()) == 0;
}

bool copy_file(std::string_view from, std::string_view to) {
    Fd in(open_regular(to_host(from), O_RDONLY));
    if (in.fd < 0) return false;
    struct stat st;
    if (fstat(in.fd, &st) != 0) return false;
    Fd out(
        ::open(to_host(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
    if (out.fd < 0) return false;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        if (!write_all(out.fd, std::string_view(buf, static_cast<size_t>(n)))) return false;
    }
    timespec times[2] = {st.st_atim, st.st_mtim};
    return futimens(out.fd, times) == 0;
}

bool mount_point(std::string_view path) {
    std::string host = to_host(path);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    const size_t slash = host.rfind('/');
    if (slash == std::string::npos || host == "/") return false;
    const std::string parent = slash == 0 ? "/" : host.substr(0, slash);
    const std::optional<MountOf> here = MountOf::of(AT_FDCWD, host.c_str());
    const std::optional<MountOf> above = MountOf::of(AT_FDCWD, parent.c_str());
    return here && above && above->crossed_by(*here);
}

bool remove_tree(std::string_view path) {
    std::string host = to_host(path);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(host.c_str()) == 0;
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const std::optional<MountOf> mount = MountOf::of(fd, "");
    if (!mount) {
        ::close(fd);
        return false;
    }
    bool ok = remove_under(fd, *mount);
    return ok && ::rmdir(host.c_str()) == 0;
}

}  // namespace kvo::platform

namespace kvo::platform {

std::optional<FileId> file_id(std::string_view path) {
    struct stat st;
    if (::stat(to_host(path).c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

ResolvedPath resolve_path(std::string_view path, bool follow_last_link) {
    std::string host = to_host(path);
    if (host.empty() || host[0] != '/') {
        char cwd[PATH_MAX];
        host = (getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/")) + "/" + host;
    }
    // Component by component as the kernel walks it: a link on the way is
    // followed (to its real target), ".." goes up from where the walk really
    // is, and the last component is taken as it is, a link included.
    const std::vector<std::string> comps = host_components(host);
    ResolvedPath out;
    std::string current = "/";
    bool exists = true;
    for (size_t i = 0; i < comps.size(); ++i) {
        const std::string& c = comps[i];
        if (c == "..") {
            current = parent_of(current);
            continue;
        }
        std::string next = child_of(current, c);
        if (!exists) {
            current = next;
            continue;
        }
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) {
            exists = false;
            current = next;
            continue;
        }
        const bool last = i + 1 == comps.size();
        if (S_ISLNK(st.st_mode)) {
            if (last && !follow_last_link) {
                out.is_link = true;
                current = next;
                continue;
            }
            std::string target = host_real_path(next);
            if (target.empty()) {
                exists = false;
                current = next;
                continue;
            }
            current = target;
            continue;
        }
        current = next;
    }
    out.path = current;
    out.exists = exists;
    out.key = key_of(current);
    return out;
}

std::vector<std::string> system_folder_keys() {
    std::vector<std::string> out;
    auto add_real = [&](const std::string& host) {
        std::string real = host_real_path(host);
        if (!real.empty()) out.push_back(key_of(real));
    };
    // the home folder by both names it may have
    const char* home = std::getenv("HOME");
    if (home && *home) add_real(home);
    if (const passwd* pw = getpwuid(getuid())) add_real(pw->pw_dir);
    const std::string prefix = wine_prefix();
    add_real(prefix);
    const std::string dosdev = prefix + "/dosdevices";
    add_real(dosdev);
    if (DIR* d = opendir(dosdev.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string_view n = e->d_name;
            if (n.size() == 2 && n[1] == ':') add_real(dosdev + "/" + std::string(n));
        }
        closedir(d);
    }
    return out;
}

}  // namespace kvo::platform
