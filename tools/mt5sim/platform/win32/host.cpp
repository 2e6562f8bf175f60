// Windows (and Wine): a Win32 top-level window and its message loop;
// windowless when no window can be made (Wine without a display).
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include "platform/host.h"
#include "platform/win32/wide.h"

namespace mt5sim {
namespace {

using kvo::platform::win32::narrow;
using kvo::platform::win32::widen;

// append makes one WriteFile call and ignores both errors and short writes. The handle carries
// only FILE_APPEND_DATA, so each write goes to the end of the file.
class Win32HeldFile : public HeldFile {
  public:
    explicit Win32HeldFile(HANDLE h) : h_(h) {}
    ~Win32HeldFile() override { CloseHandle(h_); }
    void append(const std::string& bytes) override {
        DWORD written = 0;
        WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }

  private:
    HANDLE h_;
};

// window_proc cannot capture state, so run hands it the tick and the hang settings through these
// globals. g_tick points at run's own argument and is only valid while run's message loop is
// running.
const std::function<void()>* g_tick = nullptr;
ULONGLONG g_hang_at = 0;  // GetTickCount64 reading at which the program freezes; 0: never
int g_hang_for_ms = -1;   // how long it stays frozen; -1: until the process is ended

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_TIMER:
            // The freeze happens inside WM_TIMER, so no messages are pumped while it sleeps.
            // During that time the window stops answering and the files stop changing.
            if (g_hang_at && GetTickCount64() >= g_hang_at) {
                // frozen: the message loop stops, for good or for hang_for_ms
                if (g_hang_for_ms < 0)
                    for (;;) Sleep(1000);
                // After a bounded freeze, g_hang_at is cleared so the freeze never repeats, and
                // the same WM_TIMER then goes on to tick.
                Sleep(static_cast<DWORD>(g_hang_for_ms));
                g_hang_at = 0;
            }
            if (g_tick) (*g_tick)();
            return 0;
        // WM_CLOSE leads to WM_DESTROY, which posts the quit message. GetMessageW then returns 0
        // and run returns.
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

std::unique_ptr<HeldFile> hold_file(const std::string& path) {
    // read sharing only: others may read the log but not open it for writing
    HANDLE h = CreateFileW(kvo::platform::win32::host_path(path).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // OPEN_ALWAYS creates the file or opens the existing one. A failure returns null, and
    // Terminal::start then fails.
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32HeldFile>(h);
}

namespace host {

// Ignores argc and argv and re-parses the wide command line, so arguments outside the ANSI code
// page reach the caller intact as UTF-8. Index 0, the program, is skipped, and a parse failure
// gives an empty list.
std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return out;
    for (int i = 1; i < argc; ++i) out.push_back(narrow(argv[i]));
    LocalFree(argv);
    return out;
}

std::string program_path() {
    std::wstring buf(32768, L'\0');
    // 32768 wide characters covers the longest extended-length path. The string is cut to the
    // returned length, which is 0, giving an empty path, on failure.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return narrow(buf);
}

int show_state() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    // wShowWindow counts only when STARTF_USESHOWWINDOW is set. Otherwise SW_SHOWNORMAL is used,
    // which matches the Linux default of 1.
    return (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : SW_SHOWNORMAL;
}

void run(const Terminal& terminal, const std::function<void()>& tick) {
    g_tick = &tick;
    if (terminal.options().hang_after_ms >= 0)
        g_hang_at = GetTickCount64() + static_cast<ULONGLONG>(terminal.options().hang_after_ms) + 1;
    g_hang_for_ms = terminal.options().hang_for_ms;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW cls{};
    cls.lpfnWndProc = window_proc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = L"MetaQuotes::MetaTrader::5.00";
    RegisterClassW(&cls);
    const Rect r = terminal.window_rect();
    HWND hwnd = CreateWindowExW(0, cls.lpszClassName, widen(terminal.window_title()).c_str(),
                                WS_OVERLAPPEDWINDOW, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, instance, nullptr);
    // Without a window, the loop ticks on Sleep alone, has no way out and plays no hang faults.
    // The process runs until it is ended.
    if (!hwnd) {
        for (;;) {
            tick();
            Sleep(Terminal::TICK_MS);
        }
    }
    // The start-up show state goes straight to ShowWindow. The timer's WM_TIMER, arriving every
    // TICK_MS, drives tick through window_proc.
    ShowWindow(hwnd, terminal.show_state());
    SetTimer(hwnd, 1, Terminal::TICK_MS, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace host
}  // namespace mt5sim
