// Desktop service: the top-level windows of the desktop and the window calls
// the manager makes on them, one member per Win32 call it uses.
//
// Windows: EnumWindows, GetWindowTextW, GetWindowThreadProcessId, ShowWindow,
// IsIconic, MoveWindow, SetWindowPos, GetForegroundWindow, BringWindowToTop,
// SetForegroundWindow, SetActiveWindow, AttachThreadInput, GetCurrentThreadId,
// GetSystemMetrics. Linux (terminals under Wine): X11 through Xlib, with the
// EWMH requests where a window manager runs; without one, minimising and
// activating do nothing and return false; without a display there are no
// windows and every call returns false. Used from one thread (the window's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvo::platform {

// A window: the HWND's value on Windows, the X window id on Linux. 0 is none.
using WindowHandle = std::uint64_t;

// ShowWindow commands the manager uses, with their Win32 values.
enum class ShowCommand : int {
    show = 5,      // SW_SHOW: shown in its current state (a minimised window stays so)
    minimize = 6,  // SW_MINIMIZE
    restore = 9,   // SW_RESTORE: shown, activated, out of minimised or maximised state
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    // Every top-level window in the order the system gives them (Linux: the
    // window manager's client list, else the root's mapped children).
    virtual std::vector<WindowHandle> top_level_windows() = 0;
    // The window's title in UTF-8; "" when it has none or is gone.
    virtual std::string window_title(WindowHandle w) = 0;
    // The process that owns the window; 0 when unknown (Linux: no _NET_WM_PID).
    virtual int window_process(WindowHandle w) = 0;
    // The thread that owns the window; 0 when unknown (Linux: the process id).
    virtual unsigned long window_thread(WindowHandle w) = 0;

    virtual bool show_window(WindowHandle w, ShowCommand command) = 0;
    virtual bool is_iconic(WindowHandle w) = 0;
    // Moves the window's outer rectangle (frame included) to x, y, width w, height h.
    virtual bool move_window(WindowHandle w, int x, int y, int width, int height) = 0;
    // SetWindowPos with HWND_TOPMOST or HWND_NOTOPMOST, neither moved nor sized.
    virtual bool set_topmost(WindowHandle w, bool topmost) = 0;

    virtual WindowHandle foreground_window() = 0;  // 0 when none
    virtual bool bring_to_top(WindowHandle w) = 0;
    virtual bool set_foreground(WindowHandle w) = 0;
    virtual bool set_active(WindowHandle w) = 0;
    // AttachThreadInput between the two threads (Linux: nothing to attach, true).
    virtual bool attach_thread_input(unsigned long from, unsigned long to, bool attach) = 0;
    virtual unsigned long current_thread() = 0;

    // Primary screen size in physical pixels; 0 without a screen. Window
    // coordinates are relative to the primary screen's top-left corner, as on
    // Windows (Linux: the primary monitor of XRandR, else the first, as Wine
    // places it; the whole X screen without XRandR).
    virtual int screen_width() = 0;
    virtual int screen_height() = 0;

    // Whether the window still handles its messages, asked within timeout_ms.
    // Windows: IsHungAppWindow, then SendMessageTimeoutW(WM_NULL,
    // SMTO_ABORTIFHUNG). X11: a _NET_WM_PING answered in time (the answer comes
    // to the root window with the window in data.l[2]), only where the window
    // lists _NET_WM_PING in WM_PROTOCOLS. A window that cannot be asked (no
    // ping support, gone, no display) counts as answering. Waits up to
    // timeout_ms for a window that does not answer.
    virtual bool window_responds(WindowHandle w, int timeout_ms) {
        (void)w;
        (void)timeout_ms;
        return true;
    }
};

// One monitor of a desktop, in the window system's own coordinates.
struct MonitorArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

// The monitor that layouts use: the primary one, else the first; none
// without monitors (a monitor of no size does not count).
std::optional<MonitorArea> layout_monitor(const std::vector<MonitorArea>& monitors);

// The desktop every window operation uses: the system's, or the one a test set.
Desktop& desktop();

// Test seam (scoped, see docs/development.md): the given desktop is the
// current one while this lives; the one before comes back when it ends.
class FakeDesktopForTesting {
  public:
    explicit FakeDesktopForTesting(Desktop* fake);
    ~FakeDesktopForTesting();
    FakeDesktopForTesting(const FakeDesktopForTesting&) = delete;
    FakeDesktopForTesting& operator=(const FakeDesktopForTesting&) = delete;

  private:
    Desktop* before_;
};

// The system's own desktop (one per OS source).
Desktop& system_desktop();

}  // namespace kvo::platform
