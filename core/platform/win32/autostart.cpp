/*
 * Keeps the current user's autostart entry as one string value under the registry's Run key.
 * write_autostart builds a quoted command line and stores it, read_autostart reads it back and
 * splits off its program, and remove_autostart deletes it. Each call opens the key through Key,
 * which closes the handle on every return, and reports failure as a Chinese message from failure.
 * In reading and removing, a missing key or value is success with nothing there.
 */
#include "platform/autostart.h"

#include <windows.h>

#include <algorithm>

#include "base/text.h"
#include "platform/win32/command_line.h"
#include "platform/win32/wide.h"

namespace kvo::platform {

namespace {

using win32::quote_arg;

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* RUN_VALUE = L"KavoMT5";

// The program of a command line: the first word, quotes removed.
std::string first_word(std::string_view command) {
    // Leading blanks are skipped. A quoted program runs to the next quote, or to the end when no
    // quote closes it: ` "C:\a b\m.exe" --x` gives `C:\a b\m.exe`. An unquoted one runs to the
    // next space or tab.
    size_t i = 0;
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
    if (i < command.size() && command[i] == '"') {
        size_t end = command.find('"', i + 1);
        return std::string(
            command.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
    }
    size_t end = command.find_first_of(" \t", i);
    return std::string(command.substr(i, end == std::string_view::npos ? end : end - i));
}

// Closes the key on every path out.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// The system's text for the code follows what failed; when the system has none, "error <code>"
// takes its place.
std::string failure(const char* what, LONG code) {
    std::string text = win32::system_message(static_cast<unsigned long>(code));
    return std::string(what) + ": " + (text.empty() ? "error " + std::to_string(code) : text);
}

}  // namespace

std::string manager_program(std::string_view folder) {
    return path_join(folder, "kvo_manager.exe");
}

std::string autostart_location() {
    return "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run 的 KavoMT5";
}

bool read_autostart(std::optional<AutostartEntry>& entry, std::string& error) {
    // Cleared first, so that every return leaves no entry unless a value was read.
    entry.reset();
    Key key;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key.h);
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) {
        error = failure("无法打开 Run 注册表项", rc);
        return false;
    }
    // The first query passes no buffer and only learns the value's type and size in bytes.
    DWORD type = 0, size = 0;
    rc = RegQueryValueExW(key.h, RUN_VALUE, nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) {
        error = failure("无法读取 Run 注册表项的 KavoMT5", rc);
        return false;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        error = "Run 注册表项的 KavoMT5 不是字符串";
        return false;
    }
    // One wide character more than the reported size leaves room for a terminator even when the
    // stored data has none: 20 bytes give 11 characters.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    // Goes in as the buffer's capacity and comes back as the bytes written.
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(key.h, RUN_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                          &bytes);
    if (rc != ERROR_SUCCESS) {
        error = failure("无法读取 Run 注册表项的 KavoMT5", rc);
        return false;
    }
    // Trimmed to what the second query wrote, then trailing NULs removed, so the stored terminator
    // stays out of the command. A REG_EXPAND_SZ value is kept as stored, not expanded.
    value.resize(std::min<size_t>(value.size(), bytes / sizeof(wchar_t)));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    AutostartEntry e;
    e.command = win32::narrow(value);
    e.program = first_word(e.command);
    entry = std::move(e);
    return true;
}

// Forward slashes become backslashes and the program is always quoted, each argument through
// quote_arg: "C:/k/m.exe" with "--tray" gives "C:\k\m.exe" in quotes, then --tray. A line break is
// refused before the registry is touched.
bool write_autostart(std::string_view program, const std::vector<std::string>& arguments,
                     std::string& error) {
    std::wstring path = win32::widen(program);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    std::wstring command = L"\"" + path + L"\"";
    for (const std::string& a : arguments) command += L" " + quote_arg(win32::widen(a));
    if (command.find_first_of(L"\r\n") != std::wstring::npos) {
        error = "启动命令里不能有换行";
        return false;
    }
    Key key;
    // Opens the Run key, creating it when it is missing.
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key.h, nullptr);
    if (rc != ERROR_SUCCESS) {
        error = failure("无法打开 Run 注册表项", rc);
        return false;
    }
    rc = RegSetValueExW(key.h, RUN_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) {
        error = failure("无法写入 Run 注册表项", rc);
        return false;
    }
    return true;
}

bool remove_autostart(std::string& error) {
    Key key;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key.h);
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) {
        error = failure("无法打开 Run 注册表项", rc);
        return false;
    }
    rc = RegDeleteValueW(key.h, RUN_VALUE);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        error = failure("无法删除 Run 注册表项的 KavoMT5", rc);
        return false;
    }
    return true;
}

}  // namespace kvo::platform
