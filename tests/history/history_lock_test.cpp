// A recorder in a process of its own on a history that was there before (the
// normal case after a restart), read by other programs while it records:
// kvoctl's reader and a plain SQLite backup. Every sample recorded, before
// and after the readers, is in the file after a normal stop and after a
// kill, and (on Linux) the recorder holds its locks on the database and its
// shared memory all the while: a reader that finds none takes itself for the
// last connection and removes the journal from under the recorder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "history/history_reader.h"
#include "history_test_support.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace kvo {
namespace {

class Recorder {
  public:
    // Its passes from `before_s` seconds before the clock's time on.
    Recorder(const std::string& path, int before_s)
        : child_(platform::ChildProcess::start(
              {KVO_HISTORY_WRITER, path, "--recorder", std::to_string(before_s)})) {
        if (auto line = child_ ? child_->read_line(30000) : std::nullopt) pid_ = std::stoi(*line);
    }
    ~Recorder() {
        if (child_) child_->kill();
    }
    int pid() const { return pid_; }
    // Records n passes; the samples recorded so far, -1 when it failed.
    long long record(int n) {
        if (!child_ || !child_->write_line("w " + std::to_string(n))) return -1;
        const auto line = child_->read_line(60000);
        long long total = -1;
        if (!line || std::sscanf(line->c_str(), "ok %lld", &total) != 1) return -1;
        return total;
    }
    // Stops it as the window does; true once it said so and ended.
    bool stop() {
        if (!child_ || !child_->write_line("q")) return false;
        const auto line = child_->read_line(60000);
        const bool stopped = line && *line == "stopped";
        while (child_->read_line(30000)) {
        }
        child_->kill();
        child_.reset();
        return stopped;
    }
    void kill() {
        child_->kill();
        child_.reset();
    }

  private:
    std::unique_ptr<platform::ChildProcess> child_;
    int pid_ = 0;
};

// The inodes (device:inode as /proc/locks writes it) a process holds a record lock on.
std::set<std::string> locked_by(int pid) {
    std::set<std::string> out;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string n, kind, mode, access, owner, inode;
        in >> n >> kind;
        if (kind == "->") in >> kind;  // a waiter
        in >> mode >> access >> owner >> inode;
        if (owner == std::to_string(pid)) out.insert(inode);
    }
    return out;
}

// /proc/locks's name of a file ("maj:min:inode", hexadecimal device numbers); empty on Windows.
std::string lock_name(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return {};
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    char out[64];
    std::snprintf(out, sizeof out, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return out;
#endif
}

// What kvoctl history and report read, through the same reader.
void read_as_kvoctl(const std::string& path) {
    HistoryReader reader(path);
    EXPECT_EQ(reader.accounts().size(), 5u);
    const auto now = static_cast<std::int64_t>(platform::wall_time_s());
    const auto series =
        reader.series({}, now - 86400, now + 86400, HistoryTier::raw, HistorySettings{});
    EXPECT_FALSE(series.points.empty());
    EXPECT_FALSE(reader.days({}, 0, 99991231).empty());
}

// A backup as sqlite3's .backup makes one.
void back_up(const std::string& path, const std::string& to) {
    sqlite3 *from = nullptr, *copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &from, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(to.c_str(), &copy), SQLITE_OK);
    sqlite3_backup* b = sqlite3_backup_init(copy, "main", from, "main");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(b), SQLITE_OK);
    sqlite3_close(copy);
    sqlite3_close(from);
}

long long samples_in(const std::string& path) {
    return std::stoll(test::value_of(path, test::ACCOUNT_SAMPLES));
}

TEST(HistoryLockTest, ReadersBesideTheRecorderLoseNothing) {
    struct Case {
        const char* name;
        bool kill;  // ended by a kill instead of a normal stop
    };
    for (const Case& c : {Case{"normal stop", false}, Case{"killed", true}}) {
        SCOPED_TRACE(c.name);
        test::FakeMachine machine;
        const std::string path = platform::to_host(history_path());
        {
            Recorder before(path, 3600);  // a history recorded an hour ago
            ASSERT_EQ(before.record(3), 15);
            ASSERT_TRUE(before.stop());
        }
        ASSERT_TRUE(platform::is_file(path));

        Recorder rec(path, 1800);
        ASSERT_GT(rec.pid(), 0);
        ASSERT_EQ(rec.record(4), 20);
        if (!lock_name(path).empty()) {
            // Linux: the recorder holds the database and its shared memory while it
            // records (under Wine the locks are Wine's own and /proc/locks shows none)
            const std::set<std::string> held = locked_by(rec.pid());
            EXPECT_TRUE(held.count(lock_name(path))) << "no lock on the database";
            EXPECT_TRUE(held.count(lock_name(path + "-shm"))) << "no lock on the -shm";
        }
        read_as_kvoctl(path);
        back_up(path, path + ".backup");
        read_as_kvoctl(path);
        ASSERT_EQ(rec.record(6), 50);
        // what a reader sees now is what was recorded
        EXPECT_EQ(samples_in(path), 15 + 20 + 30);
        back_up(path, path + ".backup2");
        EXPECT_EQ(samples_in(path + ".backup2"), 15 + 20 + 30);
        ASSERT_EQ(rec.record(2), 60);
        if (c.kill)
            rec.kill();
        else
            ASSERT_TRUE(rec.stop());
        // the first run's 15 samples stay beside this run's
        EXPECT_EQ(test::value_of(path, "PRAGMA quick_check"), "ok");
        EXPECT_EQ(samples_in(path), 15 + 60);
    }
}

}  // namespace
}  // namespace kvo
