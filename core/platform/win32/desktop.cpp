// Windows desktop: the Win32 window calls, one for each member.
#include <windows.h>

#include <algorithm>

#include "platform/desktop.h"
#include "platform/win32/wide.h"

namespace kvo::platform {
namespace {

// Converts the integer handle back to an HWND through uintptr_t; handle_of below is its inverse,
// so a handle survives the round trip unchanged.
HWND hwnd_of(WindowHandle w) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w));
}
WindowHandle handle_of(HWND h) {
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(h));
}

// EnumWindows callback: `out` carries the vector that top_level_windows passes in, and returning
// TRUE keeps the enumeration going to the last window.
BOOL CALLBACK collect(HWND h, LPARAM out) {
    reinterpret_cast<std::vector<WindowHandle>*>(out)->push_back(handle_of(h));
    return TRUE;
}

class Win32Desktop final : public Desktop {
  public:
    std::vector<WindowHandle> top_level_windows() override {
        std::vector<WindowHandle> out;
        EnumWindows(collect, reinterpret_cast<LPARAM>(&out));
        return out;
    }

    std::string window_title(WindowHandle w) override {
        // Asks the length first, then reads into a buffer one longer for the terminating null. A
        // zero or failed length, or a failed read, yields an empty string, and the buffer is cut
        // to the count actually copied.
        const int n = GetWindowTextLengthW(hwnd_of(w));
        if (n <= 0) return {};
        std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
        const int got = GetWindowTextW(hwnd_of(w), buf.data(), n + 1);
        buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return win32::narrow(buf);
    }

    int window_process(WindowHandle w) override {
        DWORD pid = 0;
        // Zero stands for failure, as for a window that is gone.
        if (!GetWindowThreadProcessId(hwnd_of(w), &pid)) return 0;
        return static_cast<int>(pid);
    }

    unsigned long window_thread(WindowHandle w) override {
        // Returns 0 when the handle names no window.
        return GetWindowThreadProcessId(hwnd_of(w), nullptr);
    }

    bool show_window(WindowHandle w, ShowCommand command) override {
        // ShowWindow returns the previous visibility, not success
        ShowWindow(hwnd_of(w), static_cast<int>(command));
        // The result reports whether the handle still names a window after the call.
        return IsWindow(hwnd_of(w)) != FALSE;
    }

    bool is_iconic(WindowHandle w) override { return IsIconic(hwnd_of(w)) != FALSE; }

    bool window_responds(WindowHandle w, int timeout_ms) override {
        HWND h = hwnd_of(w);
        // A handle that no longer names a window counts as responding, so a vanished window is
        // never reported as hung.
        if (!IsWindow(h)) return true;
        // the system's own verdict first: no message taken for five seconds
        if (IsHungAppWindow(h)) return false;
        DWORD_PTR result = 0;
        // WM_NULL is a no-op probe. The timeout is at least 1 ms, so 0 becomes 1, and
        // SMTO_ABORTIFHUNG returns at once for a window the system already deems hung.
        if (SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                static_cast<UINT>(std::max(timeout_ms, 1)), &result))
            return true;
        return !IsWindow(h);  // gone meanwhile: nothing hangs
    }

    bool move_window(WindowHandle w, int x, int y, int width, int height) override {
        return MoveWindow(hwnd_of(w), x, y, width, height, TRUE) != FALSE;
    }

    bool set_topmost(WindowHandle w, bool topmost) override {
        // SWP_NOMOVE and SWP_NOSIZE make the zero position and size ignored, so only the z-order
        // changes.
        return SetWindowPos(hwnd_of(w), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                            SWP_NOMOVE | SWP_NOSIZE) != FALSE;
    }

    WindowHandle foreground_window() override { return handle_of(GetForegroundWindow()); }
    bool bring_to_top(WindowHandle w) override { return BringWindowToTop(hwnd_of(w)) != FALSE; }
    bool set_foreground(WindowHandle w) override {
        return SetForegroundWindow(hwnd_of(w)) != FALSE;
    }
    // Success here means a non-null previous active window was returned.
    bool set_active(WindowHandle w) override { return SetActiveWindow(hwnd_of(w)) != nullptr; }

    bool attach_thread_input(unsigned long from, unsigned long to, bool attach) override {
        return AttachThreadInput(static_cast<DWORD>(from), static_cast<DWORD>(to),
                                 attach ? TRUE : FALSE) != FALSE;
    }
    unsigned long current_thread() override { return GetCurrentThreadId(); }

    int screen_width() override { return GetSystemMetrics(SM_CXSCREEN); }
    int screen_height() override { return GetSystemMetrics(SM_CYSCREEN); }
};

}  // namespace

// One instance, built on the first call and shared by every caller.
Desktop& system_desktop() {
    static Win32Desktop desktop;
    return desktop;
}

}  // namespace kvo::platform
