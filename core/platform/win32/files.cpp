#include "platform/files.h"

#include <windows.h>
#include <sddl.h>

#include <cmath>
#include <vector>

#include "platform/win32/wide.h"

namespace kvo::platform {

using win32::host_path;
using win32::last_error_text;
using win32::narrow;

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr long long kEpochDelta = 116444736000000000LL;

double to_unix(const FILETIME& ft) {
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return static_cast<double>(static_cast<long long>(u.QuadPart) - kEpochDelta) / 1e7;
}

FILETIME from_unix(double seconds) {
    ULARGE_INTEGER u;
    u.QuadPart = static_cast<ULONGLONG>(std::llround(seconds * 1e7) + kEpochDelta);
    FILETIME ft;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    return ft;
}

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
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) return nullptr;
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
        return nullptr;
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

bool write_all(HANDLE h, std::string_view data) {
    while (!data.empty()) {
        DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(h, data.data(), chunk, &written, nullptr)) return false;
        data.remove_prefix(written);
    }
    return true;
}

DWORD attributes(std::string_view path) { return GetFileAttributesW(host_path(path).c_str()); }

bool remove_tree_w(const std::wstring& dir) {
    bool ok = true;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring full = dir + L"\\" + name;
            bool reparse = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(full.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // a junction or folder link goes as a link, its target stays
                if (!reparse && !remove_tree_w(full)) ok = false;
                if (!RemoveDirectoryW(full.c_str())) ok = false;
            } else if (!DeleteFileW(full.c_str())) {
                ok = false;
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    return ok;
}

}  // namespace

bool path_exists(std::string_view path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool is_dir(std::string_view path) {
    DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_file(std::string_view path) {
    DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::vector<DirEntry>> list_dir(std::string_view path) {
    std::wstring pattern = host_path(path);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<DirEntry>{};
        return std::nullopt;
    }
    std::vector<DirEntry> out;
    do {
        std::wstring_view name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        EntryType type = EntryType::file;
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
    if (!f.ok()) return std::nullopt;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f.h, &size)) return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.h, buf, sizeof buf, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
}

bool write_file_atomic(std::string_view path, std::string_view data, std::string* error,
                       FileAccess access) {
    std::wstring target = host_path(path);
    std::wstring tmp = target + L".tmp." + std::to_wstring(GetCurrentProcessId()) + L"." +
                       std::to_wstring(GetTickCount64());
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
        if (!write_all(f.h, data) || !FlushFileBuffers(f.h)) return fail("cannot write");
    }
    // A reader holding the target open without delete sharing makes the
    // rename fail for a moment; try a few times before giving up.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (MoveFileExW(tmp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        DWORD e = GetLastError();
        if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) break;
        Sleep(20);
    }
    return fail("cannot replace");
}

bool append_file(std::string_view path, std::string_view data) {
    Handle f(CreateFileW(host_path(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return false;
    // FILE_APPEND_DATA alone makes every write land at the current end
    return write_all(f.h, data);
}

std::optional<double> modified_time(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(host_path(path).c_str(), GetFileExInfoStandard, &d))
        return std::nullopt;
    return to_unix(d.ftLastWriteTime);
}

bool set_modified_time(std::string_view path, double seconds) {
    Handle f(CreateFileW(host_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f.ok()) return false;
    FILETIME ft = from_unix(seconds);
    return SetFileTime(f.h, nullptr, nullptr, &ft);
}

bool make_dirs(std::string_view path) {
    std::wstring w = host_path(path);
    size_t start = w.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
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

bool remove_file(std::string_view path) { return DeleteFileW(host_path(path).c_str()); }

bool rename_replace(std::string_view from, std::string_view to) {
    return MoveFileExW(host_path(from).c_str(), host_path(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool copy_file(std::string_view from, std::string_view to) {
    // CopyFileW keeps the modification time and the attributes
    return CopyFileW(host_path(from).c_str(), host_path(to).c_str(), FALSE);
}

bool remove_tree(std::string_view path) {
    std::wstring w = host_path(path);
    while (w.size() > 3 && w.back() == L'\\') w.pop_back();
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND ||
                                             GetLastError() == ERROR_PATH_NOT_FOUND;
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(w.c_str());
    bool ok = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? true : remove_tree_w(w);
    return RemoveDirectoryW(w.c_str()) && ok;
}

}  // namespace kvo::platform
