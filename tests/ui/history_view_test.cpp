// The "历史" window and the detail dialog's week: an account's curve, its
// drawdown from the lows inside the buckets, its days, the fleet's sum, what
// hovering shows; opened from the top bar, the list's menu and the detail dialog.
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

#include "dialogs.h"
#include "history/history_settings.h"
#include "history/history_store.h"
#include "history_chart.h"
#include "history_view.h"
#include "main_window.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "popup_menu.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

class HistoryViewTest : public testing_support::WindowFixture {
  protected:
    // Account 5001, two days ago, within three hours of one day: from 10,000
    // up to 10,500, down to 9,800 for a moment inside a bucket whose last
    // value is 10,100, then 10,200. Account 5002 loses 100 yesterday.
    // Drawn by hand: deepest drawdown 700 (6.67 %), current 300 (2.86 %).
    void SetUp() override {
        WindowFixture::SetUp();
        PopupMenu::set_test_mode(true);
        const HistorySettings settings;
        const double now = platform::wall_time_s();
        const int today = history_day(now, settings);
        day_a_ = add_days(today, -2);
        const auto t0 =
            static_cast<std::int64_t>(history_day_span(day_a_, settings).begin_s) + 3600;
        a_start_ = t0 - t0 % HISTORY_BUCKET_S;
        HistoryStore store(history_path(), settings);
        auto write = [&](std::int64_t t, const std::string& login, int n, double balance,
                         double equity, double day_pnl) {
            HistoryBatch batch;
            batch.t = t;
            HistorySample s;
            s.login = login;
            s.term_index = n;
            s.balance = balance;
            s.equity = equity;
            s.floating = equity - balance;
            s.day_pnl = day_pnl;
            batch.samples.push_back(s);
            ASSERT_EQ(store.write(batch), WriteOutcome::written);
        };
        const std::int64_t a = a_start_;
        write(a, "5001", 1, 10000, 10000, 0);
        write(a + 3600, "5001", 1, 10000, 10500, 500);
        write(a + 7200, "5001", 1, 10000, 10300, 300);
        write(a + 7260, "5001", 1, 10000, 9800, -200);
        write(a + 7320, "5001", 1, 10000, 10100, 100);
        write(a + 10800, "5001", 1, 10200, 10200, 200);
        const auto b0 =
            static_cast<std::int64_t>(history_day_span(add_days(today, -1), settings).begin_s) +
            7200;
        write(b0, "5002", 2, 5000, 5000, 0);
        write(b0 + 600, "5002", 2, 4900, 4900, -100);
    }

    void TearDown() override {
        PopupMenu::set_test_mode(false);
        WindowFixture::TearDown();
    }

    static HistoryDialog* history_window(MainWindow& w) {
        return w.findChild<HistoryDialog*>("historyWindow", Qt::FindDirectChildrenOnly);
    }

    // Waits until the window shows what was last asked of it.
    static void wait_loaded(HistoryDialog* view) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->loading(); }, 10000));
    }

    int day_a_ = 0;
    std::int64_t a_start_ = 0;
};

TEST_F(HistoryViewTest, AnAccountsCurveDrawdownFromTheLowsAndItsDays) {
    add_terminal(1, "5001");
    add_terminal(2, "5002");
    MainWindow w;
    w.show();
    w.show_history("5001");
    HistoryDialog* view = history_window(w);
    ASSERT_NE(view, nullptr);
    wait_loaded(view);
    EXPECT_EQ(view->windowTitle(), "历史 - 账号 5001");
    // the week is read in 5-minute buckets: the moment at 9,800 is kept as the bucket's low
    const HistorySeries& series = view->chart()->series();
    EXPECT_EQ(series.tier, HistoryTier::buckets);
    ASSERT_EQ(series.points.size(), 4u);
    EXPECT_EQ(series.points[2].equity, 10100);
    EXPECT_EQ(series.points[2].equity_low, 9800);
    EXPECT_EQ(view->deepest()->text(), "最大回撤 700.00（6.67%）");
    EXPECT_EQ(view->current()->text(), "当前回撤 300.00（2.86%）");
    EXPECT_EQ(view->day_counts()->text(), "盈利 1 天 · 亏损 0 天");
    ASSERT_EQ(view->bars()->days().size(), 1u);
    EXPECT_EQ(view->bars()->days()[0].day, day_a_);
    EXPECT_TRUE(view->note()->text().contains("按本机日历日"))
        << view->note()->text().toStdString();

    // hovering shows the time and values of the point under the pointer
    view->resize(900, 640);
    QTest::qWait(50);
    const QPoint at = view->chart()->position_of(2).toPoint();
    ASSERT_EQ(view->chart()->point_at(at.x()), 2u);
    QTest::mouseMove(view->chart(), at);
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000));
    const QString expected_time =
        QDateTime::fromSecsSinceEpoch(a_start_ + 7200).toString("MM-dd HH:mm");
    EXPECT_EQ(QToolTip::text(), expected_time + "  净值 10,100.00  余额 10,000.00  最低 9,800.00");
    QToolTip::hideText();
    screenshot(*view, "history_account");

    // the whole fleet: both accounts' days, summed per day
    view->accounts()->setCurrentIndex(view->accounts()->findData(QString()));
    wait_loaded(view);
    EXPECT_EQ(view->windowTitle(), "历史 - 全部账户");
    EXPECT_EQ(view->day_counts()->text(), "盈利 1 天 · 亏损 1 天");
    EXPECT_EQ(view->bars()->days().size(), 2u);
    EXPECT_FALSE(view->chart()->series().points.empty());
    // every account the history knows is offered, with its terminal
    EXPECT_GE(view->accounts()->findText("账号 5002（终端 2）"), 0);
    screenshot(*view, "history_fleet");

    // today has nothing yet: dashes, and the chart says so
    view->show_range(HistoryRange::day);
    wait_loaded(view);
    EXPECT_TRUE(view->chart()->series().points.empty());
    EXPECT_EQ(view->deepest()->text(), "最大回撤 —");
    // a year of the account is read in days
    view->show_account("5001");
    view->show_range(HistoryRange::year);
    wait_loaded(view);
    EXPECT_EQ(view->chart()->series().tier, HistoryTier::days);
    EXPECT_EQ(view->day_counts()->text(), "盈利 1 天 · 亏损 0 天");
}

TEST_F(HistoryViewTest, OpenedFromTheTopBarTheListsMenuAndTheDetailDialog) {
    add_terminal(1, "5001");
    add_terminal(2, "5002");
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(parts(w).button("history"), Qt::LeftButton);
    HistoryDialog* view = history_window(w);
    ASSERT_NE(view, nullptr);
    wait_loaded(view);
    EXPECT_EQ(view->login(), "");

    // the list's menu shows that account in the same window
    PopupMenu::set_next_choice("历史");
    QTreeView* tree = parts(w).tree();
    const QRect row = tree->visualRect(tree->model()->index(1, 2));
    QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(),
                            tree->viewport()->mapToGlobal(row.center()));
    QCoreApplication::sendEvent(tree->viewport(), &event);
    EXPECT_EQ(history_window(w), view);
    EXPECT_EQ(view->login(), "5002");
    wait_loaded(view);
    EXPECT_EQ(view->accounts()->currentData().toString(), "5002");
    view->close();

    // the detail dialog draws the account's week beside its figures
    Config cfg;
    Account account;
    account.login = "5001";
    DetailDialog detail(&w, cfg, 1, account, std::nullopt);
    bool week = false;
    QObject::connect(&detail, &DetailDialog::week_loaded, [&] { week = true; });
    detail.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return week; }, 10000));
    EXPECT_EQ(detail.week_chart()->series().points.size(), 4u);
    screenshot(detail, "detail_dialog_week");
}

TEST_F(HistoryViewTest, WithoutAHistoryTheWindowSaysHowOneComes) {
    const std::string path = history_path();
    (void)platform::remove_file(path);
    (void)platform::remove_file(path + "-wal");
    (void)platform::remove_file(path + "-shm");
    MainWindow w;
    w.show_history();
    HistoryDialog* view = history_window(w);
    ASSERT_NE(view, nullptr);
    wait_loaded(view);
    EXPECT_TRUE(view->note()->text().startsWith("还没有历史记录"))
        << view->note()->text().toStdString();
    EXPECT_EQ(view->deepest()->text(), "最大回撤 —");
}

// The window's own recorder moves such a file aside at once; a file that
// turns bad under a reader must still say so rather than draw nothing.
TEST_F(HistoryViewTest, AFileThatIsNoHistorySaysSoInsteadOfAnEmptyCurve) {
    const std::string path = history_path() + ".other";
    ASSERT_TRUE(platform::write_file_atomic(path, std::string(4096, 'x')));
    const HistoryViewData data =
        load_history_view(path, "5001", HistoryRange::week, platform::wall_time_s(), {});
    EXPECT_TRUE(data.error.starts_with("历史记录读取失败")) << data.error;
    EXPECT_TRUE(data.series.points.empty());
}

}  // namespace
}  // namespace kvo::ui
