#include "platform/folder.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace kvo::platform {

using win32::last_error_text;
using win32::narrow;
using win32::widen;

// A folder is its full path in the \\?\ form, so that paths built below it by
// joining names pass MAX_PATH.
struct Folder::Impl {
    std::wstring path;
};

namespace {

// Joins the action, the name and the system's last error text, so it must run straight after the
// failing call.
std::string error_text(const char* what, std::string_view name) {
    return std::string(what) + " " + std::string(name) + ": " + last_error_text();
}

std::wstring long_form(const std::wstring& full) {
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Adds a backslash only when dir does not already end in one, so "\\?\C:\" and "a" give
// "\\?\C:\a".
std::wstring child(const std::wstring& dir, std::string_view name) {
    std::wstring out = dir;
    if (!out.empty() && out.back() != L'\\') out += L'\\';
    out += widen(name);
    return out;
}

// Excludes reparse points, so a junction or folder link is not taken for a real folder.
bool real_dir(DWORD attrs) {
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

Folder::Folder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(std::string_view path) {
    std::wstring given = win32::host_path(path);
    // The first call gives the size with the terminating null and the second the length without
    // it, hence the resize.
    DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::nullopt;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    full.resize(n);
    full = long_form(full);
    DWORD attrs = GetFileAttributesW(full.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return Folder(std::make_unique<Impl>(Impl{std::move(full)}));
}

// Sizes come with every find record, so the flag changes nothing; links and folders keep size 0.
// An enumeration that finds nothing ends with ERROR_FILE_NOT_FOUND and counts as success with an
// empty list.
bool Folder::list(std::vector<FolderEntry>& out, bool /*with_sizes: always known*/) const {
    out.clear();
    std::wstring pattern = child(impl_->path, "*");
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        std::wstring_view name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderEntry entry{narrow(name), EntryType::file, 0};
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            entry.type = EntryType::link;
        } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entry.type = EntryType::dir;
        } else {
            entry.size = (static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        }
        out.push_back(std::move(entry));
    } while (FindNextFileW(h, &fd));
    // The listing counts as complete only when the enumeration ended because it ran out of
    // entries.
    bool ok = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(h);
    return ok;
}

std::optional<Folder> Folder::open_sub(std::string_view name) const {
    // Builds the child path only, with no file-system call, so whether the entry exists shows at
    // its first use.
    return Folder(std::make_unique<Impl>(Impl{child(impl_->path, name)}));
}

std::optional<Folder> Folder::make_sub(std::string_view name, std::string* error) const {
    std::wstring path = child(impl_->path, name);
    // An existing entry is accepted here; the check below decides whether it is a usable folder.
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        if (error) *error = error_text("cannot create folder", name);
        return std::nullopt;
    }
    // An existing file or a linked folder under that name is refused.
    if (!real_dir(GetFileAttributesW(path.c_str()))) {
        if (error) *error = "not a folder: " + std::string(name);
        return std::nullopt;
    }
    return Folder(std::make_unique<Impl>(Impl{std::move(path)}));
}

std::optional<FileId> Folder::id() const {
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder; the handle is closed before the
    // result is examined.
    HANDLE h =
        CreateFileW(impl_->path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool Folder::is_dir(std::string_view name) const {
    DWORD attrs = GetFileAttributesW(child(impl_->path, name).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool Folder::is_file(std::string_view name) const {
    DWORD attrs = GetFileAttributesW(child(impl_->path, name).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool Folder::copy_file_to(std::string_view name, const Folder& to, std::string_view to_name,
                          std::string* error) const {
    std::wstring from = child(impl_->path, name);
    std::wstring dest = child(to.impl_->path, to_name);
    // CopyFileExW keeps the modification time and the attributes and removes
    // a partial copy itself when it fails
    if (CopyFileExW(from.c_str(), dest.c_str(), nullptr, nullptr, nullptr, 0)) return true;
    if (error) *error = error_text("cannot copy", name);
    return false;
}

}  // namespace kvo::platform
