// Closing the window: the question when closing ends the watchdog or the
// alarm, and the place, size and maximised state kept for the next start.
#include <QTest>

#include "base/app_settings.h"
#include "commands_fixture.h"
#include "fleet/watch_file.h"
#include "fleet/watchdog.h"
#include "platform/file_lock.h"
#include "platform/paths.h"

namespace kvo::ui {
namespace {

using ClosingTest = CommandsTest;

TEST_F(ClosingTest, AWindowThatGuardsAsksBeforeClosingUnlessAWatchStandsBy) {
    add_terminal(1);
    add_terminal(2);
    ASSERT_TRUE(set_guarded(2, true));
    MainWindow& w = open_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // the window took the watchdog's lock
    platform::FileLock probe(path_join(platform::app_dir(), WATCHDOG_LOCK_FILE));
    ASSERT_FALSE(probe.try_lock());

    EXPECT_FALSE(w.close());  // no answer queued: 否 keeps it open
    ASSERT_EQ(
        MessageBox::take_shown(),
        QStringList{"关闭窗口|关闭窗口后以下功能将停止：\n· 守护 1 个终端（意外离线时自动重启）"
                    "\n\n要在窗口关闭后继续守护，请先在命令行运行 kvoctl watch --run --wait"
                    "（见 使用说明.txt）。\n\n仍要关闭窗口吗？"});
    EXPECT_TRUE(w.isVisible());

    // a threshold the user set is named too
    save_risk_pct("35");
    EXPECT_TRUE(w.close_question().contains("· 浮亏报警（阈值 35%）"));

    // a kvoctl watch --run --wait standing by takes over: no question
    std::unique_ptr<platform::FileLock> standby = watch_standby_lock();
    ASSERT_TRUE(standby->try_lock());
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(MessageBox::take_shown().isEmpty());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(ClosingTest, NothingGuardedAndNoThresholdClosesWithoutAWord) {
    add_terminal(1);
    MainWindow& w = open_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(w.close_question().isEmpty());
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(MessageBox::take_shown().isEmpty());
}

TEST_F(ClosingTest, TheWindowOpensWhereItWasClosedAndMaximisedIfItWas) {
    add_terminal(1);
    {
        MainWindow& w = open_window();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.setGeometry(60, 80, 900, 640);
        QTest::qWait(50);
        ASSERT_TRUE(w.close());
    }
    const QRect kept = window->geometry();
    window.reset();
    {
        MainWindow& w = open_window();
        EXPECT_EQ(w.geometry().size(), kept.size());
        EXPECT_FALSE(w.isMaximized());
        w.showMaximized();
        QTest::qWait(50);
        ASSERT_TRUE(w.close());
    }
    window.reset();
    MainWindow& again = open_window();
    again.show();
    EXPECT_TRUE(again.isMaximized());
}

}  // namespace
}  // namespace kvo::ui
