// The main window's widgets as tests and benches reach them: by object name,
// as a user finds them by their place on screen. A missing name ends the
// program, so that a renamed widget fails every test that needs it at once.
#pragma once

#include <QBrush>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <memory>

#include "stat_box.h"

namespace kvo::ui {

// One row of a view (or one cell, with a fixed column), read and set as a
// user sees and clicks it: through the view's model.
class ViewRow {
  public:
    ViewRow(QAbstractItemView* view, int row, int column = -1)
        : view_(view), row_(row), column_(column) {}

    QModelIndex index(int column = 0) const { return view_->model()->index(row_, column); }
    QString text(int column) const { return index(column).data().toString(); }
    QBrush foreground(int column) const {
        return index(column).data(Qt::ForegroundRole).value<QBrush>();
    }
    QString toolTip(int column) const { return index(column).data(Qt::ToolTipRole).toString(); }
    Qt::CheckState checkState(int column) const {
        return static_cast<Qt::CheckState>(index(column).data(Qt::CheckStateRole).toInt());
    }
    void setCheckState(int column, Qt::CheckState state) {
        view_->model()->setData(index(column), state, Qt::CheckStateRole);
    }
    bool isSelected() const { return view_->selectionModel()->isRowSelected(row_, {}); }
    void setSelected(bool on) {
        view_->selectionModel()->select(
            index(), (on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                         QItemSelectionModel::Rows);
    }
    // Where the row's first cell (a table cell: itself) lies in the view's viewport.
    QRect rect() const { return view_->visualRect(index(column_ < 0 ? 0 : column_)); }

    // The same for the cell's own column (a table cell).
    QString text() const { return text(column_); }
    QBrush foreground() const { return foreground(column_); }
    QString toolTip() const { return toolTip(column_); }
    Qt::CheckState checkState() const { return checkState(column_); }
    void setCheckState(Qt::CheckState state) { setCheckState(column_, state); }

  private:
    QAbstractItemView* view_;
    int row_;
    int column_;
};

class Parts {
  public:
    explicit Parts(const QWidget& window) : window_(window) {}

    QTreeView* tree() const { return get<QTreeView>("accountList"); }
    QTableView* mgmt() const { return get<QTableView>("managementTable"); }
    QCheckBox* select_all() const { return get<QCheckBox>("selectAll"); }
    QCheckBox* select_all_mgmt() const { return get<QCheckBox>("selectAllManagement"); }
    QLabel* count_label() const { return get<QLabel>("countLabel"); }
    QSpinBox* create_count() const { return get<QSpinBox>("createCount"); }
    StatBox* stat_box() const { return get<StatBox>("statBox"); }
    QStatusBar* status_bar() const { return get<QStatusBar>("statusBar"); }
    QLabel* note_label() const { return get<QLabel>("noteLabel"); }
    QLabel* clock() const { return get<QLabel>("clock"); }
    QTimer* refresh_timer() const { return get<QTimer>("refreshTimer"); }
    // "startAll", "createTerminals", "loadTerminals", "closeAll", "algoToggle",
    // "minimiseCycle", "notice", "riskAlarmButton", "closeLong", "closeShort",
    // "closeMart", "refresh", "exitSelected", "arrange", "events".
    QPushButton* button(const char* name) const { return get<QPushButton>(name); }

    // The management table's row showing terminal n; -1 when none does.
    int row_of(int n) const {
        const QAbstractItemModel* model = mgmt()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data(Qt::UserRole).toInt() == n) return r;
        return -1;
    }

    // The terminal number the management table's row r shows; 0 when none.
    int number_at(int r) const { return mgmt()->model()->index(r, 0).data(Qt::UserRole).toInt(); }

    // The management table's cell (r, c); none outside the table.
    std::unique_ptr<ViewRow> cell(int r, int c) const {
        const QAbstractItemModel* model = mgmt()->model();
        if (r < 0 || c < 0 || r >= model->rowCount() || c >= model->columnCount()) return nullptr;
        return std::make_unique<ViewRow>(mgmt(), r, c);
    }

    // How many rows the account list shows, and its row i.
    int list_count() const { return tree()->model()->rowCount(); }
    std::unique_ptr<ViewRow> list_row(int i) const {
        if (i < 0 || i >= list_count()) return nullptr;
        return std::make_unique<ViewRow>(tree(), i);
    }

    // The account list's row of terminal n; none when it has none.
    std::unique_ptr<ViewRow> item_of(int n) const {
        for (int i = 0; i < list_count(); ++i)
            if (tree()->model()->index(i, 0).data(Qt::UserRole).toInt() == n) return list_row(i);
        return nullptr;
    }

  private:
    template <typename T>
    T* get(const char* name) const {
        T* found = window_.findChild<T*>(QString::fromLatin1(name));
        if (!found) qFatal("the window has no %s named %s", T::staticMetaObject.className(), name);
        return found;
    }

    const QWidget& window_;
};

inline Parts parts(const QWidget& window) {
    return Parts(window);
}

}  // namespace kvo::ui
