// Hung terminal windows on a real X server: a stand-in that answers the
// window manager's pings and one that froze. Run through scripts/xdisplay.sh.
#include <cstdlib>

#include "../../processes_fixture.h"
#include "fleet/terminal_health.h"
#include "machine/terminal_windows.h"
#include "platform/desktop.h"

// last: Xlib defines macros such as None, Bool and Status
#include <X11/Xlib.h>

namespace kvo::test {
namespace {

using platform::WindowHandle;

class HungX11Test : public ProcessesTest {
  protected:
    void SetUp() override {
        ProcessesTest::SetUp();
        ASSERT_TRUE(std::getenv("DISPLAY")) << "run through scripts/xdisplay.sh";
    }

    // A running portable stand-in MT5-{n}; its first window once the lookup sees it.
    WindowHandle start(int n, const std::string& settings) {
        const std::string folder = portable_terminal(n, settings);
        add_account(n, folder).login = "50" + std::to_string(n);
        EXPECT_TRUE(launch_terminal(cfg, n).first);
        WindowHandle w = 0;
        wait_for([&] {
            std::vector<WindowHandle> found = find_windows(cfg, n);
            if (!found.empty()) w = found.front();
            return w != 0;
        });
        EXPECT_NE(w, 0u) << "no window of terminal " << n << ", log: " << log_text(folder);
        return w;
    }
};

TEST_F(HungX11Test, AFrozenTerminalsWindowIsHungAndAnAnsweringOneIsNot) {
    struct Case {
        const char* name;
        std::string settings;
        bool hung;
    };
    // the frozen one shows its window, then stops reading its messages
    const Case cases[] = {
        {"answering", "ea=0\n", false},
        {"frozen", "ea=0\nhang_after_ms=1500\n", true},
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        WindowHandle w = start(n, c.settings);
        ASSERT_NE(w, 0u);
        if (c.hung) {
            // it freezes 1.5 s after its start
            ASSERT_TRUE(wait_for([&] { return !platform::desktop().window_responds(w, 500); }));
        }
        // a generous wait: an answering window answers long before it
        EXPECT_EQ(terminal_hung(cfg, n, 5000), c.hung);
        EXPECT_EQ(platform::desktop().window_responds(w, 5000), !c.hung);
    }
    // both at once, their windows found in one walk: the same answers
    EXPECT_EQ(hung_terminals(cfg, {2, 3, 9}, 5000), std::set<int>{3});
    const auto windows = find_windows_of(cfg, {2, 3, 9});
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows.at(2), find_windows(cfg, 2));
    EXPECT_EQ(windows.at(3), find_windows(cfg, 3));
    EXPECT_TRUE(windows.at(9).empty());  // not in the ledger: no windows
}

TEST_F(HungX11Test, AWindowWithoutPingSupportOrGoneCountsAsAnswering) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window plain = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 100, 100, 0, 0, 0);
    XMapWindow(d, plain);
    XSync(d, False);
    // nobody reads this connection's events: a ping would never be answered
    EXPECT_TRUE(platform::desktop().window_responds(plain, 300));
    XDestroyWindow(d, plain);
    XSync(d, False);
    EXPECT_TRUE(platform::desktop().window_responds(plain, 300));
    XCloseDisplay(d);
}

}  // namespace
}  // namespace kvo::test
