// The real main window over a fake machine whose terminals live in a root of
// the test's own, with stand-in terminals that can be started for real. Boxes
// and menus are answered in advance; every process started is ended.
#pragma once

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTreeView>
#include <memory>

#include "cell_button.h"
#include "main_window.h"
#include "message_box.h"
#include "popup_menu.h"
#include "processes_fixture.h"
#include "window_parts.h"

namespace kvo::ui {

class CommandsTest : public test::ProcessesTest {
  protected:
    void SetUp() override {
        ProcessesTest::SetUp();
        MessageBox::set_test_mode(true);
        PopupMenu::set_test_mode(true);
        // no MetaTrader 5 package here: the fallback fails at once instead of starting Wine
        saved_python_ = qgetenv("KVO_MT5_PYTHON");
        had_python_ = qEnvironmentVariableIsSet("KVO_MT5_PYTHON");
        qputenv("KVO_MT5_PYTHON", "/bin/false");
        cfg.save();  // the window reads the terminal root from config.json
    }

    void TearDown() override {
        window.reset();
        if (had_python_)
            qputenv("KVO_MT5_PYTHON", saved_python_);
        else
            qunsetenv("KVO_MT5_PYTHON");
        ProcessesTest::TearDown();
    }

    std::string folder(int n) const { return path_join(cfg.term_root, "MT5-" + std::to_string(n)); }

    // Terminal n with login 50n and its fixed number. A stand-in that starts
    // for real when `runnable`, else a program file that cannot run.
    std::string add_terminal(int n, bool runnable = false) {
        const std::string dir = folder(n);
        if (runnable) {
            portable_terminal(n, "");
        } else {
            machine.write(path_join(dir, "terminal64.exe"), "MZ");
            machine.write(path_join(dir, "Config\\common.ini"),
                          "[Common]\r\nLogin=50" + std::to_string(n) + "\r\nServer=Demo-1\r\n");
        }
        TermIndexMap numbers = load_term_indexes();
        numbers.set(norm_case(dir), n);
        save_term_indexes(numbers);
        return dir;
    }

    // The trading EA's status file of terminal n, age_s old (an hour: offline).
    // Under 60 s the terminal runs: a pretended process of its folder, besides
    // any stand-in started for real.
    void write_status(int n, const std::string& content = "login=1|balance=100|equity=100",
                      double age_s = 3600) {
        const std::string file = path_join(folder(n), "MQL5\\Files\\kvo_status.txt");
        machine.write(file, content);
        platform::set_modified_time(file, platform::wall_time_s() - age_s);
        machine.pretend_running(folder(n), age_s < STATUS_ONLINE_MAX_AGE_S);
    }

    std::string commands(int n) const {
        return machine.read(path_join(folder(n), "MQL5\\Files\\kvo_cmd.txt"));
    }

    MainWindow& open_window() {
        window = std::make_unique<MainWindow>(unattended_times);
        return *window;
    }
    // The times of the window's watchdog, alerts and hung checks: the product's
    // unless a test sets its own before open_window().
    Unattended::Times unattended_times;

    std::unique_ptr<ViewRow> item_of(int n) const { return parts(*window).item_of(n); }

    int row_of(int n) const { return parts(*window).row_of(n); }

    // Right click on terminal n's list row, as the desktop delivers it.
    void right_click(int n) {
        QRect row = item_of(n)->rect();
        QPoint at(row.left() + 60, row.center().y());
        QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                parts(*window).tree()->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(parts(*window).tree()->viewport(), &event);
    }

    // The management table's button in `column` of terminal n's row.
    std::unique_ptr<CellButton> row_button(int n, int column) const {
        return std::make_unique<CellButton>(parts(*window).mgmt(), row_of(n), column);
    }

    bool tree_checked(int n) const { return item_of(n)->checkState(0) == Qt::Checked; }
    bool table_checked(int n) const {
        return parts(*window).cell(row_of(n), 0)->checkState() == Qt::Checked;
    }

    // A refresh that rebuilds both views, as new figures do: terminal n's
    // status file (an old one) gets another floating figure.
    void refresh_rebuilding(int n) {
        write_status(n, "login=1|balance=100|equity=100|pnl=" + std::to_string(++pnl_));
        const int before = window->rebuild_count_for_testing();
        window->refresh();
        EXPECT_EQ(window->rebuild_count_for_testing(), before + 1);
    }

    QString status_text() const { return parts(*window).status_bar()->currentMessage(); }

    std::unique_ptr<MainWindow> window;

  private:
    int pnl_ = 0;
    QByteArray saved_python_;
    bool had_python_ = false;
};

}  // namespace kvo::ui
