// The window's commands on terminal windows: the "最小化" toggle, the arrange
// menu, and a terminal's windows brought forward or sized from its row.
#include <QPushButton>
#include <QTest>

#include "commands_fixture.h"

#include "fake_desktop.h"
#include "machine/terminal_windows.h"

namespace kvo::ui {
namespace {

// Three terminals on a fake desktop, each with one window whose title begins with the terminal's
// login; `handles` maps each terminal number to its window.
class WindowActionsTest : public CommandsTest {
  protected:
    // windows of processes that cannot be looked into are taken by their login
    ProcessTable unreadable_images{[this] { return machine.processes(); },
                                   [](int) { return std::optional<std::string>(); }};
    // Declared after `unreadable_images` because it takes a reference to it, and members are
    // initialised in declaration order.
    detail::UseProcessTable use_unreadable_images{unreadable_images};

    // Terminals 1 to 3 (logins 501 to 503), each with one window on the desktop.
    MainWindow& three_with_windows() {
        // Logins are built as "50" + n, so this holds only for n from 1 to 9.
        for (int n = 1; n <= 3; ++n) {
            add_terminal(n);
            handles[n] = desktop.add(
                "50" + std::to_string(n) + " - Demo-1: Demo Account - Hedge - MetaTrader 5",
                1000 + n);
        }
        return open_window();
    }

    // `all_iconic` and `none_iconic` are not opposites: with some windows minimised and others
    // not, both return false.
    bool all_iconic() {
        for (int n = 1; n <= 3; ++n)
            if (!desktop.window(handles[n]).iconic) return false;
        return true;
    }
    bool none_iconic() {
        for (int n = 1; n <= 3; ++n)
            if (desktop.window(handles[n]).iconic) return false;
        return true;
    }

    test::FakeDesktop desktop;
    std::map<int, platform::WindowHandle> handles;
};

TEST_F(WindowActionsTest, MinimiseToggleMinimisesThenRestoresAndCounts) {
    MainWindow& w = three_with_windows();
    // A mark on one row does not limit the toggle: all three windows are minimised.
    item_of(2)->setCheckState(0, Qt::Checked);
    QTest::mouseClick(parts(w).button("minimiseCycle"), Qt::LeftButton);
    EXPECT_TRUE(all_iconic());
    EXPECT_EQ(parts(w).button("minimiseCycle")->text(), "还原全部");
    EXPECT_EQ(status_text(), "已全部最小化，再点「还原全部」恢复");
    EXPECT_TRUE(tree_checked(2));  // the toggle leaves the marks alone

    QTest::mouseClick(parts(w).button("minimiseCycle"), Qt::LeftButton);
    EXPECT_TRUE(none_iconic());
    EXPECT_EQ(parts(w).button("minimiseCycle")->text(), "最小化");
    EXPECT_EQ(status_text(), "已还原 3 个窗口");
}

TEST_F(WindowActionsTest, MinimiseAllFromTheMenuLeavesTheToggle) {
    MainWindow& w = three_with_windows();
    PopupMenu::set_next_choice("全部最小化");
    // The arrange button opens a popup menu, and the preset choice answers it.
    QTest::mouseClick(parts(w).button("arrange"), Qt::LeftButton);
    EXPECT_TRUE(all_iconic());
    EXPECT_EQ(status_text(), "已最小化 3 个窗口");
    // Minimising from the menu does not switch the toggle to its restore state.
    EXPECT_EQ(parts(w).button("minimiseCycle")->text(), "最小化");

    // The windows are restored on the fake desktop directly, not through the window, so the toggle
    // never learns of it.
    for (int n = 1; n <= 3; ++n) desktop.window(handles[n]).iconic = false;
    QTest::mouseClick(parts(w).button("minimiseCycle"), Qt::LeftButton);  // still minimises first
    EXPECT_TRUE(all_iconic());
    EXPECT_EQ(parts(w).button("minimiseCycle")->text(), "还原全部");
}

TEST_F(WindowActionsTest, ArrangeEntriesLayOutEveryTerminalAndShowTheMessage) {
    MainWindow& w = three_with_windows();
    // Each menu entry is paired with the status message it leaves; with 3 windows, the automatic
    // layout picks 2 columns.
    const std::pair<QString, QString> entries[] = {
        {"▦ 自动排列（按数量适配）", "已按 2 列排列 3 个窗口"},
        {"两列并列", "已按 2 列排列 3 个窗口"},
        {"三列排列", "已按 3 列排列 3 个窗口"},
        {"错落排列（不同高度）", "已错落排列 3 个窗口"},
        {"层叠排列", "已层叠 3 个窗口"},
    };
    for (const auto& [entry, message] : entries) {
        // The mark is set again before each entry, so every pass checks that arranging clears it.
        item_of(1)->setCheckState(0, Qt::Checked);  // ignored, and cleared
        PopupMenu::set_next_choice(entry);
        QTest::mouseClick(parts(w).button("arrange"), Qt::LeftButton);
        EXPECT_EQ(status_text(), message) << entry.toStdString();
        EXPECT_FALSE(tree_checked(1));
    }
    // One menu is recorded for each of the five clicks.
    auto shown = PopupMenu::take_shown();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].entries,
              (QStringList{"▦ 自动排列（按数量适配）", "两列并列", "三列排列",
                           "错落排列（不同高度）", "层叠排列", "-", "全部最小化"}));
    // The menu opens at the button's bottom-left corner, in screen coordinates.
    EXPECT_EQ(shown[0].at, parts(w).button("arrange")->mapToGlobal(
                               QPoint(0, parts(w).button("arrange")->height())));
    // the cascade came last: the third window 60 pixels in, at 72 % of 960 x 540
    const auto& third = desktop.window(handles[3]);
    // The size is truncated, not rounded: 960 × 0.72 = 691.2 gives 691, and 540 × 0.72 = 388.8
    // gives 388.
    EXPECT_EQ(std::make_tuple(third.x, third.y, third.w, third.h),
              std::make_tuple(60, 60, 691, 388));
}

TEST_F(WindowActionsTest, ArrangeRowButtonSizesTheTerminalsWindows) {
    MainWindow& w = three_with_windows();
    // A status file of age 0 makes the terminal's folder a pretended running process, and the
    // refresh shows the row as online with its 排列 button.
    write_status(2, "login=502|balance=1|equity=1", 0);  // online
    w.refresh();
    ASSERT_EQ(row_button(2, 6)->text(), "排列");
    // The window is minimised first, so the test sees the button restore it as well as size it.
    desktop.window(handles[2]).iconic = true;
    row_button(2, 6)->click();
    const auto& win = desktop.window(handles[2]);
    EXPECT_FALSE(win.iconic);
    EXPECT_EQ(std::make_tuple(win.x, win.y, win.w, win.h), std::make_tuple(0, 0, 900, 700));
    EXPECT_EQ(desktop.foreground, handles[2]);
    // Terminal 1's window keeps its width, so only the clicked terminal's windows are sized.
    EXPECT_EQ(desktop.window(handles[1]).w, 100);  // the others stay
}

TEST_F(WindowActionsTest, OpeningAnOnlineTerminalBringsItsWindowToTheFront) {
    MainWindow& w = three_with_windows();
    write_status(3, "login=503|balance=1|equity=1", 0);
    w.refresh();
    desktop.window(handles[3]).iconic = true;
    w.run({Act::open, {3}});
    EXPECT_FALSE(desktop.window(handles[3]).iconic);
    EXPECT_EQ(desktop.foreground, handles[3]);
    // The window is brought to the front without being left always on top.
    EXPECT_FALSE(desktop.window(handles[3]).topmost);
}

}  // namespace
}  // namespace kvo::ui
