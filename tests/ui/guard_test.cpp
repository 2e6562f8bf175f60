// A guarded handler that throws: the window keeps running, the failure is
// written to the application's log and shown in the status bar.
#include "guard.h"

#include <gtest/gtest.h>

#include <QStatusBar>
#include <stdexcept>

#include "base/app_settings.h"
#include "main_window.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

using GuardTest = testing_support::WindowFixture;

TEST_F(GuardTest, ACaughtFailureIsLoggedAndShownInTheStatusBar) {
    MainWindow w;
    auto* status = w.findChild<QStatusBar*>();
    ASSERT_NE(status, nullptr);
    struct Case {
        std::function<void()> handler;
        QString line;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("磁盘已满"); }, "操作失败: 磁盘已满"},
        {[] { throw 42; }, "操作失败: 未知错误"},
    };
    std::string expected_log;
    for (const Case& c : cases) {
        guard(c.handler)();  // nothing escapes
        EXPECT_EQ(status->currentMessage(), c.line);
        expected_log += c.line.toStdString() + "\n";
    }
    // each line behind the local time ("YYYY-MM-DD HH:MM:SS ")
    std::string log = machine.read(app_log_path());
    std::string texts;
    for (size_t start = 0; start < log.size();) {
        const size_t end = log.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        ASSERT_GT(end - start, 20u);
        texts += log.substr(start + 20, end + 1 - start - 20);
        start = end + 1;
    }
    EXPECT_EQ(texts, expected_log);

    // the next handler runs normally and leaves no trace
    bool ran = false;
    guard([&] { ran = true; })();
    EXPECT_TRUE(ran);
    EXPECT_EQ(machine.read(app_log_path()), log);
}

TEST_F(GuardTest, TheLogKeepsTwoOldFilesOfAtMost256KB) {
    MainWindow w;
    machine.write(app_log_path(), std::string(APP_LOG_MAX_BYTES - 10, 'x') + "\n");
    machine.write(app_log_path() + ".1", "older\n");
    machine.write(app_log_path() + ".2", "oldest\n");
    guard([] { throw std::runtime_error("full"); })();
    EXPECT_EQ(machine.read(app_log_path() + ".2"), "older\n");
    EXPECT_EQ(machine.read(app_log_path() + ".1").size(), APP_LOG_MAX_BYTES - 9);
    EXPECT_NE(machine.read(app_log_path()).find("操作失败: full\n"), std::string::npos);
    EXPECT_EQ(machine.read(app_log_path() + ".3"), "");
}

TEST_F(GuardTest, AnUnwritableLogStillShowsTheFailure) {
    MainWindow w;
    machine.mkdir(app_log_path());  // a folder in the log's place
    guard([] { throw std::runtime_error("x"); })();
    EXPECT_EQ(w.findChild<QStatusBar*>()->currentMessage(), "操作失败: x");
}

}  // namespace
}  // namespace kvo::ui
