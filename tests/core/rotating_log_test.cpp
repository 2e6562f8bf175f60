// The manager's own logs: lines with their time, bounded in size, older lines
// kept in numbered files.
#include "base/rotating_log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.h"
#include "fake_machine.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {
namespace {

// Each entry is written as the 19-character local time, one blank, the text and a newline; the CR
// and LF inside the second text each become a blank, so "two\r\nlines" is stored as "two  lines"
// with two blanks and the entry stays on one line.
TEST(RotatingLog, LinesCarryTheTimeAndStayOneLineEach) {
    test::FakeMachine machine;
    const std::string path = path_join(machine.app_dir(), "events.log");
    RotatingLog log(path);
    // Pins the clock at second 1'700'000'000 so both entries carry the same stamp, which is then
    // rebuilt from that same second.
    std::optional<platform::FakeClockForTesting> clock(std::in_place, 1'700'000'000.0, 0);
    ASSERT_TRUE(log.append("第一行"));
    ASSERT_TRUE(log.append("two\r\nlines"));
    clock.reset();
    const std::string stamp = platform::local_time_text(1'700'000'000.0);
    ASSERT_EQ(stamp.size(), 19u);
    EXPECT_EQ(machine.read(path), stamp + " 第一行\n" + stamp + " two  lines\n");
}

// With a 79-byte text each entry is 19 + 1 + 79 + 1 = 100 bytes; the limit is 350 bytes and 2
// numbered files are kept, so a rotation happens whenever an entry would take the current file
// past 350.
TEST(RotatingLog, AFullFileMovesAsideAndOnlyTheNumberKeptSurvive) {
    test::FakeMachine machine;
    const std::string path = path_join(machine.app_dir(), "events.log");
    const std::string line(79, 'x');  // 100 bytes with the time, the blank and the break
    RotatingLog log(path, 350, 2);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(log.append(line));
    ASSERT_TRUE(log.append("y"));  // 22 bytes: 322 still fits
    EXPECT_EQ(machine.read(path).size(), 322u);
    EXPECT_FALSE(platform::path_exists(path + ".1"));
    ASSERT_TRUE(log.append(line));  // 422 would pass 350: the four lines move to .1 first
    EXPECT_EQ(machine.read(path + ".1").size(), 322u);
    EXPECT_EQ(machine.read(path).size(), 100u);
    // The current file grows 100, 200, 300, and the third append would reach 400: the 300 bytes
    // move to .1 and the old .1 of 322 bytes moves to .2.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(log.append(line));  // the third one rotates
    EXPECT_EQ(machine.read(path + ".2").size(), 322u);
    EXPECT_EQ(machine.read(path + ".1").size(), 300u);
    EXPECT_EQ(machine.read(path).size(), 100u);
    // The same three appends rotate again: the 322-byte .2 is dropped, .1 (300) becomes .2, the
    // current 300 becomes .1 and 100 bytes remain.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(log.append(line));
    EXPECT_EQ(machine.read(path + ".2").size(), 300u) << "the oldest file is dropped";
    EXPECT_FALSE(platform::path_exists(path + ".3"));
    // a line longer than the limit is still written, in a file of its own
    ASSERT_TRUE(log.append(std::string(500, 'z')));
    // 500 + 19 + 1 + 1 = 521 bytes, over the limit by itself; the 100 bytes before it move to .1
    // and the long entry starts the new file.
    EXPECT_EQ(machine.read(path).size(), 521u);
    EXPECT_EQ(machine.read(path + ".1").size(), 100u);
}

// The existing file ends in a half line without a break; the first append adds exactly one newline
// before its entry and the second needs none.
TEST(RotatingLog, AHalfWrittenLastLineIsKeptAndTheNextEntryStartsALineOfItsOwn) {
    test::FakeMachine machine;
    const std::string path = path_join(machine.app_dir(), "events.log");
    const std::string before = "2026-01-02 03:04:05 终端1 上线\n2026-01-02 03:04:06 终端2 掉";
    machine.write(path, before);
    RotatingLog log(path);
    std::optional<platform::FakeClockForTesting> clock(std::in_place, 1'700'000'000.0, 0);
    ASSERT_TRUE(log.append("终端3 掉线"));
    ASSERT_TRUE(log.append("终端4 掉线"));
    clock.reset();
    const std::string stamp = platform::local_time_text(1'700'000'000.0);
    EXPECT_EQ(machine.read(path),
              before + "\n" + stamp + " 终端3 掉线\n" + stamp + " 终端4 掉线\n");
}

// A lone CR at the end is completed to CRLF rather than given a second break, so the text holds
// two LFs: the one after that CR and the one after the new entry.
TEST(RotatingLog, ALastLineEndingInACarriageReturnAloneGetsItsBreak) {
    test::FakeMachine machine;
    const std::string path = path_join(machine.app_dir(), "events.log");
    machine.write(path, "2026-01-02 03:04:05 终端1 上线\r");
    RotatingLog log(path);
    ASSERT_TRUE(log.append("终端2 上线"));
    const std::string text = machine.read(path);
    // rfind with position 0 can only match at the start, so this checks that the file begins with
    // the old line now ending in CRLF.
    EXPECT_EQ(text.rfind("2026-01-02 03:04:05 终端1 上线\r\n", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

}  // namespace
}  // namespace kvo
