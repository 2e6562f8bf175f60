// Start at logon: the registration the window and kvoctl make, read back as
// the session (Windows: the Run key of the user's registry; Linux: the
// desktop's autostart entry) finds it, and told apart from a registration of
// another folder or without the flag.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text.h"
#include "fake_machine.h"
#include "machine/start_at_logon.h"
#include "platform/autostart.h"

namespace kvo {
namespace {

// Keeps what the user's registration held before the test and puts it back after.
class AutostartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(platform::read_autostart(before_, error)) << error;
    }
    void TearDown() override {
        std::string error;
        if (before_) {
            // (the test machines have none; a command with arguments would come back as its
            // program)
            EXPECT_TRUE(platform::write_autostart(before_->program, {}, error)) << error;
        } else {
            EXPECT_TRUE(platform::remove_autostart(error)) << error;
        }
    }
    test::FakeMachine machine_;
    std::optional<platform::AutostartEntry> before_;
};

TEST_F(AutostartTest, RegistersTheManagerOfTheFolderAndRemovesIt) {
    std::string error;
    ASSERT_TRUE(platform::remove_autostart(error)) << error;
    LogonStartState s;
    ASSERT_TRUE(read_logon_start(machine_.app_dir(), s, error)) << error;
    EXPECT_EQ(s.state, LogonStart::off);
    EXPECT_EQ(logon_start_text(s), "未开启");

    ASSERT_TRUE(set_logon_start(machine_.app_dir(), true, error)) << error;
    ASSERT_TRUE(read_logon_start(machine_.app_dir(), s, error)) << error;
    EXPECT_EQ(s.state, LogonStart::on) << s.command;
    EXPECT_TRUE(s.command.ends_with(" --autostart")) << s.command;

    std::optional<platform::AutostartEntry> entry;
    ASSERT_TRUE(platform::read_autostart(entry, error)) << error;
    ASSERT_TRUE(entry);
    EXPECT_EQ(norm_case(entry->program), norm_case(platform::manager_program(machine_.app_dir())));

    // off twice: the second finds nothing and is still done
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(set_logon_start(machine_.app_dir(), false, error)) << error;
        ASSERT_TRUE(read_logon_start(machine_.app_dir(), s, error)) << error;
        EXPECT_EQ(s.state, LogonStart::off);
        EXPECT_EQ(s.command, "");
    }
}

// Program paths as traders' folders have them: blanks, Chinese, quotes' neighbours.
TEST_F(AutostartTest, ProgramPathsReadBackAsWritten) {
    const std::string root = machine_.drive_root('D');
    const char* folders[] = {"KavoMT5", "交易 工具\\KavoMT5 2", "a&b (x86)\\$HOME%PATH%", "末尾\\"};
    for (const char* f : folders) {
        SCOPED_TRACE(f);
        const std::string program = platform::manager_program(path_join(root, f));
        std::string error;
        ASSERT_TRUE(platform::write_autostart(program, {"--autostart"}, error)) << error;
        std::optional<platform::AutostartEntry> entry;
        ASSERT_TRUE(platform::read_autostart(entry, error)) << error;
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->program, program) << entry->command;
    }
}

// What is registered decides the state, not only whether anything is.
TEST_F(AutostartTest, ARegistrationOfAnotherFolderOrWithoutTheFlagIsNotOurs) {
    const std::string other = path_join(machine_.drive_root('D'), "旧的管理器");
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        LogonStart want;
    } cases[] = {
        {platform::manager_program(machine_.app_dir()), {"--autostart"}, LogonStart::on},
        {platform::manager_program(other), {"--autostart"}, LogonStart::elsewhere},
        {platform::manager_program(machine_.app_dir()), {}, LogonStart::elsewhere},
        {platform::manager_program(machine_.app_dir()),
         {"--autostart", "--x"},
         LogonStart::elsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::string error;
        ASSERT_TRUE(platform::write_autostart(c.program, c.arguments, error)) << error;
        LogonStartState s;
        ASSERT_TRUE(read_logon_start(machine_.app_dir(), s, error)) << error;
        EXPECT_EQ(s.state, c.want) << s.command;
        if (c.want == LogonStart::elsewhere) {
            EXPECT_NE(logon_start_text(s).find("另一个程序"), std::string::npos);
        }
    }
}

TEST_F(AutostartTest, ALineBreakIsRefusedAndNothingIsWritten) {
    std::string error;
    ASSERT_TRUE(platform::remove_autostart(error)) << error;
    EXPECT_FALSE(platform::write_autostart(platform::manager_program(machine_.app_dir()),
                                           {"--autostart\r\n--other"}, error));
    EXPECT_FALSE(error.empty());
    std::optional<platform::AutostartEntry> entry;
    ASSERT_TRUE(platform::read_autostart(entry, error)) << error;
    EXPECT_FALSE(entry);
}

}  // namespace
}  // namespace kvo
