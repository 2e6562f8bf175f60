// Linux: an Xlib window that names itself the way Wine names the windows of
// Windows programs (_NET_WM_NAME, WM_NAME, _NET_WM_PID); windowless without DISPLAY.
#include "platform/host.h"
#include "platform/clock.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

// last: Xlib defines macros such as None, Bool and Status
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mt5sim {
namespace {

// on_signal is the only writer of this flag. volatile sig_atomic_t is the type a handler may write
// for the main code to read. run tests it on every turn and inside the freeze loop.
volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

// Owns one descriptor for the object's whole life and closes it in the destructor. hold_file opens
// it with O_APPEND, so every write lands at the end of the file.
class PosixHeldFile : public HeldFile {
  public:
    explicit PosixHeldFile(int fd) : fd_(fd) {}
    ~PosixHeldFile() override { ::close(fd_); }
    void append(const std::string& bytes) override {
        size_t done = 0;
        // write may accept fewer bytes than asked, so the loop keeps going. EINTR retries; any
        // other error, or a write of zero, gives up silently and the rest of the bytes are
        // dropped.
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

  private:
    int fd_;
};

// Owns the X connection, and closing the display in the destructor also takes the window away.
// When there is no DISPLAY or no connection, every field stays zero and pump returns true at once.
struct XWindow {
    Display* display = nullptr;
    Window window = 0;
    Atom delete_atom = 0;
    Atom ping_atom = 0;

    ~XWindow() {
        if (display) XCloseDisplay(display);
    }

    void open(const Terminal& terminal) {
        // Without a display, run goes on windowless and is driven only by its tick timeout.
        if (!std::getenv("DISPLAY")) return;
        display = XOpenDisplay(nullptr);
        if (!display) return;
        const Rect r = terminal.window_rect();
        const int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), r.left, r.top,
                                     static_cast<unsigned>(r.right - r.left),
                                     static_cast<unsigned>(r.bottom - r.top), 0,
                                     BlackPixel(display, screen), WhitePixel(display, screen));

        // USPosition and USSize mark the geometry as the user's own, so a window manager keeps it
        // instead of placing the window itself. For example, Left 100, Top 50, Right 900, Bottom
        // 650 gives an 800×600 window at (100, 50).
        XSizeHints size{};
        size.flags = USPosition | USSize;
        size.x = r.left;
        size.y = r.top;
        size.width = r.right - r.left;
        size.height = r.bottom - r.top;
        XSetWMNormalHints(display, window, &size);

        XWMHints hints{};
        hints.flags = StateHint | InputHint;
        hints.input = True;
        hints.initial_state =
            terminal.show_state() == 6 || terminal.show_state() == 2 || terminal.show_state() == 7
                ? IconicState
                : NormalState;
        XSetWMHints(display, window, &hints);

        const std::string title = terminal.window_title();
        // The title goes in twice. _NET_WM_NAME carries the raw UTF-8 bytes, and WM_NAME goes
        // through Xutf8TextListToTextProperty. That call returns a positive count of characters it
        // could not convert, so the test is >= Success rather than == Success.
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XTextProperty name{};
        char* list[] = {const_cast<char*>(title.c_str())};
        if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &name) >= Success) {
            XSetWMName(display, window, &name);
            XFree(name.value);
        }
        // Format-32 properties are passed to Xlib as arrays of long, hence the unsigned long.
        // WM_CLIENT_MACHINE is set next to the pid so the pid can be tied to this host.
        unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        // The buffer is zeroed and one byte is held back, so the name stays terminated even if
        // gethostname truncates it.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        XTextProperty machine{};
        char* hosts[] = {host};
        if (XStringListToTextProperty(hosts, 1, &machine)) {
            XSetWMClientMachine(display, window, &machine);
            XFree(machine.value);
        }
        XClassHint cls{const_cast<char*>("terminal64.exe"), const_cast<char*>("terminal64.exe")};
        XSetClassHint(display, window, &cls);

        // WM_DELETE_WINDOW lets the window manager ask the window to close instead of dropping the
        // connection. _NET_WM_PING lets it test whether the program still answers, which the hang
        // fault stops.
        delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
        ping_atom = XInternAtom(display, "_NET_WM_PING", False);
        Atom protocols[] = {delete_atom, ping_atom};
        XSetWMProtocols(display, window, protocols, 2);
        // StructureNotifyMask brings the DestroyNotify that pump watches for. ClientMessages
        // arrive without any mask.
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        XFlush(display);
    }

    // Handles what has arrived; false once the window is closed.
    bool pump() {
        // Drains only the events already queued, so it never blocks. run does its waiting in
        // select on the connection's socket instead.
        while (display && XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == delete_atom)
                return false;
            if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == ping_atom) {
                // the answer: the same message sent back to the root window
                const Window root = DefaultRootWindow(display);
                e.xclient.window = root;
                // The reply goes to the root window with the substructure masks so that the window
                // manager, which listens on the root, receives it.
                XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask,
                           &e);
                XFlush(display);
            }
            if (e.type == DestroyNotify && e.xdestroywindow.window == window) return false;
        }
        return true;
    }
};

}  // namespace

// Creates the file with mode 0644 if it is missing, and O_CLOEXEC keeps the descriptor out of
// child processes. On failure it returns null, and Terminal::start then fails.
std::unique_ptr<HeldFile> hold_file(const std::string& path) {
    int fd = ::open(kvo::platform::to_host(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                    0644);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixHeldFile>(fd);
}

namespace host {

std::vector<std::string> arguments(int argc, char** argv) {
    // Drops the program name, so an argc of 1 gives an empty list.
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::string program_path() {
    char buf[4096];
    // readlink does not terminate the buffer, so the string is built from the returned length. On
    // failure the bare name terminal64.exe stands in.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "terminal64.exe";
    std::string host(buf, static_cast<size_t>(n));
    return kvo::platform::to_windows(host).value_or(host);
}

int show_state() {
    const char* v = std::getenv("KVO_SHOW_WINDOW");
    // An unset, non-numeric, zero or negative KVO_SHOW_WINDOW all give 1.
    int state = v ? std::atoi(v) : 0;
    return state > 0 ? state : 1;
}

void run(const Terminal& terminal, const std::function<void()>& tick) {
    // The handlers only set g_stop. The loop notices it on its next turn, and the select timeout
    // keeps that at most one tick away.
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::signal(SIGHUP, on_signal);
    XWindow window;
    window.open(terminal);
    const int fd = window.display ? ConnectionNumber(window.display) : -1;
    double next_tick = kvo::platform::monotonic_s();
    // A negative hang_after_ms means the program never freezes.
    double hang_at = terminal.options().hang_after_ms < 0
                         ? -1
                         : next_tick + terminal.options().hang_after_ms / 1000.0;
    while (!g_stop) {
        // The freeze is checked before pump, so while frozen nothing is read from X, pings go
        // unanswered and tick is not called. With hang_for 5000 it sleeps in 50 ms steps for 5 s.
        // Clearing hang_at afterwards means the freeze happens only once.
        if (hang_at >= 0 && kvo::platform::monotonic_s() >= hang_at) {
            // frozen: nothing is read from the display, for good or for hang_for_ms
            const int hang_for = terminal.options().hang_for_ms;
            const double thaw_at = kvo::platform::monotonic_s() + hang_for / 1000.0;
            while (!g_stop && (hang_for < 0 || kvo::platform::monotonic_s() < thaw_at))
                usleep(50000);
            if (g_stop) break;
            hang_at = -1;
        }
        // A closed or destroyed window ends run, and main then returns 0.
        if (!window.pump()) break;
        double now = kvo::platform::monotonic_s();
        if (now >= next_tick) {
            tick();
            // The next tick is scheduled from now rather than from the missed target, so a late
            // tick never triggers a burst of catch-up ticks.
            next_tick = now + Terminal::TICK_MS / 1000.0;
        }
        // The remaining wait is split into a timeval. For example, 0.2375 s becomes 0 seconds and
        // 237500 microseconds.
        double wait_s = std::max(0.0, next_tick - kvo::platform::monotonic_s());
        timeval tv{static_cast<time_t>(wait_s),
                   static_cast<suseconds_t>(
                       (wait_s - static_cast<double>(static_cast<time_t>(wait_s))) * 1e6)};
        fd_set fds;
        FD_ZERO(&fds);
        if (fd >= 0) FD_SET(fd, &fds);
        // Waits until X traffic arrives or the next tick is due. Without a window, fd is -1 and
        // select(0, …) works as a plain sleep.
        select(fd + 1, &fds, nullptr, nullptr, &tv);
    }
}

}  // namespace host
}  // namespace mt5sim
