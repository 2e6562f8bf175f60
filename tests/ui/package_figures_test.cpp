// The window never waits on the MetaTrader 5 package: while it hangs every
// click works, and the figures it gives later show up with their age.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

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
    // terminals 2 and 3 (and those a test adds) are online by their processes
    std::vector<int> online_numbers{2, 3};
    ProcessTable running{[this] {
        std::vector<platform::ProcessInfo> out;
        for (int n : online_numbers)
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
    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(*window).button("algoToggle"), Qt::LeftButton);
    EXPECT_EQ(MessageBox::take_shown().size(), 1);
    EXPECT_EQ(commands(2), "pause\r\n");
    EXPECT_EQ(commands(3), "pause\r\n");
    EXPECT_EQ(parts(*window).button("algoToggle")->text(), "算法交易:关");
    parts(*window).cell(row_of(3), 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(tree_checked(3));
    EXPECT_EQ(api.hanging(), 1);  // all of it done while the package still hung
    EXPECT_EQ(cell(2, 4)->text(), "—");
    EXPECT_EQ(cell(2, 4)->toolTip(), "未装交易 EA，MT5 接口尚未读到该终端的数据");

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
    EXPECT_EQ(cell(3, 4)->toolTip(), "未装交易 EA，MT5 接口尚未读到该终端的数据");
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

// A close through a package that never answers: the row says it is closing,
// the clock ticks and the other rows follow their terminals meanwhile; the
// answer, when it comes, is said in the row and the status bar.
TEST_F(PackageFiguresTest, AClosingThatHangsHoldsUpNeitherTheClockNorTheOtherRows) {
    add_terminal(4);
    online_numbers.push_back(4);
    write_status(4, "login=504|balance=100|equity=100", 0);  // with the EA
    api.hang_on = "initialize";
    api.positions = {mt5::Position{1, "EURUSD", mt5::POSITION_TYPE_BUY, 0.1}};
    api.ticks["EURUSD"] = mt5::Tick{0, 1.1, 1.1001};
    open_window();
    window->show();
    ASSERT_TRUE(settle([&] { return api.hanging() == 1; }));

    // were the click to wait for the package, only this would end the wait
    std::jthread releaser([&](std::stop_token stop) {
        for (int i = 0; i < 150 && !stop.stop_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        api.release();
    });
    MessageBox::set_next_answer(QMessageBox::Yes);
    row_button(2, 8)->click();    // "平仓" of a terminal without the EA: through the package
    EXPECT_EQ(api.hanging(), 1);  // the click came back while the package still hangs
    EXPECT_EQ(MessageBox::take_shown().size(), 1);
    EXPECT_EQ(cell(2, 2)->text(), "502\n平仓中（经 MT5 接口）…");
    EXPECT_EQ(status_text(), "已对 1 个账户执行「平马丁」（1 个经 MT5 接口平仓中）");

    // meanwhile the timers run and terminal 4's new figures show
    bool ticked = false;
    QTimer::singleShot(100, [&] { ticked = true; });
    ASSERT_TRUE(settle([&] { return ticked; }));
    write_status(4, "login=504|balance=100|equity=150", 0);
    window->refresh();
    EXPECT_EQ(cell(4, 4)->text(), "150");
    EXPECT_EQ(cell(2, 2)->text(), "502\n平仓中（经 MT5 接口）…");
    EXPECT_EQ(api.hanging(), 1);

    api.release();
    ASSERT_TRUE(settle([&] { return !cell(2, 2)->text().contains("平仓中"); }));
    EXPECT_EQ(cell(2, 2)->text(), "502\n已平 1 笔持仓");
    EXPECT_EQ(status_text(), "「平马丁」MT5-2（账号 502）: 已平 1 笔持仓");
    EXPECT_EQ(api.sent.size(), 1u);
}

}  // namespace
}  // namespace kvo::ui
