// What the user chose in the views (selected rows, the current row, check
// marks) stays on the same terminals when a rebuild moves the rows: creating a
// terminal, deleting one, and "加载账户".
#include <QHeaderView>
#include <QSpinBox>
#include <QTest>

#include "commands_fixture.h"

namespace kvo::ui {
namespace {

class ChoiceTest : public CommandsTest {
  protected:
    MainWindow& open_shown() {
        MainWindow& w = open_window();
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return w;
    }

    // A MetaTrader 5 installation to clone from, whose program is the stand-in:
    // a clone started by mistake would really run.
    void install_mt5() {
        const std::string program = path_join(machine.program_files(), "MetaTrader 5");
        const std::string data =
            path_join(machine.appdata(), "MetaQuotes\\Terminal\\D0E8209F77C8CF37AD8BF550E51FF075");
        install(program);
        machine.write(path_join(data, "origin.txt"), program);
        machine.write(path_join(data, "Config\\common.ini"), "[Common]\r\nLogin=7\r\n");
        machine.mkdir(path_join(data, "MQL5\\Files"));
    }

    // A click on terminal n's row in the table (login column), as the user makes it.
    void click_table_row(int n) {
        QTableView* t = parts(*window).mgmt();
        const QModelIndex cell = t->model()->index(row_of(n), 2);
        t->scrollTo(cell);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(cell).center());
    }
    // A click on terminal n's row in the list (login column).
    void click_list_row(int n) {
        QTreeView* t = parts(*window).tree();
        t->scrollTo(item_of(n)->index());
        const QRect rect = item_of(n)->rect();
        const int x = t->header()->sectionViewportPosition(2) + 5;
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
    }

    std::set<int> list_selected() const {
        std::set<int> out;
        for (const QModelIndex& row : parts(*window).tree()->selectionModel()->selectedRows())
            out.insert(row.data(Qt::UserRole).toInt());
        return out;
    }
    std::set<int> table_selected() const {
        std::set<int> out;
        for (const QModelIndex& row : parts(*window).mgmt()->selectionModel()->selectedRows())
            out.insert(parts(*window).number_at(row.row()));
        return out;
    }
    int list_current() const {
        const QModelIndex current = parts(*window).tree()->currentIndex();
        return current.isValid() ? current.siblingAtColumn(0).data(Qt::UserRole).toInt() : 0;
    }
    int table_current() const {
        const QModelIndex current = parts(*window).mgmt()->currentIndex();
        return current.isValid() ? parts(*window).number_at(current.row()) : 0;
    }
    std::set<int> checked_rows() const {
        std::set<int> out;
        for (int row = 0; row < parts(*window).mgmt()->model()->rowCount(); ++row) {
            const int n = parts(*window).number_at(row);
            const bool list = tree_checked(n), table = table_checked(n);
            EXPECT_EQ(list, table) << n;
            if (list) out.insert(n);
        }
        return out;
    }
};

TEST_F(ChoiceTest, ACreatedTerminalAboveTheSelectionLeavesCommandsOnTheChosenOne) {
    // terminals 1 to 12 and 14: the next one created takes the free number 13,
    // and its row comes in above 14's
    for (int n = 1; n <= 12; ++n) add_terminal(n);
    add_terminal(14, true);
    install_mt5();
    MainWindow& w = open_shown();
    click_table_row(14);  // selects 14 in both views
    click_list_row(14);   // and makes it the list's current row
    ASSERT_EQ(w.selected_indices(), std::vector<int>{14});
    const int row14 = row_of(14);

    parts(w).create_count()->setValue(1);
    QTest::mouseClick(parts(w).button("createTerminals"), Qt::LeftButton);
    ASSERT_EQ(MessageBox::take_shown(),
              QStringList{"结果|创建完成 1 个终端（编号 MT5-13，干净空白）"});
    ASSERT_EQ(row_of(13), row14);  // the new row took 14's place
    EXPECT_EQ(list_selected(), std::set<int>{14});
    EXPECT_EQ(table_selected(), std::set<int>{14});
    EXPECT_EQ(list_current(), 14);
    EXPECT_EQ(table_current(), 14);

    QTest::mouseClick(parts(w).button("startAll"), Qt::LeftButton);
    EXPECT_EQ(status_text(), "已启动 1 个终端");
    EXPECT_TRUE(MessageBox::take_shown().isEmpty());
    ASSERT_TRUE(wait_started(folder(14)));
    EXPECT_EQ(processes_naming(folder(13)), 0);
}

TEST_F(ChoiceTest, DeletingAndReloadingKeepSelectionCurrentRowAndChecksOnTheirTerminals) {
    for (int n : {1, 3, 5, 7}) {
        add_terminal(n);
        write_status(n);  // old: closing commands go into the command files
    }
    MainWindow& w = open_shown();
    click_table_row(7);
    click_list_row(7);
    parts(w).cell(row_of(3), 0)->setCheckState(Qt::Checked);

    // deleting the checked terminal 3 moves 5 and 7 up a row
    MessageBox::set_next_answer(QMessageBox::Yes);
    w.run({Act::remove, {}});
    ASSERT_EQ(row_of(3), -1);
    EXPECT_EQ(list_selected(), std::set<int>{7});
    EXPECT_EQ(table_selected(), std::set<int>{7});
    EXPECT_EQ(list_current(), 7);
    EXPECT_EQ(table_current(), 7);
    EXPECT_TRUE(checked_rows().empty());

    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(w).button("closeLong"), Qt::LeftButton);
    EXPECT_EQ(commands(7), "close_long\r\n");
    EXPECT_EQ(commands(5), "");
    EXPECT_EQ(commands(1), "");

    // a terminal found by "加载账户" comes in above them all but 1
    click_table_row(7);
    click_list_row(7);
    item_of(5)->setCheckState(0, Qt::Checked);
    add_terminal(2);
    QTest::mouseClick(parts(w).button("loadTerminals"), Qt::LeftButton);
    ASSERT_EQ(row_of(2), 1);
    EXPECT_EQ(list_selected(), std::set<int>{7});
    EXPECT_EQ(table_selected(), std::set<int>{7});
    EXPECT_EQ(list_current(), 7);
    EXPECT_EQ(table_current(), 7);
    EXPECT_EQ(checked_rows(), std::set<int>{5});

    // the checked terminal wins over the selection, as before the rebuild
    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(w).button("closeShort"), Qt::LeftButton);
    EXPECT_EQ(commands(5), "close_short\r\n");
    EXPECT_EQ(commands(2), "");
    EXPECT_EQ(commands(7), "close_long\r\n");
}

}  // namespace
}  // namespace kvo::ui
