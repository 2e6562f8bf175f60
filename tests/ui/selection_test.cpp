// Check marks, the terminals a command acts on, and the EA group commands.
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <tuple>

#include "commands_fixture.h"
#include "popup_menu.h"
#include "theme.h"

namespace kvo::ui {
namespace {

// These tests share seven terminals, command files read back as text, and helpers for the expected
// warning text and for "nothing checked anywhere".
class SelectionTest : public CommandsTest {
  protected:
    // Terminals 1 to 7, each with an old status file, so that every closing
    // command goes into its command file.
    MainWindow& seven_terminals() {
        for (int n = 1; n <= 7; ++n) {
            add_terminal(n);
            write_status(n);
        }
        MainWindow& w = open_window();
        EXPECT_EQ(parts(w).list_count(), 7);
        return w;
    }

    // Which terminals' command files hold the line.
    std::vector<int> sent(const std::string& line) const {
        std::vector<int> out;
        for (int n = 1; n <= 7; ++n)
            if (commands(n).find(line + "\r\n") != std::string::npos) out.push_back(n);
        return out;
    }

    // The warning before closing positions on these terminals, as the box records it.
    static QString closing_warning(const QString& label, const std::vector<int>& numbers,
                                   const QString& what) {
        QStringList names;
        for (int n : numbers) names << QString("MT5-%1（账号 50%1）").arg(n);
        return QString(
                   "确认%1|即将对 %2 个账户执行「%1」！\n%3\n\n此操作会立即平掉%4，且不可撤销。"
                   "\n\n确定继续吗？")
            .arg(label)
            .arg(numbers.size())
            .arg(names.join("\n"), what);
    }

    // Checks both views' marks and both select-all boxes, since a command is expected to clear all
    // four.
    bool nothing_checked() const {
        for (int n = 1; n <= 7; ++n)
            if (tree_checked(n) || table_checked(n)) return false;
        return !parts(*window).select_all()->isChecked() &&
               !parts(*window).select_all_mgmt()->isChecked();
    }
};

// When table rows carry check marks, highlighted list rows are ignored: the command and the count
// use the checked 2, 4 and 6, not 3 and 5.
TEST_F(SelectionTest, CheckedTableRowsWinOverListSelection) {
    MainWindow& w = seven_terminals();
    for (int n : {2, 4, 6}) parts(w).cell(row_of(n), 0)->setCheckState(Qt::Checked);
    item_of(3)->setSelected(true);
    item_of(5)->setSelected(true);
    EXPECT_EQ(w.selected_indices(), (std::vector<int>{2, 4, 6}));
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 3"));

    // Queues Yes for the next box. take_shown then returns the boxes recorded since it was last
    // called and clears them.
    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(w).button("closeLong"), Qt::LeftButton);
    EXPECT_EQ(MessageBox::take_shown(),
              QStringList{closing_warning("平多", {2, 4, 6}, "所有多单")});
    EXPECT_EQ(sent("close_long"), (std::vector<int>{2, 4, 6}));
    EXPECT_EQ(status_text(), "已对 3 个账户执行「平多」");
    EXPECT_TRUE(nothing_checked());
}

TEST_F(SelectionTest, OneSelectionShowsInBothViewsAndACommandTakesIt) {
    MainWindow& w = seven_terminals();
    // a row chosen in the table is the list's choice too, and nothing else
    item_of(3)->setSelected(true);
    // Selecting a row in the table replaces the selection in both views: 6 becomes selected and 3
    // is dropped from the list.
    parts(w).mgmt()->selectRow(row_of(6));
    EXPECT_TRUE(item_of(6)->isSelected());
    EXPECT_FALSE(item_of(3)->isSelected());
    // and the other way
    item_of(5)->setSelected(true);
    item_of(1)->setSelected(true);
    for (int n : {1, 5, 6})
        EXPECT_TRUE(parts(w).mgmt()->selectionModel()->isRowSelected(row_of(n), {})) << n;
    EXPECT_EQ(parts(w).mgmt()->selectionModel()->selectedRows().size(), 3);
    EXPECT_EQ(w.selected_indices(), (std::vector<int>{1, 5, 6}));
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 3"));

    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(w).button("closeShort"), Qt::LeftButton);
    EXPECT_EQ(MessageBox::take_shown(),
              QStringList{closing_warning("平空", {1, 5, 6}, "所有空单")});
    EXPECT_EQ(sent("close_short"), (std::vector<int>{1, 5, 6}));
    EXPECT_EQ(status_text(), "已对 3 个账户执行「平空」");

    // clearing one view clears the other
    item_of(2)->setSelected(true);
    // The list item 2 highlighted just before must also be cleared by clearing the table.
    parts(w).mgmt()->clearSelection();
    for (int n = 1; n <= 7; ++n) EXPECT_FALSE(item_of(n)->isSelected()) << n;
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 0"));
}

// After a Ctrl+click removes row 6's highlight, row 6 is still the current index. Commands must
// ignore it and ask about their fallback terminals instead.
TEST_F(SelectionTest, ACurrentRowWithoutItsHighlightIsNeverCommanded) {
    MainWindow& w = seven_terminals();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // a click on row 6, then a Ctrl+click on it: no highlight, no mark, row 6 still current
    QTreeView* tree = parts(w).tree();
    tree->scrollTo(item_of(6)->index());
    // The click point is inside column 2 of row 6, after the row has been scrolled into view.
    const QPoint login(tree->header()->sectionViewportPosition(2) + 5,
                       item_of(6)->rect().center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, login);
    ASSERT_TRUE(item_of(6)->isSelected());
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 1"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, login);
    ASSERT_FALSE(item_of(6)->isSelected());
    ASSERT_EQ(parts(w).tree()->currentIndex().row(), item_of(6)->index().row());
    EXPECT_TRUE(w.selected_indices().empty());
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 0"));

    // every command asks about the terminals it falls back to instead of acting on the
    // current row: the EAs' commands about the online ones
    write_status(2, "login=502|balance=100", 0);
    w.refresh();
    QTest::mouseClick(parts(w).button("closeLong"), Qt::LeftButton);
    EXPECT_EQ(MessageBox::take_shown(),
              QStringList{"确认|未选中账户，将对在线的 1 个终端执行「平多」？\nMT5-2（账号 502）"});
    // Exiting falls back to all seven terminals, not only the online one.
    QTest::mouseClick(parts(w).button("exitSelected"), Qt::LeftButton);
    const QStringList shown = MessageBox::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("确认退出终端|未选中账户，将退出全部 7 个终端："))
        << shown[0].toStdString();
    // No answer was queued, so the question counted as No and nothing reached any command file.
    EXPECT_TRUE(sent("close_long").empty());
}

TEST_F(SelectionTest, NothingChosenAsksAboutTheOnlineTerminalsAndNoSendsNothing) {
    MainWindow& w = seven_terminals();
    for (int n : {2, 4, 6}) write_status(n, "login=50" + std::to_string(n) + "|balance=100", 0);
    w.refresh();
    parts(w).tree()->setCurrentIndex({});
    ASSERT_TRUE(w.selected_indices().empty());
    const QString online = "MT5-2（账号 502）\nMT5-4（账号 504）\nMT5-6（账号 506）";

    QTest::mouseClick(parts(w).button("closeLong"), Qt::LeftButton);  // no answer queued: No
    EXPECT_EQ(MessageBox::take_shown(),
              QStringList{"确认|未选中账户，将对在线的 3 个终端执行「平多」？\n" + online});
    EXPECT_TRUE(sent("close_long").empty());

    const QString warning = closing_warning("一键全平", {2, 4, 6}, "所有持仓");
    MessageBox::set_next_answer(QMessageBox::Yes);
    // The single queued Yes answers the fallback question; the warning that follows gets no queued
    // answer and so is declined.
    QTest::mouseClick(parts(w).button("closeAll"), Qt::LeftButton);  // declined at the warning
    EXPECT_EQ(MessageBox::take_shown(),
              (QStringList{"确认|未选中账户，将对在线的 3 个终端执行「一键全平」？\n" + online,
                           warning}));
    EXPECT_TRUE(sent("close_all").empty());

    // the offline terminals are neither asked about nor counted as failures
    MessageBox::set_next_answer(QMessageBox::Yes);
    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(w).button("closeAll"), Qt::LeftButton);
    EXPECT_EQ(MessageBox::take_shown().size(), 2);
    EXPECT_EQ(sent("close_all"), (std::vector<int>{2, 4, 6}));
    EXPECT_EQ(status_text(), "已对 3 个账户执行「一键全平」");

    // with none online nothing is sent, and the status bar says why
    for (int n : {2, 4, 6}) write_status(n);
    w.refresh();
    QTest::mouseClick(parts(w).button("closeShort"), Qt::LeftButton);
    EXPECT_TRUE(MessageBox::take_shown().isEmpty());
    EXPECT_TRUE(sent("close_short").empty());
    EXPECT_EQ(status_text(), "没有在线的终端：「平空」未发送");
}

// A checked terminal skips the fallback question, so the only box is the warning. Declining it
// must leave both views' marks in place.
TEST_F(SelectionTest, DecliningKeepsTheCheckMarks) {
    MainWindow& w = seven_terminals();
    item_of(3)->setCheckState(0, Qt::Checked);
    QTest::mouseClick(parts(w).button("closeAll"), Qt::LeftButton);  // the warning, declined
    EXPECT_EQ(MessageBox::take_shown().size(), 1);
    EXPECT_TRUE(sent("close_all").empty());
    EXPECT_TRUE(tree_checked(3));
    EXPECT_TRUE(table_checked(3));
}

TEST_F(SelectionTest, TerminalsAreFixedBeforeTheBoxOpens) {
    MainWindow& w = seven_terminals();
    item_of(2)->setCheckState(0, Qt::Checked);
    item_of(5)->setCheckState(0, Qt::Checked);
    MessageBox::set_next_answer(QMessageBox::Yes);
    // while the warning is open the views are rebuilt and other rows checked
    MessageBox::set_while_open([&] {
        refresh_rebuilding(1);
        w.clear_checks();
        item_of(7)->setCheckState(0, Qt::Checked);
    });
    QTest::mouseClick(parts(w).button("closeAll"), Qt::LeftButton);
    EXPECT_EQ(sent("close_all"), (std::vector<int>{2, 5}));
    EXPECT_EQ(status_text(), "已对 2 个账户执行「一键全平」");
    EXPECT_TRUE(nothing_checked());  // the marks present at the end are cleared
}

// Marks in the list and in the table mirror each other, and the count label follows them.
TEST_F(SelectionTest, CheckMarksFollowEachOtherAndTheCount) {
    MainWindow& w = seven_terminals();
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 0"));
    item_of(7)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(table_checked(7));
    EXPECT_FALSE(table_checked(6));
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 1"));
    parts(w).cell(row_of(7), 0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(tree_checked(7));
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 0"));

    // a check mark outside column 0 is not a check mark
    item_of(4)->setCheckState(2, Qt::Checked);
    EXPECT_FALSE(table_checked(4));
    EXPECT_TRUE(w.checked_indices().empty());

    // both views' marks count, each terminal once; marks survive a rebuild
    item_of(1)->setCheckState(0, Qt::Checked);
    parts(w).cell(row_of(3), 0)->setCheckState(Qt::Checked);
    refresh_rebuilding(5);
    EXPECT_EQ(w.checked_indices(), (std::set<int>{1, 3}));
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 2"));
}

TEST_F(SelectionTest, SelectAllBoxesCheckBothViewsAndLeaveTheOtherBox) {
    MainWindow& w = seven_terminals();
    QTest::mouseClick(parts(w).select_all(), Qt::LeftButton);
    ASSERT_TRUE(parts(w).select_all()->isChecked());
    for (int n = 1; n <= 7; ++n) EXPECT_TRUE(tree_checked(n) && table_checked(n)) << n;
    EXPECT_FALSE(parts(w).select_all_mgmt()->isChecked());
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 7"));

    // the table's box: checked, then unchecked again, clears both views
    QTest::mouseClick(parts(w).select_all_mgmt(), Qt::LeftButton);
    QTest::mouseClick(parts(w).select_all_mgmt(), Qt::LeftButton);
    for (int n = 1; n <= 7; ++n) EXPECT_FALSE(tree_checked(n) || table_checked(n)) << n;
    EXPECT_TRUE(parts(w).select_all()->isChecked());  // untouched

    // checking rows one by one never moves a box
    QTest::mouseClick(parts(w).select_all(), Qt::LeftButton);
    EXPECT_FALSE(parts(w).select_all()->isChecked());
    // Checking every row one by one never ticks either select-all box; only clicking a box changes
    // it.
    for (int n = 1; n <= 7; ++n) item_of(n)->setCheckState(0, Qt::Checked);
    EXPECT_FALSE(parts(w).select_all()->isChecked());
    EXPECT_FALSE(parts(w).select_all_mgmt()->isChecked());
}

TEST_F(SelectionTest, AfterAGroupCommandNothingIsChecked) {
    MainWindow& w = seven_terminals();
    QTest::mouseClick(parts(w).select_all(), Qt::LeftButton);
    // Both boxes are checked, yet the group command is sent once to each of the seven terminals.
    // Afterwards every mark and both boxes are cleared.
    QTest::mouseClick(parts(w).select_all_mgmt(), Qt::LeftButton);
    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(w).button("closeMart"), Qt::LeftButton);
    EXPECT_EQ(sent("close_mart").size(), 7u);
    EXPECT_TRUE(nothing_checked());
    EXPECT_TRUE(parts(w).count_label()->text().endsWith("选中 0"));
}

TEST_F(SelectionTest, AlgorithmToggleAsksThenFollowsWhatTheEasReport) {
    MainWindow& w = seven_terminals();
    for (int n : {1, 3, 5}) write_status(n, "login=50" + std::to_string(n) + "|paused=0", 0);
    w.refresh();
    // The toggle ignores check marks. It always acts on every online terminal running the EA, here
    // 1, 3 and 5.
    item_of(2)->setCheckState(0, Qt::Checked);  // ignored: always every online terminal
    const QString online = "MT5-1（账号 501）\nMT5-3（账号 503）\nMT5-5（账号 505）";

    // No answer queued, so the box is declined: nothing is sent and the button stays 开.
    QTest::mouseClick(parts(w).button("algoToggle"), Qt::LeftButton);  // declined
    EXPECT_EQ(MessageBox::take_shown(),
              QStringList{"确认|将对在线的 3 个终端「暂停开仓」？\n" + online});
    EXPECT_TRUE(sent("pause").empty());
    EXPECT_EQ(parts(w).button("algoToggle")->text(), "算法交易:开");

    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(w).button("algoToggle"), Qt::LeftButton);
    // The box has already been checked above; this only empties the record so the next take_shown
    // sees only new boxes.
    MessageBox::take_shown();
    EXPECT_EQ(sent("pause"), (std::vector<int>{1, 3, 5}));  // the offline ones are left alone
    EXPECT_EQ(parts(w).button("algoToggle")->text(), "算法交易:关");
    EXPECT_TRUE(
        parts(w).button("algoToggle")->styleSheet().contains(QString("background:%1;").arg(RED)));
    EXPECT_EQ(status_text(), "已向 3 个终端发送「暂停开仓」");
    EXPECT_TRUE(nothing_checked());

    // the EAs pause: still 关; a terminal started afterwards runs unpaused: 开 again
    for (int n : {1, 3, 5}) write_status(n, "login=50" + std::to_string(n) + "|paused=1", 0);
    // No refresh is called here. The wait lasts until the window has reread the status files by
    // itself (terminal 1's login shows again), up to 10 s.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return parts(w).cell(row_of(1), 2)->text() == "501"; }, 10000));
    EXPECT_EQ(parts(w).button("algoToggle")->text(), "算法交易:关");
    // Terminal 7 comes online unpaused. Of 4 online EA terminals only 3 are paused, so the button
    // shows 开 again, as the tooltip counts.
    write_status(7, "login=507|paused=0", 0);
    w.refresh();
    EXPECT_EQ(parts(w).button("algoToggle")->text(), "算法交易:开");
    EXPECT_EQ(parts(w).button("algoToggle")->toolTip(), "运行 EA 的在线终端 4 个，已暂停开仓 3 个");

    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(w).button("algoToggle"), Qt::LeftButton);
    EXPECT_EQ(MessageBox::take_shown().size(), 1);
    // sent() only checks that a pause line is present. 1, 3 and 5 already had one, so this shows 7
    // was added but not whether the others got a second line.
    EXPECT_EQ(sent("pause"), (std::vector<int>{1, 3, 5, 7}));
}

TEST_F(SelectionTest, AcctFindsTheEntryByNumberOnly) {
    add_terminal(3);
    add_terminal(9);
    MainWindow& w = open_window();
    // acct looks terminals up by their number: with terminals 3 and 9, acct(9) finds terminal 9
    // with login 509.
    ASSERT_TRUE(w.acct(9).has_value());
    EXPECT_EQ(w.acct(9)->term_index, 9);
    EXPECT_EQ(w.acct(9)->login, "509");
    EXPECT_FALSE(w.acct(2).has_value());  // a list position is never a number
    EXPECT_FALSE(w.acct(0).has_value());
}

TEST_F(SelectionTest, TheTablesMenuIsTheListsAndActsOnTheRowItOpenedOn) {
    MainWindow& w = seven_terminals();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    item_of(3)->setSelected(true);           // highlighted in the list (and so in the table)
    // The next menu answers itself with 删除台账. The deletion question that follows gets no queued
    // answer, is declined, and all seven rows stay.
    PopupMenu::set_next_choice("删除台账");  // declined below
    QTableView* table = parts(w).mgmt();
    // The context menu is opened on column 1 of terminal 4's row, away from the highlighted row 3.
    const QPoint at = table->visualRect(table->model()->index(row_of(4), 1)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(table->viewport(), &event);

    const std::vector<PopupMenu::Shown> menus = PopupMenu::take_shown();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].entries, (QStringList{"登录账户", "打开数据文件夹(放EA)", "详情", "历史",
                                             "守护", "重启", "-", "一键全平", "删除台账"}));
    // the row under the mouse became the choice, in both views; the question names it alone
    EXPECT_EQ(w.selected_indices(), std::vector<int>{4});
    EXPECT_FALSE(item_of(3)->isSelected());
    const QStringList shown = MessageBox::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("确认删除|删除以下 1 个终端？\nMT5-4（账号 504）\n"))
        << shown[0].toStdString();
    EXPECT_EQ(parts(w).list_count(), 7);
}

// One selection, one anchor: Shift extends from the last row clicked in either view.
TEST_F(SelectionTest, ShiftClickExtendsFromTheLastRowClickedInEitherView) {
    MainWindow& w = seven_terminals();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Clicks column 2 of terminal n's row in the given view, with the given modifiers.
    auto click = [&](QAbstractItemView* view, int n, Qt::KeyboardModifiers mods) {
        const QModelIndex cell = view->model()->index(row_of(n), 2);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, view->visualRect(cell).center());
    };
    QAbstractItemView* list = parts(w).tree();
    QAbstractItemView* table = parts(w).mgmt();
    struct Case {
        const char* what;
        std::vector<std::tuple<QAbstractItemView*, int, Qt::KeyboardModifiers>> clicks;
        std::vector<int> chosen;
    };
    // The cases run one after another on the same window, and each begins with a plain click that
    // resets selection and anchor. In the first, Ctrl+click adds 4 and makes it the anchor, so
    // Shift on 6 gives 4 to 6. In the third, Shift leaves the anchor at 1, so Ctrl+Shift on 6 adds
    // 1 to 6.
    const Case cases[] = {
        {"list 2, Ctrl table 4, Shift list 6",
         {{list, 2, Qt::NoModifier}, {table, 4, Qt::ControlModifier}, {list, 6, Qt::ShiftModifier}},
         {4, 5, 6}},
        {"table 5, Shift list 3",
         {{table, 5, Qt::NoModifier}, {list, 3, Qt::ShiftModifier}},
         {3, 4, 5}},
        {"list 1, Shift table 3, Ctrl+Shift list 6",
         {{list, 1, Qt::NoModifier},
          {table, 3, Qt::ShiftModifier},
          {list, 6, Qt::ControlModifier | Qt::ShiftModifier}},
         {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        for (const auto& [view, n, mods] : c.clicks) click(view, n, mods);
        EXPECT_EQ(w.highlighted(), c.chosen) << c.what;
        std::vector<int> in_table;
        // Table rows are mapped back to terminal numbers and sorted, because selectedRows makes no
        // promise about order.
        for (const QModelIndex& row : table->selectionModel()->selectedRows())
            in_table.push_back(parts(w).number_at(row.row()));
        std::sort(in_table.begin(), in_table.end());
        EXPECT_EQ(in_table, c.chosen) << c.what;  // both views show the one selection
    }
}

}  // namespace
}  // namespace kvo::ui
