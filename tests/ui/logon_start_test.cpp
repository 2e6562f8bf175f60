// The start at logon and the waves it starts in, on the real window with
// stand-in terminals: the guarded terminals the user did not stop come back,
// the others stay; a start held for memory says so, can be let go or
// stopped; "开机自动启动" registers this folder's manager and shows it.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>
#include <optional>

#include "commands_fixture.h"
#include "fleet/watch_file.h"
#include "machine/start_at_logon.h"
#include "platform/autostart.h"

namespace kvo::ui {
namespace {

class LogonStartTest : public CommandsTest {
  protected:
    bool running(int n) { return processes_naming(folder(n)) > 0; }
    void settings(const std::string& text) {
        machine.write(path_join(machine.app_dir(), "kvo_manager.ini"), text);
    }
    QLabel* progress() const { return window->findChild<QLabel*>("lbl_start_waves"); }
    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }
};

TEST_F(LogonStartTest, BringsBackTheGuardedTerminalsTheUserDidNotStop) {
    for (int n : {1, 2, 3, 4}) add_terminal(n, true);
    settings("START_AT_ONCE=4\r\n");
    for (int n : {1, 3, 4}) ASSERT_TRUE(set_guarded(n, true));
    ASSERT_TRUE(note_user_stop(4));
    MainWindow& w = open_window();
    w.refresh();
    for (int n : {1, 2, 3, 4}) EXPECT_FALSE(running(n)) << n << " started by opening the window";

    w.start_at_logon();
    ASSERT_TRUE(wait_started(folder(1)));
    ASSERT_TRUE(wait_started(folder(3)));
    EXPECT_EQ(status_text(), "已启动 2 个终端");
    EXPECT_FALSE(running(2)) << "not guarded";
    EXPECT_FALSE(running(4)) << "stopped by the user";
}

TEST_F(LogonStartTest, NothingToBringBackIsSaid) {
    add_terminal(1, true);
    MainWindow& w = open_window();
    w.start_at_logon();
    EXPECT_EQ(status_text(), "开机启动：没有需要拉起的守护终端");
    EXPECT_FALSE(running(1));
}

// Free memory below the need (64 GB, more than a test machine has): held and
// said; "停止启动" ends it with nothing started; "仍然启动" lets one go, and
// with one at a time the next waits for it to settle.
TEST_F(LogonStartTest, AStartHeldForMemoryCanBeStoppedOrLetGo) {
    for (int n : {1, 2}) add_terminal(n, true);
    settings("START_AT_ONCE=1\r\nSTART_MEMORY_MB=65536\r\n");
    for (int n : {1, 2}) ASSERT_TRUE(set_guarded(n, true));
    MainWindow& w = open_window();

    w.start_at_logon();
    ASSERT_TRUE(progress() && progress()->isVisibleTo(&w));
    EXPECT_TRUE(progress()->text().startsWith("启动中 0/2（可用内存 "))
        << progress()->text().toStdString();
    EXPECT_TRUE(progress()->text().contains("不足再启动一个终端所需的 65536 MB"));
    EXPECT_TRUE(button("btn_start_waves_override")->isVisibleTo(&w));
    QTest::mouseClick(button("btn_start_waves_stop"), Qt::LeftButton);
    EXPECT_EQ(status_text(), "已启动 0 个终端，已停止，其余 2 个未启动");
    EXPECT_FALSE(progress()->isVisibleTo(&w));

    w.start_at_logon();
    QTest::mouseClick(button("btn_start_waves_override"), Qt::LeftButton);
    ASSERT_TRUE(wait_started(folder(1)));
    EXPECT_EQ(progress()->text(), "启动中 1/2") << "the second waits for the first to settle";
    EXPECT_FALSE(running(2));
    QTest::mouseClick(button("btn_start_waves_stop"), Qt::LeftButton);
    EXPECT_EQ(status_text(), "已启动 1 个终端，已停止，其余 1 个未启动");
    EXPECT_FALSE(running(2));
}

TEST_F(LogonStartTest, TheAutostartBoxRegistersThisFoldersManager) {
    std::string error;
    ASSERT_TRUE(platform::remove_autostart(error)) << error;
    MainWindow& w = open_window();
    auto* box = w.findChild<QCheckBox*>("cb_autostart");
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_EQ(status_text(), "已开启开机自动启动");
    LogonStartState state;
    ASSERT_TRUE(read_logon_start(machine.app_dir(), state, error)) << error;
    EXPECT_EQ(state.state, LogonStart::on) << state.command;
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(box->toolTip().contains("已开启"));
    box->click();
    EXPECT_EQ(status_text(), "已关闭开机自动启动");
    ASSERT_TRUE(read_logon_start(machine.app_dir(), state, error)) << error;
    EXPECT_EQ(state.state, LogonStart::off);
}

}  // namespace
}  // namespace kvo::ui
