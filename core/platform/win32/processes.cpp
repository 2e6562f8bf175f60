/*
 * Lists processes with their command-line arguments, starts, inspects and ends processes, and
 * tests whether a file is held open. list_processes walks a Toolhelp snapshot and calls
 * process_args for each pid. process_args takes the command line from NtQueryInformationProcess,
 * or failing that from the target's PEB. It splits the line with CommandLineToArgvW and puts the
 * image path in place of argv[0] when it can be read. start_process goes the other way:
 * append_quoted quotes each argument so that the child's splitting gives the same list back.
 */
#include "platform/processes.h"

#include <windows.h>
// after windows.h
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include "platform/win32/wide.h"

namespace kvo::platform {
namespace {

using win32::narrow;
using win32::system_message;
using win32::widen;

// Treats both null and INVALID_HANDLE_VALUE as empty, because OpenProcess fails with null while
// CreateToolhelp32Snapshot fails with INVALID_HANDLE_VALUE. Copying is deleted so a handle is
// closed only once.
struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return h && h != INVALID_HANDLE_VALUE; }
};

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

NtQueryInformationProcessFn nt_query() {
    // A function-local static, so the export is looked up once. It is nullptr when ntdll or the
    // export is missing, and both callers then return nullopt.
    static NtQueryInformationProcessFn fn = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<NtQueryInformationProcessFn>(reinterpret_cast<void*>(
                           GetProcAddress(ntdll, "NtQueryInformationProcess")))
                     : nullptr;
    }();
    return fn;
}

constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessCommandLineInformation = 60;

// The 64-bit layout of UNICODE_STRING as it lies in the target's memory: the lengths in bytes,
// four bytes of padding, then an 8-byte address. Because it is read raw with ReadProcessMemory,
// buffer is an address in the other process, not a pointer here.
struct UnicodeString64 {
    USHORT length;
    USHORT maximum_length;
    ULONG pad;
    ULONGLONG buffer;
};

// The command line through ProcessCommandLineInformation (Windows 8.1 and later).
std::optional<std::wstring> command_line_by_query(HANDLE process) {
    auto query = nt_query();
    if (!query) return std::nullopt;
    ULONG size = 0;
    // The first call passes no buffer and only learns the size; its status is ignored. A size
    // below one UNICODE_STRING or above 1 MiB is rejected.
    query(process, kProcessCommandLineInformation, nullptr, 0, &size);
    if (size < sizeof(UNICODE_STRING) || size > (1u << 20)) return std::nullopt;
    std::vector<unsigned char> buf(size);
    if (query(process, kProcessCommandLineInformation, buf.data(), size, &size) < 0)
        return std::nullopt;
    const auto* us = reinterpret_cast<const UNICODE_STRING*>(buf.data());
    if (!us->Buffer) return std::wstring();
    // Length is in bytes, so 24 bytes give 12 characters. A null Buffer on the line above counts
    // as an empty command line, not as a failure.
    return std::wstring(us->Buffer, us->Length / sizeof(wchar_t));
}

// The command line from the process environment block: PEB -> ProcessParameters -> CommandLine
// (offsets of 64-bit Windows, which Wine keeps too).
std::optional<std::wstring> command_line_from_peb(HANDLE process) {
    auto query = nt_query();
    if (!query) return std::nullopt;
    PROCESS_BASIC_INFORMATION pbi{};
    ULONG got = 0;
    if (query(process, kProcessBasicInformation, &pbi, sizeof pbi, &got) < 0 || !pbi.PebBaseAddress)
        return std::nullopt;
    // A read counts as good only when every requested byte was copied; a short read is a failure.
    auto read = [&](ULONGLONG address, void* out, size_t n) {
        SIZE_T done = 0;
        return ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), out, n, &done) &&
               done == n;
    };
    ULONGLONG params = 0;
    // The first read takes the ProcessParameters pointer out of the PEB. The second takes the
    // CommandLine string at its offset inside those parameters. Any failed read gives nullopt.
    if (!read(reinterpret_cast<ULONGLONG>(pbi.PebBaseAddress) + 0x20, &params, sizeof params) ||
        !params)
        return std::nullopt;
    UnicodeString64 cmd{};
    if (!read(params + 0x70, &cmd, sizeof cmd)) return std::nullopt;
    // Zero length or a null address gives an empty line, which split_command_line turns into no
    // arguments.
    if (cmd.length == 0 || !cmd.buffer) return std::wstring();
    std::wstring text(cmd.length / sizeof(wchar_t), L'\0');
    if (!read(cmd.buffer, text.data(), cmd.length)) return std::nullopt;
    return text;
}

std::vector<std::string> split_command_line(const std::wstring& line) {
    std::vector<std::string> args;
    // CommandLineToArgvW gives this program's own path for an empty line
    if (line.find_first_not_of(L" \t") == std::wstring::npos) return args;
    int argc = 0;
    // Each argv entry is narrowed to UTF-8, and then the array is freed with LocalFree.
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    if (!argv) return args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    LocalFree(argv);
    return args;
}

std::optional<std::string> image_path(HANDLE process) {
    std::wstring buf(32768, L'\0');
    DWORD size = static_cast<DWORD>(buf.size());
    // size goes in as the buffer's length in characters and comes back as the path's length.
    if (!QueryFullProcessImageNameW(process, 0, buf.data(), &size)) return std::nullopt;
    buf.resize(size);
    return narrow(buf);
}

// The arguments, the first one being the program's own full path where the
// system gives it (a command line may name the program by a relative path or
// a bare name).
// The arguments, the program file first; `image_read` tells whether the
// program file itself could be read.
std::vector<std::string> process_args(DWORD pid, bool& image_read) {
    image_read = false;
    // PROCESS_VM_READ is needed only for the PEB route. If that open is refused, a query-only
    // handle still allows the command-line query and the image path.
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process) process.h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    auto line = command_line_by_query(process.h);
    if (!line) line = command_line_from_peb(process.h);
    if (!line) return {};
    std::vector<std::string> args = split_command_line(*line);
    // argv[0] is replaced only when the list is not empty. image_read stays false when the line is
    // empty or the image path cannot be read.
    if (!args.empty()) {
        if (auto image = image_path(process.h)) {
            args[0] = *image;
            image_read = true;
        }
    }
    return args;
}

// After system_message drops the line end, trailing periods and spaces go too. Code 2 gives
// "[WinError 2] " followed by the system's message without its final period. With no message it
// gives just "[WinError 2]".
std::string error_text(DWORD code) {
    std::string text = system_message(code);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return "[WinError " + std::to_string(code) + "]";
    return "[WinError " + std::to_string(code) + "] " + text;
}

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An argument with no space, tab, newline, vertical tab or quote is appended bare. An empty
    // argument falls through and becomes "".
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    // Backslashes matter only before a quote. A run of n backslashes before a quote becomes 2n+1
    // backslashes and then the quote. For example, a\"b becomes "a\\\"b" inside the quotes.
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
            backslashes = 0;
        } else {
            line.append(backslashes, L'\\');
            line += c;
            backslashes = 0;
        }
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // dwSize must be set before Process32FirstW. Each entry becomes one ProcessInfo, even when its
    // arguments cannot be read.
    for (BOOL more = Process32FirstW(snap.h, &entry); more; more = Process32NextW(snap.h, &entry)) {
        ProcessInfo info;
        info.pid = static_cast<int>(entry.th32ProcessID);
        info.name = narrow(entry.szExeFile);
        bool image_read = false;
        // Pid 0 is never opened, so its entry keeps no arguments and has image_unread set.
        if (entry.th32ProcessID != 0) info.args = process_args(entry.th32ProcessID, image_read);
        info.image_unread = !image_read;
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<std::string> process_image_path(int pid) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) return std::nullopt;
    return image_path(process.h);
}

std::optional<std::string> start_process(std::string_view program,
                                         const std::vector<std::string>& args, int show_state) {
    const std::wstring app = widen(program);
    std::wstring line;
    // The program's path is both lpApplicationName and the quoted first word of the line. The line
    // is passed as a writable buffer, as CreateProcessW requires.
    append_quoted(line, app);
    for (const std::string& a : args) {
        line += L' ';
        append_quoted(line, widen(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show_state);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return error_text(GetLastError());
    // Both handles are closed at once; the child keeps running and nothing waits on it. Success
    // returns nullopt, and failure returns the error text.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::nullopt;
}

std::optional<double> process_start_time(int pid) {
    if (pid <= 0) return std::nullopt;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.h, &created, &exited, &kernel, &user)) return std::nullopt;
    const unsigned long long t =
        (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    constexpr unsigned long long UNIX_EPOCH = 116444736000000000ULL;  // 1970 in 100 ns since 1601
    // FILETIME counts 100 ns units since 1601. A creation time before 1970 gives nullopt.
    // Otherwise UNIX_EPOCH + 15,000,000 gives 1.5 seconds.
    if (t < UNIX_EPOCH) return std::nullopt;
    return static_cast<double>(t - UNIX_EPOCH) / 1e7;
}

std::optional<ProcessUsage> process_usage(int pid) {
    if (pid <= 0) return std::nullopt;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.h, &created, &exited, &kernel, &user)) return std::nullopt;
    auto value = [](const FILETIME& ft) {
        return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(process.h, &counters, sizeof counters)) return std::nullopt;
    ProcessUsage u;
    // Kernel time plus user time, in 100 ns units, so 25,000,000 gives 2.5 s of CPU. memory_bytes
    // is the current working set.
    u.cpu_s = static_cast<double>(value(kernel) + value(user)) / 1e7;  // 100 ns units
    u.memory_bytes = counters.WorkingSetSize;
    return u;
}

bool terminate_process(int pid) {
    Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    // Ends the process with exit code 1. The result is false when the open or the terminate call
    // fails.
    return process && TerminateProcess(process.h, 1);
}

bool process_exists(int pid) {
    if (pid <= 0) return false;
    Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    // Access denied means the process exists but cannot be opened. Any other open failure counts
    // as not existing.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    // With a zero wait, WAIT_TIMEOUT means the process is still running. A signalled handle means
    // it has exited, even though it could still be opened.
    return WaitForSingleObject(process.h, 0) == WAIT_TIMEOUT;
}

int current_process_id() {
    return static_cast<int>(GetCurrentProcessId());
}

// Ignores the pid list and returns an empty value; file_held likewise ignores its callback.
OpenForWriting OpenForWriting::of_processes(const std::vector<int>&) {
    return {};
}

bool file_held(std::string_view path, const std::function<const OpenForWriting&()>&) {
    // Opens for read and write while sharing only read and write. The open then fails when another
    // handle is open without write or read sharing, or holds a lock.
    HANDLE h = CreateFileW(win32::host_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        // Windows refuses write access to a read-only file; the administrator under Wine gets it
        BY_HANDLE_FILE_INFORMATION info{};
        bool read_only = GetFileInformationByHandle(h, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
        CloseHandle(h);
        return read_only;
    }
    DWORD err = GetLastError();
    // Access denied, a sharing violation or a lock violation count as held. Any other failure,
    // such as a missing file, gives false.
    return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
           err == ERROR_LOCK_VIOLATION;
}

}  // namespace kvo::platform
