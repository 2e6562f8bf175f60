// The X11 desktop without a display: no windows, every call says no, nothing fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace kvo::platform {
namespace {

// With DISPLAY cleared before the desktop is asked for, the calls below find no display, and each
// answers empty, zero or false instead of failing.
TEST(DesktopLinuxTest, WithoutADisplayThereIsNothingAndNothingFails) {
    // Copies the value, because the string getenv returns may not survive unsetenv.
    const char* old = std::getenv("DISPLAY");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    unsetenv("DISPLAY");
    Desktop& d = system_desktop();
    EXPECT_TRUE(d.top_level_windows().empty());
    EXPECT_EQ(d.window_title(0x400001), "");
    EXPECT_EQ(d.window_process(0x400001), 0);
    EXPECT_FALSE(d.show_window(0x400001, ShowCommand::restore));
    EXPECT_FALSE(d.is_iconic(0x400001));
    EXPECT_FALSE(d.move_window(0x400001, 0, 0, 10, 10));
    EXPECT_FALSE(d.set_foreground(0x400001));
    EXPECT_EQ(d.foreground_window(), 0u);
    EXPECT_EQ(d.screen_width(), 0);
    EXPECT_EQ(d.screen_height(), 0);
    // DISPLAY is restored only if it was set; the EXPECTs above never return early, so a failed
    // check still reaches this line.
    if (saved) setenv("DISPLAY", saved->c_str(), 1);
}

}  // namespace
}  // namespace kvo::platform
