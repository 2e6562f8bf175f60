// The window while nobody looks: the "守护" guard from its three places, the
// window's watchdog restarting a guarded terminal (and leaving a stopped one
// alone), stale and hung terminals in both views, the loss alarm on the
// alerts' webhooks and the "事件" window.
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include "base/app_settings.h"
#include "commands_fixture.h"
#include "dialogs.h"
#include "fleet/alerts.h"
#include "fleet/terminal_health.h"
#include "fleet/unattended.h"
#include "fleet/watch_file.h"
#include "http_test_server.h"
#include "ledger/kept_accounts.h"
#include "machine/terminal_windows.h"
#include "risk_alarm.h"
#include "stat_box.h"
#include "theme.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

using testing_support::on_next_modal;

constexpr int GUARD_COLUMN = 10;

class UnattendedTest : public CommandsTest {
  protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // the watchdog starts at once and waits little; nothing waits on a webhook for long
        WatchdogTimes times;
        times.grace_s = 0;
        times.backoff_s = {0};
        times.start_wait_s = 30;
        AlertTiming alert;
        alert.retry_delays_s = {0.1};
        alert.timeout_ms = 2000;
        alert.shutdown_wait_s = 0.2;
        unattended_times = {times, alert, 0};
    }

    bool running(int n) { return processes_naming(folder(n)) > 0; }

    // A started stand-in MT5-n (login 50n) that has logged its start.
    void start(int n, const std::string& settings = "ea=0\n") {
        portable_terminal(n, settings);
        TermIndexMap numbers = load_term_indexes();
        numbers.set(norm_case(folder(n)), n);
        save_term_indexes(numbers);
        ASSERT_TRUE(launch_terminal(cfg, n).first);
        ASSERT_TRUE(wait_started(folder(n)));
    }

    // The event log's texts, newest first.
    static QStringList events() {
        QStringList texts;
        for (const EventLogEntry& e : last_events(event_log_path(), 200))
            texts << QString::fromStdString(e.text);
        return texts;
    }
    static int events_with(const QString& part) {
        return static_cast<int>(events().filter(part).size());
    }

    // The list shows terminal n online (well, stale or hung), by its 在线 column.
    bool shown_online(int n) const {
        const QString state = item_of(n)->text(4);
        return state != "○ 离线" && state != "启动中";
    }

    std::unique_ptr<ViewRow> guard_cell(int n) const {
        return parts(*window).cell(row_of(n), GUARD_COLUMN);
    }

    // A picture of the widget in the build's screenshot folder, for review.
    static void screenshot(QWidget& w, const QString& name) {
        QDir().mkpath(KVO_SCREENSHOT_DIR);
        w.grab().save(QString(KVO_SCREENSHOT_DIR) + "/" + name + ".png");
    }
};

TEST_F(UnattendedTest, TheGuardIsSetFromTheColumnTheMenuAndTheDetailDialog) {
    // these terminals' programs are not stand-ins (Wine would start them):
    // the watchdog must not reach its first try while the test runs
    WatchdogTimes patient;
    patient.grace_s = 3600;
    unattended_times = {};
    unattended_times.watch = patient;
    add_terminal(1);
    add_terminal(2);
    MainWindow& w = open_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(parts(w).mgmt()->model()->headerData(GUARD_COLUMN, Qt::Horizontal).toString(),
              "守护");
    ASSERT_EQ(guard_cell(2)->checkState(), Qt::Unchecked);

    // the table's column
    guard_cell(2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(WatchBook::load().guarded(2));
    EXPECT_FALSE(WatchBook::load().guarded(1));
    EXPECT_EQ(guard_cell(2)->checkState(), Qt::Checked);
    EXPECT_TRUE(guard_cell(2)->toolTip().startsWith("守护中："))
        << guard_cell(2)->toolTip().toStdString();
    EXPECT_FALSE(tree_checked(2));  // the guard is not the row's check mark

    // the list's menu shows it checked, and switches it off
    PopupMenu::set_next_choice("守护");
    right_click(2);
    auto shown = PopupMenu::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].checked, QStringList{"守护"});
    EXPECT_FALSE(WatchBook::load().guarded(2));
    EXPECT_EQ(guard_cell(2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(status_text(), "MT5-2（账号 502） 已关闭守护");

    // the detail dialog of terminal 1
    auto watch = on_next_modal<DetailDialog>([](DetailDialog* d) {
        auto* box = d->findChild<QCheckBox*>("cb_guard");
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isChecked());
        // its text in the theme's light colour, readable on the dark dialog
        EXPECT_EQ(box->palette().color(box->foregroundRole()), QColor(FG));
        box->click();
        EXPECT_EQ(d->lbl_status->text(), "已开启守护");
    });
    w.detail_dialog(1);
    EXPECT_TRUE(watch->seen);
    EXPECT_TRUE(WatchBook::load().guarded(1));
    EXPECT_EQ(guard_cell(1)->checkState(), Qt::Checked);

    // and the menu follows what the file says
    PopupMenu::set_next_choice("");
    right_click(1);
    EXPECT_EQ(PopupMenu::take_shown()[0].checked, QStringList{"守护"});
}

// The table's layout as the window saved it before it had the "守护" column:
// 账号 110 px wide, 净值 150 px, 今日盈亏 dragged behind 浮动盈亏.
constexpr const char* MGMT_LAYOUT_BEFORE_GUARD =
    "000000ff00000000000000010000000100000000000000000a000000000000000100000002000000050000000300"
    "000004000000060000000700000008000000090000000a0000000000000001000000020000000400000005000000"
    "03000000060000000700000008000000090000000000000000000002f40000000a01010101000000000000000000"
    "00000064ffffffff00000084000000000000000a000000200000000100000000000000280000000100000000000000"
    "6e0000000100000000000000960000000100000000000000500000000100000000000000500000000100000000"
    "000000420000000100000000000000420000000100000000000000420000000100000000000000420000000100"
    "000000000003e8000000004200000000";

TEST_F(UnattendedTest, ALayoutSavedBeforeTheGuardColumnKeepsItsColumns) {
    add_terminal(1);
    Config saved;
    saved.load();
    saved.header_ver = HEADER_VER;
    saved.mgmt_header = MGMT_LAYOUT_BEFORE_GUARD;
    saved.save();
    MainWindow& w = open_window();
    QHeaderView* header = parts(w).mgmt()->horizontalHeader();
    EXPECT_EQ(header->count(), 11);
    EXPECT_EQ(parts(w).mgmt()->columnWidth(2), 110);
    EXPECT_EQ(parts(w).mgmt()->columnWidth(4), 150);
    EXPECT_EQ(header->visualIndex(3), 5);
    EXPECT_EQ(header->visualIndex(5), 4);
    // the new column follows them, shown
    EXPECT_EQ(header->visualIndex(GUARD_COLUMN), GUARD_COLUMN);
    EXPECT_FALSE(header->isSectionHidden(GUARD_COLUMN));
    EXPECT_GT(parts(w).mgmt()->columnWidth(GUARD_COLUMN), 20);
    ASSERT_NE(guard_cell(1), nullptr);
    EXPECT_EQ(guard_cell(1)->checkState(), Qt::Unchecked);
}

TEST_F(UnattendedTest, TheWatchdogRestartsAGuardedTerminalThatDiedButNotOneTheUserStopped) {
    start(1);
    ASSERT_TRUE(set_guarded(1, true));
    MainWindow& w = open_window();
    ASSERT_TRUE(shown_online(1));
    EXPECT_TRUE(guard_cell(1)->toolTip().startsWith("守护中：在线"));

    // it dies without the user: the next passes start it again
    end_machine_processes();
    ASSERT_FALSE(running(1));
    ASSERT_TRUE(wait_for([&] {
        w.refresh();
        return running(1);
    }));
    ASSERT_TRUE(wait_for([&] {
        w.refresh();
        return shown_online(1);
    }));
    w.refresh();
    EXPECT_TRUE(guard_cell(1)->toolTip().startsWith("守护中：在线，已重启 1 次"))
        << guard_cell(1)->toolTip().toStdString();
    ASSERT_TRUE(wait_for([&] { return events_with("已自动重启") == 1; }))
        << events().join("\n").toStdString();
    EXPECT_EQ(events_with("已离线"), 1);

    // stopped through the window: left alone
    parts(w).cell(row_of(1), 0)->setCheckState(Qt::Checked);
    MessageBox::set_next_answer(QMessageBox::Yes);
    QTest::mouseClick(parts(w).button("exitSelected"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !running(1); }));
    for (int i = 0; i < 5; ++i) w.refresh();
    EXPECT_FALSE(running(1));
    EXPECT_EQ(guard_cell(1)->toolTip(), "守护中：用户已停止");
    EXPECT_EQ(events_with("已离线"), 1);
}

// The watchdog's event says when it restarts; the window's pass comes then,
// not at the next pass of its 30-s timer.
TEST_F(UnattendedTest, TheWatchdogRestartsWhenItsEventSaysNotAtTheNextPass) {
    unattended_times.watch.grace_s = 2;
    start(1);
    ASSERT_TRUE(set_guarded(1, true));
    MainWindow& w = open_window();
    ASSERT_TRUE(shown_online(1));

    end_machine_processes();
    ASSERT_FALSE(running(1));
    w.refresh();  // the pass that sees it offline: the restart is due 2 s later
    ASSERT_EQ(events_with("已离线"), 1) << events().join("\n").toStdString();
    // no refresh from here on but the window's own, well before its 30-s timer
    EXPECT_TRUE(QTest::qWaitFor([&] { return running(1); }, 12000));
}

TEST_F(UnattendedTest, AStaleTerminalIsShownAmberAndLeftOutOfTheTotalsAndTheAlarm) {
    start(1);  // no EA: its status file is the test's
    start(2);
    // ten minutes into their run (a status file from before the start is not stale)
    platform::FakeClockForTesting run_of_ten_minutes(platform::wall_time_s() + 600,
                                                     platform::monotonic_s());
    // 1: a deep loss, but its figures are ten minutes old
    write_status(1, "login=501|balance=1000|equity=400|pnl=-600|day_pnl=0", 600);
    write_status(2, "login=502|balance=100|equity=120|pnl=20|day_pnl=5", 0);
    MainWindow& w = open_window();
    w.resize(1400, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(shown_online(1));

    const QRegularExpression tip("^状态文件 60[01] 秒未更新$");
    EXPECT_EQ(item_of(1)->text(4), "状态过期");
    EXPECT_EQ(item_of(1)->foreground(4).color(), QColor(AMBER));
    EXPECT_TRUE(tip.match(item_of(1)->toolTip(4)).hasMatch())
        << item_of(1)->toolTip(4).toStdString();
    EXPECT_EQ(item_of(2)->text(4), "● 在线");
    auto login = parts(w).cell(row_of(1), 2);
    EXPECT_EQ(login->text(), "501\n状态过期");
    EXPECT_TRUE(tip.match(login->toolTip()).hasMatch());
    EXPECT_TRUE(tip.match(parts(w).cell(row_of(1), 4)->toolTip()).hasMatch());
    EXPECT_EQ(parts(w).cell(row_of(1), 4)->foreground().color(), QColor(AMBER));

    // the totals are terminal 2's alone, and say what they left out
    EXPECT_EQ(parts(w).stat_box()->texts()[1], "120.00");
    EXPECT_EQ(parts(w).stat_box()->texts()[0], "+5.00");
    auto* left_out = w.findChild<QLabel*>("leftOutLabel");
    ASSERT_NE(left_out, nullptr);
    EXPECT_EQ(left_out->text(), "1 个终端状态过期，未计入");
    EXPECT_TRUE(left_out->isVisible());
    EXPECT_EQ(parts(w).stat_box()->toolTip(), "1 个终端状态过期，未计入");

    // the alarm (threshold 60 %) does not take the stale -60 %
    auto* alarm = w.findChild<RiskAlarm*>("risk_alarm");
    ASSERT_NE(alarm, nullptr);
    EXPECT_EQ(alarm->worst().term_index, 0);
    alarm->check();
    EXPECT_FALSE(alarm->alarming());

    // one event for the spell, however many passes see it
    w.refresh();
    w.refresh();
    EXPECT_EQ(events_with("MT5-1（账号 501） 状态文件"), 1) << events().join("\n").toStdString();
    screenshot(w, "unattended_stale");

    // fresh figures again: counted, and a later spell is told anew
    write_status(1, "login=501|balance=1000|equity=400|pnl=-600|day_pnl=0", 0);
    w.refresh();
    EXPECT_EQ(item_of(1)->text(4), "● 在线");
    EXPECT_EQ(parts(w).stat_box()->texts()[1], "520.00");
    EXPECT_FALSE(left_out->isVisible());
    EXPECT_EQ(alarm->worst().term_index, 1);
    write_status(1, "login=501|balance=1000|equity=400|pnl=-600|day_pnl=0", 600);
    w.refresh();
    EXPECT_EQ(events_with("MT5-1（账号 501） 状态文件"), 2);
}

TEST_F(UnattendedTest, FilesThatKeepAJobUndoneAreShownUntilMendedAndLoggedOnce) {
    const std::string lock = path_join(machine.app_dir(), WATCHDOG_LOCK_FILE);
    machine.write(watch_file(),
                  "{\"terminals\":[{\"term_index\":2,\"guarded\":true,\"user_stop_at\":1e400}]}");
    machine.write(kept_accounts_file(), "{\"d:\\\\mt5-9\": {\"name\": \"九号\"");
    machine.mkdir(lock);
    MainWindow& w = open_window();  // its start scans, and the scan reads kept_accounts.json
    w.resize(1400, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.refresh();
    w.refresh();
    auto* label = w.findChild<QLabel*>("problemsLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    const QString watch_said = "kvo_watch.json 不是有效的守护设置，所有守护已停止";
    const QString lock_said = "kvo_watchdog.lock 无法使用（是一个文件夹）";
    const QString kept_said = "kept_accounts.json 不是有效的 JSON";
    for (const QString& said : {watch_said, lock_said, kept_said}) {
        EXPECT_TRUE(label->text().contains(said)) << label->text().toStdString();
        EXPECT_EQ(events_with(said), 1) << events().join("\n").toStdString();
    }
    EXPECT_TRUE(platform::path_exists(watch_file() + ".bad"));
    screenshot(w, "unattended_file_problems");

    // mended: the guard set again, the folder gone; the kept file waits for the next scan
    platform::remove_tree(lock);
    ASSERT_TRUE(set_guarded(2, true));
    w.refresh();
    EXPECT_FALSE(label->text().contains(watch_said)) << label->text().toStdString();
    EXPECT_FALSE(label->text().contains("kvo_watchdog.lock"));
    EXPECT_TRUE(label->text().contains(kept_said));
    EXPECT_EQ(events_with(lock_said), 1);
}

TEST_F(UnattendedTest, AHungTerminalShowsNoAnswerAndRestartBringsAFreshProcess) {
    start(1, "ea=0\nhang_after_ms=1500\n");
    start(2);
    ASSERT_TRUE(set_guarded(2, true));
    MainWindow& w = open_window();
    w.resize(1400, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(wait_for([&] {
        w.refresh();
        return item_of(1)->text(4) == "无响应";
    }));
    EXPECT_EQ(item_of(1)->foreground(4).color(), QColor(RED));
    EXPECT_EQ(parts(w).cell(row_of(1), 2)->text(), "501\n无响应");
    EXPECT_EQ(row_button(1, 6)->text(), "重启");
    EXPECT_EQ(item_of(2)->text(4), "● 在线");  // an answering one is not taken for hung
    EXPECT_EQ(row_button(2, 6)->text(), "排列");
    w.refresh();
    EXPECT_EQ(events_with("MT5-1（账号 501） 窗口无响应"), 1) << events().join("\n").toStdString();
    screenshot(w, "unattended_hung_guarded");

    // restarted from the list's menu: the frozen process ends, a new one starts
    const std::vector<int> before = terminal_processes(Config(), 1, *process_table().snapshot(0));
    ASSERT_EQ(before.size(), 1u);
    machine.write(path_join(folder(1), "mt5sim.ini"), "ea=0\n");  // the new one keeps answering
    MessageBox::set_next_answer(QMessageBox::Yes);
    PopupMenu::set_next_choice("重启");
    right_click(1);
    EXPECT_EQ(
        MessageBox::take_shown(),
        QStringList{
            "确认重启|重启以下终端？\nMT5-1（账号 501）\n\n终端的进程将被结束，然后重新启动。"});
    ASSERT_TRUE(wait_started(folder(1)));
    ASSERT_TRUE(wait_for([&] {
        const auto now = terminal_processes(Config(), 1, *process_table().snapshot(0));
        return now.size() == 1 && now[0] != before[0];
    }));
    EXPECT_EQ(status_text(), "MT5-1（账号 501） 已重启");
    EXPECT_FALSE(WatchBook::load().stopped_by_user(1));  // the restart's start cleared the stop
    ASSERT_TRUE(wait_for([&] {
        w.refresh();
        return item_of(1)->text(4) == "● 在线";
    }));
    EXPECT_EQ(row_button(1, 6)->text(), "排列");
}

// What kvoctl status prints (its JSON's states, its totals line), run as the
// trader would beside the window.
struct KvoctlStatus {
    std::map<int, QString> states;
    QString totals;
    QString left_out;
};

KvoctlStatus kvoctl_status() {
    KvoctlStatus out;
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start(KVO_KVOCTL, args);
        EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    const QJsonArray rows = QJsonDocument::fromJson(run({"status", "--json"}).toUtf8()).array();
    for (const QJsonValue& row : rows)
        out.states[row["term_index"].toInt()] = row["state"].toString();
    for (const QString& line : run({"status"}).split('\n')) {
        if (line.startsWith("在线 ")) out.totals = line.trimmed();
        if (line.contains("未计入")) out.left_out = line.trimmed();
    }
    return out;
}

TEST_F(UnattendedTest, KvoctlStatusFindsTheStatesAndTotalsTheWindowShows) {
    machine.write(path_join(machine.app_dir(), "kvo_manager.ini"), "STALE_STATUS_S=1\n");
    start(1);                                // online, its figures current
    start(2);                                // its EA stopped writing: stale
    start(3, "ea=0\nhang_after_ms=1000\n");  // its window stops answering
    add_terminal(4);                         // not started
    // 1's file is dated ahead, so that it stays current however long the run
    write_status(1, "login=501|balance=1000|equity=900|pnl=-100|day_pnl=-5", -600);
    QTest::qWait(1500);  // 2's file is written during its run, then left to age
    write_status(2, "login=502|balance=500|equity=450|pnl=-50|day_pnl=-7", 0);
    QTest::qWait(2500);

    MainWindow& w = open_window();
    ASSERT_TRUE(wait_for([&] {
        w.refresh();
        return item_of(3)->text(4) == "无响应";
    }));
    const KvoctlStatus cli = kvoctl_status();

    const QString window_texts[] = {"● 在线", "状态过期", "无响应", "○ 离线"};
    const QString expected[] = {"online", "stale", "hung", "offline"};
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(cli.states.count(n) ? cli.states.at(n) : QString(), expected[n - 1]) << n;
        EXPECT_EQ(item_of(n)->text(4), window_texts[n - 1]) << n;
    }
    // the same totals: 1 and 3 counted (3 has no figures), 2 left out by both
    const auto cards = parts(w).stat_box()->texts();
    EXPECT_EQ(cards[0], "-5.00");
    EXPECT_EQ(cards[1], "900.00");
    EXPECT_EQ(cards[2], "-100.00");
    EXPECT_EQ(
        cli.totals,
        QString("在线 2 个  今日盈亏 %1  净值 %2  浮动盈亏 %3").arg(cards[0], cards[1], cards[2]));
    auto* left_out = w.findChild<QLabel*>("leftOutLabel");
    ASSERT_NE(left_out, nullptr);
    EXPECT_EQ(left_out->text(), "1 个终端状态过期，未计入");
    EXPECT_EQ(cli.left_out, left_out->text());
}

TEST_F(UnattendedTest, AWindowThatMissesOneAnswerIsNotTakenForHung) {
    // busy for 3 s from 2.5 s after its start, as a terminal loading its
    // charts: a check in that time misses its answer, the next one has it
    start(1, "ea=0\nhang_after_ms=2500\nhang_for_ms=3000\n");
    MainWindow& w = open_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(item_of(1)->text(4), "● 在线");
    auto frozen = [] { return hung_terminals(Config(), {1}, 300).count(1) > 0; };
    ASSERT_TRUE(wait_for(frozen));
    w.refresh();  // its check misses
    ASSERT_TRUE(frozen()) << "the freeze ended before the window asked";
    EXPECT_EQ(item_of(1)->text(4), "● 在线");
    EXPECT_EQ(row_button(1, 6)->text(), "排列");
    ASSERT_TRUE(wait_for([&] { return !frozen(); }));
    w.refresh();  // answered: the miss is forgotten
    w.refresh();
    EXPECT_EQ(item_of(1)->text(4), "● 在线");
    EXPECT_EQ(events_with("窗口无响应"), 0) << events().join("\n").toStdString();
}

TEST_F(UnattendedTest, TheLossAlarmPostsToTheWebhookAndAServerThatNeverAnswersBlocksNothing) {
    test::HttpTestServer server;
    server.set_default_answer({200, "", 0, false});  // reads the post, never answers
    machine.write(path_join(machine.app_dir(), "kvo_manager.ini"),
                  "ALERT_WEBHOOK=" + server.url() + "\r\n");
    add_terminal(1);
    write_status(1, "login=501|balance=1000|equity=300|pnl=-700|day_pnl=0|password=hunter2", 0);
    MainWindow& w = open_window();
    auto* alarm = w.findChild<RiskAlarm*>("risk_alarm");
    ASSERT_NE(alarm, nullptr);
    alarm->check();  // threshold 60 %: -70 %
    ASSERT_TRUE(alarm->alarming());
    ASSERT_TRUE(server.wait_for_requests(1));
    // the post hangs on the server, and the window goes on
    EXPECT_EQ(server.answered(), 0u);
    w.refresh();
    EXPECT_EQ(item_of(1)->text(2), "501");
    const auto requests = server.requests();
    const std::string& body = requests[0].body;
    EXPECT_NE(body.find("MT5-1"), std::string::npos) << body;
    EXPECT_NE(body.find("501"), std::string::npos) << body;
    EXPECT_NE(body.find("70.0%"), std::string::npos) << body;
    EXPECT_EQ(body.find("hunter2"), std::string::npos) << body;
    EXPECT_EQ(events_with("超过报警阈值 60%"), 1) << events().join("\n").toStdString();
}

TEST_F(UnattendedTest, AWebhookAddedWhileTheWindowRunsGetsTheNextAlarm) {
    test::HttpTestServer server;
    add_terminal(1);
    write_status(1, "login=501|balance=1000|equity=300|pnl=-700|day_pnl=0", 0);
    MainWindow& w = open_window();  // no kvo_manager.ini yet
    machine.write(path_join(machine.app_dir(), "kvo_manager.ini"),
                  "ALERT_WEBHOOK=" + server.url() + "\r\n");
    w.refresh();
    auto* alarm = w.findChild<RiskAlarm*>("risk_alarm");
    ASSERT_NE(alarm, nullptr);
    alarm->check();
    ASSERT_TRUE(alarm->alarming());
    ASSERT_TRUE(server.wait_for_requests(1, 20)) << events().join("\n").toStdString();
    EXPECT_NE(server.requests()[0].body.find("MT5-1"), std::string::npos);
}

TEST_F(UnattendedTest, TheEventsWindowListsTheLogNewestFirstAndFollowsIt) {
    add_terminal(1);
    MainWindow& w = open_window();
    w.show();
    {
        Alerts other(AlertSettings{}, event_log_path());  // another producer: kvoctl, say
        other.report({EventKind::terminal_died, 1, "501", "守护：终端 1 已离线，20 秒后自动重启"});
        other.report({EventKind::terminal_restarted, 1, "501",
                      "守护：终端 1 已自动重启（30 分钟内第 1 次）"});
    }
    auto* button = w.findChild<QPushButton*>("events");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "事件");
    QTest::mouseClick(button, Qt::LeftButton);
    auto* dialog = w.findChild<QDialog*>("eventsWindow");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* table = dialog->findChild<QTableWidget*>("events_table");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 1)->text(), "守护：终端 1 已自动重启（30 分钟内第 1 次）");
    EXPECT_EQ(table->item(1, 1)->text(), "守护：终端 1 已离线，20 秒后自动重启");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(table->item(0, 0)->text())
                    .hasMatch());

    // a second click brings the same window up
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(w.findChildren<QDialog*>("eventsWindow").size(), 1);

    // an event while it is open shows on top
    {
        Alerts other(AlertSettings{}, event_log_path());
        other.report(
            {EventKind::terminal_hung, 1, "501", "MT5-1（账号 501） 窗口无响应，可在窗口中重启"});
    }
    // the window reads the log every two seconds (the bound is a safety net, not a measure)
    for (int i = 0; i < 400 && table->rowCount() != 3; ++i) QTest::qWait(50);
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 1)->text(), "MT5-1（账号 501） 窗口无响应，可在窗口中重启");
    screenshot(*dialog, "unattended_events");
    dialog->close();
}

}  // namespace
}  // namespace kvo::ui
