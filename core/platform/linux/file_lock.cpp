/*
 * Holds an exclusive flock on a file, creating it if it is missing and refusing links and anything
 * but a regular file. open_file opens only once and keeps the descriptor across acquire and
 * unlock, storing a reason in open_error_ when it fails. acquire either blocks or tries once. The
 * destructor releases the lock and closes the file.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace kvo::platform {

namespace {

// Turns the errno of a failed open into a short message for the user, falling back to the system's
// text.
std::string why_not(int error) {
    switch (error) {
        case EISDIR:
            return "是一个文件夹";
        case ELOOP:
            return "是一个链接";
        case EACCES:
        case EPERM:
        case EROFS:
            return "没有写入权限";
        case ENOENT:
        case ENOTDIR:
            return "所在文件夹不存在";
        default:
            return std::strerror(error);
    }
}

}  // namespace

FileLock::FileLock(std::string_view path) : path_(path) {}

FileLock::~FileLock() {
    unlock();
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool FileLock::open_file() {
    if (handle_ >= 0) return true;
    const std::string host = to_host(path_);
    // never through a link: a dangling one would make a file wherever it points
    int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        open_error_ = why_not(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        open_error_ = "不是普通文件";
        return false;
    }
    open_error_.clear();
    handle_ = fd;
    return true;
}

bool FileLock::acquire(bool wait) {
    if (held_) return true;
    if (!open_file()) return false;
    const int op = LOCK_EX | (wait ? 0 : LOCK_NB);
    int rc;
    do {
        rc = ::flock(static_cast<int>(handle_), op);
    } while (rc != 0 && errno == EINTR && wait);
    held_ = rc == 0;
    return held_;
}

void FileLock::unlock() {
    if (!held_) return;
    ::flock(static_cast<int>(handle_), LOCK_UN);
    held_ = false;
}

}  // namespace kvo::platform
