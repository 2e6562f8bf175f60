// The "历史" window and the detail dialog's week: an account's curve, its
// drawdown from the lows inside the buckets, its days, the fleet's sum, what
// hovering shows; the curve broken where the recording stopped, and a dip
// among thousands of points drawn to its depth; opened from the top bar, the
// list's menu and the detail dialog.
#include <cmath>

#include <QComboBox>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "dialogs.h"
#include "history/history_settings.h"
#include "history/history_store.h"
#include "history_chart.h"
#include "history_view.h"
#include "main_window.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "popup_menu.h"
#include "theme.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

// Whether a pixel of a chart carries the equity line's (or its dot's) ink,
// at least a third of it over the background: the chart's other colours
// (grid, labels, the balance) are told apart by their red.
bool cyan_ink(const QColor& c) {
    return c.red() < 60 && c.green() >= 75;
}
// The same for the balance's gold.
bool gold_ink(const QColor& c) {
    return c.red() >= 88 && c.blue() < 60;
}

// Whether the chart's picture has ink in the columns x0..x1 between the rows y0..y1.
bool ink_in(const QImage& shot, int x0, int x1, int y0, int y1, bool (*ink)(const QColor&)) {
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            if (ink(shot.pixelColor(x, y))) return true;
    return false;
}

class HistoryViewTest : public testing_support::WindowFixture {
  protected:
    // Account 5001, two days ago, within three hours of one day: from 10,000
    // up to 10,500, down to 9,800 for a moment inside a bucket whose last
    // value is 10,100, then 10,200 (37 buckets; the dip's is the 25th). Account 5002 loses 100
    // yesterday. Drawn by hand: deepest drawdown 700 (6.67 %), current 300 (2.86 %).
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
        const std::int64_t a = a_start_;
        // between those, a sample every 5 minutes on a straight line, as a
        // running terminal gives them: the peak, the lows and the days stay
        auto ramp = [&](std::int64_t from, double from_eq, std::int64_t to, double to_eq) {
            for (std::int64_t t = from + HISTORY_BUCKET_S; t < to; t += HISTORY_BUCKET_S) {
                const double eq =
                    std::round(from_eq + (to_eq - from_eq) * static_cast<double>(t - from) /
                                             static_cast<double>(to - from));
                record(store, t, "5001", 1, 10000, eq, eq - 10000);
            }
        };
        record(store, a, "5001", 1, 10000, 10000, 0);
        ramp(a, 10000, a + 3600, 10500);
        record(store, a + 3600, "5001", 1, 10000, 10500, 500);
        ramp(a + 3600, 10500, a + 7200, 10300);
        record(store, a + 7200, "5001", 1, 10000, 10300, 300);
        record(store, a + 7260, "5001", 1, 10000, 9800, -200);
        record(store, a + 7320, "5001", 1, 10000, 10100, 100);
        ramp(a + 7200, 10100, a + 10800, 10200);
        record(store, a + 10800, "5001", 1, 10200, 10200, 200);
        const auto b0 =
            static_cast<std::int64_t>(history_day_span(add_days(today, -1), settings).begin_s) +
            7200;
        record(store, b0, "5002", 2, 5000, 5000, 0);
        record(store, b0 + 600, "5002", 2, 4900, 4900, -100);
    }

    void TearDown() override {
        PopupMenu::set_test_mode(false);
        WindowFixture::TearDown();
    }

    static HistoryDialog* history_window(MainWindow& w) {
        return w.findChild<HistoryDialog*>("historyWindow", Qt::FindDirectChildrenOnly);
    }

    // Removes the history the fixture recorded, for a test that records its own.
    static void start_without_history() {
        const std::string path = history_path();
        (void)platform::remove_file(path);
        (void)platform::remove_file(path + "-wal");
        (void)platform::remove_file(path + "-shm");
    }

    // Waits until the window shows what was last asked of it.
    static void wait_loaded(HistoryDialog* view) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->loading(); }, 10000));
    }

    static void record(HistoryStore& store, std::int64_t t, const std::string& login, int n,
                       double balance, double equity, double day_pnl) {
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
    }

    static constexpr std::size_t DIP = 24;  // the bucket at 2 hours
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
    ASSERT_EQ(series.points.size(), 37u);
    EXPECT_EQ(series.points[DIP].t, a_start_ + 7200);
    EXPECT_EQ(series.points[DIP].equity, 10100);
    EXPECT_EQ(series.points[DIP].equity_low, 9800);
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
    const QPoint at = view->chart()->position_of(DIP).toPoint();
    ASSERT_EQ(view->chart()->point_at(at.x()), DIP);
    QTest::mouseMove(view->chart(), at);
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000));
    const QString expected_time =
        QDateTime::fromSecsSinceEpoch(a_start_ + 7200).toString("MM-dd HH:mm");
    EXPECT_EQ(QToolTip::text(), expected_time + "  净值 10,100.00  余额 10,000.00  最低 9,800.00");
    // and marks it on the curve
    const QColor mark = view->chart()->grab().toImage().pixelColor(at);
    EXPECT_LE(std::abs(mark.red() - QColor(FG).red()) + std::abs(mark.blue() - QColor(FG).blue()),
              16)
        << mark.name().toStdString();
    QToolTip::hideText();
    screenshot(*view, "history_account");

    // the whole fleet: both accounts' days, summed per day
    view->accounts()->setCurrentIndex(view->accounts()->findData(QString()));
    wait_loaded(view);
    EXPECT_EQ(view->windowTitle(), "历史 - 全部账户");
    EXPECT_EQ(view->day_counts()->text(), "盈利 1 天 · 亏损 1 天");
    EXPECT_EQ(view->bars()->days().size(), 2u);
    EXPECT_FALSE(view->chart()->series().points.empty());
    EXPECT_EQ(view->chart()->left_axis(), view->bars()->left_axis());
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

TEST_F(HistoryViewTest, TheCurveBreaksWhereTheRecordingStopped) {
    // account 5003 recorded four hours on each of two days, and a single
    // sample on the day between: the manager was closed in between. The
    // fixture's accounts were recorded later (yesterday), and a pass older
    // than what is stored is the clock going back (stored after it), so this
    // history starts empty and is recorded in the order it happened.
    start_without_history();
    const HistorySettings settings;
    const int today = history_day(platform::wall_time_s(), settings);
    auto at_ten = [&](int back) {
        return static_cast<std::int64_t>(
                   history_day_span(add_days(today, -back), settings).begin_s) +
               10 * 3600;
    };
    {
        HistoryStore store(history_path(), settings);
        for (int m = 0; m <= 240; m += 5)
            record(store, at_ten(4) + m * 60, "5003", 3, 10000, 10000 + m, m);
        record(store, at_ten(3), "5003", 3, 10000, 10300, 300);
        for (int m = 0; m <= 240; m += 5)
            record(store, at_ten(2) + m * 60, "5003", 3, 10000, 10600 - m, 600 - m);
        // every pass stored at its own time
        EXPECT_TRUE(store.problems().empty()) << store.problems().front();
    }
    add_terminal(3, "5003");
    MainWindow w;
    w.show();
    w.show_history("5003");
    HistoryDialog* view = history_window(w);
    ASSERT_NE(view, nullptr);
    wait_loaded(view);
    view->resize(900, 640);
    QTest::qWait(50);
    EquityChart* chart = view->chart();
    const HistorySeries& series = chart->series();
    ASSERT_EQ(series.tier, HistoryTier::buckets);
    const auto runs = line_runs(series);
    ASSERT_EQ(runs.size(), 3u);
    const std::size_t lone = runs[1].first;
    ASSERT_EQ(runs[1].second, lone + 1);

    const QImage shot = chart->grab().toImage();
    const int top = 30, bottom = shot.height() - 24;  // below the legend, above the times
    // in the middle of each gap neither the equity nor the balance is drawn
    // (a dash of the balance and its space are under 8 pixels together)
    for (const auto& [before, after] : {std::pair{lone - 1, lone}, std::pair{lone, lone + 1}}) {
        const int mid =
            qRound((chart->position_of(before).x() + chart->position_of(after).x()) / 2);
        EXPECT_FALSE(ink_in(shot, mid - 4, mid + 4, top, bottom, cyan_ink)) << "equity at " << mid;
        EXPECT_FALSE(ink_in(shot, mid - 4, mid + 4, top, bottom, gold_ink)) << "balance at " << mid;
    }
    // while the stretches are, and the single point as a dot
    for (std::size_t i : {std::size_t{3}, lone, lone + 3}) {
        const QPoint p = chart->position_of(i).toPoint();
        EXPECT_TRUE(ink_in(shot, p.x() - 1, p.x() + 1, p.y() - 1, p.y() + 1, cyan_ink))
            << "point " << i << " at " << p.x() << "," << p.y();
    }
    screenshot(*view, "history_gap");
}

// Where the line breaks, by how far apart neighbouring points lie for their tier.
TEST(HistoryViewChart, LinesBreakWhereTheRecordingStopped) {
    using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
    constexpr std::int64_t DAY = 86400;
    struct Case {
        const char* what;
        HistoryTier tier;
        std::vector<std::int64_t> t;
        Runs runs;
    };
    const Case cases[] = {
        {"nothing", HistoryTier::raw, {}, {}},
        {"a single sample: a dot", HistoryTier::raw, {0}, {{0, 1}}},
        {"samples every 30 s", HistoryTier::raw, {0, 30, 60, 90}, {{0, 4}}},
        {"samples 5 minutes apart", HistoryTier::raw, {0, 300, 600}, {{0, 3}}},
        {"the manager closed for an hour", HistoryTier::raw, {0, 30, 3630, 3660}, {{0, 2}, {2, 4}}},
        {"two buckets missing", HistoryTier::buckets, {0, 300, 1200}, {{0, 3}}},
        {"three buckets missing", HistoryTier::buckets, {0, 300, 1500, 1800}, {{0, 2}, {2, 4}}},
        {"a single bucket between two gaps",
         HistoryTier::buckets,
         {0, 300, 7200, 14400, 14700},
         {{0, 2}, {2, 3}, {3, 5}}},
        {"days over a weekend and a holiday", HistoryTier::days, {0, 4 * DAY, 5 * DAY}, {{0, 3}}},
        {"four days and the summer time's hour", HistoryTier::days, {0, 4 * DAY + 3600}, {{0, 2}}},
        {"a week away", HistoryTier::days, {0, DAY, 8 * DAY, 9 * DAY}, {{0, 2}, {2, 4}}},
    };
    for (const Case& c : cases) {
        HistorySeries series;
        series.tier = c.tier;
        for (std::int64_t t : c.t) {
            HistoryPoint p;
            p.t = 1767225600 + t;
            series.points.push_back(p);
        }
        EXPECT_EQ(line_runs(series), c.runs) << c.what;
    }
}

// Thousands of points on a few hundred pixels: a single low and a single high
// among them still reach their depth and height on the picture.
TEST(HistoryViewChart, ADipAmongThousandsOfPointsIsDrawnToItsDepth) {
    HistorySeries series;
    series.tier = HistoryTier::raw;
    constexpr std::size_t DIP = 12345, PEAK = 5001;
    for (std::size_t i = 0; i < 20000; ++i) {
        HistoryPoint p;
        p.t = 1767225600 + static_cast<std::int64_t>(i) * 30;
        p.balance = 10000;
        p.equity = i == DIP ? 9000 : i == PEAK ? 11000 : 10000 + static_cast<double>(i % 7);
        p.equity_open = p.equity_low = p.equity_high = p.equity;
        series.points.push_back(p);
    }
    EquityChart chart;
    chart.resize(600, 240);
    chart.set_series(series);
    const QImage shot = chart.grab().toImage();
    auto inked_rows = [&](std::size_t index) {
        const int x = qRound(chart.position_of(index).x());
        int first = shot.height(), last = -1;
        for (int y = 0; y < shot.height(); ++y)
            if (ink_in(shot, x - 1, x + 1, y, y, cyan_ink)) first = std::min(first, y), last = y;
        return std::pair{first, last};
    };
    const double dip_y = chart.position_of(DIP).y(), peak_y = chart.position_of(PEAK).y();
    EXPECT_GE(inked_rows(DIP).second, dip_y - 2);
    EXPECT_LE(inked_rows(PEAK).first, peak_y + 2);
    // the flat rest stays near 10,000, far from both
    EXPECT_LT(inked_rows(DIP - 500).second, dip_y - 20);
}

// A fleet worth millions: every value label is whole inside the chart (none
// runs past its left edge), and the curve and the day bars still begin at one x.
TEST_F(HistoryViewTest, ValuesInTheMillionsKeepTheirLabelsWhole) {
    HistorySeries series;
    series.tier = HistoryTier::days;
    std::vector<HistoryDay> days;
    for (int i = 0; i < 10; ++i) {
        HistoryPoint p;
        p.t = 1767225600 + i * 86400LL;
        p.day = add_days(20260101, i);
        p.balance = 11115550.37;
        p.equity = p.equity_open = p.equity_low = p.equity_high = 11115550.37 + i * 250000.0;
        series.points.push_back(p);
        HistoryDay d;
        d.day = p.day;
        d.day_pnl = i % 2 ? -1234567.89 : 2345678.9;
        days.push_back(d);
    }
    EquityChart chart;
    DayBars bars;
    for (QWidget* w : std::initializer_list<QWidget*>{&chart, &bars}) w->resize(640, 240);
    chart.set_series(series);
    bars.set_days(days);
    for (HoverChart* c : std::initializer_list<HoverChart*>{&chart, &bars}) {
        SCOPED_TRACE(c == &chart ? "equity" : "days");
        EXPECT_GT(c->left_axis(), HoverChart::MIN_LEFT_AXIS);
        const QImage shot = c->grab().toImage();
        // the label column's first pixels stay the background
        const QColor background = shot.pixelColor(0, 0);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < 3; ++x)
                ASSERT_EQ(shot.pixelColor(x, y), background) << x << "," << y;
    }
    screenshot(chart, "history_millions");
    // small values keep the usual column
    HistorySeries small = series;
    for (HistoryPoint& p : small.points) p.balance = p.equity = p.equity_low = p.equity_high = 1000;
    chart.set_series(small);
    EXPECT_EQ(chart.left_axis(), HoverChart::MIN_LEFT_AXIS);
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
    EXPECT_EQ(detail.week_chart()->series().points.size(), 37u);
    screenshot(detail, "detail_dialog_week");
}

TEST_F(HistoryViewTest, WithoutAHistoryTheWindowSaysHowOneComes) {
    start_without_history();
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
