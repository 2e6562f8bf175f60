// Hung terminal windows on the Windows desktop (and under Wine): a stand-in
// whose message loop runs and one that froze. Skipped where the desktop
// cannot hold windows (Wine without a display).
#include "../processes_fixture.h"
#include "fleet/terminal_health.h"
#include "machine/terminal_windows.h"
#include "platform/desktop.h"

namespace kvo::test {
namespace {

using platform::WindowHandle;

class HungWin32Test : public ProcessesTest {
  protected:
    void SetUp() override {
        ProcessesTest::SetUp();
        if (platform::desktop().screen_width() == 0) GTEST_SKIP() << "no desktop to hold windows";
    }

    // A running portable stand-in MT5-{n}; its first window once the lookup sees it.
    WindowHandle start(int n, const std::string& settings) {
        const std::string folder = portable_terminal(n, settings);
        add_account(n, folder).login = "50" + std::to_string(n);
        EXPECT_TRUE(launch_terminal(cfg, n).first);
        WindowHandle w = 0;
        wait_for([&] {
            process_table().snapshot(0);
            std::vector<WindowHandle> found = find_windows(cfg, n);
            if (!found.empty()) w = found.front();
            return w != 0;
        });
        EXPECT_NE(w, 0u) << "no window of terminal " << n << ", log: " << log_text(folder);
        return w;
    }
};

TEST_F(HungWin32Test, AFrozenTerminalsWindowIsHungAndAnAnsweringOneIsNot) {
    struct Case {
        const char* name;
        std::string settings;
        bool hung;
    };
    const Case cases[] = {
        {"answering", "ea=0\n", false},
        {"frozen", "ea=0\nhang_after_ms=1500\n", true},  // its message loop stops 1.5 s after start
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        WindowHandle w = start(n, c.settings);
        ASSERT_NE(w, 0u);
        if (c.hung) {
            ASSERT_TRUE(wait_for([&] { return !platform::desktop().window_responds(w, 500); }));
        }
        // a generous wait: an answering window answers long before it
        EXPECT_EQ(terminal_hung(cfg, n, 5000), c.hung);
        EXPECT_EQ(platform::desktop().window_responds(w, 5000), !c.hung);
    }
}

}  // namespace
}  // namespace kvo::test
