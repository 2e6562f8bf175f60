// The whole-system test's driver: built with the manager's window into the
// test program kvo_e2e, it uses the window as a user would, with QTest, and
// checks the effects outside the program: processes, windows, the terminals'
// files. Writes screenshots and a log into KVO_E2E_OUT; ends the program with 0
// when every step held, 1 at the first that did not.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "base/text.h"
#include "e2e_driver.h"
#include "ledger/ledger.h"
#include "main_window.h"
#include "message_box.h"
#include "outside.h"
#include "platform/paths.h"
#include "popup_menu.h"
#include "risk_alarm.h"
#include "window_parts.h"

namespace {

using kvo::e2e::processes_of;
using kvo::e2e::window_geometry;
using kvo::ui::MainWindow;
using kvo::ui::MessageBox;
using kvo::ui::parts;
using kvo::ui::PopupMenu;
using kvo::ui::ViewRow;

struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Read anew at each call, so the log, the screenshots and the folder made in kvo_e2e_drive all
// follow the one environment variable.
QString out_dir() {
    return qEnvironmentVariable("KVO_E2E_OUT");
}

// Each line with the seconds since the first, so a slow step shows in CI's output.
void log(const QString& line) {
    // Starts at the first logged line, not at program start, so every stamp is relative to that
    // first line.
    static QElapsedTimer since_first;
    if (!since_first.isValid()) since_first.start();
    // The stamp is five wide with one decimal: 12345 ms elapsed gives "[ 12.3 s] " before the
    // line.
    const QString text = QString("[%1 s] ").arg(since_first.elapsed() / 1000.0, 5, 'f', 1) + line;
    std::fprintf(stderr, "e2e: %s\n", text.toUtf8().constData());
    // Opened in append mode and closed again for each line, so every line is on disk before the
    // next step runs; if the open fails, the line still reaches stderr.
    QFile f(out_dir() + "/e2e.log");
    if (f.open(QIODevice::Append)) f.write((text + "\n").toUtf8());
}

// The thrown StepFailed unwinds the current step and every later one up to the catch in
// kvo_e2e_drive, which logs the text given here.
void check(bool ok, const QString& what) {
    if (!ok) throw StepFailed(what.toStdString());
}

// Waits for a condition, letting the window and the timers run meanwhile.
void wait_for(const std::function<bool()>& cond, const QString& what, int timeout_ms = 20000) {
    // qWaitFor runs the event loop between polls of cond and returns false once timeout_ms passes;
    // the default allows 20 s.
    check(QTest::qWaitFor(cond, timeout_ms), "timed out waiting for " + what);
}

QString host(const std::string& core_path) {
    return QString::fromStdString(kvo::platform::to_host(core_path));
}

QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// terminal.ini is read as bytes and passed through decode_lenient, keeping its text member; an
// unreadable file gives an empty string.
QString read_utf16(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromStdString(kvo::decode_lenient(f.readAll().toStdString()).text);
}

// One method per step of the run; each looks widgets up again through parts(w_), so rows rebuilt
// by a refresh are found afresh. The steps rely on the order kvo_e2e_drive calls them in: later
// ones expect terminals 1 and 2 running from start_two.
class Driver {
  public:
    explicit Driver(MainWindow& w) : w_(w) {}

    void shot(const QString& name) {
        QCoreApplication::sendPostedEvents();  // layouts a step's last change asked for
        w_.grab().save(out_dir() + "/" + name + ".png");
    }

    // Null when terminal n has no row, which create_and_delete relies on when it waits for row 6
    // and checks it is gone.
    std::unique_ptr<ViewRow> item(int n) { return parts(w_).item_of(n); }
    // The row index of terminal n in the management table, for use with cell().
    int mgmt_row(int n) { return parts(w_).row_of(n); }
    // Clears every row's check mark before setting the given ones, so an empty list leaves nothing
    // checked.
    void check_only(std::initializer_list<int> numbers) {
        for (int i = 0; i < parts(w_).list_count(); ++i)
            parts(w_).list_row(i)->setCheckState(0, Qt::Unchecked);
        for (int n : numbers) item(n)->setCheckState(0, Qt::Checked);
    }
    // the ledger as the window keeps it in the application folder
    static kvo::Config ledger() { return kvo::Config(); }
    // A fresh Config on each call, so terminals the window adds or removes from the ledger are
    // seen here.
    QString folder(int n) { return host(kvo::term_dir_path(ledger(), n)); }
    QString program(int n) { return QString::fromStdString(kvo::term_exe(ledger(), n)); }
    QString login(int n) { return QString::fromStdString(kvo::acct_by_index(ledger(), n)->login); }
    // The command and status files are empty strings when missing, which the steps treat as "no
    // command" or "no status yet".
    QString commands(int n) { return read_text(folder(n) + "/MQL5/Files/kvo_cmd.txt"); }
    QString status(int n) { return read_text(folder(n) + "/MQL5/Files/kvo_status.txt"); }
    void refresh() { QTest::mouseClick(parts(w_).button("refresh"), Qt::LeftButton); }

    void start_two() {
        log("一键启动: terminals 1 and 2");
        // The demo machine's five ledger terminals are a precondition; the later column and count
        // checks depend on it.
        check(parts(w_).list_count() == 5, "five terminals on the demo machine");
        check_only({1, 2});
        QTest::mouseClick(parts(w_).button("startAll"), Qt::LeftButton);
        // First the processes, then their windows, then the rows, since a terminal's window cannot
        // appear before its process does.
        wait_for([&] { return processes_of(program(1)) > 0 && processes_of(program(2)) > 0; },
                 "the two terminal processes");
        check(processes_of(program(3)) == 0, "terminal 3 stays stopped");
        wait_for(
            [&] {
                return !window_geometry(login(1)).isEmpty() && !window_geometry(login(2)).isEmpty();
            },
            "the two terminals' windows");
        wait_for(
            [&] {
                // The list only changes on a refresh here, so every poll presses the refresh
                // button before reading the rows.
                refresh();
                return item(1)->text(4) == "● 在线" && item(2)->text(4) == "● 在线";
            },
            "both rows online");
        check(item(3)->text(4) == "○ 离线", "terminal 3 offline");
        // Column 4 of the management table shows "—" until a status file has been read.
        check(parts(w_).cell(mgmt_row(1), 4)->text() != "—",
              "terminal 1's equity from its status file");
        shot("01_started");
    }

    // Outside the program: the window rectangle a terminal.ini holds, as "Left,Top,Right,Bottom".
    QString ini_rect(int n) {
        // A line "Left=-8\r" gives -8; a missing key gives "?", so the joined result never matches
        // an expected rectangle and shows in the failure text.
        const QString ini = read_utf16(folder(n) + "/Config/terminal.ini");
        QStringList values;
        for (const char* key : {"Left", "Top", "Right", "Bottom"}) {
            const QRegularExpressionMatch m =
                QRegularExpression(QString("(?m)^%1=(-?\\d+)\\r?$").arg(key)).match(ini);
            values << (m.hasMatch() ? m.captured(1) : "?");
        }
        return values.join(',');
    }

    void arrange_grid() {
        log("arrange as a grid");
        const QString before1 = window_geometry(login(1));
        // In test mode the menu takes this queued choice instead of waiting for the user.
        PopupMenu::set_next_choice("▦ 自动排列（按数量适配）");
        QTest::mouseClick(parts(w_).button("arrange"), Qt::LeftButton);
        check(PopupMenu::take_shown().size() == 1, "the arrange menu shown once");
        // five ledger terminals: three columns, two rows, the taskbar's strip left free
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // On a 1920×1080 screen w = 640 and h = (1080 − 48) / 2 = 516, so terminal 1 expects
        // "0,0,640,516" and terminal 2 expects "640,0,1280,516".
        const int w = screen.width() / 3, h = (screen.height() - 48) / 2;
        check(parts(w_).status_bar()->currentMessage() == "已按 3 列排列 2 个窗口",
              "the status bar says 已按 3 列排列 2 个窗口, not " +
                  parts(w_).status_bar()->currentMessage());
        check(ini_rect(1) == QString("0,0,%1,%2").arg(w).arg(h),
              "terminal 1's terminal.ini: " + ini_rect(1));
        check(ini_rect(2) == QString("%1,0,%2,%3").arg(w).arg(2 * w).arg(h),
              "terminal 2's terminal.ini: " + ini_rect(2));
        // Cell 3 of the grid must not be written into terminal 3's ini, since only running
        // terminals are arranged.
        check(ini_rect(3) != QString("%1,0,%2,%3").arg(2 * w).arg(3 * w).arg(h),
              "terminal 3 (not running) keeps its rectangle");
        // the window manager puts its frame around the client, so the X
        // geometry is compared as the client inside the cell, not to the pixel
        auto xy = [](const QString& geometry) {
            const QStringList parts = geometry.section(' ', 0, 0).split(',');
            return parts.size() == 2 ? QPoint(parts[0].toInt(), parts[1].toInt()) : QPoint(-1, -1);
        };
        wait_for(
            [&] {
                const QPoint p1 = xy(window_geometry(login(1))), p2 = xy(window_geometry(login(2)));
                // Terminal 1 must have moved and now lie within 40 px of the corner, which leaves
                // room for the frame; terminal 2 must sit exactly one cell width to its right at
                // the same height.
                return window_geometry(login(1)) != before1 && p1.x() >= 0 && p1.x() < 40 &&
                       p1.y() >= 0 && p1.y() < 40 && p2.x() - p1.x() == w && p2.y() == p1.y();
            },
            "the two windows in the first two cells of the grid");
        log("  terminal 1 window " + before1 + " -> " + window_geometry(login(1)) +
            ", terminal 2 " + window_geometry(login(2)) + ", terminal.ini " + ini_rect(1) +
            " and " + ini_rect(2));
        shot("02_arranged");
    }

    void close_long() {
        log("平多 on terminal 1");
        // Taken before the command so the wait below sees a status written after it.
        const QString before = status(1);
        check_only({1});
        // Queued before the click because a message box in test mode answers with the queued value
        // instead of showing.
        MessageBox::set_next_answer(QMessageBox::Yes);  // the warning naming terminal 1
        QTest::mouseClick(parts(w_).button("closeLong"), Qt::LeftButton);
        const QStringList asked = MessageBox::take_shown();
        check(!asked.isEmpty() && asked.last().contains(QString::fromStdString(
                                      kvo::terminal_label(kvo::Config(), 1))),
              "the warning names terminal 1");
        // The command must be the last one appended, ending in CRLF.
        check(commands(1).endsWith("close_long\r\n"), "close_long in terminal 1's command file");
        check(commands(2).isEmpty() || !commands(2).contains("close_long"), "terminal 2 untouched");
        wait_for([&] { return status(1) != before; }, "terminal 1's next status");
        check(item(1)->checkState(0) == Qt::Unchecked, "no check marks after the command");
    }

    void pause_all() {
        log("pause all with the algorithm toggle");
        QPushButton* toggle = parts(w_).button("algoToggle");
        MessageBox::set_next_answer(QMessageBox::Yes);  // the question naming the online ones
        QTest::mouseClick(toggle, Qt::LeftButton);
        const QStringList asked = MessageBox::take_shown();
        // Exactly one question, and its count of 2 matches the two terminals start_two left
        // online.
        check(asked.size() == 1 && asked[0].startsWith("确认|将对在线的 2 个终端「暂停开仓」？"),
              "asked about the 2 online terminals: " + asked.join(" / "));
        check(toggle->text() == "算法交易:关",
              "the toggle shows what was asked, 算法交易:关, not " + toggle->text());
        for (int n = 1; n <= 2; ++n)
            check(commands(n).endsWith("pause\r\n"), QString("pause sent to %1").arg(n));
        for (int n = 3; n <= 5; ++n)
            check(!commands(n).contains("pause"), QString("offline terminal %1 untouched").arg(n));
        // The command files only prove the commands were sent; this waits until both EAs report
        // the pause in their status.
        wait_for([&] { return status(1).contains("paused=1") && status(2).contains("paused=1"); },
                 "both running terminals to report paused");
        // then the toggle follows what the EAs report
        const QString reported = "运行 EA 的在线终端 2 个，已暂停开仓 2 个";
        wait_for(
            [&] {
                refresh();
                return toggle->toolTip() == reported;
            },
            "the toggle's tooltip to say " + reported);
        check(toggle->text() == "算法交易:关",
              "the toggle shows the EAs' 算法交易:关, not " + toggle->text());
        shot("03_paused");
    }

    void loss_alarm() {
        log("a loss on terminal 2 raises the alarm");
        QFile pct(host(kvo::path_join(kvo::app_dir(), "risk_pct.txt")));
        // write returns the byte count, so 2 means the whole "10" was written.
        check(pct.open(QIODevice::WriteOnly) && pct.write("10") == 2, "risk_pct.txt written");
        pct.close();
        QFile cmd(folder(2) + "/MQL5/Files/kvo_cmd.txt");
        // Appended the same way the window writes commands, so terminal 2's EA reads it as one
        // more line.
        check(cmd.open(QIODevice::Append) && cmd.write("sim_loss:5000\r\n") > 0,
              "a loss sent to the stand-in");
        cmd.close();
        auto* alarm = w_.findChild<kvo::ui::RiskAlarm*>("risk_alarm");
        check(alarm != nullptr, "the window has its loss alarm");
        // Allows 30 s, longer than the default, for the reported loss to trip the alarm.
        wait_for([&] { return alarm->alarming(); }, "the loss alarm", 30000);
        shot("04_alarm");
        QTest::mouseClick(w_.findChild<QPushButton*>("riskAlarmButton"),
                          Qt::LeftButton);  // acknowledge
        // Checked at once with no wait, so acknowledging must take effect inside the click.
        check(!alarm->alarming(), "the alarm acknowledged");
    }

    void create_and_delete() {
        log("create one terminal, then delete it");
        // With five terminals in the ledger, creating one should give number 6.
        parts(w_).create_count()->setValue(1);
        QTest::mouseClick(parts(w_).button("createTerminals"), Qt::LeftButton);
        // The boxes are only logged; none of them are checked.
        const QStringList boxes = MessageBox::take_shown();
        log("  boxes: " + boxes.join(" / "));
        check(kvo::acct_by_index(ledger(), 6) != nullptr, "terminal 6 in the ledger");
        const QString six = folder(6);
        check(QFile::exists(six + "/terminal64.exe"), "D:\\MT5-6 with its program");
        const QString shortcut = host(
            kvo::path_join(kvo::path_join(kvo::platform::home_dir(), "Desktop"), "KavoMT5多开"));
        // Exactly one entry in the desktop shortcut folder matches MT5-6.*.
        check(QDir(shortcut).entryList({"MT5-6.*"}).size() == 1, "terminal 6's shortcut");
        wait_for([&] { return item(6) != nullptr; }, "terminal 6's row");
        shot("05_created");

        check_only({6});
        MessageBox::set_next_answer(QMessageBox::Yes);
        PopupMenu::set_next_choice("删除台账");
        const QRect rect = item(6)->rect();
        // Emitting the signal at row 6's centre opens the context menu as a right click would; the
        // queued choice and Yes answer complete the deletion within this call, so the checks below
        // need no wait.
        parts(w_).tree()->customContextMenuRequested(rect.center());
        check(!QFile::exists(six), "D:\\MT5-6 deleted");
        check(kvo::acct_by_index(ledger(), 6) == nullptr, "terminal 6 out of the ledger");
        check(QDir(shortcut).entryList({"MT5-6.*"}).isEmpty(), "its shortcut deleted");
        // The ledger is already checked above; the row only goes away after a refresh.
        refresh();
        check(item(6) == nullptr, "its row gone");
    }

    void exit_terminals() {
        log("退出终端 for 1 and 2");
        check_only({1, 2});
        MessageBox::set_next_answer(QMessageBox::Yes);  // the question naming both
        QTest::mouseClick(parts(w_).button("exitSelected"), Qt::LeftButton);
        const QStringList asked = MessageBox::take_shown();
        check(!asked.isEmpty() && asked.last().startsWith("确认退出终端|退出以下 2 个终端？"),
              "asked before stopping them");
        wait_for([&] { return processes_of(program(1)) == 0 && processes_of(program(2)) == 0; },
                 "the two terminals to end");
        // at once, though their status files are a second old
        check(item(1)->text(4) == "○ 离线" && item(2)->text(4) == "○ 离线",
              "terminals 1 and 2 read offline right after 退出终端");
        shot("06_exited");
    }

    // Every terminal of the demo, the installed one too, runs exactly once after
    // "一键启动", however often it is pressed while they start and run.
    void start_all() {
        log("一键启动 with nothing chosen: every terminal online, each once");
        // Check marks, selections and the current index are all cleared so that "nothing chosen"
        // applies and the button acts on every terminal.
        check_only({});
        parts(w_).tree()->clearSelection();
        parts(w_).mgmt()->clearSelection();
        parts(w_).tree()->setCurrentIndex({});
        const int count = parts(w_).list_count();
        check(count == 5, "five terminals on the demo machine");
        QTest::mouseClick(parts(w_).button("startAll"), Qt::LeftButton);
        check(
            parts(w_).status_bar()->currentMessage() == "已启动 5 个终端",
            "the status bar says 已启动 5 个终端, not " + parts(w_).status_bar()->currentMessage());
        // Pressed while the first five are still starting; the status message must count 0 newly
        // started.
        QTest::mouseClick(parts(w_).button("startAll"), Qt::LeftButton);  // again while they start
        check(parts(w_).status_bar()->currentMessage() == "已启动 0 个终端",
              "a second press starts nothing: " + parts(w_).status_bar()->currentMessage());
        // Used only to describe every row's state and process count in the failure message.
        auto rows_shown = [&] {
            QStringList states;
            for (int n = 1; n <= count; ++n)
                states << QString("%1: %2 (%3 running)")
                              .arg(n)
                              .arg(item(n)->text(4))
                              .arg(processes_of(program(n)));
            return states;
        };
        // qWaitFor is called directly rather than wait_for, so the failure message can carry the
        // rows as they stood at the timeout.
        const bool online = QTest::qWaitFor(
            [&] {
                for (int n = 1; n <= count; ++n)
                    if (item(n)->text(4) != "● 在线") return false;
                return true;
            },
            20000);
        check(online, "every row online without a refresh; rows: " + rows_shown().join(", "));
        QTest::mouseClick(parts(w_).button("startAll"), Qt::LeftButton);  // and once they run
        check(parts(w_).status_bar()->currentMessage() == "已启动 0 个终端",
              "a press while they run starts nothing: " + parts(w_).status_bar()->currentMessage());
        QStringList counts;
        for (int n = 1; n <= count; ++n) counts << QString::number(processes_of(program(n)));
        log("  processes per terminal: " + counts.join(" "));
        // For five terminals the expected list is "1 1 1 1 1": any 0 or 2 fails.
        check(counts == QStringList(count, "1"), "each terminal runs once: " + counts.join(" "));
        shot("07_all_started");

        MessageBox::set_next_answer(QMessageBox::Yes);
        // With nothing chosen, exitSelected applies to all terminals once the queued Yes answers
        // its question.
        QTest::mouseClick(parts(w_).button("exitSelected"),
                          Qt::LeftButton);  // nothing chosen: all, after asking
        for (int n = 1; n <= count; ++n)
            wait_for([&] { return processes_of(program(n)) == 0; }, "every terminal to end");
    }

  private:
    MainWindow& w_;
};

}  // namespace

// Entry point with C linkage, called with the test program's window. It makes the output folder
// and switches the boxes and menus to test mode, then queues the steps on a 500 ms timer so they
// run only once the event loop is going.
extern "C" void kvo_e2e_drive(MainWindow* window) {
    QDir().mkpath(out_dir());
    // Must be set before any step clicks, or the first message box or menu would wait for a real
    // user.
    MessageBox::set_test_mode(true);
    PopupMenu::set_test_mode(true);
    QTimer::singleShot(500, [window] {
        int rc = 0;
        try {
            // The steps run in this order, each starting from the state the one before it left.
            Driver d(*window);
            d.start_two();
            d.arrange_grid();
            d.close_long();
            d.pause_all();
            d.loss_alarm();
            d.create_and_delete();
            d.exit_terminals();
            d.start_all();
            log("all steps held");
        } catch (const std::exception& e) {
            log(QString("FAILED: ") + e.what());
            // The window as it stood when the step failed, saved beside the step screenshots.
            window->grab().save(out_dir() + "/failed.png");
            rc = 1;
        }
        // Ends the event loop with 0 or 1, which becomes the program's exit code.
        QCoreApplication::exit(rc);
    });
}
