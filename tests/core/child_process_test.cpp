/*
 * Tests ChildProcess, which starts a program and exchanges text lines with it, and LineBuffer,
 * which splits arriving bytes into lines. The process tests use the echo child named by
 * KVO_ECHO_CHILD. As these tests expect it, it first prints "ready", answers each line with
 * "echo:" and the line, stops answering after "sleep", and closes its output after "exit". The
 * tests cover timeouts, kill, a line-length limit, interrupt from another thread, and how the
 * buffer handles line ends.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace kvo::platform {
namespace {

TEST(ChildProcessTest, TalksInLinesAndEndsOnRequest) {
    auto child = ChildProcess::start({KVO_ECHO_CHILD});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_line(10000), "ready");
    // Non-ASCII text and quotes must survive the round trip unchanged.
    ASSERT_TRUE(child->write_line("hello 世界 \"quoted\""));
    EXPECT_EQ(child->read_line(10000), "echo:hello 世界 \"quoted\"");
    EXPECT_TRUE(child->alive());

    ASSERT_TRUE(child->write_line("sleep"));
    // After "sleep" no answer comes, so the 200 ms timeout yields an empty optional instead of
    // blocking.
    EXPECT_FALSE(child->read_line(200));  // no whole line in time
    child->kill();
    EXPECT_FALSE(child->alive());
    // Writing to a killed child fails.
    EXPECT_FALSE(child->write_line("x"));
}

TEST(ChildProcessTest, ClosedOutputAndMissingProgram) {
    auto child = ChildProcess::start({KVO_ECHO_CHILD});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_line(10000), "ready");
    child->write_line("exit");
    EXPECT_FALSE(child->read_line(10000));  // output closed, nothing more
    // A program that cannot be found and an empty argument list both give no child.
    EXPECT_FALSE(ChildProcess::start({"kvo-no-such-program-here"}));
    EXPECT_FALSE(ChildProcess::start({}));
}

TEST(ChildProcessTest, ALineBeyondTheLimitIsNoLine) {
    auto child = ChildProcess::start({KVO_ECHO_CHILD});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_line(10000), "ready");
    ASSERT_TRUE(child->write_line(std::string(1000, 'x')));
    // The second argument is a length limit: the 1000-character echo exceeds 100, so no line is
    // returned.
    EXPECT_FALSE(child->read_line(10000, 100));
    child->kill();
}

TEST(ChildProcessTest, InterruptEndsAWaitingReadFromAnotherThread) {
    auto child = ChildProcess::start({KVO_ECHO_CHILD});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_line(10000), "ready");
    ASSERT_TRUE(child->write_line("sleep"));
    // an hour: only the interrupt ends this wait within the test's time limit
    std::thread reader([&] { EXPECT_FALSE(child->read_line(3600 * 1000)); });
    // Gives the reader time to start its wait, so the interrupt usually lands while the read is
    // blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child->interrupt();
    reader.join();
    EXPECT_FALSE(child->read_line(10000));  // and every later read
    child->kill();
    EXPECT_FALSE(child->alive());
}

TEST(LineBufferTest, GivesWholeLinesWithoutTheirEnds) {
    LineBuffer b;
    // Traced: "a\r\nbc" gives "a" without its CRLF and leaves "bc" pending (2 bytes). "d\n\ne\r"
    // then gives "bcd" and an empty line, and leaves "e\r" pending, because CR alone ends no line.
    // The final "\n" completes "e".
    b.append("a\r\nbc", 5);
    EXPECT_EQ(b.take_line(), "a");
    EXPECT_FALSE(b.take_line());
    EXPECT_EQ(b.pending(), 2u);
    b.append("d\n\ne\r", 5);
    EXPECT_EQ(b.take_line(), "bcd");
    EXPECT_EQ(b.take_line(), "");
    EXPECT_FALSE(b.take_line());
    EXPECT_EQ(b.pending(), 2u);
    b.append("\n", 1);
    EXPECT_EQ(b.take_line(), "e");
    EXPECT_EQ(b.pending(), 0u);
    // a long line arriving in pieces, then many short ones in one piece
    std::string piece(4096, 'y');
    // 256 pieces of 4096 bytes, 1,048,576 bytes with no line end, stay pending until the first
    // "\n" of many ends them.
    for (int i = 0; i < 256; ++i) b.append(piece.data(), piece.size());
    EXPECT_FALSE(b.take_line());
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "\n" + std::to_string(i);
    many += "\n";
    b.append(many.data(), many.size());
    EXPECT_EQ(b.take_line()->size(), 256u * 4096u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(b.take_line(), std::to_string(i));
    EXPECT_EQ(b.pending(), 0u);
}

}  // namespace
}  // namespace kvo::platform
