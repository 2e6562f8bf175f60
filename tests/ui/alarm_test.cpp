/*
 * Drives the main window's risk alarm through the fake machine. Terminals get status lines
 * carrying balance, day_pnl and pnl, and the tests check when the alarm raises, beeps and blinks,
 * how a click acknowledges it, and how the threshold file is read, saved and reported. The loss
 * compared is (day_pnl + pnl) / balance: -300 and -350 on 1000 give -65 %, against 60 when there
 * is no threshold file. Most tests call check() and blink() directly; two wait for the window's
 * own timers.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include "base/app_settings.h"
#include "main_window.h"
#include "risk_alarm.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

using testing_support::on_next_modal;

// These are the risk button's label at rest and its label while the alarm is raised.
const QString NORMAL_TEXT = "全局风控";
const QString ALARM_TEXT = "浮亏超限";

class AlarmTest : public testing_support::WindowFixture {
  protected:
    std::string risk_file() const { return risk_pct_path(); }
    void set_threshold(const std::string& text) { machine.write(risk_file(), text); }

    // The alarm is looked up by the object name "risk_alarm" on each call.
    static RiskAlarm& alarm(MainWindow& w) {
        auto* a = w.findChild<RiskAlarm*>("risk_alarm");
        EXPECT_NE(a, nullptr);
        return *a;
    }
    static QPushButton* risk_button(MainWindow& w) {
        return w.findChild<QPushButton*>("riskAlarmButton");
    }
};

TEST_F(AlarmTest, NamesTheFolderOfATerminalWhoseNumberItsNameDoesNotCarry) {
    // Folder index and terminal number differ here, so the message must carry the folder path
    // beside the number instead of the plain MT5-n form.
    add_terminal(3, "50012003", 4);  // D:\\MT5-3 is terminal 4
    write_status(3, "login=50012003|balance=1000|equity=350|day_pnl=-300|pnl=-350");
    MainWindow w;
    alarm(w).check();
    ASSERT_TRUE(alarm(w).alarming());
    EXPECT_EQ(alarm(w).message(), QString("终端 4（%1，账号 50012003）：今日亏损 + 浮亏已达余额的 "
                                          "-65.0%，超过报警阈值 60%")
                                      .arg(QString::fromStdString(term_dir(3))));
}

TEST_F(AlarmTest, RaisesOnceAndAgainOnlyBeyondTheAcknowledgedLoss) {
    add_terminal(1, "5001");
    write_status(1, "login=5001|balance=1000|equity=350|day_pnl=-300|pnl=-350");
    MainWindow w;
    // The resting style is captured before any alarm, so the style after acknowledging can be
    // compared with it.
    const QString normal_style = risk_button(w)->styleSheet();
    EXPECT_TRUE(risk_button(w)->isEnabled());
    EXPECT_EQ(risk_button(w)->text(), NORMAL_TEXT);

    alarm(w).check();  // no risk_pct.txt: threshold 60; loss -65 %
    EXPECT_TRUE(alarm(w).alarming());
    EXPECT_EQ(risk_button(w)->text(), ALARM_TEXT);
    EXPECT_FALSE(risk_button(w)->icon().isNull());  // the warning sign, painted, not a glyph
    EXPECT_EQ(risk_button(w)->styleSheet(),
              "QPushButton{background:#b52828;color:white;border:2px solid #f85149;"
              "border-radius:5px;padding:0 14px;font-size:13px;font-weight:bold;}");
    EXPECT_EQ(alarm(w).beep_count(), 1);
    EXPECT_EQ(alarm(w).message(),
              "MT5-1（账号 5001）：今日亏损 + 浮亏已达余额的 -65.0%，超过报警阈值 60%");

    alarm(w).check();  // still over: no second beep while the alarm shows
    EXPECT_EQ(alarm(w).beep_count(), 1);

    // a recovery does not clear a raised alarm; only the click does
    write_status(1, "login=5001|balance=1000|day_pnl=0|pnl=0");
    alarm(w).check();
    EXPECT_TRUE(alarm(w).alarming());
    // The loss is put back to -65 % before the click, so the click records -65 as acknowledged.
    write_status(1, "login=5001|balance=1000|day_pnl=-300|pnl=-350");

    QTest::mouseClick(risk_button(w), Qt::LeftButton);
    EXPECT_FALSE(alarm(w).alarming());
    EXPECT_DOUBLE_EQ(alarm(w).acknowledged_pct(), -65.0);
    EXPECT_EQ(risk_button(w)->text(), NORMAL_TEXT);
    EXPECT_TRUE(risk_button(w)->icon().isNull());
    EXPECT_EQ(risk_button(w)->styleSheet(), normal_style);

    write_status(1, "login=5001|balance=1000|day_pnl=-300|pnl=-340");  // -64 %
    alarm(w).check();
    EXPECT_FALSE(alarm(w).alarming());
    // -66 % is a full point past the acknowledged -65 %, so the alarm raises again with a second
    // beep.
    write_status(1, "login=5001|balance=1000|day_pnl=-300|pnl=-360");  // -66 %
    alarm(w).check();
    EXPECT_TRUE(alarm(w).alarming());
    EXPECT_EQ(alarm(w).beep_count(), 2);
}

TEST_F(AlarmTest, ComesBackOnlyAPointDeeperOrAfterFallingWithinTheThreshold) {
    add_terminal(3, "5003");
    write_status(3, "login=5003|balance=1000|equity=350|day_pnl=-300|pnl=-350");  // -65 %
    MainWindow w;
    alarm(w).check();
    ASSERT_TRUE(alarm(w).alarming());
    // the button and the status bar name the terminal and its loss
    const QString named = "MT5-3（账号 5003）：今日亏损 + 浮亏已达余额的 -65.0%，超过报警阈值 60%";
    EXPECT_EQ(risk_button(w)->toolTip(), named);
    EXPECT_EQ(w.statusBar()->currentMessage(), named);
    // while it shows, both follow the loss
    write_status(3, "login=5003|balance=1000|equity=300|day_pnl=-300|pnl=-400");  // -70 %
    alarm(w).check();
    EXPECT_TRUE(risk_button(w)->toolTip().contains("-70.0%"));
    EXPECT_TRUE(w.statusBar()->currentMessage().contains("-70.0%"));
    // Back at -65 %, the status bar returns to exactly the original message.
    write_status(3, "login=5003|balance=1000|equity=350|day_pnl=-300|pnl=-350");
    alarm(w).check();
    EXPECT_EQ(w.statusBar()->currentMessage(), named);
    QTest::mouseClick(risk_button(w), Qt::LeftButton);  // acknowledged at -65 %
    // The click clears both the tooltip and the status bar.
    EXPECT_EQ(risk_button(w)->toolTip(), "");
    EXPECT_EQ(w.statusBar()->currentMessage(), "");

    struct Step {
        const char* pnl;
        const char* equity;
        bool alarms;
    };
    // Each step that raises is clicked, so it becomes the new acknowledged loss. After -66 % is
    // acknowledged, -58 % falls within the threshold and clears it, so -62 % raises again.
    const Step steps[] = {
        {"-354", "346", false},      // -65.4 %: the floating result drifts
        {"-359.9", "340.1", false},  // -65.99 %: still less than a point deeper
        {"-360", "340", true},       // -66 %: a point deeper than acknowledged
        {"-280", "420", false},      // -58 %: back within the threshold
        {"-320", "380", true},       // -62 %: crossed it again, though shallower than -66 %
    };
    for (const Step& step : steps) {
        write_status(3, std::string("login=5003|balance=1000|day_pnl=-300|pnl=") + step.pnl +
                            "|equity=" + step.equity);
        alarm(w).check();
        EXPECT_EQ(alarm(w).alarming(), step.alarms) << step.pnl;
        if (!alarm(w).alarming()) continue;
        // raised: the table shows the figures the alarm saw, not those of the last refresh
        EXPECT_EQ(parts(w).cell(0, 4)->text(), step.equity) << step.pnl;
        QTest::mouseClick(risk_button(w), Qt::LeftButton);
    }
    // Three beeps: the first check at -65 %, the step at -66 % and the step at -62 %.
    EXPECT_EQ(alarm(w).beep_count(), 3);
}

TEST_F(AlarmTest, ThresholdText) {
    add_terminal(1, "5001");
    write_status(1, "balance=1000|day_pnl=-300|pnl=-350");  // -65 %
    MainWindow w;
    // in this order: a text that is no threshold keeps the one before it, and says so
    struct Case {
        const char* text;
        bool alarms;
        bool said;  // named in the problem line
    };
    // With the loss at -65 %, "65" raises and "65.5" does not, so reaching the threshold is
    // enough. "-60" and "60%" read as 60, "1e1" reads as 10, and "0" and "-0" raise nothing. A bad
    // text keeps the threshold before it: "" after "-60" keeps 60, "abc" after "70" keeps 70,
    // "nan" after "1e1" keeps 10, and "inf" after "70" keeps 70.
    const Case cases[] = {
        {"60", true, false},           {"-60", true, false},
        {" 60 \r\n", true, false},     {"", true, true},
        {"   ", true, true},           {"65", true, false},
        {"65.5", false, false},        {"70", false, false},
        {"abc", false, true},          {"0", false, false},
        {"-0", false, false},          {"60%", true, false},
        {"\xEF\xBC\x95", true, false},  // a full-width 5, as an input method types it
        {"+60", true, false},          {"1e1", true, false},
        {"nan", true, true},           {"70", false, false},
        {"inf", false, true},
    };
    for (const Case& c : cases) {
        // Each case starts with no alarm and no acknowledgement, so its check can raise afresh.
        alarm(w).reset_for_testing();
        set_threshold(c.text);
        alarm(w).check();
        EXPECT_EQ(alarm(w).alarming(), c.alarms) << '"' << c.text << '"';
        EXPECT_EQ(!alarm(w).threshold_problem().empty(), c.said)
            << '"' << c.text << "\": " << alarm(w).threshold_problem();
    }
    // Bytes that are not UTF-8 make load_risk_pct fall back to "60".
    machine.write(risk_file(), "\xff\xfe\x36");  // not UTF-8 text
    EXPECT_EQ(load_risk_pct(), "60");
    // Surrounding whitespace is trimmed and the sign is kept.
    set_threshold("  -45 \n");
    EXPECT_EQ(load_risk_pct(), "-45");
}

TEST_F(AlarmTest, WhichAccountsCount) {
    add_terminal(1, "5001");
    add_terminal(2, "5002");
    add_terminal(3, "5003");
    add_terminal(4, "5004");
    add_terminal(5, "5005");
    write_status(1, "balance=0|day_pnl=-900|pnl=-900");            // no balance
    write_status(2, "balance=100|day_pnl=oops|pnl=-90");           // a figure that is not a number
    write_status(3, "balance=1000|day_pnl=50|pnl=");               // profitable; empty counts as 0
    write_status(4, "balance=2000|day_pnl=-400|pnl=-1000", 3600);  // offline, still watched
    // terminal 5 has no status at all
    MainWindow w;
    // Terminal 4 is the worst: (-400 + -1000) / 2000 = -70 %. Terminal 1 has no balance, terminal
    // 3 is at +5 % and terminal 5 has no status, so none of them lowers it.
    const WorstLoss worst = alarm(w).worst();
    EXPECT_DOUBLE_EQ(worst.pct, -70.0);
    EXPECT_EQ(worst.term_index, 4);
    EXPECT_EQ(worst.login, "5004");
    alarm(w).check();
    EXPECT_TRUE(alarm(w).alarming()) << "the bad file of terminal 2 must not switch the alarm off";

    // only profits: worst stays 0 and nothing is raised
    alarm(w).reset_for_testing();
    write_status(4, "balance=2000|day_pnl=400|pnl=10", 3600);
    EXPECT_DOUBLE_EQ(alarm(w).worst().pct, 0.0);
    alarm(w).check();
    EXPECT_FALSE(alarm(w).alarming());
}

TEST_F(AlarmTest, BlinksBetweenTwoShadesUntilClicked) {
    add_terminal(1, "5001");
    write_status(1, "balance=1000|day_pnl=-300|pnl=-350");
    MainWindow w;
    const QString normal_style = risk_button(w)->styleSheet();
    auto shade = [](const char* bg) {
        return QString(
                   "QPushButton{background:%1;color:white;border:2px solid #f85149;"
                   "border-radius:5px;padding:0 14px;font-size:13px;font-weight:bold;}")
            .arg(bg);
    };
    alarm(w).blink();  // no alarm: nothing changes
    EXPECT_EQ(risk_button(w)->styleSheet(), normal_style);

    alarm(w).check();
    // The first blink after raising sets #e04848 and the next sets #8f1f1f.
    alarm(w).blink();
    EXPECT_EQ(risk_button(w)->styleSheet(), shade("#e04848"));
    screenshot(w, "risk_alarm_blink");
    alarm(w).blink();
    EXPECT_EQ(risk_button(w)->styleSheet(), shade("#8f1f1f"));

    // the 600 ms timer drives it on its own
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return risk_button(w)->styleSheet() == shade("#e04848"); }, 10000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return risk_button(w)->styleSheet() == shade("#8f1f1f"); }, 10000));

    QTest::mouseClick(risk_button(w), Qt::LeftButton);
    EXPECT_EQ(risk_button(w)->text(), NORMAL_TEXT);
    EXPECT_EQ(risk_button(w)->styleSheet(), normal_style);
    // 700 ms is longer than one 600 ms tick.
    QTest::qWait(700);  // a blink tick after the click leaves the button alone
    EXPECT_EQ(risk_button(w)->styleSheet(), normal_style);
}

TEST_F(AlarmTest, TheFiveSecondTimerRunsTheCheck) {
    add_terminal(1, "5001");
    MainWindow w;
    // The status is written after the window exists, so only the timer's check can see the loss.
    // 20 s leaves room for the 5 s period.
    write_status(1, "balance=1000|day_pnl=-300|pnl=-350");
    EXPECT_TRUE(QTest::qWaitFor([&] { return alarm(w).alarming(); }, 20000));
    EXPECT_EQ(risk_button(w)->text(), ALARM_TEXT);
}

TEST_F(AlarmTest, SettingsDialogSavesEveryEdit) {
    add_terminal(1, "5001");
    write_status(1, "balance=1000|day_pnl=-300|pnl=-350");
    MainWindow w;
    std::vector<std::string> saved;
    // The callback runs when the dialog opens modally, then types and closes it so the modal call
    // returns.
    auto watch = on_next_modal<QDialog>([&](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "浮亏报警设置");
        EXPECT_EQ(dlg->parentWidget(), &w);
        EXPECT_EQ(dlg->size(), QSize(360, 200));
        auto* edit = dlg->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), "60");
        EXPECT_EQ(edit->width(), 64);
        EXPECT_EQ(edit->alignment(), Qt::AlignCenter);
        screenshot(*dlg, "risk_settings");
        // Clearing the edit already saves an empty file, which is the first entry of saved.
        edit->clear();
        saved.push_back(machine.read(risk_file()));
        // Every key click saves at once, so the file follows the edit one character at a time.
        for (const char* key : {"-", "4", "5"}) {
            QTest::keyClicks(edit, key);
            saved.push_back(machine.read(risk_file()));
        }
        QPushButton* close = nullptr;
        for (auto* b : dlg->findChildren<QPushButton*>())
            if (b->text() == "关闭") close = b;
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->objectName(), "ghost");
        QTest::mouseClick(close, Qt::LeftButton);
    });
    // With no alarm raised, a click opens the settings dialog instead of acknowledging.
    QTest::mouseClick(risk_button(w), Qt::LeftButton);  // no alarm: opens the dialog
    EXPECT_TRUE(watch->seen);
    EXPECT_EQ(saved, (std::vector<std::string>{"", "-", "-4", "-45"}));
    EXPECT_EQ(load_risk_pct(), "-45");
    // "-45" reads as 45, and a 65 % loss is beyond it.
    alarm(w).check();  // -65 % is beyond 45 %
    EXPECT_TRUE(alarm(w).alarming());
}

TEST_F(AlarmTest, AnUnwritableSettingsFileLeavesTheDialogWorking) {
    MainWindow w;
    // A folder at the file's path makes both reading and saving fail.
    machine.mkdir(risk_file());  // a folder in the file's place
    auto watch = on_next_modal<QDialog>([&](QDialog* dlg) {
        auto* edit = dlg->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), "") << "nothing could be read";
        auto* problem = dlg->findChild<QLabel*>("riskPctProblem");
        ASSERT_NE(problem, nullptr);
        EXPECT_TRUE(problem->isVisible());
        // The problem label must name the read failure and the 60 % in force; after a keystroke it
        // must name the save failure.
        EXPECT_TRUE(problem->text().contains("无法读取")) << problem->text().toStdString();
        EXPECT_TRUE(problem->text().contains("60%")) << problem->text().toStdString();
        screenshot(*dlg, "risk_settings_unreadable");
        QTest::keyClicks(edit, "5");
        EXPECT_EQ(edit->text(), "5");
        EXPECT_TRUE(problem->text().contains("无法保存")) << problem->text().toStdString();
    });
    alarm(w).show_settings();
    EXPECT_TRUE(watch->seen);
    // The threshold still reads as the 60 fallback, since nothing could be saved.
    EXPECT_EQ(load_risk_pct(), "60");
}

TEST_F(AlarmTest, AThresholdThatIsNoNumberIsNamedAndTheLastGoodOneHolds) {
    add_terminal(1, "5001");
    write_status(1, "balance=1000|day_pnl=-300|pnl=-350");  // -65 %
    // A threshold of 70 keeps a 65 % loss silent.
    set_threshold("70");
    MainWindow w;
    alarm(w).check();
    EXPECT_FALSE(alarm(w).alarming());
    set_threshold("七十");  // typed in words: no number
    alarm(w).check();
    // A text that is no number keeps 70 instead of falling back to 60.
    EXPECT_FALSE(alarm(w).alarming()) << "not the default 60";
    EXPECT_NE(alarm(w).threshold_problem().find("“七十”不是数字"), std::string::npos)
        << alarm(w).threshold_problem();
    auto watch = on_next_modal<QDialog>([&](QDialog* dlg) {
        auto* edit = dlg->findChild<QLineEdit*>();
        auto* problem = dlg->findChild<QLabel*>("riskPctProblem");
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(problem, nullptr);
        EXPECT_EQ(edit->text(), "七十");
        EXPECT_TRUE(problem->isVisible());
        EXPECT_TRUE(problem->text().contains("70%")) << problem->text().toStdString();
        screenshot(*dlg, "risk_settings_not_a_number");
        // Full-width digits and a full-width percent sign are accepted, so the problem label
        // hides.
        edit->setText("６０％");  // full width, as an input method types it
        EXPECT_FALSE(problem->isVisible()) << problem->text().toStdString();
        // Accepting closes the dialog. The next check reads 60 and raises at -65 %.
        dlg->accept();
    });
    alarm(w).show_settings();
    EXPECT_TRUE(watch->seen);
    alarm(w).check();
    EXPECT_TRUE(alarm(w).alarming());
    EXPECT_TRUE(alarm(w).threshold_problem().empty());
}

}  // namespace
}  // namespace kvo::ui
