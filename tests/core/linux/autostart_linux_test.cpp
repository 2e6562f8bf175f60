// The desktop's autostart entry: the file a session reads at login, and the
// entries the service must not take for "off".
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_machine.h"
#include "platform/autostart.h"
#include "platform/files.h"

namespace kvo {
namespace {

TEST(AutostartLinux, TheEntryIsADesktopFileWithTheQuotedCommand) {
    test::FakeMachine machine;
    const std::string folder = machine.root_host() + "/交易 工具";
    std::string error;
    ASSERT_TRUE(
        platform::write_autostart(platform::manager_program(folder), {"--autostart"}, error))
        << error;
    EXPECT_EQ(platform::autostart_location(),
              machine.root_host() + "/config/autostart/kvo_manager.desktop");
    auto text = platform::read_file(platform::autostart_location());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\nExec=\"" + folder + "/kvo_manager\" --autostart\n"), std::string::npos)
        << *text;
    ASSERT_TRUE(platform::remove_autostart(error)) << error;
    EXPECT_FALSE(platform::path_exists(platform::autostart_location()));
}

// An entry the session skips is off; one that cannot be read or has no command
// is an error, never "off" (turning it on would then write over it unseen).
TEST(AutostartLinux, SwitchedOffUnreadableAndBrokenEntries) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: a folder in the entry's place
        bool readable;
        bool registered;
    } cases[] = {
        {"ours", "[Desktop Entry]\nExec=/opt/kvo/kvo_manager --autostart\n", true, true},
        {"hidden", "[Desktop Entry]\nExec=/opt/kvo/kvo_manager --autostart\nHidden=true\n", true,
         false},
        {"gnome off", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", true, false},
        {"no command", "[Desktop Entry]\nType=Application\n", false, false},
        {"command of another group", "[Desktop Action x]\nExec=/x\n", false, false},
        {"a folder", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeMachine machine;
        const std::string path = platform::autostart_location();
        if (c.text) {
            machine.write(path, c.text);
        } else {
            machine.mkdir(path);
        }
        std::optional<platform::AutostartEntry> entry;
        std::string error;
        EXPECT_EQ(platform::read_autostart(entry, error), c.readable) << error;
        EXPECT_EQ(entry.has_value(), c.registered);
        if (!c.readable) {
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
        if (c.registered) {
            EXPECT_EQ(entry->program, "/opt/kvo/kvo_manager");
        }
    }
}

// A file where the autostart folder should be: nothing can be written, and the message names it.
TEST(AutostartLinux, AFolderThatCannotBeMadeFailsWithItsName) {
    test::FakeMachine machine;
    machine.write(machine.root_host() + "/config/autostart", "not a folder");
    std::string error;
    EXPECT_FALSE(platform::write_autostart("/opt/kvo/kvo_manager", {"--autostart"}, error));
    EXPECT_NE(error.find("/config/autostart"), std::string::npos) << error;
    std::optional<platform::AutostartEntry> entry;
    EXPECT_TRUE(platform::read_autostart(entry, error)) << error;
    EXPECT_FALSE(entry);
}

}  // namespace
}  // namespace kvo
