/*
 * Implements the platform's file and path calls with Win32 wide-character functions, each path
 * first put into host form by host_path. Reads open with full sharing and refuse anything that is
 * not a disk file. write_file_atomic writes a uniquely named temporary beside the target, flushes
 * it, and renames it over the target with retries. After that it sweeps out temporaries left by
 * killed writes. Owner-only access is a security descriptor built from the current user's SID,
 * applied either at creation or to an existing file. resolve_path normalises a path, follows its
 * links through an open handle and derives a lower-case comparison key, which system_folder_keys
 * uses for the system folders.
 */
#include "platform/files.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <vector>

#include "base/text.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace kvo::platform {

using win32::host_path;
using win32::last_error_text;
using win32::narrow;

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr long long kEpochDelta = 116444736000000000LL;

// Converts 100 ns ticks since 1601 to Unix seconds: a FILETIME equal to kEpochDelta gives 0.0, and
// one 10,000,000 ticks later gives 1.0.
double to_unix(const FILETIME& ft) {
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return static_cast<double>(static_cast<long long>(u.QuadPart) - kEpochDelta) / 1e7;
}

// Inverse of to_unix, rounded to the nearest tick: 1.5 s becomes 15,000,000 plus kEpochDelta.
FILETIME from_unix(double seconds) {
    ULARGE_INTEGER u;
    u.QuadPart = static_cast<ULONGLONG>(std::llround(seconds * 1e7) + kEpochDelta);
    FILETIME ft;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    return ft;
}

// Owns a Win32 handle and closes it on scope exit. Both INVALID_HANDLE_VALUE and null count as no
// handle, as CreateFileW fails with the first while the token from OpenProcessToken is checked
// against the second.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE x) : h(x) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// Whether an open handle is a file on a disk: a pipe or a device (a named
// pipe reached by a path) would block the reads, a folder has no content.
bool on_disk(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Memory the system allocated with LocalAlloc.
struct LocalMemory {
    void* p = nullptr;
    LocalMemory() = default;
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    ~LocalMemory() {
        if (p) LocalFree(p);
    }
};

// A security descriptor that lets the current user alone at a file, with
// nothing inherited from the folder; freed with LocalFree. Null on failure.
PSECURITY_DESCRIPTOR owner_only_descriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    Handle owner(token);
    DWORD size = 0;
    // This first call only learns the size of the TOKEN_USER data; its failure is expected and
    // ignored.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // At least one byte, so data() is never null for the second call.
    std::vector<BYTE> user(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) return nullptr;
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
        return nullptr;
    // A protected DACL ("P", nothing inherited) with a single entry granting full access ("FA") to
    // the user's SID.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    // The string SID was allocated by the system and is freed once copied into sddl.
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

bool write_all(HANDLE h, std::string_view data) {
    while (!data.empty()) {
        // At most 1 GiB per call because WriteFile takes a DWORD count; a short write leaves the
        // rest for the next round.
        DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(h, data.data(), chunk, &written, nullptr)) return false;
        data.remove_prefix(written);
    }
    return true;
}

DWORD attributes(std::string_view path) {
    return GetFileAttributesW(host_path(path).c_str());
}

bool remove_tree_w(const std::wstring& dir) {
    bool ok = true;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring full = dir + L"\\" + name;
            bool reparse = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
            // Read-only entries would refuse deletion, so the flag is cleared first.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(full.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // a junction or folder link goes as a link, its target stays
                if (!reparse && !remove_tree_w(full)) ok = false;
                // A folder is removed after its content, or directly when it is a link.
                if (!RemoveDirectoryW(full.c_str())) ok = false;
            } else if (!DeleteFileW(full.c_str())) {
                ok = false;
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    return ok;
}

// A temporary file of write_file_atomic for `base`: "<base>.tmp.<pid>.<ticks>".
bool own_temporary(std::wstring_view name, std::wstring_view base) {
    // With base "a.db", "a.db.tmp.412.90311" passes, while "a.db.tmp.412" (no second dot),
    // "a.db.tmp..9" (empty pid) and "a.db.tmp.4x.9" (non-digit) fail.
    constexpr std::wstring_view infix = L".tmp.";
    if (name.size() <= base.size() + infix.size() || name.substr(0, base.size()) != base ||
        name.substr(base.size(), infix.size()) != infix)
        return false;
    std::wstring_view rest = name.substr(base.size() + infix.size());
    const size_t dot = rest.find(L'.');
    if (dot == 0 || dot == std::wstring_view::npos || dot + 1 == rest.size()) return false;
    for (size_t i = 0; i < rest.size(); ++i)
        if (i != dot && !std::iswdigit(rest[i])) return false;
    return true;
}

// Sixty seconds in 100 ns units, 600,000,000: the age beyond which a temporary counts as
// abandoned.
constexpr long long STALE_TEMPORARY_100NS = 60LL * 10000000LL;

long long filetime_value(const FILETIME& ft) {
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return static_cast<long long>(u.QuadPart);
}

// Removes the temporaries of the file `target` that a killed write left: our
// own name pattern, files only, older than a minute (a younger one may belong
// to a write still going on in another process).
void remove_stale_temporaries(const std::wstring& target) {
    // A target without a backslash has no folder part to search, so nothing is swept.
    const size_t slash = target.rfind(L'\\');
    if (slash == std::wstring::npos) return;
    const std::wstring dir = target.substr(0, slash);
    const std::wstring base = target.substr(slash + 1);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW((dir + L"\\" + base + L".tmp.*").c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return;
    FILETIME now_ft;
    GetSystemTimeAsFileTime(&now_ft);
    const long long now = filetime_value(now_ft);
    do {
        if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (!own_temporary(fd.cFileName, base)) continue;
        // Age is measured from the last write, so a temporary still being written stays young.
        if (now - filetime_value(fd.ftLastWriteTime) > STALE_TEMPORARY_100NS)
            DeleteFileW((dir + L"\\" + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

std::wstring full_path_of(const std::wstring& given) {
    // The first call returns the size including the terminating null and the second the length
    // without it, hence the resize. On failure the path comes back as given.
    DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0) return given;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

// The comparable form of a resolved path: no \\?\ prefix, lower case, "/"
// as separator, no trailing separator except after a drive root.
std::string key_of(const std::string& path) {
    // "\\?\C:\Dir\" becomes "c:/dir", "C:" becomes "c:/", "C:\" stays "c:/", and
    // "\\?\UNC\srv\share" becomes "//srv/share".
    std::string p = path;
    if (p.rfind("\\\\?\\UNC\\", 0) == 0) {
        p = "\\\\" + p.substr(8);
    } else if (p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0) {
        p = p.substr(4);
    }
    p = to_lower(p);
    for (char& c : p)
        if (c == '\\') c = '/';
    while (p.size() > 1 && p.back() == '/' && !(p.size() == 3 && p[1] == ':')) p.pop_back();
    if (p.size() == 2 && p[1] == ':') p += '/';
    return p;
}

}  // namespace

bool path_exists(std::string_view path) {
    return attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool is_dir(std::string_view path) {
    DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_file(std::string_view path) {
    DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

PathKind path_kind(std::string_view path) {
    const DWORD a = attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) return PathKind::none;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::link;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return PathKind::dir;
    if (a & FILE_ATTRIBUTE_DEVICE) return PathKind::other;
    return PathKind::file;
}

std::optional<std::vector<DirEntry>> list_dir(std::string_view path) {
    std::wstring pattern = host_path(path);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        // A pattern matching nothing is an empty listing, not an error; other failures give
        // nullopt.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<DirEntry>{};
        return std::nullopt;
    }
    std::vector<DirEntry> out;
    do {
        std::wstring_view name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        EntryType type = EntryType::file;
        // Reparse points are checked before the folder flag, so a junction to a folder is listed
        // as a link.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            type = EntryType::link;
        else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            type = EntryType::dir;
        out.push_back({narrow(name), type});
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

std::optional<std::string> read_file(std::string_view path) {
    Handle f(CreateFileW(host_path(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok() || !on_disk(f.h)) return std::nullopt;
    LARGE_INTEGER size;
    // The size is checked against READ_LIMIT_BYTES before reading, and again after each block
    // because the file may grow meanwhile.
    if (!GetFileSizeEx(f.h, &size) || static_cast<std::uint64_t>(size.QuadPart) > READ_LIMIT_BYTES)
        return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.h, buf, sizeof buf, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        out.append(buf, got);
        if (out.size() > READ_LIMIT_BYTES) return std::nullopt;  // grew while read
    }
    return out;
}

bool make_owner_only(std::string_view path) {
    const std::wstring host = host_path(path);
    // Only a plain file takes the descriptor; a link, folder, device or missing path returns
    // false.
    if (path_kind(path) != PathKind::file) return false;
    LocalMemory descriptor;
    descriptor.p = owner_only_descriptor();
    if (!descriptor.p) return false;
    // by path, without a handle of ours beside SQLite's
    return SetFileSecurityW(host.c_str(),
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            descriptor.p) != 0;
}

bool write_file_atomic(std::string_view path, std::string_view data, std::string* error,
                       FileAccess access) {
    std::wstring target = host_path(path);
    // The temporary is named "<target>.tmp.<pid>.<ticks>", the pattern own_temporary recognises,
    // so one left by a killed write can later be swept.
    std::wstring tmp = target + L".tmp." + std::to_wstring(GetCurrentProcessId()) + L"." +
                       std::to_wstring(GetTickCount64());
    // Every failure after this point deletes the temporary. The error text joins the failing step
    // with the system's message.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + last_error_text();
        DeleteFileW(tmp.c_str());
        return false;
    };
    SECURITY_ATTRIBUTES owner_only{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    LocalMemory descriptor;
    if (access == FileAccess::owner_only) {
        descriptor.p = owner_only_descriptor();
        if (!descriptor.p) return fail("cannot make an access list of the user alone");
        owner_only.lpSecurityDescriptor = descriptor.p;
    }
    {
        // the rename keeps the temporary file's access list
        Handle f(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0,
                             access == FileAccess::owner_only ? &owner_only : nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f.ok()) return fail("cannot create a temporary file");
        // The data is flushed before the rename, so the renamed file's content has already been
        // written out.
        if (!write_all(f.h, data) || !FlushFileBuffers(f.h)) return fail("cannot write");
    }
    // A reader holding the target open without delete sharing (an exporter
    // reading kvo.prom, a virus scanner) makes the rename fail for a moment;
    // try again for about a second, at growing intervals, before giving up.
    DWORD pause_ms = 10;
    // Pauses run 10, 20, 40, 80, 160, then 200 ms. The waited count is checked at 0, 10, 30, 70,
    // 150, 310, 510, 710, 910 and 1110, and at 1110 the loop gives up.
    for (DWORD waited_ms = 0;;
         waited_ms += pause_ms, pause_ms = std::min<DWORD>(pause_ms * 2, 200)) {
        if (MoveFileExW(tmp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            // Stale temporaries are swept only after a successful replace.
            remove_stale_temporaries(target);
            return true;
        }
        DWORD e = GetLastError();
        // Only access-denied and sharing violations are retried; any other error ends the loop at
        // once.
        if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || waited_ms >= 1000) break;
        Sleep(pause_ms);
    }
    return fail("cannot replace");
}

bool append_file(std::string_view path, std::string_view data) {
    Handle f(CreateFileW(host_path(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok() || !on_disk(f.h)) return false;
    // FILE_APPEND_DATA alone makes every write land at the current end
    return write_all(f.h, data);
}

std::optional<double> modified_time(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(host_path(path).c_str(), GetFileExInfoStandard, &d))
        return std::nullopt;
    return to_unix(d.ftLastWriteTime);
}

std::optional<std::uint64_t> file_size(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(host_path(path).c_str(), GetFileExInfoStandard, &d) ||
        (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

bool set_modified_time(std::string_view path, double seconds) {
    // FILE_FLAG_BACKUP_SEMANTICS lets this open a folder too, so folders get their time set as
    // well.
    Handle f(CreateFileW(host_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f.ok()) return false;
    FILETIME ft = from_unix(seconds);
    // Only the last-write time changes; the null pointers leave creation and access times alone.
    return SetFileTime(f.h, nullptr, nullptr, &ft);
}

bool make_dirs(std::string_view path) {
    std::wstring w = host_path(path);
    size_t start = w.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
    // Each prefix ending at a backslash, and then the whole path, is created in turn: "C:\a\b"
    // tries "C:\a", then "C:\a\b", skipping the bare drive. Failures along the way, such as
    // folders that already exist, are ignored, and only the final attribute check decides the
    // result.
    for (size_t pos = start + 1; pos <= w.size(); ++pos) {
        if (pos == w.size() || w[pos] == L'\\') {
            std::wstring part = w.substr(0, pos);
            if (part.size() - start <= 2 && part.back() == L':') continue;  // "C:"
            CreateDirectoryW(part.c_str(), nullptr);
        }
    }
    DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool remove_file(std::string_view path) {
    return DeleteFileW(host_path(path).c_str());
}

bool rename_replace(std::string_view from, std::string_view to) {
    return MoveFileExW(host_path(from).c_str(), host_path(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool copy_file(std::string_view from, std::string_view to) {
    // CopyFileW keeps the modification time and the attributes
    return CopyFileW(host_path(from).c_str(), host_path(to).c_str(), FALSE);
}

bool mount_point(std::string_view path) {
    std::wstring w = host_path(path);
    while (w.size() > 3 && w.back() == L'\\') w.pop_back();
    const DWORD a = GetFileAttributesW(w.c_str());
    // True for a folder that carries a reparse point.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
           (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool remove_tree(std::string_view path) {
    std::wstring w = host_path(path);
    while (w.size() > 3 && w.back() == L'\\') w.pop_back();
    DWORD a = GetFileAttributesW(w.c_str());
    // A path that does not exist counts as already removed.
    if (a == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(w.c_str());
    // A linked folder is removed as the link only; its target's content is left alone.
    bool ok = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? true : remove_tree_w(w);
    return RemoveDirectoryW(w.c_str()) && ok;
}

}  // namespace kvo::platform

namespace kvo::platform {

std::optional<FileId> file_id(std::string_view path) {
    // Zero access is enough to read file information, and FILE_FLAG_BACKUP_SEMANTICS allows a
    // folder to be opened.
    Handle f(CreateFileW(host_path(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f.ok()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.h, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

ResolvedPath resolve_path(std::string_view path, bool follow_last_link) {
    ResolvedPath out;
    // the system's own normalisation first: "." and "..", trailing dots and
    // blanks; a \\?\ path is taken literally, as the system takes it
    const std::wstring full = full_path_of(host_path(path));
    // out.path starts as the normalised path, so a path that cannot be opened still gets a path
    // and a key; exists is only set true below.
    out.path = narrow(full);
    // then the links on the way, the last component not followed
    Handle f(CreateFileW(
        full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow_last_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
        nullptr));
    if (f.ok()) {
        out.exists = true;
        BY_HANDLE_FILE_INFORMATION info{};
        // is_link is only filled when the last link is not followed, because a followed link opens
        // its target.
        if (!follow_last_link && GetFileInformationByHandle(f.h, &info))
            out.is_link = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        DWORD n =
            GetFinalPathNameByHandleW(f.h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n > 0) {
            std::wstring final_path(n, L'\0');
            n = GetFinalPathNameByHandleW(f.h, final_path.data(), n,
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            // With a buffer of n, success returns a length below n; any other result keeps the
            // normalised path.
            if (n > 0 && n < final_path.size()) {
                final_path.resize(n);
                out.path = narrow(final_path);
            }
        }
    }
    out.key = key_of(out.path);
    return out;
}

std::vector<std::string> system_folder_keys() {
    std::vector<std::string> out;
    for (const char* name : {"SystemRoot", "ProgramData", "ALLUSERSPROFILE"})
        if (auto v = windows_env(name)) out.push_back(resolve_path(*v, true).key);
    return out;
}

}  // namespace kvo::platform
