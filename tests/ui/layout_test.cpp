// The window on a small VPS screen and maximised on a large one: the table fits
// without a horizontal scroll bar, every header reads whole, and a 10-digit
// login shows whole in both views.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

#include "main_window.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

class LayoutTest : public testing_support::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        for (int n = 1; n <= 10; ++n) {
            const std::string login = std::to_string(5001200100LL + n);  // ten digits
            add_terminal(n, login);
            if (n % 2 == 1)
                write_status(n, "login=" + login +
                                    "|balance=12345.67|equity=12000.5|pnl=-345.17|day_pnl=-1234.5");
        }
    }

    // Whether the cell shows a tooltip with its whole text: it does when the
    // column cuts it.
    static bool cut(QAbstractItemView* view, int row, int column) {
        const QModelIndex index = view->model()->index(row, column);
        view->scrollTo(index);
        const QPoint at = view->visualRect(index).center();
        QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QToolTip::hideText();
        QCoreApplication::sendEvent(view->viewport(), &event);
        const bool shown =
            QToolTip::isVisible() && QToolTip::text() == index.data(Qt::DisplayRole).toString();
        QToolTip::hideText();
        return shown;
    }

    // Each header's text fits its section, and the last section ends inside the view.
    static void expect_headers_whole(QAbstractItemView* view, QHeaderView* header) {
        const QFontMetrics fm(header->font());
        int right = 0;
        for (int c = 0; c < header->count(); ++c) {
            const QString title = header->model()->headerData(c, Qt::Horizontal).toString();
            EXPECT_GE(header->sectionSize(c), fm.horizontalAdvance(title) + 12)
                << title.toStdString();
            right = std::max(right, header->sectionViewportPosition(c) + header->sectionSize(c));
        }
        EXPECT_LE(right, view->viewport()->width());
    }

    void expect_everything_shows(MainWindow& w) {
        QTableView* table = parts(w).mgmt();
        QTreeView* tree = parts(w).tree();
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(tree->horizontalScrollBar()->maximum(), 0);
        expect_headers_whole(table, table->horizontalHeader());
        expect_headers_whole(tree, tree->header());
        for (int row : {0, 1, 9}) {
            EXPECT_FALSE(cut(table, row, 2)) << row;  // the account column's login
            EXPECT_FALSE(cut(tree, row, 2)) << row;   // the list's login
            EXPECT_FALSE(cut(table, row, 3)) << row;  // a figure
        }
    }
};

TEST_F(LayoutTest, TheTableFitsASmallScreenAndShowsTheLoginsWhole) {
    MainWindow w;
    w.resize(1024, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(50);
    ASSERT_LE(w.frameGeometry().width(), 1024 + 20);  // what the window manager allows
    expect_everything_shows(w);
    screenshot(w, "window_1024x700");
}

TEST_F(LayoutTest, MaximisedTheSpareWidthGoesToTheAccountsNotToTheLastColumn) {
    MainWindow w;
    w.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isMaximized(); }, 5000));
    // without a window manager nobody sizes a maximised window: do as one would
    const QRect area = w.screen()->availableGeometry();
    if (w.width() < area.width() * 9 / 10) w.setGeometry(area);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.width() >= area.width() * 9 / 10; }, 5000));
    QTest::qWait(100);
    expect_everything_shows(w);
    QTableView* table = parts(w).mgmt();
    QHeaderView* header = table->horizontalHeader();
    // 守护 keeps the width its header needs; the account column takes the rest
    EXPECT_LT(header->sectionSize(10), header->sectionSize(2));
    EXPECT_LE(header->sectionSize(10), QFontMetrics(header->font()).horizontalAdvance("守护") + 24);
    screenshot(w, "window_maximised");
}

}  // namespace
}  // namespace kvo::ui
