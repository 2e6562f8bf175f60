// What the rows say right after the window started or stopped terminals, and
// that a terminal is never started twice: stopped ones read offline at once,
// started ones read "启动中" until they show online or a minute has passed.
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include "commands_fixture.h"
#include "fleet/alerts.h"
#include "http_test_server.h"
#include "platform/clock.h"
#include "theme.h"

namespace kvo::ui {
namespace {

class StatesTest : public CommandsTest {
  protected:
    QString online_text(int n) const { return item_of(n)->text(4); }
    std::unique_ptr<CellButton> open_button(int n) const { return row_button(n, 6); }

    // The installed terminal: its program is the stand-in, which keeps its
    // data in another folder than the one the ledger knows, so the ledger's
    // terminal never shows online (the demo machine's old fault).
    void installed_terminal_that_never_shows_online() {
        const std::string program_dir = path_join(machine.program_files(), "MetaTrader 5");
        const std::string data = path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABC");
        const std::string elsewhere = path_join(machine.appdata(), "MetaQuotes\\Terminal\\OTHER");
        install(program_dir, "ea=0\ndata_dir=" + elsewhere + "\n");
        machine.write(path_join(data, "origin.txt"), program_dir);
        machine.write(path_join(data, "Config\\accounts.dat"), "");
        installed_program_ = program_dir;
    }
    // The installed terminal's number in the ledger the window keeps in the application folder.
    int installed_number() const {
        for (const Account& a : Config().accounts)
            if (!a.portable) return a.term_index;
        return 0;
    }
    int installed_processes() const { return processes_naming(installed_program_); }

    std::string installed_program_;
};

TEST_F(StatesTest, StoppedTerminalsReadOfflineAtOnceAndStartAgain) {
    // terminal 1 plays the EA, so its status file is seconds old when it stops;
    // terminal 2 has no EA: only its process and its log show it running
    add_terminal(1, true);
    add_terminal(2, true);
    machine.write(path_join(folder(2), "mt5sim.ini"), "ea=0\n");
    for (int n : {1, 2}) ASSERT_TRUE(launch_terminal(cfg, n).first);
    for (int n : {1, 2}) ASSERT_TRUE(wait_started(folder(n)));
    ASSERT_TRUE(wait_for(
        [&] { return platform::is_file(path_join(folder(1), "MQL5\\Files\\kvo_status.txt")); }));
    MainWindow& w = open_window();
    ASSERT_EQ(online_text(1), "● 在线");
    ASSERT_EQ(online_text(2), "● 在线");

    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(w).button("exitSelected"),
                      Qt::LeftButton);  // nothing chosen: all, after asking
    EXPECT_EQ(status_text(), "已退出 2 个终端进程");
    // the processes are gone and the rows say so now, not at a later refresh,
    // although the status files they wrote are seconds old
    EXPECT_EQ(processes_naming(folder(1)) + processes_naming(folder(2)), 0);
    for (int n : {1, 2}) {
        EXPECT_EQ(online_text(n), "○ 离线") << n;
        EXPECT_EQ(open_button(n)->text(), "打开") << n;
    }
    EXPECT_EQ(parts(w).count_label()->text(), "账户 2 个 | 在线 0 | 选中 0");

    // so "一键启动" starts both again
    QTest::mouseClick(parts(w).button("startAll"), Qt::LeftButton);
    EXPECT_EQ(status_text(), "已启动 2 个终端");
    EXPECT_TRUE(wait_for([&] { return processes_naming(folder(1)) == 1; }));
    EXPECT_TRUE(wait_for([&] { return processes_naming(folder(2)) == 1; }));
    // and the rows show them online as soon as they are, without waiting for the 30 s refresh
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return online_text(1) == "● 在线" && online_text(2) == "● 在线"; }, 20000));
}

TEST_F(StatesTest, AStartingTerminalIsShownAsSuchAndNeverStartedTwice) {
    add_terminal(1);
    installed_terminal_that_never_shows_online();
    MainWindow& w = open_window();
    const int n = installed_number();
    ASSERT_GT(n, 1);
    item_of(n)->setCheckState(0, Qt::Checked);

    QTest::mouseClick(parts(w).button("startAll"), Qt::LeftButton);
    EXPECT_EQ(status_text(), "已启动 1 个终端");
    ASSERT_TRUE(wait_for([&] { return installed_processes() == 1; }));
    EXPECT_EQ(online_text(n), "启动中");
    EXPECT_EQ(item_of(n)->foreground(4).color(), QColor(ORANGE));
    EXPECT_EQ(open_button(n)->text(), "启动中");
    EXPECT_FALSE(open_button(n)->isEnabled());
    EXPECT_EQ(online_text(1), "○ 离线");
    QDir().mkpath(KVO_SCREENSHOT_DIR);
    w.grab().save(QString(KVO_SCREENSHOT_DIR) + "/starting.png");
    // drawn as the theme's disabled button is
    EXPECT_EQ(pixels_unlike(open_button(n)->drawn(), open_button(n)->as_widget()), 0);

    // neither a second "一键启动", nor the refresh, nor its button, nor opening the row starts
    // it again
    item_of(n)->setCheckState(0, Qt::Checked);
    QTest::mouseClick(parts(w).button("startAll"), Qt::LeftButton);
    EXPECT_EQ(status_text(), "已启动 0 个终端");
    QTest::mouseClick(parts(w).button("refresh"), Qt::LeftButton);
    EXPECT_EQ(online_text(n), "启动中");
    open_button(n)->click();  // a click on a disabled button chooses the row only
    EXPECT_EQ(status_text(), "已启动 0 个终端");
    EXPECT_TRUE(parts(w).cell(row_of(n), 0)->isSelected());
    w.run({Act::open, {n}});
    QTest::qWait(300);
    EXPECT_EQ(installed_processes(), 1);

    // a minute later it counts as offline again, and may be started once more
    platform::FakeClockForTesting minute_on(platform::wall_time_s() + 61,
                                            platform::monotonic_s() + 61);
    EXPECT_TRUE(QTest::qWaitFor([&] { return online_text(n) == "○ 离线"; }, 10000));
    EXPECT_EQ(open_button(n)->text(), "打开");
    EXPECT_TRUE(open_button(n)->isEnabled());
    item_of(n)->setCheckState(0, Qt::Checked);
    QTest::mouseClick(parts(w).button("startAll"), Qt::LeftButton);
    EXPECT_EQ(status_text(), "已启动 1 个终端");
    EXPECT_TRUE(wait_for([&] { return installed_processes() == 2; }));
}

// A terminal that ends while it starts is told (status bar, event log,
// webhook) once per start, and its row says so until the next start.
TEST_F(StatesTest, ATerminalThatEndsDuringItsStartIsToldAndShownFailedUntilStartedAgain) {
    test::HttpTestServer server;
    machine.write(path_join(machine.app_dir(), "kvo_manager.ini"),
                  "ALERT_WEBHOOK=" + server.url() + "\r\n");
    add_terminal(3, true);
    machine.write(path_join(folder(3), "mt5sim.ini"), "exit_at_start=1\n");
    // what its last run wrote seconds ago: no proof that anything runs now
    machine.write(path_join(folder(3), "MQL5\\Files\\kvo_status.txt"),
                  "login=503|balance=100|equity=100");
    auto told_events = [] {
        int count = 0;
        for (const EventLogEntry& e : last_events(event_log_path(), 200))
            if (e.text.find("启动后") != std::string::npos) ++count;
        return count;
    };
    MainWindow& w = open_window();
    w.show();
    QDir().mkpath(KVO_SCREENSHOT_DIR);
    ASSERT_EQ(online_text(3), "○ 离线");
    const QRegularExpression told("^MT5-3（账号 503） 启动后 1[0-9] 秒内退出$");

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        item_of(3)->setCheckState(0, Qt::Checked);
        QTest::mouseClick(parts(w).button("startAll"), Qt::LeftButton);
        EXPECT_EQ(status_text(), "已启动 1 个终端");
        EXPECT_EQ(online_text(3), "启动中");
        ASSERT_TRUE(QTest::qWaitFor([&] { return online_text(3) == "启动失败"; }, 30000));
        EXPECT_TRUE(told.match(status_text()).hasMatch()) << status_text().toStdString();
        EXPECT_EQ(item_of(3)->foreground(4).color(), QColor(RED));
        EXPECT_EQ(parts(w).cell(row_of(3), 2)->text(), "503\n启动失败");
        EXPECT_EQ(open_button(3)->text(), "打开");
        ASSERT_TRUE(server.wait_for_requests(static_cast<size_t>(start)));
        EXPECT_NE(server.requests().back().body.find("启动后"), std::string::npos);
        // later passes neither forget it nor tell it again
        w.refresh();
        w.refresh();
        EXPECT_EQ(online_text(3), "启动失败");
        EXPECT_EQ(told_events(), start);
        if (start == 1) w.grab().save(QString(KVO_SCREENSHOT_DIR) + "/start_failed.png");
    }
}

}  // namespace
}  // namespace kvo::ui
