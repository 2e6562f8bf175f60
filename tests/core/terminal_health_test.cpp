// Stale status files, with a clock the tests set; hung windows are tested on
// a real X server (linux/x11/hung_x11_test.cpp).
#include "fleet/terminal_health.h"

#include <gtest/gtest.h>

#include "base/app_settings.h"
#include "base/text.h"
#include "fake_machine.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvo::test {
namespace {

class StaleTest : public testing::Test {
  protected:
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    void SetUp() override {
        cfg.term_root = machine.drive_root('D');
        Account a;
        a.term_index = 4;
        cfg.accounts.push_back(a);
        machine.mkdir(files_dir(cfg, 4));
    }
    void TearDown() override { clock.reset(); }

    // The file, last changed `age` seconds before the clock's reading.
    void write_status(std::string_view name, double age) {
        const std::string path = path_join(files_dir(cfg, 4), name);
        machine.write(path, "login=504\r\n");
        ASSERT_TRUE(platform::set_modified_time(path, NOW - age));
    }

    static constexpr double NOW = 1.8e9;
    FakeMachine machine;
    Config cfg{Config::Defaults{}};
};

TEST_F(StaleTest, AStatusFileOlderThanTheLimitIsStale) {
    struct Case {
        const char* file;
        double age;
        int limit;
        bool stale;
    };
    const Case cases[] = {
        {"kvo_status.txt", 30, 180, false},   // the EA's usual rhythm
        {"kvo_status.txt", 180, 180, false},  // at the limit: still current
        {"kvo_status.txt", 181, 180, true},  {"kvo_status.txt", 3600, 180, true},
        {"kvo_status.txt", 90, 60, true},   // a limit of the deployment's own
        {"qx_status.txt", 400, 180, true},  // the second EA's file counts the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.age));
        platform::remove_file(path_join(files_dir(cfg, 4), "kvo_status.txt"));
        platform::remove_file(path_join(files_dir(cfg, 4), "qx_status.txt"));
        write_status(c.file, c.age);
        clock.emplace(NOW, 10);
        StatusAge got = status_age(cfg, 4, c.limit);
        ASSERT_TRUE(got.age_s.has_value());
        EXPECT_NEAR(*got.age_s, c.age, 1.0);
        EXPECT_EQ(got.stale, c.stale);
    }
}

// A file of an earlier run tells nothing of this one: the EA has not written
// yet since the terminal started, so its figures are not stale but absent.
TEST_F(StaleTest, OnlyAFileWrittenDuringTheTerminalsRunCanBeStale) {
    struct Case {
        const char* name;
        double started_ago;  // the terminal's process started this long before NOW
        double age;          // the file's age
        bool stale;
    };
    const Case cases[] = {
        {"stopped 4 minutes, started 10 s ago", 10, 242, false},
        {"written after the start, then silent", 1000, 242, true},
        {"written a second before the start", 200, 201, false},
        {"written at the start", 200, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.pretend_running(term_dir_path(cfg, 4), false);
        clock.emplace(NOW - c.started_ago, 10);
        machine.pretend_running(term_dir_path(cfg, 4));
        write_status("kvo_status.txt", c.age);
        clock.emplace(NOW, 11);
        const StatusAge got = status_age(cfg, 4, 180);
        ASSERT_TRUE(got.age_s.has_value());
        EXPECT_NEAR(*got.age_s, c.age, 1.0);
        EXPECT_EQ(got.stale, c.stale);
    }
}

TEST_F(StaleTest, NoFileIsNeverStaleAndAFileFromTheFutureIsNew) {
    clock.emplace(NOW, 10);
    StatusAge none = status_age(cfg, 4, 180);
    EXPECT_FALSE(none.age_s.has_value());
    EXPECT_FALSE(none.stale);

    write_status("kvo_status.txt", -500);  // a clock set back after it was written
    StatusAge ahead = status_age(cfg, 4, 180);
    ASSERT_TRUE(ahead.age_s.has_value());
    EXPECT_EQ(*ahead.age_s, 0.0);
    EXPECT_FALSE(ahead.stale);
}

TEST_F(StaleTest, TheLimitComesFromTheDeploymentsSettings) {
    struct Case {
        const char* ini;  // nullptr: no file
        int limit;
    };
    const Case cases[] = {
        {nullptr, 180},
        {"STALE_STATUS_S=60\r\n", 60},
        {"# 状态过期\r\nstale_status_s = 300\r\n", 300},
        {"STALE_STATUS_S=0\r\n", 180},
        {"STALE_STATUS_S=-5\r\n", 180},
        {"STALE_STATUS_S=三分钟\r\n", 180},
        {"STALE_STATUS_S=99999999999999999999\r\n", 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(none)");
        const std::string path = path_join(app_dir(), SETTINGS_FILE);
        platform::remove_file(path);
        if (c.ini) machine.write(path, c.ini);
        EXPECT_EQ(stale_status_limit_s(), c.limit);
    }
}

}  // namespace
}  // namespace kvo::test
