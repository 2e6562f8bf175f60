// File lock service: an exclusive lock held on a file for as long as its
// holder wants it, shared by every process of the machine (Linux flock,
// Windows LockFileEx on the file's first byte). The lock belongs to the
// open file, not to the process: two FileLock objects on one file exclude
// each other even inside one process. The system drops the lock when its
// holder ends, however it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvo::platform {

class FileLock {
  public:
    // A lock on the file at this core path; nothing is opened yet.
    explicit FileLock(std::string_view path);
    ~FileLock();  // releases the lock and closes the file
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock when nobody holds it, without waiting; the file is made
    // when missing. True when this object holds the lock afterwards; false
    // both when another holder has it and when the file cannot be opened,
    // which open_error() tells apart.
    bool try_lock() { return acquire(false); }
    // Waits until the lock is free and takes it; false when the file cannot be opened.
    bool lock() { return acquire(true); }
    // Why the last attempt could not open the lock file (a folder, a link, a
    // FIFO in its place, no access), in Chinese; empty when the file opened.
    // Nobody can hold a lock on a file that cannot be opened.
    const std::string& open_error() const { return open_error_; }
    // Releases the lock (nothing when not held).
    void unlock();
    bool held() const { return held_; }
    const std::string& path() const { return path_; }

  private:
    bool open_file();
    bool acquire(bool wait);  // per OS: flock / LockFileEx, waiting or not

    std::string path_;
    std::intptr_t handle_ = -1;  // fd on Linux, HANDLE on Windows; -1 when not open
    bool held_ = false;
    std::string open_error_;
};

}  // namespace kvo::platform
