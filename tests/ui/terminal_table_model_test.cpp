// The one model behind both views: check marks keyed by terminal number, rows
// updated in place, and each view's own columns.
#include "terminal_table_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <tuple>

namespace kvo::ui {
namespace {

using C = TerminalTableModel::Column;

// Builds one row for terminal n, with the same number in the row and its account and a login of
// 5000 plus n; for example, row(1) has login "5001", which the column tests read back.
TerminalRow row(int n, bool online = false) {
    TerminalRow r;
    r.term_index = n;
    r.account.term_index = n;
    r.account.login = std::to_string(5000 + n);
    r.online = online;
    return r;
}

// Rows come out in the order the numbers are given, so the position of each number becomes its row
// in the model.
std::vector<TerminalRow> rows(std::initializer_list<int> numbers) {
    std::vector<TerminalRow> out;
    for (int n : numbers) out.push_back(row(n));
    return out;
}

// Both views are ColumnSubset objects over one model. The list has 6 columns and the table has 11,
// and the check mark is column 0 in both, so a mark set through either view is read through the
// other.
class TerminalTableModelTest : public testing::Test {
  protected:
    // Declared before the two subsets, so it is constructed before the members that take its
    // address.
    TerminalTableModel model;
    ColumnSubset list{
        &model, {C::check, C::number, C::login, C::ea, C::online, C::broker}, nullptr};
    ColumnSubset table{&model,
                       {C::check, C::number, C::account, C::day_pnl, C::equity, C::floating,
                        C::open, C::pause, C::close, C::detail, C::guard},
                       nullptr};

    // Reads the check role of column 0 at row r and casts the stored int back to Qt::CheckState.
    static Qt::CheckState check_of(const QAbstractItemModel& view, int r) {
        return static_cast<Qt::CheckState>(view.index(r, 0).data(Qt::CheckStateRole).toInt());
    }
};

TEST_F(TerminalTableModelTest, AMarkSetInOneViewShowsInTheOtherAndStaysOnItsTerminal) {
    // One setData through the table must give exactly one checks_changed.
    QSignalSpy changed(&model, &TerminalTableModel::checks_changed);
    model.set_rows(rows({2, 5, 9}));
    // Row 1 of {2, 5, 9} is terminal 5.
    ASSERT_TRUE(table.setData(table.index(1, 0), Qt::Checked, Qt::CheckStateRole));  // terminal 5
    EXPECT_EQ(check_of(list, 1), Qt::Checked);
    EXPECT_EQ(model.checked(), std::set<int>{5});
    EXPECT_EQ(changed.count(), 1);

    // terminal 3 comes and 2 goes: terminal 5 moves a row and keeps its mark
    model.set_rows(rows({3, 4, 5, 9}));
    // After {3, 4, 5, 9}, terminal 5 sits at row 2 and row 1 holds unmarked terminal 4, so marks
    // follow the number and not the row.
    EXPECT_EQ(check_of(list, 2), Qt::Checked);
    EXPECT_EQ(check_of(table, 2), Qt::Checked);
    EXPECT_EQ(check_of(list, 1), Qt::Unchecked);
    EXPECT_EQ(model.checked(), std::set<int>{5});

    // a terminal no longer shown takes its mark with it
    list.setData(list.index(3, 0), Qt::Checked, Qt::CheckStateRole);  // terminal 9
    // Dropping terminal 9 leaves only 5 in checked().
    model.set_rows(rows({3, 4, 5}));
    EXPECT_EQ(model.checked(), std::set<int>{5});

    // Marks every row shown, here 3, 4 and 5, and no other number.
    model.set_all_checked(true);
    EXPECT_EQ(model.checked(), (std::set<int>{3, 4, 5}));
    model.set_all_checked(false);
    EXPECT_TRUE(model.checked().empty());
    for (int r = 0; r < 3; ++r) EXPECT_EQ(check_of(table, r), Qt::Unchecked);
}

TEST_F(TerminalTableModelTest, RowsAreAddedAndTakenAtTheEndOnly) {
    // the table's row buttons sit on rows: a pass keeps the rows it can
    model.set_rows(rows({1, 2}));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Going from two rows to four sends one rowsInserted; the signal's arguments 1 and 2 are the
    // first and last new rows, 2 and 3.
    model.set_rows(rows({1, 2, 3, 4}));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    // Going from four rows to one takes rows 1 to 3 off the end in one rowsRemoved with no reset.
    // Row 0 is kept and now shows terminal 4.
    model.set_rows(rows({4}));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 3);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.index(0, 1).data().toString(), "4");
    // row_of gives -1 for a number not shown, and number_at gives 0 for a row past the end.
    EXPECT_EQ(model.row_of(4), 0);
    EXPECT_EQ(model.row_of(1), -1);
    EXPECT_EQ(model.number_at(1), 0);
}

TEST_F(TerminalTableModelTest, EachViewSeesItsOwnColumnsWithTheirHeaders) {
    // Terminal 1 is online but hung, and terminal 12 is offline, so both state texts can be read.
    TerminalRow hung = row(1, true);
    hung.hung = true;
    model.set_rows({hung, row(12)});
    ASSERT_EQ(list.columnCount(), 6);
    ASSERT_EQ(table.columnCount(), 11);
    QStringList list_headers, table_headers;
    for (int c = 0; c < list.columnCount(); ++c)
        list_headers << list.headerData(c, Qt::Horizontal).toString();
    for (int c = 0; c < table.columnCount(); ++c)
        table_headers << table.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(list_headers, (QStringList{"", "终端", "账号", "EA", "在线", "服务器"}));
    EXPECT_EQ(table_headers, (QStringList{"", "终端", "账号", "今日盈亏", "净值", "浮动盈亏",
                                          "打开", "暂停", "平仓", "详情", "守护"}));
    // Terminal 1 reads "主" in the number column rather than its number.
    EXPECT_EQ(list.index(0, 1).data().toString(), "主");
    EXPECT_EQ(list.index(0, 2).data().toString(), "5001");           // the login alone in the list
    EXPECT_EQ(list.index(0, 4).data().toString(), "无响应");         // its state in 在线
    EXPECT_EQ(table.index(0, 2).data().toString(), "5001\n无响应");  // under the login in the table
    EXPECT_EQ(list.index(1, 4).data().toString(), "○ 离线");
    // Column 4 of the table is 今日盈亏, which shows a dash for an offline terminal.
    EXPECT_EQ(table.index(1, 4).data().toString(), "—");
    // the table's row-button cells draw nothing under their buttons
    for (int c = 6; c <= 9; ++c) EXPECT_FALSE(table.index(0, c).data().isValid()) << c;

    // the guard column is checkable; a tick goes to the window, which shows it back
    QSignalSpy toggled(&model, &TerminalTableModel::guard_toggled);
    EXPECT_TRUE(table.flags(table.index(1, 10)) & Qt::ItemIsUserCheckable);
    table.setData(table.index(1, 10), Qt::Checked, Qt::CheckStateRole);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_EQ(toggled[0][0].toInt(), 12);
    EXPECT_TRUE(toggled[0][1].toBool());
    // Ticking the guard leaves the row's own check mark alone. The model only emits
    // guard_toggled(12, true), and the guard cell shows checked only once set_guards hands it the
    // state and tooltip.
    EXPECT_EQ(check_of(table, 1), Qt::Unchecked);
    model.set_guards({{12, {true, "守护中"}}});
    EXPECT_EQ(table.index(1, 10).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(table.index(1, 10).data(Qt::ToolTipRole).toString(), "守护中");
}

TEST_F(TerminalTableModelTest, RowButtonsFollowTheTerminalsState) {
    // Each case holds the state flags and the buttons expected in column 6 (open) and column 7
    // (pause).
    struct Case {
        const char* state;
        bool online, hung, starting, paused;
        RowButton open, pause;
    };
    const Case cases[] = {
        {"offline",
         false,
         false,
         false,
         false,
         {"打开", "primary", Act::open},
         {"暂停", "orange", Act::pause}},
        {"starting",
         false,
         false,
         true,
         false,
         {"启动中", "starting", Act::open, 0, false},
         {"暂停", "orange", Act::pause}},
        {"online",
         true,
         false,
         false,
         false,
         {"排列", "cyan", Act::arrange_one},
         {"暂停", "orange", Act::pause}},
        {"online, paused",
         true,
         false,
         false,
         true,
         {"排列", "cyan", Act::arrange_one},
         {"恢复", "green", Act::resume}},
        {"hung",
         true,
         true,
         false,
         false,
         {"重启", "danger", Act::restart},
         {"暂停", "orange", Act::pause}},
    };
    // Unpacks the RowButton that row 0 gives for button_role in that column.
    auto shown = [&](int column) {
        return table.index(0, column).data(TerminalTableModel::button_role).value<RowButton>();
    };
    // Compares text, kind, action and enabled; the terminal number is checked on its own below,
    // against 7.
    auto same = [](const RowButton& a, const RowButton& b) {
        return std::tie(a.text, a.kind, a.action, a.enabled) ==
               std::tie(b.text, b.kind, b.action, b.enabled);
    };
    // Each case replaces the only row with terminal 7, so row 0 is always that terminal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        TerminalRow r = row(7, c.online);
        r.hung = c.hung;
        r.starting = c.starting;
        r.paused = c.paused;
        model.set_rows({r});
        // Hung wins over online (重启), online gives 排列, starting gives a disabled 启动中, and
        // otherwise 打开; the pause column turns to 恢复 only when paused.
        EXPECT_TRUE(same(shown(6), c.open)) << shown(6).text.toStdString();
        EXPECT_TRUE(same(shown(7), c.pause)) << shown(7).text.toStdString();
        // The close and detail buttons are the same in every state.
        EXPECT_TRUE(same(shown(8), {"平仓", "danger", Act::close_mart}));
        EXPECT_TRUE(same(shown(9), {"详情", "detail", Act::detail}));
        for (int col = 6; col <= 9; ++col) EXPECT_EQ(shown(col).term_index, 7);
        // no other cell has a button
        for (int other : {0, 1, 2, 3, 4, 5, 10})
            EXPECT_FALSE(table.index(0, other).data(TerminalTableModel::button_role).isValid());
    }
}

}  // namespace
}  // namespace kvo::ui
