// Check marks of the two views kept in step, the terminals a command acts on,
// and the EA group commands of the window.
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>

#include "main_window.h"
#include "message_box.h"
#include "term_numbers.h"
#include "theme.h"

namespace kvo::ui {

void MainWindow::toggle_all(int state) {
    const Qt::CheckState target = state == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    {
        QSignalBlocker block(tree_);
        for (int i = 0; i < tree_->topLevelItemCount(); ++i)
            tree_->topLevelItem(i)->setCheckState(0, target);
    }
    sync_mgmt_from_tree();
    update_count();
}

void MainWindow::toggle_all_mgmt(int state) {
    const Qt::CheckState target = state == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    {
        QSignalBlocker block(mgmt_);
        for (int r = 0; r < mgmt_->rowCount(); ++r)
            if (QTableWidgetItem* check = mgmt_->item(r, 0)) check->setCheckState(target);
    }
    sync_tree_from_mgmt();
    update_count();
}

void MainWindow::on_item_checked(QTreeWidgetItem* item, int column) {
    if (!item || column != 0) return;
    sync_mgmt_from_tree();
    update_count();
}

void MainWindow::on_mgmt_checked(QTableWidgetItem* item) {
    if (!item || item->column() != 0) return;
    sync_tree_from_mgmt();
    update_count();
}

void MainWindow::sync_mgmt_from_tree() {
    QSignalBlocker block(mgmt_);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        auto n = item_number(item);
        if (!n) continue;
        for (int r = 0; r < mgmt_->rowCount(); ++r) {
            auto it = mgmt_idx_map_.find(r);
            if (it == mgmt_idx_map_.end() || it->second != *n) continue;
            if (QTableWidgetItem* check = mgmt_->item(r, 0))
                check->setCheckState(item->checkState(0));
            break;
        }
    }
}

void MainWindow::sync_tree_from_mgmt() {
    QSignalBlocker block(tree_);
    for (int r = 0; r < mgmt_->rowCount(); ++r) {
        QTableWidgetItem* check = mgmt_->item(r, 0);
        auto it = mgmt_idx_map_.find(r);
        if (!check || it == mgmt_idx_map_.end()) continue;
        for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = tree_->topLevelItem(i);
            if (item_number(item) != it->second) continue;
            item->setCheckState(0, check->checkState());
            break;
        }
    }
}

std::set<int> MainWindow::checked_indices() const {
    std::set<int> out;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked) continue;
        if (auto n = item_number(item)) out.insert(*n);
    }
    for (int r = 0; r < mgmt_->rowCount(); ++r) {
        QTableWidgetItem* check = mgmt_->item(r, 0);
        auto it = mgmt_idx_map_.find(r);
        if (check && it != mgmt_idx_map_.end() && check->checkState() == Qt::Checked)
            out.insert(it->second);
    }
    return out;
}

std::vector<int> MainWindow::selected_indices() const {
    std::set<int> chosen = checked_indices();
    if (chosen.empty()) {
        for (QTreeWidgetItem* item : tree_->selectedItems())
            if (auto n = item_number(item)) chosen.insert(*n);
        for (const QModelIndex& row : mgmt_->selectionModel()->selectedRows()) {
            auto it = mgmt_idx_map_.find(row.row());
            if (it != mgmt_idx_map_.end()) chosen.insert(it->second);
        }
    }
    if (chosen.empty())
        if (auto n = item_number(tree_->currentItem())) chosen.insert(*n);
    return {chosen.begin(), chosen.end()};
}

void MainWindow::clear_checks() {
    {
        QSignalBlocker block(tree_);
        for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = tree_->topLevelItem(i);
            if (item->checkState(0) != Qt::Unchecked) item->setCheckState(0, Qt::Unchecked);
        }
    }
    {
        QSignalBlocker block(mgmt_);
        for (int r = 0; r < mgmt_->rowCount(); ++r) {
            QTableWidgetItem* check = mgmt_->item(r, 0);
            if (check && check->checkState() != Qt::Unchecked) check->setCheckState(Qt::Unchecked);
        }
    }
    for (QCheckBox* box : {cb_all_, cb_all_mgmt_}) {
        QSignalBlocker block(box);
        box->setChecked(false);
    }
    update_count();
}

void MainWindow::sync_selection() {
    std::set<int> numbers;
    for (const QModelIndex& row : mgmt_->selectionModel()->selectedRows()) {
        auto it = mgmt_idx_map_.find(row.row());
        if (it != mgmt_idx_map_.end()) numbers.insert(it->second);
    }
    if (numbers.empty()) return;
    QSignalBlocker block(tree_);
    tree_->clearSelection();
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (auto n = item_number(item); n && numbers.count(*n)) item->setSelected(true);
    }
}

MainWindow::ViewChoice MainWindow::take_choice() const {
    ViewChoice choice;
    for (QTreeWidgetItem* item : tree_->selectedItems())
        if (auto n = item_number(item)) choice.tree_selected.insert(*n);
    choice.tree_current = item_number(tree_->currentItem());
    choice.tree_column = std::max(0, tree_->currentColumn());
    auto mapped = [this](int row) -> std::optional<int> {
        auto it = mgmt_idx_map_.find(row);
        if (it == mgmt_idx_map_.end()) return std::nullopt;
        return it->second;
    };
    for (const QModelIndex& row : mgmt_->selectionModel()->selectedRows())
        if (auto n = mapped(row.row())) choice.mgmt_selected.insert(*n);
    const QModelIndex current = mgmt_->currentIndex();
    if (current.isValid()) {
        choice.mgmt_current = mapped(current.row());
        choice.mgmt_column = current.column();
    }
    return choice;
}

void MainWindow::restore_choice(const ViewChoice& choice) {
    {
        QSignalBlocker block(tree_);
        QItemSelectionModel* model = tree_->selectionModel();
        model->clear();
        for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = tree_->topLevelItem(i);
            const auto n = item_number(item);
            if (!n) continue;
            if (choice.tree_selected.count(*n)) item->setSelected(true);
            if (choice.tree_current == n)
                model->setCurrentIndex(tree_->indexFromItem(item, choice.tree_column),
                                       QItemSelectionModel::NoUpdate);
        }
    }
    // the table keeps its selection by row position through a rebuild: set it anew by number
    QSignalBlocker block(mgmt_);
    QItemSelectionModel* model = mgmt_->selectionModel();
    model->clear();
    QItemSelection rows;
    for (const auto& [row, n] : mgmt_idx_map_) {
        const QModelIndex first = mgmt_->model()->index(row, 0);
        if (choice.mgmt_selected.count(n))
            rows.select(first, mgmt_->model()->index(row, mgmt_->columnCount() - 1));
        if (choice.mgmt_current == n)
            model->setCurrentIndex(mgmt_->model()->index(row, choice.mgmt_column),
                                   QItemSelectionModel::NoUpdate);
    }
    model->select(rows, QItemSelectionModel::Select);
}

std::optional<Account> MainWindow::acct(int idx) const {
    for (const Account& a : cfg_.accounts)
        if (a.term_index == idx) return a;
    return std::nullopt;
}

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
    if (terminals.empty()) {
        terminals = all_terminal_numbers(cfg_);
        if (MessageBox::question(this, "确认",
                                 QString("未选中账户，将对全部 %1 个执行「%2」？")
                                     .arg(terminals.size())
                                     .arg(label)) != QMessageBox::Yes)
            return;
    }
    if (cmd == "close_all" &&
        MessageBox::warning_question(
            this, "确认一键全平",
            QString("即将对 %1 个账户执行「一键全平」！\n\n此操作会立即平掉所有持仓，"
                    "且不可撤销。\n\n确定继续吗？")
                .arg(terminals.size())) != QMessageBox::Yes)
        return;
    const std::string key = cmd.toStdString();
    for (int n : terminals) close_positions(cfg_, n, key);
    status_->showMessage(QString("已对 %1 个账户执行「%2」").arg(terminals.size()).arg(label),
                         4000);
    clear_checks();
}

void MainWindow::toggle_algo() {
    algo_on_ = !algo_on_;
    btn_algo_->setText(algo_on_ ? "算法交易:开" : "算法交易:关");
    btn_algo_->setStyleSheet(
        QString("QPushButton{background:%1;color:white;font-weight:bold;border:none;"
                "border-radius:6px;padding:6px 12px;}")
            .arg(algo_on_ ? GREEN : RED));
    const std::vector<int> terminals = all_terminal_numbers(cfg_);
    const char* command = algo_on_ ? "resume" : "pause";
    for (int n : terminals) write_cmd(cfg_, n, command);
    status_->showMessage(QString("已向 %1 个终端发送「%2」")
                             .arg(terminals.size())
                             .arg(algo_on_ ? "恢复开仓" : "暂停开仓"),
                         4000);
    clear_checks();
}

}  // namespace kvo::ui
