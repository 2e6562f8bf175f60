/*
 * Reads a window of a file together with its total size and its volume-and-index identity through
 * one open handle, so all three describe the same opened file. Missing paths, folders and failed
 * information queries give nullopt. A part is still returned when nothing could be read, with its
 * bytes cut to what arrived.
 */
#include "platform/file_part.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/wide.h"

namespace kvo::platform {

std::optional<FilePart> read_file_part(std::string_view path, std::uint64_t offset,
                                       std::size_t max_bytes) {
    HANDLE h = CreateFileW(win32::host_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return std::nullopt;
    }
    FilePart part;
    part.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    part.id = {info.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    // Size 100, offset 90, max 50 gives 10 bytes; an offset of 100 or more gives 0, and the part
    // still carries size and id.
    const std::uint64_t wanted =
        offset >= part.size ? 0 : std::min<std::uint64_t>(max_bytes, part.size - offset);
    part.bytes.resize(static_cast<std::size_t>(wanted));
    std::size_t got = 0;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (wanted && SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
        while (got < part.bytes.size()) {
            DWORD n = 0;
            // Each ReadFile asks for at most 1 MiB. A failed or zero-byte read stops the loop, and
            // the resize below keeps only what arrived.
            const DWORD ask =
                static_cast<DWORD>(std::min<std::size_t>(part.bytes.size() - got, 1 << 20));
            if (!ReadFile(h, part.bytes.data() + got, ask, &n, nullptr) || n == 0) break;
            got += n;
        }
    }
    part.bytes.resize(got);
    CloseHandle(h);
    return part;
}

}  // namespace kvo::platform
