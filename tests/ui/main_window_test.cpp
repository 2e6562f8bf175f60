/*
 * Drives the main window on a fake machine. Each fixture test lays out terminal folders, status
 * files and saved config through the helpers, builds a MainWindow (whose constructor already scans
 * and fills both views), then reads the tree list, the management table, the stat cards and the
 * count label back through parts(). Tests that change a status file afterwards call refresh() so
 * the window reads it again. The last tests exercise StartupProgress, StatBox and the theme
 * helpers on their own, with no fixture.
 */
#include "main_window.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "base/text.h"
#include "cell_button.h"
#include "fake_machine.h"
#include "message_box.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "risk_alarm.h"
#include "startup_progress.h"
#include "stat_box.h"
#include "theme.h"
#include "window_parts.h"

namespace kvo::ui {
namespace {

// Each test gets its own FakeMachine, and every helper below writes into that machine's files
// rather than the real disk.
class MainWindowTest : public testing::Test {
  protected:
    // Test mode is switched on before any window is built, so the message boxes the window raises
    // can be read back later with take_shown instead of waiting for a click.
    void SetUp() override { MessageBox::set_test_mode(true); }

    // A portable terminal folder MT5-n the scan recognises, with a login, and
    // its fixed number n in terminals.ini.
    void add_terminal(int n, const std::string& login = "") {
        // The folder path is built the same way here as in write_status, so both helpers address
        // the same terminal for a given n.
        const std::string dir = path_join(machine.drive_root('d'), "MT5-" + std::to_string(n));
        // Loading the map, adding one entry and saving it again keeps the numbers already stored
        // for other folders; add_terminal(12) records 12, which column 1 of both views later
        // shows.
        TermIndexMap numbers = load_term_indexes();
        numbers.set(norm_case(dir), n);
        save_term_indexes(numbers);
        machine.write(path_join(dir, "terminal64.exe"), "MZ");
        // The login goes in as UTF-16LE text; an empty login leaves Login= blank, which a status
        // file can fill in later (see LoginIsFilledFromTheStatusAndSaved).
        machine.write(path_join(dir, "Config\\common.ini"),
                      encode("[Common]\r\nLogin=" + login + "\r\nServer=DooTechnology-Demo\r\n",
                             Encoding::utf16le));
    }

    // The trading EA's status file; age_s old. Under 60 s the terminal runs
    // (a pretended process of its folder), else it does not.
    void write_status(int n, const std::string& content, double age_s = 0) {
        const std::string dir = path_join(machine.drive_root('d'), "MT5-" + std::to_string(n));
        const std::string file = path_join(dir, "MQL5\\Files\\kvo_status.txt");
        machine.write(file, content);
        // The modification time is set age_s before the wall clock, and the running flag uses
        // STATUS_ONLINE_MAX_AGE_S, so the file's age and the pretended process agree. For example,
        // age 3600 gives an old file and no process, and the row shows as offline.
        platform::set_modified_time(file, platform::wall_time_s() - age_s);
        machine.pretend_running(dir, age_s < STATUS_ONLINE_MAX_AGE_S);
    }

    QString cell_button(MainWindow& w, int row, int col) {
        // The button is not a widget: the table paints it, and CellButton reads what that cell
        // draws for the given row and column.
        return CellButton(parts(w).mgmt(), row, col).text();
    }

    void screenshot(QWidget& w, const QString& name) {
        // mkpath comes first because saving an image does not create missing folders; grab()
        // renders the widget, whether it is shown or not, into a pixmap.
        QDir().mkpath(KVO_SCREENSHOT_DIR);
        w.grab().save(QString(KVO_SCREENSHOT_DIR) + "/" + name + ".png");
    }

    test::FakeMachine machine;
};

// The window of a small and of a large fleet, as a trader first sees it: every
// terminal in both views, the count, the totals of the online half.
TEST_F(MainWindowTest, TwentyAndFiveHundredTerminalsFillTheViewsAndTheTotals) {
    // Both sizes run on the same machine. The map is reloaded on each pass, so the 500 pass
    // rewrites the first 20 folders and adds the others.
    for (int count : {20, 500}) {
        SCOPED_TRACE(count);
        TermIndexMap numbers = load_term_indexes();
        for (int n = 1; n <= count; ++n) {
            const std::string dir = path_join(machine.drive_root('d'), "MT5-" + std::to_string(n));
            numbers.set(norm_case(dir), n);
            machine.write(path_join(dir, "terminal64.exe"), "MZ");
            machine.write(path_join(dir, "Config\\common.ini"),
                          "[Common]\r\nLogin=" + std::to_string(50012000 + n) +
                              "\r\nServer=DooTechnology-Live\r\n");
            // Only odd n get a fresh status, so exactly count/2 terminals are online: 10 of 20,
            // 250 of 500.
            if (n % 2 == 1)
                write_status(n, "login=" + std::to_string(50012000 + n) +
                                    "|balance=1000|equity=1010|pnl=10|day_pnl=5");
        }
        // The map is saved once, after the loop, rather than once for each folder.
        save_term_indexes(numbers);
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_EQ(parts(w).list_count(), count);
        EXPECT_EQ(parts(w).mgmt()->model()->rowCount(), count);
        // The last row carries the highest number, so rows follow the terminal numbers.
        EXPECT_EQ(parts(w).number_at(count - 1), count);
        EXPECT_EQ(parts(w).count_label()->text(),
                  QString("账户 %1 个 | 在线 %2 | 选中 0").arg(count).arg(count / 2));
        // The second card sums equity over online terminals only: with 20 terminals, 1010 × 10 =
        // 10,100.00, formatted without a sign.
        EXPECT_EQ(parts(w).stat_box()->value_labels()[1]->text(),
                  money_text(1010.0 * (count / 2), false));
        screenshot(w, QString("window_%1_terminals").arg(count));
    }
}

TEST_F(MainWindowTest, StartupFillsBothViewsAndTheCards) {
    add_terminal(1, "5001");
    add_terminal(2, "5002");
    add_terminal(3, "5003");
    // Terminal 12 has no login and no status file.
    add_terminal(12);
    write_status(1, "login=5001|balance=1000|equity=1050|pnl=50|day_pnl=100");
    write_status(2, "login=5002|balance=500|equity=450|pnl=-50|day_pnl=-250.5|paused=1");
    // An age of 3600 s puts terminal 3 offline even though its file still says paused=1.
    write_status(3, "login=5003|balance=9000|equity=9999|day_pnl=1000|paused=1", 3600);  // offline

    MainWindow w;
    ASSERT_EQ(parts(w).list_count(), 4);
    ASSERT_EQ(parts(w).mgmt()->model()->rowCount(), 4);
    // Terminal 1 shows "主" instead of its number, while terminal 12 shows "12", in both the list
    // and the table.
    EXPECT_EQ(parts(w).list_row(0)->text(1), "主");
    EXPECT_EQ(parts(w).cell(0, 1)->text(), "主");
    EXPECT_EQ(parts(w).list_row(3)->text(1), "12");
    EXPECT_EQ(parts(w).cell(3, 1)->text(), "12");
    EXPECT_EQ(parts(w).list_row(0)->text(4), "● 在线");
    EXPECT_EQ(parts(w).list_row(2)->text(4), "○ 离线");
    EXPECT_EQ(parts(w).list_row(0)->text(5), "德璞");

    // online: figures, "排列", pause state from the status
    EXPECT_EQ(parts(w).cell(0, 3)->text(), "+100.00");
    EXPECT_EQ(parts(w).cell(0, 3)->foreground().color(), QColor(GREEN));
    // Equity appears exactly as the status string holds it, whereas the day result is formatted
    // with a sign and two decimals.
    EXPECT_EQ(parts(w).cell(0, 4)->text(), "1050");  // as the status holds it
    EXPECT_EQ(parts(w).cell(0, 5)->text(), "+50.00");
    EXPECT_EQ(parts(w).cell(0, 2)->foreground().color(), QColor(GREEN));
    EXPECT_EQ(cell_button(w, 0, 6), "排列");
    EXPECT_EQ(cell_button(w, 0, 7), "暂停");
    EXPECT_EQ(cell_button(w, 1, 7), "恢复");
    EXPECT_EQ(parts(w).cell(1, 3)->text(), "-250.50");
    // Negative figures take RED, as -250.5 does here.
    EXPECT_EQ(parts(w).cell(1, 3)->foreground().color(), QColor(RED));

    // offline with paused=1 still in its file: dashes, "打开", "恢复", login not green
    for (int c : {3, 4, 5}) {
        EXPECT_EQ(parts(w).cell(2, c)->text(), "—");
        EXPECT_EQ(parts(w).cell(2, c)->foreground().color(), QColor(FG2));
    }
    EXPECT_EQ(cell_button(w, 2, 6), "打开");
    EXPECT_EQ(cell_button(w, 2, 7), "恢复");
    EXPECT_NE(parts(w).cell(2, 2)->foreground().color(), QColor(GREEN));
    EXPECT_EQ(cell_button(w, 2, 8), "平仓");
    EXPECT_EQ(cell_button(w, 2, 9), "详情");
    // Rows are fixed at 44 px, tall enough for the drawn buttons.
    EXPECT_EQ(parts(w).mgmt()->rowHeight(0), 44);

    // totals over online terminals only: 100 - 250.5, equity 1500, floating 50 - 50
    EXPECT_EQ(parts(w).stat_box()->texts()[0], "-150.50");
    EXPECT_EQ(parts(w).stat_box()->colors()[0], RED);
    EXPECT_EQ(parts(w).stat_box()->texts()[1], "1,500.00");
    EXPECT_EQ(parts(w).stat_box()->colors()[1], GREEN);
    EXPECT_EQ(parts(w).stat_box()->texts()[2], "+0.00");
    // A zero floating total counts as non-negative, so it is green and gets a "+" sign.
    EXPECT_EQ(parts(w).stat_box()->colors()[2], GREEN);
    EXPECT_EQ(parts(w).count_label()->text(), "账户 4 个 | 在线 2 | 选中 0");

    // The window is shown only for the screenshot; everything checked above was filled in by the
    // constructor.
    w.show();
    QTest::qWait(50);
    screenshot(w, "main_window_startup");
}

// The account list's layout as the window saved it when the list was an item
// widget: 账号 90 px wide, 在线 80 px, EA dragged to the second place.
constexpr const char* LIST_LAYOUT_OF_THE_ITEM_WIDGET =
    "000000ff0000000000000001000000010000000000000000060000000000000002000000030000000100000004"
    "000000050000000600000000000000030000000100000002000000040000000500000000000000000000016c00"
    "0000060100000100000000000000000000000064ffffffff0000008400000000000000060000001e0000000100"
    "0000020000003a00000001000000000000002200000001000000000000005a0000000100000000000000500000"
    "000100000000000000480000000100000000000003e8000000004800000000";

// header_ver is set to the current HEADER_VER so the saved state is not thrown away as an old
// layout (see ColumnLayoutsKeepTheirVersionAndDropOthers).
TEST_F(MainWindowTest, AListLayoutSavedBeforeTheModelKeepsItsColumns) {
    add_terminal(1, "5001");
    Config saved;
    saved.load();
    saved.header_ver = HEADER_VER;
    saved.tree_header = LIST_LAYOUT_OF_THE_ITEM_WIDGET;
    saved.save();
    MainWindow w;
    QHeaderView* header = parts(w).tree()->header();
    EXPECT_EQ(header->count(), 6);
    EXPECT_EQ(parts(w).tree()->columnWidth(2), 90);
    EXPECT_EQ(parts(w).tree()->columnWidth(4), 80);
    // Logical column 3 (EA) sits at visual place 1, and column 1 is pushed to place 2.
    EXPECT_EQ(header->visualIndex(3), 1);
    EXPECT_EQ(header->visualIndex(1), 2);
    EXPECT_EQ(parts(w).item_of(1)->text(2), "5001");
}

TEST_F(MainWindowTest, FiguresThatChangeNothingShownLeaveTheViewsAlone) {
    add_terminal(1, "5001");
    write_status(1, "login=5001|balance=1000|equity=1000|pnl=0|day_pnl=5");
    MainWindow w;
    // The rebuild counter is read after construction, so only rebuilds caused by refresh() are
    // counted.
    const int rebuilds = w.rebuild_count_for_testing();

    // what no view shows: a figure below a cent, the EA's basket
    write_status(1, "login=5001|balance=1000|equity=1000.001|pnl=0|day_pnl=5|basket=3");
    w.refresh();
    EXPECT_EQ(w.rebuild_count_for_testing(), rebuilds);

    // the table's day result, its floating result and the pause button follow at once
    write_status(1, "login=5001|balance=900|equity=1000|pnl=0|day_pnl=77|paused=1");
    w.refresh();
    EXPECT_EQ(w.rebuild_count_for_testing(), rebuilds + 1);
    EXPECT_EQ(parts(w).stat_box()->texts()[0], "+77.00");
    EXPECT_EQ(parts(w).stat_box()->texts()[2], "+100.00");
    EXPECT_EQ(parts(w).cell(0, 3)->text(), "+77.00");
    EXPECT_EQ(parts(w).cell(0, 5)->text(), "+100.00");

    // An equity change alone, 1000 → 1234.5, changes what is shown, so it costs exactly one more
    // rebuild.
    write_status(1, "login=5001|balance=900|equity=1234.5|pnl=0|day_pnl=77|paused=1");
    w.refresh();
    EXPECT_EQ(w.rebuild_count_for_testing(), rebuilds + 2);
}

TEST_F(MainWindowTest, RowButtonsFollowTheirRowAcrossRebuilds) {
    add_terminal(1, "5001");
    add_terminal(2, "5002");
    write_status(1, "login=5001|balance=1|equity=1");
    write_status(2, "login=5002|balance=1|equity=1|paused=1");
    MainWindow w;
    // A fresh CellButton is made on each call, so each read reflects the model as it stands after
    // the latest refresh().
    auto button = [&](int row, int col) { return CellButton(parts(w).mgmt(), row, col); };
    EXPECT_EQ(button(0, 6).text(), "排列");
    EXPECT_EQ(button(0, 6).kind(), "cyan");
    EXPECT_EQ(button(1, 7).action(), Act::resume);

    // terminal 1 goes offline and terminal 2 resumes: same cells, new looks and actions
    write_status(1, "login=5001|balance=1|equity=1", 3600);
    write_status(2, "login=5002|balance=1|equity=1|paused=0");
    w.refresh();
    EXPECT_EQ(button(0, 6).text(), "打开");
    EXPECT_EQ(button(0, 6).kind(), "primary");
    EXPECT_EQ(button(0, 6).action(), Act::open);
    EXPECT_EQ(button(1, 7).text(), "暂停");
    EXPECT_EQ(button(1, 7).action(), Act::pause);
    // Every button column (6 to 9) keeps the number of its own row's terminal after the rebuild.
    for (int col = 6; col <= 9; ++col) {
        EXPECT_EQ(button(0, col).term_index(), 1);
        EXPECT_EQ(button(1, col).term_index(), 2);
    }
}

// The table draws its row buttons; they look as the theme's buttons of their
// kind look as widgets (colours, size, place, text), at rest, under the
// pointer and pressed.
TEST_F(MainWindowTest, RowButtonsAreDrawnAsTheThemesButtons) {
    add_terminal(1, "5001");
    add_terminal(2, "5002");
    add_terminal(3, "5003");
    write_status(1, "login=5001|balance=1|equity=1");
    write_status(2, "login=5002|balance=1|equity=1|paused=1");
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTableView* table = parts(w).mgmt();
    // This point is the centre of row 0, column 1, where no button lies; the release below uses
    // it.
    const QPoint away = table->visualRect(table->model()->index(0, 1)).center();
    struct Case {
        int row, column;
        const char* kind;
    };
    // Row 2 belongs to terminal 3, which has no status and is offline, so its column 6 button is
    // the "primary" one (打开).
    const Case cases[] = {{0, 6, "cyan"},  {2, 6, "primary"}, {0, 7, "orange"},
                          {1, 7, "green"}, {0, 8, "danger"},  {0, 9, "detail"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // on a small screen (Wine's) the last columns lie beyond the viewport
        table->scrollTo(table->model()->index(c.row, c.column));
        const CellButton b(table, c.row, c.column);
        ASSERT_EQ(b.kind(), c.kind);
        // pixels_unlike counts the pixels where the painted button differs from a real themed
        // button widget; every state must match exactly.
        EXPECT_EQ(pixels_unlike(b.drawn(), b.as_widget()), 0);
        b.hover();
        EXPECT_EQ(pixels_unlike(b.drawn(), b.as_widget(true)), 0);
        b.press();
        EXPECT_EQ(pixels_unlike(b.drawn(), b.as_widget(true, true)), 0);
        if (c.row == 1) screenshot(w, "row_button_pressed");
        b.release_at(away);  // not over the button: nothing is clicked
        EXPECT_EQ(pixels_unlike(b.drawn(), b.as_widget()), 0);
    }
    // No message box appeared, so the releases away from the buttons triggered no action.
    EXPECT_TRUE(MessageBox::take_shown().isEmpty());
}

TEST_F(MainWindowTest, ABadFigureNeitherBlocksStartupNorFreezesOthers) {
    add_terminal(1, "5001");
    add_terminal(2, "5002");
    // Neither "1,234.50" nor "oops" parses as a number; the window must still build both rows.
    write_status(1, "login=5001|balance=1000|equity=1,234.50|day_pnl=oops");
    write_status(2, "login=5002|balance=100|equity=110|day_pnl=10");
    MainWindow w;
    ASSERT_EQ(parts(w).mgmt()->model()->rowCount(), 2);
    EXPECT_EQ(parts(w).cell(0, 3)->text(), "oops");  // shown as it came
    EXPECT_EQ(parts(w).cell(0, 5)->text(), "—");
    // Totals skip the unreadable terminal and add up terminal 2 alone: +10.00.
    EXPECT_EQ(parts(w).stat_box()->texts()[0], "+10.00");

    // A later change to the good terminal still reaches the totals and its cells, so the bad one
    // blocks nothing.
    write_status(2, "login=5002|balance=100|equity=150|day_pnl=40");
    w.refresh();
    EXPECT_EQ(parts(w).stat_box()->texts()[0], "+40.00");
    EXPECT_EQ(parts(w).cell(1, 4)->text(), "150");
}

TEST_F(MainWindowTest, LoginIsFilledFromTheStatusAndSaved) {
    add_terminal(2);
    // Terminal 2 has no login in common.ini, so the only login it has comes from the status file.
    write_status(2, "login=8888|balance=1|equity=1");
    MainWindow w;
    // There is one terminal, so its account is at index 0 of the saved config.
    EXPECT_EQ(Config().accounts.at(0).login, "8888");
    EXPECT_EQ(parts(w).list_row(0)->text(2), "8888");
}

TEST_F(MainWindowTest, EaColumnTellsWhereTheNamesCameFrom) {
    // Builds a UTF-16LE chart file with a single expert block that names ea.
    auto chart = [](const std::string& ea) {
        return encode("<chart>\r\nsymbol=XAUUSD\r\n<expert>\r\nname=" + ea + "\r\npath=Experts\\" +
                          ea + ".ex5\r\n</expert>\r\n</chart>\r\n",
                      Encoding::utf16le);
    };
    add_terminal(1);
    add_terminal(2);
    add_terminal(3);
    const std::string d = machine.drive_root('d');
    // two EAs on terminal 1's charts, in two profiles
    machine.write(path_join(d, "MT5-1\\MQL5\\Profiles\\Charts\\Default\\chart01.chr"),
                  chart("Alpha"));
    machine.write(path_join(d, "MT5-1\\MQL5\\Profiles\\Charts\\Gold\\chart01.chr"), chart("Beta"));
    // terminal 2: the EA file only, so it may not be running
    machine.write(path_join(d, "MT5-2\\MQL5\\Experts\\KavoVIP6.1客户.ex5"), "EX5");
    MainWindow w;
    EXPECT_EQ(parts(w).list_row(0)->text(3), "Alpha、Beta");
    EXPECT_EQ(parts(w).list_row(0)->toolTip(3), "Alpha、Beta");
    // Only the EA file exists on terminal 2, so the name carries the unconfirmed mark.
    EXPECT_EQ(parts(w).list_row(1)->text(3), "KavoVIP6.1客户（未确认运行）");
    EXPECT_EQ(parts(w).list_row(2)->text(3), "未挂载");

    // a fresh status file of the trading EA wins, at the next identification pass (10 s on)
    std::optional<platform::FakeClockForTesting> clock(std::in_place, platform::wall_time_s(),
                                                       platform::monotonic_s());
    write_status(3, "login=1|balance=1|equity=1");
    w.refresh();
    // A fresh status alone does not change the column until the next identification pass.
    EXPECT_EQ(parts(w).list_row(2)->text(3), "未挂载");
    clock->advance(11);
    // The status is written again after the 11 s advance so it is fresh by the fake wall clock
    // too; the pass that comes due then takes the trading EA's name.
    write_status(3, "login=1|balance=1|equity=1");
    w.refresh();
    clock.reset();
    EXPECT_EQ(parts(w).list_row(2)->text(3), "KavoVIP6.1");
}

TEST_F(MainWindowTest, ColumnLayoutsKeepTheirVersionAndDropOthers) {
    add_terminal(1);
    std::string tree_state, mgmt_state;
    int login_width = 0, figure_width = 0;  // as a window without a saved layout has them
    {
        MainWindow w;
        login_width = parts(w).tree()->columnWidth(2);
        figure_width = parts(w).mgmt()->columnWidth(4);
        parts(w).tree()->setColumnWidth(2, 150);
        // Logical column 3 is moved to visual place 5; the second window must restore that.
        parts(w).mgmt()->horizontalHeader()->moveSection(3, 5);
        const Config saved;  // the layouts as the window saved them
        EXPECT_EQ(saved.header_ver, HEADER_VER);
        tree_state = saved.tree_header;
        mgmt_state = saved.mgmt_header;
        EXPECT_FALSE(tree_state.empty());
        // The saved layout is written as lowercase hex.
        EXPECT_EQ(QByteArray::fromStdString(tree_state).toLower(),
                  QByteArray::fromStdString(tree_state));
    }
    {
        MainWindow w;  // restored from config.json
        EXPECT_EQ(parts(w).tree()->columnWidth(2), 150);
        EXPECT_EQ(parts(w).mgmt()->horizontalHeader()->visualIndex(3), 5);
    }
    {
        Config c;
        // A layout version one below HEADER_VER makes the window ignore the saved layout and fall
        // back to the defaults recorded in the first block.
        c.header_ver = HEADER_VER - 1;
        c.save();
        MainWindow w;  // an old layout is discarded
        EXPECT_EQ(parts(w).tree()->columnWidth(2), login_width);
        EXPECT_EQ(parts(w).mgmt()->horizontalHeader()->visualIndex(3), 3);
        EXPECT_EQ(parts(w).mgmt()->columnWidth(4), figure_width);
    }
    {
        Config c;
        c.header_ver = HEADER_VER;
        // A layout that is not hex is ignored: the default width returns and the window still
        // lists its one terminal.
        c.tree_header = "not hex!";
        c.save();
        MainWindow w;
        EXPECT_EQ(parts(w).tree()->columnWidth(2), login_width);
        EXPECT_EQ(parts(w).list_count(), 1);
    }
}

TEST_F(MainWindowTest, LoadButtonRescansAndSaysHowMany) {
    add_terminal(1);
    MainWindow w;
    for (int n = 2; n <= 5; ++n) add_terminal(n);
    // Earlier messages are drained so that only the load button's report is compared.
    MessageBox::take_shown();
    QTest::mouseClick(parts(w).button("loadTerminals"), Qt::LeftButton);
    EXPECT_EQ(parts(w).list_count(), 5);
    EXPECT_EQ(MessageBox::take_shown(),
              QStringList{"加载终端|已重新扫描本机所有 MT5 终端\n当前共 5 个，在线状态已刷新"});
}

TEST_F(MainWindowTest, WindowTakesItsShareOfTheScreen) {
    MainWindow w;
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The size is 67% by 70% of the available area, truncated to whole pixels by the cast.
    EXPECT_EQ(w.width(), static_cast<int>(area.width() * 0.67));
    EXPECT_EQ(w.height(), static_cast<int>(area.height() * 0.70));
    EXPECT_EQ(w.windowTitle(), "KavoMT5多开管理器");
    EXPECT_EQ(parts(w).count_label()->text(), "账户 0 个 | 在线 0 | 选中 0");
}

TEST_F(MainWindowTest, NoTimerRunsBeforeTheLedgerIsReconciled) {
    add_terminal(1);
    add_terminal(2);
    // the progress window shows at once, so the scan lets events through from its first folder
    StartupProgress::set_show_after_ms_for_testing(0);
    bool during_scan = false, timer_active = false;
    QTimer probe;
    // The probe only acts while a StartupProgress window is visible, that is, while the scan is
    // letting events through; it then records whether the refresh timer or any risk alarm timer is
    // already running.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const QWidgetList tops = QApplication::topLevelWidgets();
        const bool scanning = std::any_of(tops.begin(), tops.end(), [](QWidget* top) {
            return qobject_cast<StartupProgress*>(top) && top->isVisible();
        });
        if (!scanning) return;
        for (QWidget* top : tops) {
            if (auto* w = qobject_cast<MainWindow*>(top)) {
                during_scan = true;
                auto* alarm = w->findChild<RiskAlarm*>();
                timer_active = timer_active || parts(*w).refresh_timer()->isActive() ||
                               (alarm && alarm->active_timers() > 0);
            }
        }
    });
    // An interval of 0 fires on every pass of the event loop, including the passes the scan lets
    // run inside the constructor.
    probe.start(0);
    MainWindow w;
    probe.stop();
    // The 300 ms delay is put back, since StartupProgressTest depends on it.
    StartupProgress::set_show_after_ms_for_testing(300);
    EXPECT_TRUE(during_scan) << "the probe never ran while the scan let events through";
    EXPECT_FALSE(timer_active);
    EXPECT_EQ(Config().accounts.size(), 2u);
    EXPECT_EQ(parts(w).list_count(), 2);
    // Once construction has finished, the timers are running.
    EXPECT_TRUE(parts(w).refresh_timer()->isActive());
    EXPECT_EQ(w.findChild<RiskAlarm*>()->active_timers(), 2);
}

TEST(StartupProgressTest, ShowsOnlyWhenTheScanTakesAWhile) {
    StartupProgress progress(nullptr);
    progress.update_progress(1, "D:\\");
    EXPECT_FALSE(progress.isVisible());  // a quick scan shows nothing
    // Waiting 320 ms goes past the 300 ms delay, so the next update shows the window along with
    // its count and path.
    QTest::qWait(320);
    progress.update_progress(4200, "D:\\Data\\Deep\\Folder");
    EXPECT_TRUE(progress.isVisible());
    EXPECT_TRUE(progress.status_text().contains("4200"));
    EXPECT_TRUE(progress.status_text().contains("Deep"));
}

TEST(StatBoxTest, FontFollowsTheWidth) {
    // Each pair tests one side of a step: under 380 px → 16, under 480 → 18, under 620 → 20, 620
    // and up → 22.
    const std::pair<int, int> steps[] = {{379, 16}, {380, 18}, {479, 18},
                                         {480, 20}, {619, 20}, {620, 22}};
    StatBox box;
    box.set_vals("+1.00", "2.00", "-3.00", GREEN, FG, RED);
    for (auto [width, px] : steps) {
        box.resize(width, 64);
        // Resizing a hidden widget does not deliver a resize event right away, so the event is
        // sent by hand to make the box pick its font.
        QResizeEvent ev(QSize(width, 64), QSize());
        QCoreApplication::sendEvent(&box, &ev);
        EXPECT_TRUE(box.value_labels()[0]->styleSheet().contains(QString("font-size:%1px").arg(px)))
            << width;
        // Changing the font size keeps each value's colour in its style sheet.
        EXPECT_TRUE(box.value_labels()[2]->styleSheet().contains(RED));
    }
    EXPECT_EQ(box.value_labels()[1]->text(), "2.00");
}

TEST(ThemeTest, FormatsAndBrokerNames) {
    // Rounding to cents keeps the sign: -0.004 gives "-0.00", and 999.999 carries into a new
    // group, giving "+1,000.00".
    const std::pair<double, const char*> money[] = {{1234.5, "+1,234.50"},
                                                    {0.0, "+0.00"},
                                                    {-0.004, "-0.00"},
                                                    {-150.5, "-150.50"},
                                                    {1234567.891, "+1,234,567.89"},
                                                    {999.999, "+1,000.00"}};
    for (auto [v, text] : money) EXPECT_EQ(money_text(v, true), text) << v;
    EXPECT_EQ(money_text(1234567.89, false), "1,234,567.89");
    EXPECT_EQ(money_text(0.0, false), "0.00");

    const std::pair<const char*, const char*> brokers[] = {
        {"DooTechnology-Demo", "德璞"},  {"DPrime-Live2", "德璞"}, {"EXNESS-Real7", "Exness"},
        {"ICMarkets-Live", "ICMarkets"}, {"  Plain  ", "Plain"},   {"", ""}};
    for (auto [server, name] : brokers) EXPECT_EQ(broker_name(server), name) << server;
}

TEST(ThemeTest, IconFilesAreDrawnOnlyWhenMissing) {
    auto [up, down] = spin_arrows();
    QString check = check_icon();
    ASSERT_TRUE(QFileInfo::exists(up) && QFileInfo::exists(down) && QFileInfo::exists(check));
    // The icon path contains no backslashes, only forward slashes.
    EXPECT_FALSE(up.contains('\\'));
    QImage arrow(up);
    EXPECT_EQ(arrow.size(), QSize(20, 20));
    // (10,12) lies inside the drawn triangle and is opaque; the corner (1,1) is fully transparent.
    EXPECT_EQ(arrow.pixelColor(10, 12).alpha(), 255);  // inside the triangle
    EXPECT_EQ(arrow.pixelColor(1, 1).alpha(), 0);

    // a stand-in check mark is kept; a missing up arrow redraws both arrows
    QImage marker(20, 20, QImage::Format_ARGB32);
    marker.fill(Qt::red);
    marker.save(check);
    marker.save(down);
    QFile::remove(up);
    spin_arrows();
    check_icon();
    EXPECT_TRUE(QFileInfo::exists(up));
    EXPECT_NE(QImage(down).pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(QImage(check).pixelColor(1, 1), QColor(Qt::red));
    // Deleting the marker lets check_icon draw the real check mark again, so no red marker stays
    // behind.
    QFile::remove(check);
    check_icon();

    EXPECT_EQ(kvo_pixmap(48).size(), QSize(48, 48));
    EXPECT_EQ(kvo_pixmap(32).size(), QSize(32, 32));
    // The app style sheet refers to the check icon's path.
    EXPECT_TRUE(app_style_sheet().contains("QPushButton#gold"));
    EXPECT_TRUE(app_style_sheet().contains(check_icon_path()));
}

}  // namespace
}  // namespace kvo::ui
