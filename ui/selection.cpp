// The check marks (one state for both views), the terminals a command acts on,
// and the EA group commands of the window.
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableView>
#include <QTreeView>
#include <algorithm>

#include "main_window.h"
#include "message_box.h"
#include "term_numbers.h"
#include "theme.h"

namespace kvo::ui {

// Only Qt::Checked ticks every row; an unchecked or partially checked box clears every check.
void MainWindow::toggle_all(int state) {
    model_->set_all_checked(state == Qt::Checked);
}

// A valid row whose model number is 0 gives none, so 0 never appears in any set or list built from
// it below.
std::optional<int> MainWindow::number_of(const QModelIndex& index) const {
    if (!index.isValid()) return std::nullopt;
    const int n = model_->number_at(index.row());
    if (n == 0) return std::nullopt;
    return n;
}

std::set<int> MainWindow::checked_indices() const {
    return model_->checked();
}

// The first non-empty source wins: the checks, then the selected rows of both views together, then
// the tree's current row. Example: no checks, tree selects 3 and management selects 5 gives {3,
// 5}. The std::set keeps the result ascending with no duplicates.
std::vector<int> MainWindow::selected_indices() const {
    std::set<int> chosen = checked_indices();
    if (chosen.empty()) {
        for (const QAbstractItemView* view :
             {static_cast<QAbstractItemView*>(tree_), static_cast<QAbstractItemView*>(mgmt_)})
            for (const QModelIndex& row : view->selectionModel()->selectedRows())
                if (auto n = number_of(row)) chosen.insert(*n);
    }
    if (chosen.empty())
        if (auto n = number_of(tree_->currentIndex())) chosen.insert(*n);
    return {chosen.begin(), chosen.end()};
}

// The two "all" boxes are unticked with their signals blocked, so toggle_all does not run again
// for a clear that has already been made.
void MainWindow::clear_checks() {
    model_->set_all_checked(false);
    for (QCheckBox* box : {cb_all_, cb_all_mgmt_}) {
        QSignalBlocker block(box);
        box->setChecked(false);
    }
    update_count();
}

// Copies the management view's selection onto the tree by terminal number. An empty management
// selection leaves the tree as it is.
void MainWindow::sync_selection() {
    std::set<int> numbers;
    for (const QModelIndex& row : mgmt_->selectionModel()->selectedRows())
        if (auto n = number_of(row)) numbers.insert(*n);
    if (numbers.empty()) return;
    QItemSelection rows;
    for (int n : numbers) {
        // The row from model_ is used as a row of the tree's own model.
        const int r = model_->row_of(n);
        rows.select(tree_->model()->index(r, 0),
                    tree_->model()->index(r, tree_->model()->columnCount() - 1));
    }
    // With the selection model's signals blocked, the view is not told of the change, so its
    // viewport is repainted by hand below.
    QSignalBlocker block(tree_->selectionModel());
    tree_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    tree_->viewport()->update();
}

// An invalid tree current index has column -1, which is floored to 0. The management column is
// recorded only when its current index is valid; otherwise ViewChoice keeps its default.
MainWindow::ViewChoice MainWindow::take_choice() const {
    ViewChoice choice;
    for (const QModelIndex& row : tree_->selectionModel()->selectedRows())
        if (auto n = number_of(row)) choice.tree_selected.insert(*n);
    choice.tree_current = number_of(tree_->currentIndex());
    choice.tree_column = std::max(0, tree_->currentIndex().column());
    for (const QModelIndex& row : mgmt_->selectionModel()->selectedRows())
        if (auto n = number_of(row)) choice.mgmt_selected.insert(*n);
    const QModelIndex current = mgmt_->currentIndex();
    if (current.isValid()) {
        choice.mgmt_current = number_of(current);
        choice.mgmt_column = current.column();
    }
    return choice;
}

void MainWindow::restore_choice(const ViewChoice& choice) {
    // rows keep their places through a pass, not their terminals: set both anew by number
    auto restore = [this](QAbstractItemView* view, const std::set<int>& selected,
                          std::optional<int> current, int column) {
        QAbstractItemModel* model = view->model();
        QItemSelectionModel* selection = view->selectionModel();
        QSignalBlocker block(selection);
        // The old selection is dropped before any row is added, so rows that no longer hold a
        // chosen number come out unselected.
        selection->clear();
        QItemSelection rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            const int n = model_->number_at(r);
            // A row numbered 0 never matches, because the stored sets were built through
            // number_of. An empty current never equals any number.
            if (selected.count(n))
                rows.select(model->index(r, 0), model->index(r, model->columnCount() - 1));
            if (current == n)
                selection->setCurrentIndex(model->index(r, column), QItemSelectionModel::NoUpdate);
        }
        selection->select(rows, QItemSelectionModel::Select);
        view->viewport()->update();
    };
    restore(tree_, choice.tree_selected, choice.tree_current, choice.tree_column);
    restore(mgmt_, choice.mgmt_selected, choice.mgmt_current, choice.mgmt_column);
}

// Linear search of the ledger by term_index; gives the first match, or none when no account has
// that number.
std::optional<Account> MainWindow::acct(int idx) const {
    for (const Account& a : cfg_.accounts)
        if (a.term_index == idx) return a;
    return std::nullopt;
}

// algo_toggle and min_cycle act without a terminal list. Every other command goes per terminal to
// close_positions with the command text as its key.
void MainWindow::group_cmd(const QString& cmd, const QString& label) {
    if (cmd == "algo_toggle") {
        toggle_algo();
        return;
    }
    if (cmd == "min_cycle") {
        min_cycle();
        return;
    }
    // numbers only from here on: a box's event loop may rebuild both views
    std::vector<int> terminals = selected_indices();
    // With nothing chosen, the command falls back to every ledger terminal only after the trader
    // confirms the count.
    if (terminals.empty()) {
        terminals = all_terminal_numbers(cfg_);
        if (MessageBox::question(this, "确认",
                                 QString("未选中账户，将对全部 %1 个执行「%2」？")
                                     .arg(terminals.size())
                                     .arg(label)) != QMessageBox::Yes)
            return;
    }
    // close_all asks a second, stronger confirmation even after the all-terminals question.
    if (cmd == "close_all" &&
        MessageBox::warning_question(
            this, "确认一键全平",
            QString("即将对 %1 个账户执行「一键全平」！\n\n此操作会立即平掉所有持仓，"
                    "且不可撤销。\n\n确定继续吗？")
                .arg(terminals.size())) != QMessageBox::Yes)
        return;
    const std::string key = cmd.toStdString();
    QStringList failures;
    for (int n : terminals) {
        auto [ok, message] = close_positions(cfg_, n, key);
        if (!ok)
            failures << QString::fromStdString(terminal_label(cfg_, n)) + ": " +
                            QString::fromStdString(message);
    }
    // The count is of successes. Example: 10 terminals with 2 failures reads "已对 8 个账户执行…", and
    // the 2 failures are listed.
    tell_failures(QString("已对 %1 个账户执行「%2」")
                      .arg(terminals.size() - static_cast<size_t>(failures.size()))
                      .arg(label),
                  failures);
    clear_checks();
}

// Flips the global flag and recolours its button green for on and red for off. It then writes
// resume or pause to every ledger terminal, whatever is checked or selected.
void MainWindow::toggle_algo() {
    algo_on_ = !algo_on_;
    btn_algo_->setText(algo_on_ ? "算法交易:开" : "算法交易:关");
    btn_algo_->setStyleSheet(
        QString("QPushButton{background:%1;color:white;font-weight:bold;border:none;"
                "border-radius:6px;padding:6px 12px;}")
            .arg(algo_on_ ? GREEN : RED));
    const std::vector<int> terminals = all_terminal_numbers(cfg_);
    const char* command = algo_on_ ? "resume" : "pause";
    QStringList failures;
    for (int n : terminals)
        if (!write_cmd(cfg_, n, command))
            failures << QString::fromStdString(terminal_label(cfg_, n)) + ": 写入指令文件失败";
    tell_failures(QString("已向 %1 个终端发送「%2」")
                      .arg(terminals.size() - static_cast<size_t>(failures.size()))
                      .arg(algo_on_ ? "恢复开仓" : "暂停开仓"),
                  failures);
    clear_checks();
}

}  // namespace kvo::ui
