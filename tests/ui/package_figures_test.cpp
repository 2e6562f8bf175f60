// The window never waits on the MetaTrader 5 package: while it hangs every
// click works, and the figures it gives later show up with their age.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <functional>

#include "commands_fixture.h"
#include "fake_mt5.h"
#include "platform/processes.h"

namespace kvo::ui {
namespace {

class PackageFiguresTest : public CommandsTest {
  protected:
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    void SetUp() override {
        CommandsTest::SetUp();
        // terminals 2 and 3 run without the trading EA: online by their processes, no status file
        for (int n : {2, 3}) add_terminal(n);
        api.terminal_path = folder(2);
        clock.emplace(platform::wall_time_s(), platform::monotonic_s());
    }

    // Runs the event loop until the condition holds; false after 30 s.
    static bool settle(const std::function<bool()>& condition) {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > 30000) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(20);
        }
        return true;
    }

    std::unique_ptr<ViewRow> cell(int n, int column) const {
        return parts(*window).cell(row_of(n), column);
    }

    test::FakeMt5 api;
    test::UseFakeMt5 use{api};
    // terminals 2 and 3 are online by their processes
    ProcessTable running{[this] {
        std::vector<platform::ProcessInfo> out;
        for (int n : {2, 3})
            out.push_back({4000 + n,
                           "terminal64.exe",
                           {path_join(folder(n), "terminal64.exe"), "/portable"}});
        return out;
    }};
    detail::UseProcessTable use_running{running};
};

TEST_F(PackageFiguresTest, AHangingPackageHoldsUpNoClick) {
    api.hang_on = "initialize";
    open_window();
    window->show();
    ASSERT_TRUE(settle([&] { return api.hanging() == 1; }));

    // while the package hangs: a refresh, the algorithm toggle and a check mark all work
    QTest::mouseClick(parts(*window).button("refresh"), Qt::LeftButton);
    QTest::mouseClick(parts(*window).button("algoToggle"), Qt::LeftButton);
    EXPECT_EQ(commands(2), "pause\r\n");
    EXPECT_EQ(commands(3), "pause\r\n");
    EXPECT_EQ(parts(*window).button("algoToggle")->text(), "算法交易:关");
    parts(*window).cell(row_of(3), 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(tree_checked(3));
    EXPECT_EQ(api.hanging(), 1);  // all of it done while the package still hung
    EXPECT_EQ(cell(2, 4)->text(), "—");
    EXPECT_TRUE(cell(2, 4)->toolTip().isEmpty());

    // the package answers at last: the figures show up without a click, with their age
    api.release();
    ASSERT_TRUE(settle([&] { return cell(2, 4)->text() == "990.50"; }));
    EXPECT_EQ(cell(2, 3)->text(), "+0.00");
    EXPECT_EQ(cell(2, 4)->toolTip(), "0 秒前的数据");
    EXPECT_EQ(cell(2, 5)->toolTip(), "0 秒前的数据");
    clock->advance(12);
    ASSERT_TRUE(settle([&] { return cell(2, 4)->toolTip() == "12 秒前的数据"; }));
    // terminal 3's package is attached to terminal 2: no figures, no age
    EXPECT_EQ(cell(3, 4)->text(), "—");
    EXPECT_TRUE(cell(3, 4)->toolTip().isEmpty());
    // the tooltip as the trader sees it on hovering the equity cell
    const QRect rect = cell(2, 4)->rect();
    const QPoint at = parts(*window).mgmt()->viewport()->mapToGlobal(rect.center());
    QToolTip::showText(at, cell(2, 4)->toolTip(), parts(*window).mgmt()->viewport(), rect);
    ASSERT_TRUE(settle([] { return QToolTip::isVisible(); }));
    QTest::qWait(300);  // painted
    QDir().mkpath(KVO_SCREENSHOT_DIR);
    const QRect frame = window->frameGeometry();
    QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(QString(KVO_SCREENSHOT_DIR) + "/package_figures_with_age.png");
    QToolTip::hideText();
}

}  // namespace
}  // namespace kvo::ui
