/*
 * Converts UTF-8 to and from UTF-16 at the Win32 boundary and answers path and environment
 * questions for Windows. widen and narrow go through base/text's u16string and copy it unit by
 * unit into a wstring, where each wchar_t holds one UTF-16 unit. Environment reads use get_env's
 * two-call pattern. The home, app and temp directories each come from a variable or an API call
 * with a fallback. to_windows and display_path return the path unchanged, and wine_prefix is
 * empty.
 */
#include "platform/paths.h"

#include <windows.h>

#include <algorithm>

#include "base/text.h"
#include "platform/win32/wide.h"

namespace kvo::platform {

namespace win32 {

std::wstring widen(std::string_view utf8) {
    std::u16string u = utf8_to_utf16(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view wide) {
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

std::wstring host_path(std::string_view path) {
    std::wstring w = widen(path);
    std::replace(w.begin(), w.end(), L'/', L'\\');
    bool drive_abs = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
    if (w.size() >= MAX_PATH - 12 && drive_abs) return L"\\\\?\\" + w;
    return w;
}

std::string system_message(unsigned long code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    // n is the count of characters written, without the terminator. The buffer is allocated by the
    // system and freed with LocalFree on the next line.
    std::string text = n && buf ? narrow(std::wstring_view(buf, n)) : std::string();
    if (buf) LocalFree(buf);
    // Strips the CR, LF and spaces that FormatMessage leaves at the end of its text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string last_error_text() {
    const DWORD code = GetLastError();
    std::string text = system_message(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace win32

namespace {

std::optional<std::wstring> get_env(const wchar_t* name) {
    // The first call returns the size needed, including the terminator. The second returns the
    // length without it, so the resize drops the terminator. A variable set to an empty value
    // gives nullopt, the same as an unset one.
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(n);
    if (v.empty()) return std::nullopt;
    return v;
}

}  // namespace

std::string to_host(std::string_view path) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

std::optional<std::string> to_windows(std::string_view host_path) {
    return std::string(host_path);
}

std::optional<std::string> windows_env(std::string_view name) {
    auto v = get_env(win32::widen(name).c_str());
    if (!v) return std::nullopt;
    return win32::narrow(*v);
}

std::string display_path(std::string_view path) {
    return std::string(path);
}

// The fallback order is USERPROFILE, then HOMEDRIVE joined with HOMEPATH, then "C:\".
std::string home_dir() {
    if (auto p = get_env(L"USERPROFILE")) return win32::narrow(*p);
    auto drive = get_env(L"HOMEDRIVE"), path = get_env(L"HOMEPATH");
    if (drive && path) return win32::narrow(*drive + *path);
    return "C:\\";
}

std::vector<char> drive_letters() {
    std::vector<char> out;
    // Bit i stands for drive 'A' + i. For example, mask 0b1100 gives C and D.
    DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i)
        if (mask & (1u << i)) out.push_back(static_cast<char>('A' + i));
    return out;
}

std::string app_dir() {
    // Trailing separators are trimmed, but never below three characters, so a root like "C:\"
    // keeps its backslash.
    if (auto d = get_env(L"KVO_APP_DIR")) {
        std::string s = win32::narrow(*d);
        while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
        return s;
    }
    // 32,768 wide characters hold the longest extended path. The directory is everything before
    // the last slash or backslash.
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    size_t slash = buf.find_last_of(L"\\/");
    if (slash != std::wstring::npos) buf.resize(slash);
    return win32::narrow(buf);
}

std::string temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    // The temp path comes with a trailing backslash, which is trimmed off but never below three
    // characters, as in app_dir.
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::wstring t(buf, n);
    while (t.size() > 3 && t.back() == L'\\') t.pop_back();
    return win32::narrow(t);
}

std::string wine_prefix() {
    return {};
}

}  // namespace kvo::platform
