// Cells whose text does not fit the column show the whole text as a tooltip;
// the columns keep their widths.
#include <QHeaderView>
#include <QHelpEvent>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

#include "main_window.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

class CutTextTest : public testing_support::WindowFixture {
  protected:
    // The tooltip shown when the mouse rests on the cell; "" when none.
    static std::string tip(QAbstractItemView* view, const QModelIndex& index) {
        QToolTip::hideText();  // a tip goes a moment later: wait until it has
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        view->scrollTo(index);
        const QPoint at = view->visualRect(index).center();
        QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    }
    static QModelIndex tree_cell(MainWindow& w, int row, int column) {
        return parts(w).tree()->model()->index(row, column);
    }
    static QModelIndex table_cell(MainWindow& w, int row, int column) {
        return parts(w).mgmt()->model()->index(row, column);
    }
};

TEST_F(CutTextTest, ACutCellShowsItsWholeTextOnHover) {
    const std::string long_login =
        "50012001234567890123";  // cut in every font, Wine's narrower one too
    add_terminal(1, long_login);
    add_terminal(2, "77");
    write_status(1, "login=" + long_login + "|balance=1000|equity=1000|day_pnl=0|pnl=0");
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_GT(
        QFontMetrics(parts(w).tree()->font()).horizontalAdvance(QString::fromStdString(long_login)),
        parts(w).tree()->columnWidth(2));
    ASSERT_GT(
        QFontMetrics(parts(w).mgmt()->font()).horizontalAdvance(QString::fromStdString(long_login)),
        parts(w).mgmt()->columnWidth(2));
    screenshot(w, "cut_cells");

    EXPECT_EQ(tip(parts(w).tree(), tree_cell(w, 0, 2)), long_login);
    EXPECT_EQ(tip(parts(w).mgmt(), table_cell(w, 0, 2)), long_login);
    EXPECT_EQ(tip(parts(w).tree(), tree_cell(w, 1, 2)), "");   // "77" fits
    EXPECT_EQ(tip(parts(w).mgmt(), table_cell(w, 0, 1)), "");  // "主" fits
    EXPECT_EQ(tip(parts(w).tree(), tree_cell(w, 1, 3)),
              "未挂载");  // the EA column keeps its own tooltip

    // a column the user widens no longer cuts, and shows no tooltip
    parts(w).tree()->setColumnWidth(2, 300);
    EXPECT_EQ(tip(parts(w).tree(), tree_cell(w, 0, 2)), "");
}

}  // namespace
}  // namespace kvo::ui
