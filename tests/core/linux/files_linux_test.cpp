// What only a POSIX file system can put in a file's place: a FIFO, a device,
// a folder, a dangling link. None of them may block a read or an append, nor
// be taken for a file, nor for a lock another process holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <sstream>

#include "base/app_settings.h"
#include "base/read_problem.h"
#include "base/text.h"
#include "ea/reporter.h"
#include "fake_machine.h"
#include "fleet/watch_file.h"
#include "fleet/watchdog.h"
#include "ledger/kept_accounts.h"
#include "ledger/ledger.h"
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

// Every file the program owns: when something that cannot be read stands in
// its place, the program says so, naming the file, and writes nothing over it.
TEST(FilesLinux, NoFileOfTheProgramIsWrittenOverWhenItCannotBeRead) {
    struct Owned {
        const char* name;
        // the reason the program gives (empty: none given) after trying to write it
        std::string (*read_and_write)();
    };
    const Owned owned[] = {
        {"config.json",
         [] {
             std::ostringstream said;
             Config cfg(Config::Defaults{});
             cfg.load(said);
             EXPECT_THROW(cfg.save(), std::runtime_error);
             return cfg.problem();
         }},
        {"terminals.ini",
         [] {
             std::string problem;
             EXPECT_FALSE(read_term_indexes(&problem));
             EXPECT_FALSE(save_term_indexes(TermIndexMap{}));
             return problem;
         }},
        {"global_peak_equity.txt",
         [] {
             std::string problem;
             EXPECT_FALSE(read_global_peak(&problem));
             EXPECT_FALSE(set_global_peak(1000));
             return problem;
         }},
        {"risk_pct.txt", [] { return read_risk_threshold().problem; }},
        {"kvo_manager.ini", [] { return current_settings().problem; }},
        {"kvo_watch.json",
         [] {
             EXPECT_FALSE(set_guarded(2, true));
             return WatchBook::load().problem();
         }},
        {"kept_accounts.json",
         [] {
             const KeptAccounts kept = KeptAccounts::load();
             EXPECT_FALSE(kept.save());
             return kept.problem();
         }},
    };
    for (const Owned& file : owned) {
        for (const NotAFile& c : NOT_FILES) {
            SCOPED_TRACE(std::string(file.name) + ", " + c.what);
            test::FakeMachine m;
            const std::string path = path_join(m.app_dir(), file.name);
            c.make(fs::to_host(path));
            struct stat before;
            ASSERT_EQ(::lstat(fs::to_host(path).c_str(), &before), 0);
            const std::string problem = file.read_and_write();
            EXPECT_NE(problem.find(path), std::string::npos) << problem;
            struct stat after;
            ASSERT_EQ(::lstat(fs::to_host(path).c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
    }
}

TEST(FilesLinux, AFileOverTheBoundIsNotReadAndSaysWhy) {
    test::FakeMachine m;
    const std::string path = path_join(m.app_dir(), "kvo_status.txt");
    m.write(path, "x");
    // sparse: no disk space, the size of a runaway file
    ASSERT_EQ(::truncate(fs::to_host(path).c_str(), fs::READ_LIMIT_BYTES + 1), 0);
    EXPECT_FALSE(fs::read_file(path));
    EXPECT_NE(unreadable_reason(path).find("MB"), std::string::npos) << unreadable_reason(path);
    ASSERT_EQ(::truncate(fs::to_host(path).c_str(), fs::READ_LIMIT_BYTES), 0);
    const auto at_bound = fs::read_file(path);
    ASSERT_TRUE(at_bound);
    EXPECT_EQ(at_bound->size(), fs::READ_LIMIT_BYTES);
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
