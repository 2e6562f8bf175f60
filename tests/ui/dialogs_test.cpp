/*
 * Tests the account detail dialog and the parameter dialog on top of the window fixture. Each test
 * sets up fake terminals and status files, builds a MainWindow, opens a DetailDialog or
 * ParamDialog, and checks its title, the figures in its status box, its button styles and the
 * commands appended to the terminal's command file. Confirmation boxes are answered in advance
 * with MessageBox::set_next_answer and read back with take_shown. Nested modal dialogs are driven
 * through on_next_modal, whose seen flag tells the test whether the dialog opened at all.
 */
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "dialogs.h"
#include "main_window.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

using testing_support::on_next_modal;

// The line an accepted ParamDialog appends when its fields keep their defaults; these are the same
// values ParamDialogFields checks, ending in CRLF like every command in the file.
const std::string DEFAULT_SET_PARAM =
    "set_param:trail_start=300.0|trail_pct=0.2|single_tp=10.0|deep_trail_step=12\r\n";

class DialogsTest : public testing_support::WindowFixture {
  protected:
    // label text -> value text of the "实时状态" box
    static std::map<QString, QString> figures(DetailDialog& dlg) {
        // Collects the pairs into a map, so a label that appears twice keeps only its last value.
        std::map<QString, QString> out;
        auto* box = dlg.findChild<QGroupBox*>();
        EXPECT_NE(box, nullptr);
        // Returns an empty map when there is no group box, so the caller's comparison fails
        // instead of the test crashing on a null box.
        if (!box) return out;
        EXPECT_EQ(box->title(), "实时状态");
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        // Walks the grid two columns at a time, with the label in column c and its value in c+1. A
        // four-column grid of two rows gives eight pairs, as the tests expect. An odd last column
        // is skipped by the c + 1 bound.
        for (int r = 0; r < grid->rowCount(); ++r)
            for (int c = 0; c + 1 < grid->columnCount(); c += 2) {
                // Every cell visited must hold a QLabel; the lookup does not allow gaps in the
                // grid.
                auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(r, c)->widget());
                auto* value = qobject_cast<QLabel*>(grid->itemAtPosition(r, c + 1)->widget());
                out[label->text()] = value->text();
            }
        return out;
    }

    static QPushButton* button(QWidget& parent, const QString& text) {
        // Matches the exact button text against all descendant buttons and returns the first hit,
        // or nullptr if none matches.
        for (auto* b : parent.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    // The ledger the dialogs send through, as the window left it.
    const Config& ledger() {
        // Reassigned on each call, and the returned reference is to the fixture's own member, so
        // it outlives every dialog built within one test.
        ledger_ = Config();
        return ledger_;
    }
    Config ledger_{Config::Defaults{}};

    // Sets only the index, login and name. An empty name leaves it out of the title: "MT5-3（账号
    // 5003）" rather than "Alice - MT5-2（…）".
    Account account(int n, const std::string& login, const std::string& name = "") {
        Account a;
        a.term_index = n;
        a.login = login;
        a.name = name;
        return a;
    }
};

// Without a status, every figure is "—" except the login, which comes from the account, and the
// paused flag, which reads "否".
TEST_F(DialogsTest, WithoutAStatusEveryFigureIsADash) {
    add_terminal(3, "5003");
    MainWindow w;
    DetailDialog dlg(&w, ledger(), 3, account(3, "5003"), std::nullopt);
    EXPECT_EQ(dlg.windowTitle(), "账户详情 - MT5-3（账号 5003）");
    EXPECT_EQ(dlg.size(), QSize(640, 260));
    const std::map<QString, QString> expected = {
        {"账号", "5003"},  {"余额", "—"},     {"净值", "—"}, {"浮动盈亏", "—"},
        {"今日实现", "—"}, {"篮子单数", "—"}, {"方向", "—"}, {"暂停中", "否"}};
    EXPECT_EQ(figures(dlg), expected);
    EXPECT_EQ(dlg.lbl_status->text(), "");
    EXPECT_EQ(dlg.lbl_status->objectName(), "sub");

    // Each button's object name selects its colour style, and each must be at least 96 by 36.
    const std::pair<const char*, const char*> buttons[] = {
        {"平多", "primary"}, {"平空", "orange"}, {"平马丁", "gold"},   {"一键全平", "danger"},
        {"暂停", "orange"},  {"恢复", "green"},  {"改参数", "primary"}};
    for (auto [text, colour] : buttons) {
        QPushButton* b = button(dlg, text);
        ASSERT_NE(b, nullptr) << text;
        EXPECT_EQ(b->objectName(), colour) << text;
        EXPECT_GE(b->minimumHeight(), 36);
        EXPECT_GE(b->minimumWidth(), 96);
    }
}

TEST_F(DialogsTest, TheTitleNamesTheFolderOfATerminalWhoseNumberItsNameDoesNotCarry) {
    // The folder numbered 3 belongs to terminal 4, so the title names terminal 4 and adds the
    // folder path from term_dir(3).
    add_terminal(3, "50012003", 4);  // D:\\MT5-3 is terminal 4
    MainWindow w;
    DetailDialog dlg(&w, ledger(), 4, account(4, "50012003", "Bob"), std::nullopt);
    EXPECT_EQ(dlg.windowTitle(), QString("账户详情 - Bob - 终端 4（%1，账号 50012003）")
                                     .arg(QString::fromStdString(term_dir(3))));
}

// Status values are shown verbatim. Empty basket and direction stay empty rather than becoming
// dashes, while paused "0" still maps to "否".
TEST_F(DialogsTest, ShowsTheStatusAsItCame) {
    add_terminal(2, "5002");
    MainWindow w;
    // what the package fallback gives: basket and direction empty
    const TerminalStatus fallback = {{"login", "5002"}, {"balance", "1000.0"}, {"equity", "950.5"},
                                     {"pnl", "-49.5"},  {"day_pnl", "12.0"},   {"basket", ""},
                                     {"dir", ""},       {"paused", "0"}};
    DetailDialog dlg(&w, ledger(), 2, account(2, "5002", "Alice"), fallback);
    EXPECT_EQ(dlg.windowTitle(), "账户详情 - Alice - MT5-2（账号 5002）");
    const std::map<QString, QString> expected = {
        {"账号", "5002"},     {"余额", "1000.0"}, {"净值", "950.5"}, {"浮动盈亏", "-49.5"},
        {"今日实现", "12.0"}, {"篮子单数", ""},   {"方向", ""},      {"暂停中", "否"}};
    EXPECT_EQ(figures(dlg), expected);

    // Only dir and paused are translated: "buy" becomes 多, "sell" becomes 空, and paused "1"
    // becomes 是.
    DetailDialog paused(&w, ledger(), 2, account(2, "5002"),
                        TerminalStatus{{"paused", "1"}, {"dir", "buy"}});
    EXPECT_EQ(figures(paused)["暂停中"], "是");
    EXPECT_EQ(figures(paused)["方向"], "多");
    DetailDialog selling(&w, ledger(), 2, account(2, "5002"), TerminalStatus{{"dir", "sell"}});
    EXPECT_EQ(figures(selling)["方向"], "空");
}

TEST_F(DialogsTest, EachButtonAppendsItsCommand) {
    add_terminal(4, "5004");
    write_status(4, "login=5004", 3600);  // the EA's terminal, offline: its EA reads them at start
    MainWindow w;
    DetailDialog dlg(&w, ledger(), 4, account(4, "5004"), std::nullopt);
    QTest::mouseClick(button(dlg, "暂停"), Qt::LeftButton);
    QTest::mouseClick(button(dlg, "暂停"), Qt::LeftButton);
    // Each click appends a line, so repeated commands are not merged and earlier lines are never
    // overwritten.
    EXPECT_EQ(command_file(4), "pause\r\npause\r\n");
    EXPECT_EQ(dlg.lbl_status->text(), "已发送指令：暂停，等待 EA 执行");

    // a command that closes positions asks first, naming the terminal; 否 sends nothing
    QTest::mouseClick(button(dlg, "平多"), Qt::LeftButton);
    // A closing command opens a confirmation that names the terminal and its login. With no answer
    // set beforehand, nothing is written, as the unchanged file shows.
    EXPECT_EQ(MessageBox::take_shown(),
              QStringList{"确认平多|即将对 1 个账户执行「平多」！\nMT5-4（账号 "
                          "5004）\n\n此操作会立即平掉所有多单，且不可撤销。\n\n确定继续吗？"});
    EXPECT_EQ(command_file(4), "pause\r\npause\r\n");

    std::string expected = "pause\r\npause\r\n";
    const std::pair<const char*, const char*> buttons[] = {{"平多", "close_long"},
                                                           {"平空", "close_short"},
                                                           {"平马丁", "close_mart"},
                                                           {"一键全平", "close_all"},
                                                           {"恢复", "resume"}};
    for (auto [text, cmd] : buttons) {
        // The answer is set before each click because each confirmation takes one queued answer.
        MessageBox::set_next_answer(QMessageBox::Yes);
        QTest::mouseClick(button(dlg, text), Qt::LeftButton);
        MessageBox::take_shown();
        expected += std::string(cmd) + "\r\n";
        EXPECT_EQ(dlg.lbl_status->text(), QString("已发送指令：%1，等待 EA 执行").arg(text));
    }
    EXPECT_EQ(command_file(4), expected);
}

TEST_F(DialogsTest, TheDetailFollowsItsTerminalWhileOpen) {
    add_terminal(3, "5003");
    write_status(3, "login=5003|balance=100|equity=100|pnl=0|paused=0");
    MainWindow w;
    // The dialog starts from the status read now; the later write must reach it while the dialog
    // is open.
    DetailDialog dlg(&w, ledger(), 3, account(3, "5003"), read_status(ledger(), 3));
    EXPECT_EQ(figures(dlg)["暂停中"], "否");
    // the EA carried out a pause and lost ten on the way
    write_status(3, "login=5003|balance=100|equity=90|pnl=-10|dir=buy|paused=1");
    QElapsedTimer waited;
    waited.start();
    while (figures(dlg)["暂停中"] != "是" && waited.elapsed() < 5000) QTest::qWait(50);
    EXPECT_EQ(figures(dlg)["暂停中"], "是");
    EXPECT_EQ(figures(dlg)["净值"], "90");
    EXPECT_EQ(figures(dlg)["方向"], "多");
}

TEST_F(DialogsTest, AFailedWriteIsNotReportedAsSent) {
    add_terminal(5, "5005");
    // A plain file sits where the command folder belongs, so both the command write and the
    // parameter write fail. The label then reports failure instead of "已发送".
    machine.write(path_join(term_dir(5), "MQL5\\Files"), "a file where the folder belongs");
    MainWindow w;
    DetailDialog dlg(&w, ledger(), 5, account(5, "5005"), std::nullopt);
    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(button(dlg, "平空"), Qt::LeftButton);
    EXPECT_EQ(dlg.lbl_status->text(), "指令发送失败：平空");
    auto watch = on_next_modal<ParamDialog>([&](ParamDialog* p) { p->accept(); });
    dlg.edit_params();
    EXPECT_TRUE(watch->seen);
    EXPECT_EQ(dlg.lbl_status->text(), "参数下发失败");
}

TEST_F(DialogsTest, ParameterSetIsSentOnlyWhenAccepted) {
    add_terminal(6, "5006");
    MainWindow w;
    DetailDialog dlg(&w, ledger(), 6, account(6, "5006"), std::nullopt);
    QTest::mouseClick(button(dlg, "恢复"), Qt::LeftButton);

    // Cancelling the parameter dialog appends nothing; the file still holds only the earlier
    // resume line.
    auto cancelled = on_next_modal<ParamDialog>([&](ParamDialog* p) {
        EXPECT_EQ(p->parentWidget(), &dlg);
        QTest::mouseClick(button(*p, "取消"), Qt::LeftButton);
    });
    QTest::mouseClick(button(dlg, "改参数"), Qt::LeftButton);
    EXPECT_TRUE(cancelled->seen);
    EXPECT_EQ(command_file(6), "resume\r\n");
    EXPECT_EQ(dlg.lbl_status->text(), "已发送指令：恢复，等待 EA 执行");

    // Accepting with untouched fields appends DEFAULT_SET_PARAM after the existing lines.
    auto accepted = on_next_modal<ParamDialog>([&](ParamDialog* p) {
        EXPECT_EQ(p->windowTitle(), "改参数");
        screenshot(*p, "param_dialog");
        QTest::mouseClick(button(*p, "下发"), Qt::LeftButton);
    });
    QTest::mouseClick(button(dlg, "改参数"), Qt::LeftButton);
    EXPECT_TRUE(accepted->seen);
    EXPECT_EQ(command_file(6), "resume\r\n" + DEFAULT_SET_PARAM);
    EXPECT_EQ(dlg.lbl_status->text(), "参数已下发");
}

TEST_F(DialogsTest, ParamDialogFields) {
    ParamDialog dlg(nullptr);
    EXPECT_EQ(dlg.size(), QSize(500, 200));
    struct Field {
        QDoubleSpinBox* box;
        double low, high, value;
        int decimals;
        double step;
    };
    // Each entry lists the spin box's range, default, decimals and step.
    const Field fields[] = {{dlg.e_trail_start, 0, 100000, 300, 1, 1},
                            {dlg.e_trail_pct, 0, 1, 0.2, 2, 0.01},
                            {dlg.e_single_tp, 0, 100000, 10, 1, 1}};
    for (const Field& f : fields) {
        EXPECT_EQ(f.box->minimum(), f.low);
        EXPECT_EQ(f.box->maximum(), f.high);
        EXPECT_EQ(f.box->value(), f.value);
        EXPECT_EQ(f.box->decimals(), f.decimals);
        EXPECT_EQ(f.box->singleStep(), f.step);
        EXPECT_GE(f.box->minimumHeight(), 32);
    }
    EXPECT_EQ(dlg.e_deep_step->minimum(), 0);
    EXPECT_EQ(dlg.e_deep_step->maximum(), 100);
    EXPECT_EQ(dlg.e_deep_step->value(), 12);
    EXPECT_EQ(dlg.e_deep_step->singleStep(), 1);
    EXPECT_EQ(dlg.result_kv(), "trail_start=300.0|trail_pct=0.2|single_tp=10.0|deep_trail_step=12");

    // With one decimal, 1234.56 is stored as 1234.6.
    dlg.e_trail_start->setValue(1234.56);  // one decimal
    dlg.e_trail_pct->setValue(0.15);
    // 250000 is clamped to the maximum, so the result reads single_tp=100000.0.
    dlg.e_single_tp->setValue(250000);  // beyond the range
    dlg.e_deep_step->setValue(7);
    EXPECT_EQ(dlg.result_kv(),
              "trail_start=1234.6|trail_pct=0.15|single_tp=100000.0|deep_trail_step=7");

    // A fresh dialog starts from the defaults again.
    ParamDialog again(nullptr);  // nothing is kept between openings
    EXPECT_EQ(again.result_kv(),
              "trail_start=300.0|trail_pct=0.2|single_tp=10.0|deep_trail_step=12");
}

TEST_F(DialogsTest, WindowOpensTheDetailOfALedgerTerminal) {
    add_terminal(1, "5001");
    add_terminal(7, "5007");
    write_status(7,
                 "login=5007|balance=800|equity=790|pnl=-10|day_pnl=3|basket=4|dir=sell|paused=1");
    MainWindow w;
    std::map<QString, QString> shown;
    QString title;
    // The callback runs while the detail dialog is open; it records what was shown and clicks 平马丁
    // with a Yes answer, which writes close_mart.
    auto watch = on_next_modal<DetailDialog>([&](DetailDialog* dlg) {
        title = dlg->windowTitle();
        screenshot(*dlg, "detail_dialog");
        EXPECT_EQ(dlg->parentWidget(), &w);
        shown = figures(*dlg);
        MessageBox::set_next_answer(QMessageBox::Yes);
        QTest::mouseClick(button(*dlg, "平马丁"), Qt::LeftButton);
    });
    // Opens the detail for the ledger terminal 7, parented to the window, with figures read from
    // its status file.
    w.detail_dialog(7);
    EXPECT_TRUE(watch->seen);
    EXPECT_EQ(title, "账户详情 - MT5-7（账号 5007）");
    EXPECT_EQ(shown["余额"], "800");
    EXPECT_EQ(shown["篮子单数"], "4");
    EXPECT_EQ(shown["方向"], "空");
    EXPECT_EQ(shown["暂停中"], "是");
    EXPECT_EQ(command_file(7), "close_mart\r\n");

    auto none = on_next_modal<DetailDialog>([](DetailDialog*) {});
    w.detail_dialog(99);  // not in the ledger: nothing opens
    // The short wait gives any dialog that would open a chance to appear before seen is checked.
    QTest::qWait(50);
    EXPECT_FALSE(none->seen);
}

}  // namespace
}  // namespace kvo::ui
