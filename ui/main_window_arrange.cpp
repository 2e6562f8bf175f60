// MainWindow's commands on the terminals' desktop windows: the "最小化"
// toggle, the arrange menu, and bringing forward or sizing one terminal's
// windows. The only file of the window that calls the window operations.
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>

#include "machine/terminal_windows.h"
#include "main_window.h"
#include "popup_menu.h"
#include "term_numbers.h"

namespace kvo::ui {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

void MainWindow::min_cycle() {
    if (!minimized_) {
        minimize_all(cfg_);
        minimized_ = true;
        btn_min_->setText("还原全部");
        status_->showMessage("已全部最小化，再点「还原全部」恢复", 4000);
        return;
    }
    const int count = restore_all(cfg_);
    minimized_ = false;
    btn_min_->setText("最小化");
    status_->showMessage(QString("已还原 %1 个窗口").arg(count), 4000);
}

void MainWindow::pop_arrange_menu() {
    QMenu menu(this);
    QAction* fit = menu.addAction("▦ 自动排列（按数量适配）");
    QAction* two = menu.addAction("两列并列");
    QAction* three = menu.addAction("三列排列");
    QAction* stagger = menu.addAction("错落排列（不同高度）");
    QAction* cascade = menu.addAction("层叠排列");
    menu.addSeparator();
    QAction* minimize = menu.addAction("全部最小化");

    QAction* picked =
        PopupMenu::exec(menu, btn_arrange_->mapToGlobal(QPoint(0, btn_arrange_->height())));
    if (picked == fit)
        arrange_sel(0);
    else if (picked == two)
        arrange_sel(2);
    else if (picked == three)
        arrange_sel(3);
    else if (picked == stagger)
        arrange_stagger();
    else if (picked == cascade)
        arrange_cascade();
    else if (picked == minimize)
        minimize_all_sel();
}

void MainWindow::arrange_sel(int cols) {
    auto [ok, message] = arrange_windows(cfg_, all_terminal_numbers(cfg_), cols);
    status_->showMessage(qs(message), 4000);
    clear_checks();
}

void MainWindow::arrange_stagger() {
    auto [ok, message] = kvo::arrange_stagger(cfg_, all_terminal_numbers(cfg_), 0);
    status_->showMessage(qs(message), 4000);
    clear_checks();
}

void MainWindow::arrange_cascade() {
    auto [ok, message] = cascade_windows(cfg_, all_terminal_numbers(cfg_));
    status_->showMessage(qs(message), 4000);
    clear_checks();
}

void MainWindow::minimize_all_sel() {
    // leaves the "最小化" toggle as it is
    const int count = minimize_all(cfg_);
    status_->showMessage(QString("已最小化 %1 个窗口").arg(count), 4000);
    clear_checks();
}

void MainWindow::focus_windows(int n) {
    // what fails goes to the handler's guard(): the log and the status bar
    focus_terminal(cfg_, n);
}

void MainWindow::arrange_one(int n) {
    raise_terminal(cfg_, n);
    auto [ok, message] = set_window_size(cfg_, n, 900, 700);
    if (!ok)
        status_->showMessage(
            QString::fromStdString(terminal_label(cfg_, n) + " 排列失败：" + message), 4000);
}

}  // namespace kvo::ui
