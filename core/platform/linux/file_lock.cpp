#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace kvo::platform {

FileLock::FileLock(std::string_view path) : path_(path) {}

FileLock::~FileLock() {
    unlock();
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool FileLock::open_file() {
    if (handle_ >= 0) return true;
    const std::string host = to_host(path_);
    int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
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
