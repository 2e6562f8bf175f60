// Linux desktop: the windows of terminals under Wine through Xlib, with the
// EWMH requests of a window manager where one runs. One connection for the
// whole run, opened at first use; errors of single windows never end the program.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/clock.h"
#include "platform/desktop.h"

// last: Xlib defines macros such as None, Bool and Status
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace kvo::platform {
namespace {

// a display that could not be opened is tried again after this
constexpr double REOPEN_AFTER_S = 5.0;
constexpr long ICONIC_STATE = 3;  // WM_STATE value (ICCCM)
constexpr long WITHDRAWN_STATE = 0;
constexpr long NET_WM_STATE_REMOVE = 0;
constexpr long NET_WM_STATE_ADD = 1;
constexpr long SOURCE_PAGER = 2;  // _NET_ACTIVE_WINDOW from a pager, which window managers obey

Display* g_display = nullptr;
bool g_display_lost = false;
int g_error = 0;
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io_error = nullptr;

int on_error(Display* d, XErrorEvent* e) {
    if (d == g_display) {
        g_error = e->error_code;
        return 0;
    }
    return g_previous_error ? g_previous_error(d, e) : 0;
}

// Returning lets the exit handler below keep the program alive when the server goes.
int on_io_error(Display* d) {
    if (d == g_display) return 0;
    return g_previous_io_error ? g_previous_io_error(d) : 0;
}

void on_io_exit(Display*, void*) {
    g_display_lost = true;
}

enum AtomId {
    NET_CLIENT_LIST,
    NET_SUPPORTING_WM_CHECK,
    NET_WM_NAME,
    UTF8_STRING,
    NET_WM_PID,
    NET_ACTIVE_WINDOW,
    NET_WM_STATE,
    NET_WM_STATE_ABOVE,
    NET_WM_STATE_MAXIMIZED_VERT,
    NET_WM_STATE_MAXIMIZED_HORZ,
    NET_FRAME_EXTENTS,
    WM_STATE,
    WM_PROTOCOLS,
    NET_WM_PING,
    ATOM_COUNT
};
const char* ATOM_NAMES[ATOM_COUNT] = {"_NET_CLIENT_LIST",
                                      "_NET_SUPPORTING_WM_CHECK",
                                      "_NET_WM_NAME",
                                      "UTF8_STRING",
                                      "_NET_WM_PID",
                                      "_NET_ACTIVE_WINDOW",
                                      "_NET_WM_STATE",
                                      "_NET_WM_STATE_ABOVE",
                                      "_NET_WM_STATE_MAXIMIZED_VERT",
                                      "_NET_WM_STATE_MAXIMIZED_HORZ",
                                      "_NET_FRAME_EXTENTS",
                                      "WM_STATE",
                                      "WM_PROTOCOLS",
                                      "_NET_WM_PING"};

std::string latin1_to_utf8(const unsigned char* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < 0x80) {
            out += static_cast<char>(s[i]);
        } else {
            out += static_cast<char>(0xC0 | (s[i] >> 6));
            out += static_cast<char>(0x80 | (s[i] & 0x3F));
        }
    }
    return out;
}

class X11Desktop final : public Desktop {
  public:
    std::vector<WindowHandle> top_level_windows() override {
        std::vector<WindowHandle> out;
        Display* d = display();
        if (!d) return out;
        if (wm_alive()) {
            if (auto list = cardinals(root(), atoms_[NET_CLIENT_LIST], XA_WINDOW, 1 << 20))
                out.assign(list->begin(), list->end());
            return out;
        }
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, root(), &root_return, &parent, &children, &count)) return out;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attrs{};
            g_error = 0;
            if (XGetWindowAttributes(d, children[i], &attrs) && !g_error &&
                attrs.map_state != IsUnmapped)
                out.push_back(children[i]);
        }
        if (children) XFree(children);
        return out;
    }

    std::string window_title(WindowHandle w) override {
        Display* d = display();
        if (!d) return {};
        if (auto name = bytes(w, atoms_[NET_WM_NAME], atoms_[UTF8_STRING]); name && !name->empty())
            return *name;
        XTextProperty text{};
        g_error = 0;
        if (!XGetWMName(d, w, &text) || g_error || !text.value) return {};
        std::string out;
        if (text.encoding == XA_STRING) {
            out = latin1_to_utf8(text.value, text.nitems);
        } else if (text.encoding == atoms_[UTF8_STRING]) {
            out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
        } else {
            char** list = nullptr;
            int n = 0;
            if (Xutf8TextPropertyToTextList(d, &text, &list, &n) >= Success && list) {
                for (int i = 0; i < n; ++i) out += list[i];
                XFreeStringList(list);
            }
        }
        XFree(text.value);
        return out;
    }

    int window_process(WindowHandle w) override {
        if (!display()) return 0;
        auto pid = cardinals(w, atoms_[NET_WM_PID], XA_CARDINAL, 1);
        return pid && !pid->empty() ? static_cast<int>((*pid)[0]) : 0;
    }

    // X has no window threads; the process stands in for the thread.
    unsigned long window_thread(WindowHandle w) override {
        return static_cast<unsigned long>(window_process(w));
    }

    bool show_window(WindowHandle w, ShowCommand command) override {
        Display* d = display();
        if (!d) return false;
        const bool wm = wm_alive();
        switch (command) {
            case ShowCommand::minimize:
                if (!wm) return false;
                return XIconifyWindow(d, w, DefaultScreen(d)) != 0 && synced();
            case ShowCommand::restore:
                if (wm)
                    send_state(w, NET_WM_STATE_REMOVE, atoms_[NET_WM_STATE_MAXIMIZED_VERT],
                               atoms_[NET_WM_STATE_MAXIMIZED_HORZ]);
                // mapping an iconic window returns it to the normal state (ICCCM)
                XMapWindow(d, w);
                if (wm) activate(w);
                XRaiseWindow(d, w);
                return synced();
            case ShowCommand::show:
                if (wm_state(w).value_or(WITHDRAWN_STATE) == WITHDRAWN_STATE) XMapWindow(d, w);
                return synced();
        }
        return false;
    }

    bool is_iconic(WindowHandle w) override { return display() && wm_state(w) == ICONIC_STATE; }

    bool move_window(WindowHandle w, int x, int y, int width, int height) override {
        Display* d = display();
        if (!d) return false;
        // The request sizes the client; the frame a window manager adds is taken
        // off, so that the outer rectangle is the one asked for, as on Windows.
        long left = 0, right = 0, top = 0, bottom = 0;
        if (wm_alive()) {
            if (auto e = cardinals(w, atoms_[NET_FRAME_EXTENTS], XA_CARDINAL, 4);
                e && e->size() == 4) {
                left = static_cast<long>((*e)[0]);
                right = static_cast<long>((*e)[1]);
                top = static_cast<long>((*e)[2]);
                bottom = static_cast<long>((*e)[3]);
            }
        }
        const long cw = std::max(1L, width - left - right);
        const long ch = std::max(1L, height - top - bottom);
        // x and y are relative to the primary monitor, as on Windows and under Wine
        const MonitorArea primary = primary_area();
        g_error = 0;
        XMoveResizeWindow(d, w, primary.x + x, primary.y + y, static_cast<unsigned>(cw),
                          static_cast<unsigned>(ch));
        return synced();
    }

    bool set_topmost(WindowHandle w, bool topmost) override {
        if (!display() || !wm_alive()) return false;
        send_state(w, topmost ? NET_WM_STATE_ADD : NET_WM_STATE_REMOVE, atoms_[NET_WM_STATE_ABOVE],
                   0);
        return synced();
    }

    WindowHandle foreground_window() override {
        if (!display() || !wm_alive()) return 0;
        auto active = cardinals(root(), atoms_[NET_ACTIVE_WINDOW], XA_WINDOW, 1);
        return active && !active->empty() ? (*active)[0] : 0;
    }

    bool bring_to_top(WindowHandle w) override {
        Display* d = display();
        if (!d) return false;
        g_error = 0;
        XRaiseWindow(d, w);
        return synced();
    }

    bool set_foreground(WindowHandle w) override {
        if (!display() || !wm_alive()) return false;
        activate(w);
        XRaiseWindow(g_display, w);
        return synced();
    }

    // The activation request of set_foreground is the only one X has.
    bool set_active(WindowHandle) override { return display() && wm_alive(); }

    bool attach_thread_input(unsigned long, unsigned long, bool) override { return true; }
    unsigned long current_thread() override { return static_cast<unsigned long>(getpid()); }

    bool window_responds(WindowHandle w, int timeout_ms) override {
        Display* d = display();
        if (!d || !w || !lists_ping(w)) return true;
        // the answer goes to the root window: listen there for as long as it takes
        XWindowAttributes attrs{};
        g_error = 0;
        const long listened = XGetWindowAttributes(d, root(), &attrs) ? attrs.your_event_mask : 0;
        XSelectInput(d, root(), listened | SubstructureNotifyMask);
        const long stamp = ++ping_serial_;  // told apart from the window manager's own pings
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atoms_[WM_PROTOCOLS];
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(atoms_[NET_WM_PING]);
        e.xclient.data.l[1] = stamp;
        e.xclient.data.l[2] = static_cast<long>(w);
        XSendEvent(d, w, False, NoEventMask, &e);
        bool answered = false;
        if (!synced()) {
            answered = true;  // the window is gone: nothing hangs
        } else {
            const double deadline = monotonic_s() + timeout_ms / 1000.0;
            while (!answered && !g_display_lost) {
                while (!answered && XPending(d)) {
                    XEvent ev;
                    XNextEvent(d, &ev);
                    answered = ev.type == ClientMessage &&
                               ev.xclient.message_type == atoms_[WM_PROTOCOLS] &&
                               static_cast<Atom>(ev.xclient.data.l[0]) == atoms_[NET_WM_PING] &&
                               ev.xclient.data.l[1] == stamp &&
                               static_cast<Window>(ev.xclient.data.l[2]) == w;
                }
                const double left = deadline - monotonic_s();
                if (answered || left <= 0) break;
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                poll(&p, 1, static_cast<int>(std::min(left, 0.05) * 1000) + 1);
            }
        }
        if (g_display_lost) return true;
        XSelectInput(d, root(), listened);
        // nothing else of this connection reads events: drop what came meanwhile
        XSync(d, True);
        g_error = 0;
        return answered;
    }

    int screen_width() override { return display() ? primary_area().width : 0; }
    int screen_height() override { return display() ? primary_area().height : 0; }

  private:
    // The monitor layouts use (XRandR's primary, else its first), or the
    // whole screen where XRandR gives none. Asked afresh each time: monitors
    // come and go while the program runs.
    MonitorArea primary_area() {
        Display* d = g_display;
        MonitorArea whole{0, 0, DisplayWidth(d, DefaultScreen(d)),
                          DisplayHeight(d, DefaultScreen(d)), true};
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XRRQueryExtension(d, &event_base, &error_base) ||
            !XRRQueryVersion(d, &major, &minor) || (major == 1 && minor < 5))
            return whole;
        int count = 0;
        g_error = 0;
        XRRMonitorInfo* info = XRRGetMonitors(d, root(), True, &count);
        std::vector<MonitorArea> monitors;
        for (int i = 0; info && i < count; ++i)
            monitors.push_back(
                {info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0});
        if (info) XRRFreeMonitors(info);
        g_error = 0;
        return layout_monitor(monitors).value_or(whole);
    }

    // The connection, opened at first use; none without DISPLAY or after the server went.
    Display* display() {
        if (g_display_lost) {
            g_display = nullptr;  // its memory is left alone: Xlib may still hold it
            g_display_lost = false;
            failed_at_ = monotonic_s();
        }
        if (g_display) return g_display;
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return nullptr;
        if (failed_at_ && monotonic_s() - *failed_at_ < REOPEN_AFTER_S) return nullptr;
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            failed_at_ = monotonic_s();
            return nullptr;
        }
        if (!g_previous_error) g_previous_error = XSetErrorHandler(on_error);
        if (!g_previous_io_error) g_previous_io_error = XSetIOErrorHandler(on_io_error);
        XSetIOErrorExitHandler(d, on_io_exit, nullptr);
        XInternAtoms(d, const_cast<char**>(ATOM_NAMES), ATOM_COUNT, False, atoms_);
        g_display = d;
        failed_at_.reset();
        return d;
    }

    Window root() const { return DefaultRootWindow(g_display); }

    // Waits for the server to handle every request so far; false on an error since g_error was
    // cleared.
    bool synced() {
        XSync(g_display, False);
        const bool ok = g_error == 0 && !g_display_lost;
        g_error = 0;
        return ok;
    }

    // A window manager runs: the root names a check window that names itself.
    bool wm_alive() {
        auto check = cardinals(root(), atoms_[NET_SUPPORTING_WM_CHECK], XA_WINDOW, 1);
        if (!check || check->empty()) return false;
        auto self = cardinals((*check)[0], atoms_[NET_SUPPORTING_WM_CHECK], XA_WINDOW, 1);
        return self && !self->empty() && (*self)[0] == (*check)[0];
    }

    // Whether the window lists _NET_WM_PING in its WM_PROTOCOLS.
    bool lists_ping(Window w) {
        Atom* protocols = nullptr;
        int count = 0;
        g_error = 0;
        bool found = false;
        if (XGetWMProtocols(g_display, w, &protocols, &count) && !g_error)
            for (int i = 0; i < count; ++i)
                if (protocols[i] == atoms_[NET_WM_PING]) found = true;
        if (protocols) XFree(protocols);
        g_error = 0;
        return found;
    }

    std::optional<long> wm_state(Window w) {
        auto state = cardinals(w, atoms_[WM_STATE], atoms_[WM_STATE], 2);
        if (!state || state->empty()) return std::nullopt;
        return static_cast<long>((*state)[0]);
    }

    // A 32-bit property as values; none when missing, of another type or on error.
    std::optional<std::vector<unsigned long>> cardinals(Window w, Atom property, Atom type,
                                                        long max_items) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        g_error = 0;
        const int rc = XGetWindowProperty(g_display, w, property, 0, max_items, False, type,
                                          &actual, &format, &count, &after, &data);
        std::optional<std::vector<unsigned long>> out;
        if (rc == Success && !g_error && actual == type && format == 32 && data) {
            // format-32 data comes as longs (Xlib)
            const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
            out.emplace(values, values + count);
        }
        if (data) XFree(data);
        g_error = 0;
        return out;
    }

    // An 8-bit property as bytes; none when missing, of another type or on error.
    std::optional<std::string> bytes(Window w, Atom property, Atom type) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        g_error = 0;
        const int rc = XGetWindowProperty(g_display, w, property, 0, 1 << 16, False, type, &actual,
                                          &format, &count, &after, &data);
        std::optional<std::string> out;
        if (rc == Success && !g_error && actual == type && format == 8 && data)
            out.emplace(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        g_error = 0;
        return out;
    }

    void client_message(Window w, Atom type, long l0, long l1, long l2, long l3) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = l0;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        XSendEvent(g_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }

    void send_state(Window w, long action, Atom first, Atom second) {
        client_message(w, atoms_[NET_WM_STATE], action, static_cast<long>(first),
                       static_cast<long>(second), SOURCE_PAGER);
    }

    void activate(Window w) {
        client_message(w, atoms_[NET_ACTIVE_WINDOW], SOURCE_PAGER, CurrentTime, 0, 0);
    }

    Atom atoms_[ATOM_COUNT] = {};
    long ping_serial_ = 0;
    std::optional<double> failed_at_;
};

}  // namespace

Desktop& system_desktop() {
    static X11Desktop desktop;
    return desktop;
}

}  // namespace kvo::platform
