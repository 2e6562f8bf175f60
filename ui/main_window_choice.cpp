// MainWindow's choice of terminals: the check marks (one state for both
// views), the selection, and the terminals a command acts on.
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QMouseEvent>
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

// Checks or unchecks every row through the model, which holds the one check state both views show.
// Only Qt::Checked checks; any other state, a partial one included, unchecks all.
void MainWindow::toggle_all(int state) {
    model_->set_all_checked(state == Qt::Checked);
}

// Reads the terminal number of the index's row from the model. A number of 0 marks a row without a
// terminal and gives none, as an invalid index does.
std::optional<int> MainWindow::number_of(const QModelIndex& index) const {
    if (!index.isValid()) return std::nullopt;
    const int n = model_->number_at(index.row());
    if (n == 0) return std::nullopt;
    return n;
}

std::set<int> MainWindow::checked_indices() const {
    return model_->checked();
}

// Collects into a set so that the numbers come back ascending and without repeats. Rows that carry
// no number are skipped.
std::vector<int> MainWindow::highlighted() const {
    // both views hold the same selection; the list's is read
    std::set<int> numbers;
    for (const QModelIndex& row : tree_->selectionModel()->selectedRows())
        if (auto n = number_of(row)) numbers.insert(*n);
    return {numbers.begin(), numbers.end()};
}

// Check marks win outright. With {3, 5} checked and row 7 highlighted, the result is {3, 5}. With
// nothing checked, it is {7}.
std::vector<int> MainWindow::selected_indices() const {
    // never the current row alone: it may show no highlight at all
    const std::set<int> checked = checked_indices();
    if (!checked.empty()) return {checked.begin(), checked.end()};
    return highlighted();
}

// The select-all boxes' signals are blocked while they are unchecked, so nothing connected to them
// runs a second time. update_count then redraws the count for the empty choice.
void MainWindow::clear_checks() {
    model_->set_all_checked(false);
    for (QCheckBox* box : {cb_all_, cb_all_mgmt_}) {
        QSignalBlocker block(box);
        box->setChecked(false);
    }
    update_count();
}

// Each row selected in `from` is found again in the other view by terminal number (model_->row_of)
// and selected across all its columns. ClearAndSelect also drops rows that are no longer chosen,
// and an empty choice clears the other view.
void MainWindow::mirror_selection(QAbstractItemView* from) {
    QAbstractItemView* to = from == tree_ ? static_cast<QAbstractItemView*>(mgmt_)
                                          : static_cast<QAbstractItemView*>(tree_);
    QItemSelection rows;
    for (const QModelIndex& row : from->selectionModel()->selectedRows()) {
        if (auto n = number_of(row)) {
            const int r = model_->row_of(*n);
            rows.select(to->model()->index(r, 0),
                        to->model()->index(r, to->model()->columnCount() - 1));
        }
    }
    {
        // Blocked so that selecting in the other view does not mirror back into `from`. As a
        // result the view does not repaint by itself, so the viewport update below is needed.
        QSignalBlocker block(to->selectionModel());
        to->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    }
    to->viewport()->update();
    update_count();
}

// Handles only a left press on a terminal's row in either viewport; every other event goes to the
// base class. `from` is -1 when there is no anchor or the anchor's terminal has no row any more.
// In that case a Shift press just sets a new anchor, as a plain press does.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    QAbstractItemView* view = nullptr;
    if (watched == tree_->viewport()) view = tree_;
    if (watched == mgmt_->viewport()) view = mgmt_;
    if (!view || event->type() != QEvent::MouseButtonPress)
        return QMainWindow::eventFilter(watched, event);
    const auto* press = static_cast<QMouseEvent*>(event);
    const QModelIndex index = view->indexAt(press->position().toPoint());
    const auto n = number_of(index);
    if (press->button() != Qt::LeftButton || !n) return QMainWindow::eventFilter(watched, event);
    const int from = anchor_ ? model_->row_of(*anchor_) : -1;
    if (!(press->modifiers() & Qt::ShiftModifier) || from < 0) {
        anchor_ = n;
        return QMainWindow::eventFilter(watched, event);
    }
    // each view keeps an anchor of its own: the range runs from the one both share
    QAbstractItemModel* model = view->model();
    // The range works in either direction. With the anchor on row 2, a Shift press on row 5
    // selects rows 2 to 5, and a press on row 0 selects rows 0 to 2.
    const int first = std::min(from, index.row()), last = std::max(from, index.row());
    const auto how = press->modifiers() & Qt::ControlModifier ? QItemSelectionModel::Select
                                                              : QItemSelectionModel::ClearAndSelect;
    // Moves the current index to the pressed row without touching the selection. Ctrl+Shift then
    // adds the range to the selection; Shift alone replaces it.
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    view->selectionModel()->select(
        QItemSelection(model->index(first, 0), model->index(last, model->columnCount() - 1)), how);
    // Consumes the press so that the view's own Shift handling, which starts from its private
    // anchor, never runs.
    return true;
}

// Does nothing when terminal n has no row. Otherwise it sets the shared anchor, so that a later
// Shift press extends from this terminal.
void MainWindow::select_only(QAbstractItemView* view, int n) {
    const int r = model_->row_of(n);
    if (r < 0) return;
    anchor_ = n;
    QAbstractItemModel* model = view->model();
    view->selectionModel()->setCurrentIndex(model->index(r, 0), QItemSelectionModel::NoUpdate);
    view->selectionModel()->select(
        QItemSelection(model->index(r, 0), model->index(r, model->columnCount() - 1)),
        QItemSelectionModel::ClearAndSelect);
}

// Records rows by terminal number, not by row. An invalid current index has column -1: the list
// clamps it to 0, and the table keeps 0 because it only records a valid current index.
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

// The selection model is blocked so that restoring fires no mirroring or count update. It is
// cleared first so that rows now showing other terminals lose their highlight. A terminal that has
// gone since take_choice is simply not restored.
void MainWindow::restore_choice(const ViewChoice& choice) {
    // rows keep their places through a pass, not their terminals: set both anew by number
    auto restore = [this](QAbstractItemView* view, const std::set<int>& selected,
                          std::optional<int> current, int column) {
        QAbstractItemModel* model = view->model();
        QItemSelectionModel* selection = view->selectionModel();
        QSignalBlocker block(selection);
        selection->clear();
        QItemSelection rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            const int n = model_->number_at(r);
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

// A linear search of the ledger that returns a copy of the first entry whose term_index matches,
// or none when no entry does.
std::optional<Account> MainWindow::acct(int idx) const {
    for (const Account& a : cfg_.accounts)
        if (a.term_index == idx) return a;
    return std::nullopt;
}

}  // namespace kvo::ui
