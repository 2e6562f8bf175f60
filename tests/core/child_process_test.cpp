#include "platform/child_process.h"

#include <gtest/gtest.h>

namespace kvo::platform {
namespace {

TEST(ChildProcessTest, TalksInLinesAndEndsOnRequest) {
    auto child = ChildProcess::start({KVO_ECHO_CHILD});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_line(10000), "ready");
    ASSERT_TRUE(child->write_line("hello 世界 \"quoted\""));
    EXPECT_EQ(child->read_line(10000), "echo:hello 世界 \"quoted\"");
    EXPECT_TRUE(child->alive());

    ASSERT_TRUE(child->write_line("sleep"));
    EXPECT_FALSE(child->read_line(200));  // no whole line in time
    child->kill();
    EXPECT_FALSE(child->alive());
    EXPECT_FALSE(child->write_line("x"));
}

TEST(ChildProcessTest, ClosedOutputAndMissingProgram) {
    auto child = ChildProcess::start({KVO_ECHO_CHILD});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_line(10000), "ready");
    child->write_line("exit");
    EXPECT_FALSE(child->read_line(10000));  // output closed, nothing more
    EXPECT_FALSE(ChildProcess::start({"kvo-no-such-program-here"}));
    EXPECT_FALSE(ChildProcess::start({}));
}

}  // namespace
}  // namespace kvo::platform
