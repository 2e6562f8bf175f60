#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include "main_window.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

using testing_support::on_next_modal;

const QString NORMAL_TEXT = "全局风控";
const QString ALARM_TEXT = "⚠ 浮亏超限";

class AlarmTest : public testing_support::WindowFixture {
protected:
    std::string risk_file() const { return MainWindow::risk_pct_path(); }
    void set_threshold(const std::string& text) { machine.write(risk_file(), text); }

    // Back to a window that has never alarmed.
    static void forget_alarm(MainWindow& w) {
        w.risk_alarming_ = false;
        w.risk_acked_worst_ = 0.0;
        w.risk_set_btn(false);
    }
};

TEST_F(AlarmTest, RaisesOnceAndAgainOnlyBeyondTheAcknowledgedLoss) {
    add_terminal(1, "5001");
    write_status(1, "login=5001|balance=1000|equity=350|day_pnl=-300|pnl=-350");
    MainWindow w;
    const QString normal_style = w.btn_risk->styleSheet();
    EXPECT_TRUE(w.btn_risk->isEnabled());
    EXPECT_EQ(w.btn_risk->text(), NORMAL_TEXT);

    w.risk_check();  // no risk_pct.txt: threshold 60; loss -65 %
    EXPECT_TRUE(w.risk_alarming_);
    EXPECT_EQ(w.btn_risk->text(), ALARM_TEXT);
    EXPECT_EQ(w.btn_risk->styleSheet(),
              "QPushButton{background:#b52828;color:white;border:2px solid #f85149;"
              "border-radius:5px;padding:0 14px;font-size:13px;font-weight:bold;}");
    EXPECT_EQ(w.risk_beep_count, 1);
    EXPECT_EQ(w.risk_message,
              "MT5-1（账号 5001）：今日亏损 + 浮亏已达余额的 -65.0%，超过报警阈值 60%");

    w.risk_check();  // still over: no second beep while the alarm shows
    EXPECT_EQ(w.risk_beep_count, 1);

    // a recovery does not clear a raised alarm; only the click does
    write_status(1, "login=5001|balance=1000|day_pnl=0|pnl=0");
    w.risk_check();
    EXPECT_TRUE(w.risk_alarming_);
    write_status(1, "login=5001|balance=1000|day_pnl=-300|pnl=-350");

    QTest::mouseClick(w.btn_risk, Qt::LeftButton);
    EXPECT_FALSE(w.risk_alarming_);
    EXPECT_DOUBLE_EQ(w.risk_acked_worst_, -65.0);
    EXPECT_EQ(w.btn_risk->text(), NORMAL_TEXT);
    EXPECT_EQ(w.btn_risk->styleSheet(), normal_style);

    write_status(1, "login=5001|balance=1000|day_pnl=-300|pnl=-340");  // -64 %
    w.risk_check();
    EXPECT_FALSE(w.risk_alarming_);
    write_status(1, "login=5001|balance=1000|day_pnl=-300|pnl=-360");  // -66 %
    w.risk_check();
    EXPECT_TRUE(w.risk_alarming_);
    EXPECT_EQ(w.risk_beep_count, 2);
}

TEST_F(AlarmTest, ComesBackOnlyAPointDeeperOrAfterFallingWithinTheThreshold) {
    add_terminal(3, "5003");
    write_status(3, "login=5003|balance=1000|equity=350|day_pnl=-300|pnl=-350");  // -65 %
    MainWindow w;
    w.risk_check();
    ASSERT_TRUE(w.risk_alarming_);
    // the button and the status bar name the terminal and its loss
    const QString named = "MT5-3（账号 5003）：今日亏损 + 浮亏已达余额的 -65.0%，超过报警阈值 60%";
    EXPECT_EQ(w.btn_risk->toolTip(), named);
    EXPECT_EQ(w.status->currentMessage(), named);
    // while it shows, both follow the loss
    write_status(3, "login=5003|balance=1000|equity=300|day_pnl=-300|pnl=-400");  // -70 %
    w.risk_check();
    EXPECT_TRUE(w.btn_risk->toolTip().contains("-70.0%"));
    EXPECT_TRUE(w.status->currentMessage().contains("-70.0%"));
    write_status(3, "login=5003|balance=1000|equity=350|day_pnl=-300|pnl=-350");
    w.risk_check();
    EXPECT_EQ(w.status->currentMessage(), named);
    QTest::mouseClick(w.btn_risk, Qt::LeftButton);  // acknowledged at -65 %
    EXPECT_EQ(w.btn_risk->toolTip(), "");
    EXPECT_EQ(w.status->currentMessage(), "");

    struct Step {
        const char* pnl;
        const char* equity;
        bool alarms;
    };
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
        w.risk_check();
        EXPECT_EQ(w.risk_alarming_, step.alarms) << step.pnl;
        if (!w.risk_alarming_) continue;
        // raised: the table shows the figures the alarm saw, not those of the last refresh
        EXPECT_EQ(w.mgmt->item(0, 4)->text(), step.equity) << step.pnl;
        QTest::mouseClick(w.btn_risk, Qt::LeftButton);
    }
    EXPECT_EQ(w.risk_beep_count, 3);
}

TEST_F(AlarmTest, ThresholdText) {
    add_terminal(1, "5001");
    write_status(1, "balance=1000|day_pnl=-300|pnl=-350");  // -65 %
    MainWindow w;
    const std::pair<const char*, bool> cases[] = {
        {"60", true},   {"-60", true}, {" 60 \r\n", true}, {"", true},
        {"   ", true},  {"65", true},  {"65.5", false},    {"70", false},
        {"abc", false}, {"0", false},  {"-0", false},      {"60%", false},
        {"+60", true},  {"1e1", true}, {"nan", false},     {"inf", false},
    };
    for (auto [text, alarms] : cases) {
        forget_alarm(w);
        set_threshold(text);
        w.risk_check();
        EXPECT_EQ(w.risk_alarming_, alarms) << '"' << text << '"';
    }
    machine.write(risk_file(), "\xff\xfe\x36");  // not UTF-8 text
    EXPECT_EQ(MainWindow::load_risk_pct(), "60");
    set_threshold("  -45 \n");
    EXPECT_EQ(MainWindow::load_risk_pct(), "-45");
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
    const MainWindow::RiskWorst worst = w.risk_worst();
    EXPECT_DOUBLE_EQ(worst.pct, -70.0);
    EXPECT_EQ(worst.term_index, 4);
    EXPECT_EQ(worst.login, "5004");
    w.risk_check();
    EXPECT_TRUE(w.risk_alarming_) << "the bad file of terminal 2 must not switch the alarm off";

    // only profits: worst stays 0 and nothing is raised
    forget_alarm(w);
    write_status(4, "balance=2000|day_pnl=400|pnl=10", 3600);
    EXPECT_DOUBLE_EQ(w.risk_worst_pct(), 0.0);
    w.risk_check();
    EXPECT_FALSE(w.risk_alarming_);
}

TEST_F(AlarmTest, BlinksBetweenTwoShadesUntilClicked) {
    add_terminal(1, "5001");
    write_status(1, "balance=1000|day_pnl=-300|pnl=-350");
    MainWindow w;
    const QString normal_style = w.btn_risk->styleSheet();
    auto shade = [](const char* bg) {
        return QString(
                   "QPushButton{background:%1;color:white;border:2px solid #f85149;"
                   "border-radius:5px;padding:0 14px;font-size:13px;font-weight:bold;}")
            .arg(bg);
    };
    w.risk_blink_btn();  // no alarm: nothing changes
    EXPECT_EQ(w.btn_risk->styleSheet(), normal_style);
    EXPECT_FALSE(w.risk_blink_phase_);

    w.risk_check();
    w.risk_blink_btn();
    EXPECT_EQ(w.btn_risk->styleSheet(), shade("#e04848"));
    screenshot(w, "risk_alarm_blink");
    w.risk_blink_btn();
    EXPECT_EQ(w.btn_risk->styleSheet(), shade("#8f1f1f"));

    // the 600 ms timer drives it on its own
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return w.btn_risk->styleSheet() == shade("#e04848"); }, 10000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return w.btn_risk->styleSheet() == shade("#8f1f1f"); }, 10000));

    QTest::mouseClick(w.btn_risk, Qt::LeftButton);
    EXPECT_EQ(w.btn_risk->text(), NORMAL_TEXT);
    EXPECT_EQ(w.btn_risk->styleSheet(), normal_style);
    QTest::qWait(700);  // a blink tick after the click leaves the button alone
    EXPECT_EQ(w.btn_risk->styleSheet(), normal_style);
}

TEST_F(AlarmTest, TheFiveSecondTimerRunsTheCheck) {
    add_terminal(1, "5001");
    MainWindow w;
    write_status(1, "balance=1000|day_pnl=-300|pnl=-350");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.risk_alarming_; }, 20000));
    EXPECT_EQ(w.btn_risk->text(), ALARM_TEXT);
}

TEST_F(AlarmTest, SettingsDialogSavesEveryEdit) {
    add_terminal(1, "5001");
    write_status(1, "balance=1000|day_pnl=-300|pnl=-350");
    MainWindow w;
    std::vector<std::string> saved;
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
        edit->clear();
        saved.push_back(machine.read(risk_file()));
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
    QTest::mouseClick(w.btn_risk, Qt::LeftButton);  // no alarm: opens the dialog
    EXPECT_TRUE(watch->seen);
    EXPECT_EQ(saved, (std::vector<std::string>{"", "-", "-4", "-45"}));
    EXPECT_EQ(MainWindow::load_risk_pct(), "-45");
    w.risk_check();  // -65 % is beyond 45 %
    EXPECT_TRUE(w.risk_alarming_);
}

TEST_F(AlarmTest, AnUnwritableSettingsFileLeavesTheDialogWorking) {
    MainWindow w;
    machine.mkdir(risk_file());  // a folder in the file's place
    auto watch = on_next_modal<QDialog>([&](QDialog* dlg) {
        auto* edit = dlg->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, "5");
        EXPECT_EQ(edit->text(), "605");
    });
    w.show_risk();
    EXPECT_TRUE(watch->seen);
    EXPECT_EQ(MainWindow::load_risk_pct(), "60");
}

}  // namespace
}  // namespace kvo::ui
