/*
 * Starts a child with its standard input and output on anonymous pipes and talks to it one line at
 * a time. start quotes argv into a command line, creates the pipes and hands the parent's ends to
 * a WinChild. WinChild writes lines to the input and polls the output into a LineBuffer until a
 * whole line has arrived. Standard error goes to NUL and the child gets no window; destroying a
 * WinChild kills the child.
 */
#include "platform/child_process.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/command_line.h"
#include "platform/win32/wide.h"

namespace kvo::platform {
namespace {

using win32::quote_arg;

class WinChild : public ChildProcess {
  public:
    // Owns the process and thread handles and both pipe ends; kill closes them.
    WinChild(PROCESS_INFORMATION pi, HANDLE in, HANDLE out) : pi_(pi), in_(in), out_(out) {}
    ~WinChild() override { kill(); }

    // Appends '\n'. False once the input is closed or when fewer bytes went out than asked.
    bool write_line(std::string_view line) override {
        if (!in_) return false;
        std::string data(line);
        data += '\n';
        DWORD written = 0;
        return WriteFile(in_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
               written == data.size();
    }

    // Never blocks on the pipe: PeekNamedPipe tells how much waits, and ReadFile reads no more. A
    // buffered line comes back even after the pipe closed. A line over max_bytes, or partial data
    // over it, gives none. The deadline is checked only when nothing is waiting.
    std::optional<std::string> read_line(int timeout_ms, size_t max_bytes) override {
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
        for (;;) {
            if (auto line = buffer_.take_line()) {
                if (line->size() > max_bytes) return std::nullopt;
                return line;
            }
            if (buffer_.pending() > max_bytes || !out_ || interrupted_) return std::nullopt;
            DWORD avail = 0;
            // A failing peek or read, as when the child has closed its end, closes the handle. The
            // loop goes on so that lines already buffered still come back; then the null handle
            // ends the call.
            if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &avail, nullptr)) {
                CloseHandle(out_);
                out_ = nullptr;
                continue;
            }
            if (avail == 0) {
                if (GetTickCount64() >= deadline) return std::nullopt;
                Sleep(5);
                continue;
            }
            char buf[65536];
            DWORD got = 0;
            if (!ReadFile(out_, buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr) ||
                got == 0) {
                CloseHandle(out_);
                out_ = nullptr;
                continue;
            }
            buffer_.append(buf, got);
        }
    }

    // The reading loop looks at the flag at least every 5 ms.
    void interrupt() override { interrupted_ = true; }

    // Ends the child with exit code 1 and waits up to 2 s before closing its handles. hProcess is
    // cleared, so the destructor's second call does nothing.
    void kill() override {
        if (in_) CloseHandle(in_), in_ = nullptr;
        if (out_) CloseHandle(out_), out_ = nullptr;
        if (pi_.hProcess) {
            TerminateProcess(pi_.hProcess, 1);
            WaitForSingleObject(pi_.hProcess, 2000);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
            pi_.hProcess = nullptr;
        }
    }

    bool alive() override {
        // A zero-length wait that times out means the process is still running; false after kill.
        return pi_.hProcess && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT;
    }

  private:
    PROCESS_INFORMATION pi_;
    HANDLE in_;
    HANDLE out_;
    // Atomic, so another thread can set it while read_line polls. It is never reset: each later
    // read_line returns only lines already buffered.
    std::atomic<bool> interrupted_{false};
    LineBuffer buffer_;
};

}  // namespace

// Pipes are created inheritable; the parent's ends are then made non-inheritable. Otherwise the
// child would hold its own input's write end and never see end of file.
std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
    if (argv.empty()) return nullptr;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE child_in = nullptr, to_child = nullptr, from_child = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &to_child, &sa, 0)) return nullptr;
    if (!CreatePipe(&from_child, &child_out, &sa, 0)) {
        CloseHandle(child_in), CloseHandle(to_child);
        return nullptr;
    }
    SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);

    std::wstring cmd;
    for (const std::string& a : argv) {
        if (!cmd.empty()) cmd += L' ';
        cmd += quote_arg(win32::widen(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    // Inheritance must be on for the std handles to reach the child; with no application name, the
    // program comes from the command line's first word.
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi);
    // The child's ends are closed here, success or not, so that reads fail once the child exits.
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        CloseHandle(to_child);
        CloseHandle(from_child);
        return nullptr;
    }
    return std::make_unique<WinChild>(pi, to_child, from_child);
}

}  // namespace kvo::platform

namespace kvo::platform {

std::optional<std::string> env_var(std::string_view name) {
    std::wstring w = win32::widen(name);
    // The first call gives the size including the terminator; the second gives the length without
    // it. An empty value counts as unset.
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(w.c_str(), v.data(), n);
    v.resize(n);
    if (v.empty()) return std::nullopt;
    return win32::narrow(v);
}

std::vector<std::string> default_python_command() {
    return {"pythonw"};
}

// Windows passes the script's host path unchanged; the interpreter command is not consulted.
std::string script_path_for(const std::vector<std::string>&, const std::string& host_path) {
    return host_path;
}

}  // namespace kvo::platform
