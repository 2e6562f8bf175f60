// Terminal windows on a real X server (Xvfb, 960 x 540) with stand-in
// terminals: with openbox as window manager, and (suite NoWm) without one.
// Run through scripts/xdisplay.sh; geometry is read back from the server.
#include <unistd.h>

#include <cstdlib>

#include "../../processes_fixture.h"
#include "machine/terminal_windows.h"
#include "platform/desktop.h"

// last: Xlib defines macros such as None, Bool and Status
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace kvo::test {
namespace {

using platform::WindowHandle;

// The test's own connection to the server, to read what the core did and to
// make windows that no terminal shows.
class XProbe {
  public:
    XProbe() : d_(XOpenDisplay(nullptr)) {}
    ~XProbe() {
        if (d_) XCloseDisplay(d_);
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;
    bool open() const { return d_ != nullptr; }

    // A mapped top-level window with a title and a _NET_WM_PID; it lives as long as the probe.
    WindowHandle make_window(const std::string& title, long pid) {
        Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 40, 40, 200, 150, 0, 0, 0);
        XChangeProperty(d_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XStoreName(d_, w, title.c_str());
        unsigned long value = static_cast<unsigned long>(pid);
        XChangeProperty(d_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
        XMapWindow(d_, w);
        XSync(d_, False);
        return w;
    }

    // The outer rectangle "x y w h": the client's place and size with the frame the
    // window manager drew around it.
    std::string outer_rect(WindowHandle w) {
        Window child = 0;
        int x = 0, y = 0;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d_, w, &a)) return "gone";
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        long l = 0, r = 0, t = 0, b = 0;
        std::vector<long> e = cardinals(w, "_NET_FRAME_EXTENTS");
        if (e.size() == 4) l = e[0], r = e[1], t = e[2], b = e[3];
        return std::to_string(x - l) + " " + std::to_string(y - t) + " " +
               std::to_string(a.width + l + r) + " " + std::to_string(a.height + t + b);
    }

    // Adds a monitor of its own (XRandR 1.5, which Xvfb serves too).
    void add_monitor(const char* name, int x, int y, int w, int h, bool primary) {
        XRRMonitorInfo* m = XRRAllocateMonitor(d_, 0);
        m->name = atom(name);
        m->primary = primary ? True : False;
        m->x = x;
        m->y = y;
        m->width = w;
        m->height = h;
        m->mwidth = w / 4;
        m->mheight = h / 4;
        XRRSetMonitor(d_, DefaultRootWindow(d_), m);
        XRRFreeMonitors(m);
        XSync(d_, False);
        monitors_.push_back(name);
    }
    void remove_monitors() {
        for (const char* name : monitors_) XRRDeleteMonitor(d_, DefaultRootWindow(d_), atom(name));
        XSync(d_, False);
        monitors_.clear();
    }

    void unmap(WindowHandle w) {
        XUnmapWindow(d_, w);
        XSync(d_, False);
    }

    bool iconic(WindowHandle w) {
        std::vector<long> s = cardinals(w, "WM_STATE", atom("WM_STATE"));
        return !s.empty() && s[0] == 3;
    }
    bool mapped(WindowHandle w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
    }
    WindowHandle active() {
        std::vector<long> a = cardinals(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return a.empty() ? 0 : static_cast<WindowHandle>(a[0]);
    }
    bool above(WindowHandle w) {
        for (long s : cardinals(w, "_NET_WM_STATE", XA_ATOM))
            if (static_cast<Atom>(s) == atom("_NET_WM_STATE_ABOVE")) return true;
        return false;
    }

  private:
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }

    std::vector<long> cardinals(Window w, const char* property, Atom type = XA_CARDINAL) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(d_, w, atom(property), 0, 64, False, type, &actual, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            const long* v = reinterpret_cast<const long*>(data);
            out.assign(v, v + count);
        }
        if (data) XFree(data);
        return out;
    }

    Display* d_;
    std::vector<const char*> monitors_;
};

class WindowsX11Test : public ProcessesTest {
  protected:
    void SetUp() override {
        ProcessesTest::SetUp();
        ASSERT_TRUE(std::getenv("DISPLAY")) << "run through scripts/xdisplay.sh";
        ASSERT_TRUE(probe.open());
    }
    void TearDown() override {
        if (probe.open()) probe.remove_monitors();
        ProcessesTest::TearDown();
    }

    // A running portable stand-in MT5-{n}, in the ledger with the login it
    // shows (none: it shows "MetaTrader 5"), its window placed by a UTF-16
    // terminal.ini. Returns its main window once the lookup sees it.
    WindowHandle start(int n, const std::string& login) {
        const std::string folder = path_join(cfg.term_root, "MT5-" + std::to_string(n));
        install(folder, "ea=0\n");
        machine.write(path_join(folder, "Config\\common.ini"),
                      login.empty() ? "[Common]\r\n"
                                    : "[Common]\r\nLogin=" + login + "\r\nServer=Demo-1\r\n");
        machine.write(ini_path(n), encode(INI_BEFORE, Encoding::utf16le));
        add_account(n, "", true).login = login;
        EXPECT_TRUE(launch_terminal(cfg, n).first);
        WindowHandle w = 0;
        wait_for([&] {
            process_table().snapshot(
                0);  // a terminal without login is found through a fresh snapshot
            std::vector<WindowHandle> found = find_windows(cfg, n);
            if (!found.empty()) w = found.front();
            return w != 0;
        });
        EXPECT_NE(w, 0u) << "no window of terminal " << n << " (" << processes_naming(folder)
                         << " processes, log: " << log_text(folder) << ") among\n"
                         << desktop_text();
        return w;
    }

    // Every window the desktop lists, for a failure's message.
    static std::string desktop_text() {
        platform::Desktop& d = platform::desktop();
        std::string out;
        for (WindowHandle w : d.top_level_windows()) {
            const int pid = d.window_process(w);
            out += std::to_string(w) + " pid " + std::to_string(pid) + " '" + d.window_title(w) +
                   "' " + platform::process_image_path(pid).value_or("?") + "\n";
        }
        return out;
    }

    std::string ini_path(int n) const {
        return path_join(path_join(cfg.term_root, "MT5-" + std::to_string(n)),
                         "Config\\terminal.ini");
    }
    std::string saved_rect(int n) const { return decode_lenient(machine.read(ini_path(n))).text; }
    static std::string ini_after(int l, int t, int r, int b) {
        return "[Common]\r\nLogin=0\r\n[Window]\r\nLeft=" + std::to_string(l) +
               "\r\nTop=" + std::to_string(t) + "\r\nRight=" + std::to_string(r) +
               "\r\nBottom=" + std::to_string(b) + "\r\nLSave=" + std::to_string(l) +
               "\r\nTSave=" + std::to_string(t) + "\r\nRSave=" + std::to_string(r) +
               "\r\nBSave=" + std::to_string(b) + "\r\nMaximized=0\r\n";
    }

    // Waits until the condition holds, and checks that it still holds a moment later.
    static bool settled(const std::function<bool()>& condition) {
        if (!wait_for(condition)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return condition();
    }

    // Waits until the server shows the window at the rectangle, then compares.
    void expect_rect(WindowHandle w, const std::string& rect) {
        wait_for([&] { return probe.outer_rect(w) == rect; });
        EXPECT_EQ(probe.outer_rect(w), rect);
    }

    static constexpr const char* INI_BEFORE =
        "[Common]\r\nLogin=0\r\n[Window]\r\nLeft=100\r\nTop=100\r\nRight=400\r\nBottom=300\r\n"
        "LSave=100\r\nTSave=100\r\nRSave=400\r\nBSave=300\r\nMaximized=0\r\n";

    XProbe probe;
};

TEST_F(WindowsX11Test, LookupByLoginByProgramAndTheExecutableCheck) {
    WindowHandle main3 = start(3, "5003");
    WindowHandle main4 = start(4, "");  // never logged in: "MetaTrader 5"
    ASSERT_TRUE(main3 && main4);
    const int pid3 = platform::desktop().window_process(main3);
    ASSERT_GT(pid3, 0);
    EXPECT_EQ(platform::desktop().window_title(main3),
              "5003 - Demo-1: Demo Account - Hedge - MetaTrader 5");

    // windows of the test itself: a login title of another program is rejected
    WindowHandle foreign =
        probe.make_window("5003 - Demo-1: Demo Account - MetaTrader 5", getpid());
    // windows that carry the stand-in's process: the bare login, and a second
    // "MetaTrader" window of the same process
    WindowHandle bare = probe.make_window("5003", pid3);
    WindowHandle tester = probe.make_window("Strategy Tester - MetaTrader 5", pid3);
    // a window whose process is unknown: taken by its login
    WindowHandle no_pid = probe.make_window("5003 - Demo-1", 0);
    std::vector<FoundWindow> found;
    wait_for([&] {
        found = find_windows_by_rule(cfg, 3);
        return found.size() >= 4;
    });
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].handle, main3);
    EXPECT_EQ(found[0].rule, WindowRule::login);
    EXPECT_EQ(found[1].handle, bare);
    EXPECT_EQ(found[1].rule, WindowRule::login);
    EXPECT_EQ(found[2].handle, tester);
    EXPECT_EQ(found[2].rule, WindowRule::program);
    EXPECT_EQ(found[3].handle, no_pid);
    (void)foreign;

    std::vector<FoundWindow> four = find_windows_by_rule(cfg, 4);
    ASSERT_EQ(four.size(), 1u);
    EXPECT_EQ(four[0].handle, main4);
    EXPECT_EQ(four[0].rule, WindowRule::program);
    EXPECT_EQ(platform::desktop().window_title(main4), "MetaTrader 5");
}

TEST_F(WindowsX11Test, GridStaggerAndCascadeOnTheServer) {
    std::vector<WindowHandle> w;
    for (int n = 1; n <= 5; ++n) w.push_back(start(n, "50" + std::to_string(n)));
    ASSERT_EQ(platform::desktop().screen_width(), 960);
    ASSERT_EQ(platform::desktop().screen_height(), 540);
    const std::vector<int> all = {1, 2, 3, 4, 5};

    EXPECT_EQ(arrange_windows(cfg, all),
              std::make_pair(true, std::string("已按 3 列排列 5 个窗口")));
    const char* grid[] = {"0 0 320 246", "320 0 320 246", "640 0 320 246", "0 246 320 246",
                          "320 246 320 246"};
    for (int i = 0; i < 5; ++i) expect_rect(w[i], grid[i]);
    EXPECT_EQ(saved_rect(5), ini_after(320, 246, 640, 492));
    EXPECT_EQ(machine.read(ini_path(1)).substr(0, 2), "\xFF\xFE");

    EXPECT_EQ(arrange_stagger(cfg, all), std::make_pair(true, std::string("已错落排列 5 个窗口")));
    const char* stagger[] = {"0 0 320 246", "320 0 320 184", "640 0 320 123", "0 246 320 246",
                             "320 246 320 184"};
    for (int i = 0; i < 5; ++i) expect_rect(w[i], stagger[i]);
    EXPECT_EQ(saved_rect(2), ini_after(320, 0, 640, 184));
    EXPECT_EQ(saved_rect(3), ini_after(640, 0, 960, 123));

    EXPECT_EQ(cascade_windows(cfg), std::make_pair(true, std::string("已层叠 5 个窗口")));
    for (int i = 0; i < 5; ++i) {
        const std::string at = std::to_string(30 * i) + " " + std::to_string(30 * i);
        expect_rect(w[i], at + " 691 388");
    }
    // the cascade saved nothing: the stagger's rectangles stay
    EXPECT_EQ(saved_rect(3), ini_after(640, 0, 960, 123));

    EXPECT_EQ(set_window_size(cfg, 2, 400, 300),
              std::make_pair(true, std::string("已调整 1 个窗口")));
    expect_rect(w[1], "0 0 400 300");
}

TEST_F(WindowsX11Test, LayoutsUseThePrimaryMonitorOnly) {
    // two monitors side by side, the primary one on the right
    probe.add_monitor("KVO-LEFT", 0, 0, 480, 540, false);
    probe.add_monitor("KVO-RIGHT", 480, 0, 480, 540, true);
    std::vector<WindowHandle> w;
    for (int n = 1; n <= 2; ++n) w.push_back(start(n, "50" + std::to_string(n)));
    EXPECT_EQ(platform::desktop().screen_width(), 480);
    EXPECT_EQ(platform::desktop().screen_height(), 540);

    EXPECT_EQ(arrange_windows(cfg, {1, 2}),
              std::make_pair(true, std::string("已按 2 列排列 2 个窗口")));
    expect_rect(w[0], "480 0 240 492");
    expect_rect(w[1], "720 0 240 492");
    // the saved rectangles are the terminal's own (Windows) coordinates: the
    // primary monitor's corner is 0, 0
    EXPECT_EQ(saved_rect(2), ini_after(240, 0, 480, 492));

    EXPECT_EQ(cascade_windows(cfg), std::make_pair(true, std::string("已层叠 2 个窗口")));
    expect_rect(w[0], "480 0 345 388");
    expect_rect(w[1], "510 30 345 388");
    probe.remove_monitors();
    EXPECT_EQ(platform::desktop().screen_width(), 960);
}

TEST_F(WindowsX11Test, MinimiseAllAndRestore) {
    WindowHandle one = start(1, "501");
    WindowHandle two = start(2, "502");
    EXPECT_EQ(minimize_all(cfg), 2);
    EXPECT_TRUE(wait_for([&] { return probe.iconic(one) && probe.iconic(two); }));
    EXPECT_TRUE(platform::desktop().is_iconic(one));
    // minimised windows are still found
    EXPECT_EQ(find_windows(cfg, 1), std::vector<WindowHandle>{one});

    EXPECT_TRUE(restore_only_main(cfg));
    EXPECT_TRUE(wait_for([&] { return !probe.iconic(one) && probe.mapped(one); }));
    EXPECT_TRUE(probe.iconic(two));

    // a minimised window is moved where the grid wants it once restored
    EXPECT_EQ(arrange_windows(cfg, {2, 1}).second, "已按 2 列排列 2 个窗口");
    EXPECT_TRUE(wait_for([&] { return !probe.iconic(two) && probe.mapped(two); }));
    expect_rect(two, "0 0 480 492");
    expect_rect(one, "480 0 480 492");
}

TEST_F(WindowsX11Test, ForceForegroundActivatesAndLeavesNothingTopmost) {
    WindowHandle one = start(1, "501");
    WindowHandle two = start(2, "502");
    // The window manager works through the requests after the call returns,
    // the topmost state coming and going: wait for the end state, then make
    // sure it stays.
    auto in_front = [&](WindowHandle w) {
        return settled([&] { return probe.active() == w && !probe.iconic(w) && !probe.above(w); });
    };
    force_foreground(one);
    EXPECT_TRUE(in_front(one));
    force_foreground(two);
    EXPECT_TRUE(in_front(two));
    // already in front: stays there, not topmost
    force_foreground(two);
    EXPECT_TRUE(in_front(two));
    EXPECT_EQ(platform::desktop().foreground_window(), two);

    // from the minimised state
    platform::desktop().show_window(one, platform::ShowCommand::minimize);
    ASSERT_TRUE(wait_for([&] { return probe.iconic(one); }));
    force_foreground(one);
    EXPECT_TRUE(in_front(one));
}

// ---- without a window manager ----

using NoWmWindowsX11Test = WindowsX11Test;

TEST_F(NoWmWindowsX11Test, LookupMoveAndNoMinimise) {
    WindowHandle w = start(3, "5003");
    ASSERT_NE(w, 0u);
    EXPECT_EQ(platform::desktop().screen_width(), 960);
    EXPECT_EQ(arrange_windows(cfg, {3}),
              std::make_pair(true, std::string("已按 2 列排列 1 个窗口")));
    expect_rect(w, "0 0 480 492");
    EXPECT_EQ(saved_rect(3), ini_after(0, 0, 480, 492));

    // minimising and activating need a window manager: nothing happens, and the caller is told
    platform::Desktop& d = platform::desktop();
    EXPECT_FALSE(d.show_window(w, platform::ShowCommand::minimize));
    EXPECT_FALSE(d.set_foreground(w));
    EXPECT_FALSE(d.set_topmost(w, true));
    EXPECT_EQ(d.foreground_window(), 0u);
    EXPECT_EQ(minimize_all(cfg), 1);  // counted as the operation counts, though nothing changed
    force_foreground(w);
    EXPECT_TRUE(probe.mapped(w));
    EXPECT_FALSE(d.is_iconic(w));
    EXPECT_EQ(find_windows(cfg, 3), std::vector<WindowHandle>{w});
}

TEST_F(NoWmWindowsX11Test, TheRootsMappedChildrenAreTheWindows) {
    add_account(4).login = "5004";
    WindowHandle shown = probe.make_window("5004", 0);
    WindowHandle hidden = probe.make_window("5004 - hidden", 0);
    probe.unmap(hidden);
    EXPECT_EQ(find_windows(cfg, 4), std::vector<WindowHandle>{shown});
}

}  // namespace
}  // namespace kvo::test
