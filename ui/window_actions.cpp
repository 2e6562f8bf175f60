// The window's commands on the terminals' desktop windows: the "最小化"
// toggle, the arrange menu, and bringing forward or sizing one terminal's
// windows. The only file of the window that calls the window operations.
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>

#include "main_window.h"
#include "platform/desktop.h"
#include "popup_menu.h"
#include "term_numbers.h"
#include "terminal_windows.h"

namespace kvo::ui::wops {

using kvo::WindowHandle;
using platform::ShowCommand;

// Each function in wops forwards its arguments unchanged to kvo:: or to platform::desktop(), so
// the window's methods below reach the terminals' windows only through these names.
inline std::vector<WindowHandle> find(const Config& cfg, int n) {
    return kvo::find_windows(cfg, n);
}
inline void show(WindowHandle w, ShowCommand command) {
    platform::desktop().show_window(w, command);
}
inline bool iconic(WindowHandle w) {
    return platform::desktop().is_iconic(w);
}
inline void set_foreground(WindowHandle w) {
    platform::desktop().set_foreground(w);
}
inline void force_foreground(WindowHandle w) {
    kvo::force_foreground(w);
}
inline int minimize_all(const Config& cfg) {
    return kvo::minimize_all(cfg);
}
inline std::pair<bool, std::string> set_window_size(const Config& cfg, int n, int w, int h) {
    return kvo::set_window_size(cfg, n, w, h);
}
inline std::pair<bool, std::string> arrange_windows(const Config& cfg, const std::vector<int>& idxs,
                                                    int cols) {
    return kvo::arrange_windows(cfg, idxs, cols);
}
inline std::pair<bool, std::string> arrange_stagger(const Config& cfg, const std::vector<int>& idxs,
                                                    int cols) {
    return kvo::arrange_stagger(cfg, idxs, cols);
}
inline std::pair<bool, std::string> cascade_windows(const Config& cfg,
                                                    const std::vector<int>& idxs) {
    return kvo::cascade_windows(cfg, idxs);
}

}  // namespace kvo::ui::wops

namespace kvo::ui {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// A two-state toggle kept in minimized_. The first press hands minimizing to the core and relabels
// the button. The second press restores every window now found for every terminal number. The
// count is of windows, not terminals: three terminals with two windows each report 6.
void MainWindow::min_cycle() {
    if (!minimized_) {
        wops::minimize_all(cfg);
        minimized_ = true;
        btn_min->setText("还原全部");
        status->showMessage("已全部最小化，再点「还原全部」恢复", 4000);
        return;
    }
    int count = 0;
    for (int n : all_terminal_numbers(cfg))
        for (wops::WindowHandle w : wops::find(cfg, n)) {
            wops::show(w, wops::ShowCommand::restore);
            ++count;
        }
    minimized_ = false;
    btn_min->setText("最小化");
    status->showMessage(QString("已还原 %1 个窗口").arg(count), 4000);
}

// The menu opens with its top-left corner at the button's bottom-left corner, mapped to screen
// coordinates.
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
        PopupMenu::exec(menu, btn_arrange->mapToGlobal(QPoint(0, btn_arrange->height())));
    // When the menu is dismissed, picked matches no action and nothing runs. The fit entry passes
    // 0 columns and leaves the column count to the core, while the other two entries pass 2 and 3.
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

// Every terminal number goes to the core, not only the checked rows. The ok flag is ignored,
// because the core's message is shown for 4 s whether it succeeded or failed. clear_checks runs
// afterwards in either case.
void MainWindow::arrange_sel(int cols) {
    auto [ok, message] = wops::arrange_windows(cfg, all_terminal_numbers(cfg), cols);
    status->showMessage(qs(message), 4000);
    clear_checks();
}

void MainWindow::arrange_stagger() {
    // Like arrange_sel, but the staggered layout is always asked for with 0 columns.
    auto [ok, message] = wops::arrange_stagger(cfg, all_terminal_numbers(cfg), 0);
    status->showMessage(qs(message), 4000);
    clear_checks();
}

void MainWindow::arrange_cascade() {
    auto [ok, message] = wops::cascade_windows(cfg, all_terminal_numbers(cfg));
    status->showMessage(qs(message), 4000);
    clear_checks();
}

// Each window is minimized one at a time here rather than through the core's minimize_all. Because
// minimized_ is left alone, the next press of the toggle still minimizes rather than restores.
void MainWindow::minimize_all_sel() {
    // leaves the "最小化" toggle as it is
    int count = 0;
    for (int n : all_terminal_numbers(cfg))
        for (wops::WindowHandle w : wops::find(cfg, n)) {
            wops::show(w, wops::ShowCommand::minimize);
            ++count;
        }
    status->showMessage(QString("已最小化 %1 个窗口").arg(count), 4000);
    clear_checks();
}

// Each window is shown first, then restored if it is still minimized, and only then forced to the
// foreground. An exception from any window stops the loop for the remaining windows.
void MainWindow::focus_windows(int n) {
    try {
        for (wops::WindowHandle w : wops::find(cfg, n)) {
            wops::show(w, wops::ShowCommand::show);
            if (wops::iconic(w)) wops::show(w, wops::ShowCommand::restore);
            wops::force_foreground(w);
        }
    } catch (...) {
        // bringing a terminal forward is best effort: nothing to tell the user
    }
}

// Each window is restored and raised before resizing. A failure in this loop is swallowed so that
// the size is still set.
void MainWindow::arrange_one(int n) {
    try {
        for (wops::WindowHandle w : wops::find(cfg, n)) {
            wops::show(w, wops::ShowCommand::restore);
            wops::set_foreground(w);
        }
    } catch (...) {
        // as above: the resize below still runs
    }
    // The result pair is discarded, so a failed resize shows nothing to the user.
    wops::set_window_size(cfg, n, 900, 700);
}

}  // namespace kvo::ui
