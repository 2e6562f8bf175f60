// What only a POSIX file system can put in a file's place: a FIFO, a device,
// a folder, a dangling link. None of them may block a read or an append, nor
// be taken for a file, nor for a lock another process holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/text.h"
#include "fake_machine.h"
#include "fleet/watchdog.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo {
namespace {

namespace fs = platform;

// Puts something that is not a regular file at host path `host`.
using Maker = void (*)(const std::string& host);

struct NotAFile {
    const char* what;
    Maker make;
};

const NotAFile NOT_FILES[] = {
    // with no writer a FIFO blocks its reader's open; with no reader, its writer's
    {"fifo", [](const std::string& h) { ASSERT_EQ(::mkfifo(h.c_str(), 0600), 0); }},
    {"folder", [](const std::string& h) { ASSERT_EQ(::mkdir(h.c_str(), 0700), 0); }},
    // a read of /dev/zero never ends
    {"link to a device",
     [](const std::string& h) { ASSERT_EQ(::symlink("/dev/zero", h.c_str()), 0); }},
};

TEST(FilesLinux, OnlyRegularFilesAreReadAppendedOrCopied) {
    for (const NotAFile& c : NOT_FILES) {
        SCOPED_TRACE(c.what);
        test::FakeMachine m;
        const std::string path = path_join(m.app_dir(), "config.json");
        c.make(fs::to_host(path));
        EXPECT_FALSE(fs::read_file(path));
        EXPECT_FALSE(fs::append_file(path, "line\n"));
        EXPECT_FALSE(fs::copy_file(path, path_join(m.app_dir(), "copy.json")));
        EXPECT_FALSE(fs::path_exists(path_join(m.app_dir(), "copy.json")));
        EXPECT_TRUE(fs::path_exists(path));  // refused, not replaced
    }
}

TEST(FilesLinux, ALinkToAFileIsReadAndAppendedThrough) {
    test::FakeMachine m;
    const std::string target = path_join(m.app_dir(), "real.log");
    const std::string link = path_join(m.app_dir(), "kvo_events.log");
    m.write(target, "a\n");
    ASSERT_EQ(::symlink(fs::to_host(target).c_str(), fs::to_host(link).c_str()), 0);
    ASSERT_TRUE(fs::append_file(link, "b\n"));
    EXPECT_EQ(fs::read_file(link), "a\nb\n");
}

struct NoSink : EventSink {
    void report(const Event&) override {}
};

TEST(FileLock, ALockFileThatCannotBeOpenedIsToldFromAHeldLock) {
    struct Case {
        const char* what;
        void (*make)(const std::string& host);
        const char* why;
    };
    const Case cases[] = {
        {"a folder", [](const std::string& h) { ASSERT_EQ(::mkdir(h.c_str(), 0700), 0); },
         "是一个文件夹"},
        {"a dangling link",
         [](const std::string& h) { ASSERT_EQ(::symlink((h + ".gone/x").c_str(), h.c_str()), 0); },
         "是一个链接"},
        {"a FIFO", [](const std::string& h) { ASSERT_EQ(::mkfifo(h.c_str(), 0600), 0); },
         "不是普通文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeMachine m;
        const std::string path = path_join(app_dir(), WATCHDOG_LOCK_FILE);
        c.make(platform::to_host(path));
        platform::FileLock lock(path);
        EXPECT_FALSE(lock.try_lock());
        EXPECT_EQ(lock.open_error(), c.why);
        NoSink sink;
        Watchdog dog(sink);
        EXPECT_FALSE(dog.try_take_lock());
        ASSERT_EQ(dog.problems().size(), 1u);
        EXPECT_NE(dog.problems()[0].find(path), std::string::npos) << dog.problems()[0];
        EXPECT_FALSE(platform::path_exists(platform::to_host(path) + ".gone"));
    }
    // held by another: no problem of the file
    test::FakeMachine m;
    const std::string path = path_join(app_dir(), WATCHDOG_LOCK_FILE);
    platform::FileLock holder(path);
    ASSERT_TRUE(holder.try_lock());
    NoSink sink;
    Watchdog dog(sink);
    EXPECT_FALSE(dog.try_take_lock());
    EXPECT_TRUE(dog.lock_problem().empty());
    EXPECT_TRUE(dog.problems().empty());
}

}  // namespace
}  // namespace kvo
