/*
 * Holds an exclusive lock on a file through a Win32 handle that stays open between locks.
 * open_file opens or creates the file once and keeps the handle in handle_, where -1 means no
 * handle. acquire calls open_file, then locks one byte at offset zero, either blocking or failing
 * at once. unlock releases that byte but keeps the handle, and the destructor unlocks and then
 * closes. open_error_ holds the text of the last failed open and is cleared by a successful one.
 */
#include "platform/file_lock.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace kvo::platform {

namespace {

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

FileLock::FileLock(std::string_view path) : path_(path) {}

FileLock::~FileLock() {
    unlock();
    if (handle_ != -1) CloseHandle(as_handle(handle_));
}

bool FileLock::open_file() {
    if (handle_ != -1) return true;
    // shared for reading, writing and deleting: the lock, not the open, excludes
    HANDLE h = CreateFileW(win32::host_path(path_).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // a folder in the file's place is refused with "access denied"
        const std::string error = win32::last_error_text();
        const DWORD attributes = GetFileAttributesW(win32::host_path(path_).c_str());
        // When a folder stands at the path, a fixed message replaces the system's access-denied
        // text.
        open_error_ =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                ? "是一个文件夹"
                : error;
        return false;
    }
    // Pipes and devices opened by path are refused, so the lock only ever sits on a disk file.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        open_error_ = "不是普通文件";
        return false;
    }
    open_error_.clear();
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool FileLock::acquire(bool wait) {
    // Calling acquire twice is harmless: a held lock returns true without locking again.
    if (held_) return true;
    if (!open_file()) return false;
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until another holder releases the byte.
    held_ = LockFileEx(as_handle(handle_), flags, 0, 1, 0, &at) != 0;
    return held_;
}

void FileLock::unlock() {
    if (!held_) return;
    OVERLAPPED at{};
    UnlockFileEx(as_handle(handle_), 0, 1, 0, &at);
    held_ = false;
}

}  // namespace kvo::platform
