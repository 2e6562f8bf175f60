// The terminals as the window shows them: one model behind the account list
// and the management table. A row per ledger terminal, ascending by number;
// the check marks are one state keyed by terminal number, so that a mark set
// in one view shows in the other and stays on its terminal when rows move.
// Each view shows its own columns through a ColumnSubset, whose column
// numbers are the view's own (and those of its saved header layout).
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "ea/ea_channel.h"
#include "fleet/fleet_monitor.h"
#include "ledger/ledger.h"
#include "terminal_command.h"

namespace kvo::ui {

// One terminal of a refresh pass, as both views show it: the fleet pass's row.
using TerminalRow = FleetRow;

// A row button of the management table: what it shows and what it does.
struct RowButton {
    // "打开", "启动中", "排列", "重启", "暂停", "恢复", "平仓" or "详情"
    QString text;
    // its look: the theme's "cell" kind (cell_buttons_sheet())
    QString kind;
    // what a click asks: open, arrange_one, restart, pause, resume, close_mart or detail
    Act action = Act::open;
    // the terminal its row shows
    int term_index = 0;
    // "启动中" is not: never a second start while one runs
    bool enabled = true;
};

// The button of `row` in the model's column `column` (open, pause, close or
// detail); none in any other column.
std::optional<RowButton> row_button(const TerminalRow& row, int column);

// What the list shows of a terminal's EAs: their names, "未挂载" when none,
// marked "（未确认运行）" when only the Experts folder names them.
QString ea_text(const TerminalRow& row);

class TerminalTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        // the account list's
        check,
        number,
        login,
        ea,
        online,
        broker,
        // the management table's, after check and number
        account,  // the login, with what is wrong with a terminal online by its process
        day_pnl,
        equity,
        floating,
        open,  // the row buttons' columns: each cell's button is its button_role
        pause,
        close,
        detail,
        guard,
        column_count
    };

    // Beside Qt's roles: Qt::UserRole gives a row's terminal number in every
    // column, button_role a RowButton in the row buttons' columns.
    enum Role { button_role = Qt::UserRole + 1 };

    explicit TerminalTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The rows of a pass, ascending by number. Rows keep their places (and what
    // a view keeps of them): rows are added or taken at the end only.
    // Check marks of terminals no longer shown are dropped.
    void set_rows(std::vector<TerminalRow> rows);
    const std::vector<TerminalRow>& rows() const { return rows_; }
    // The terminal number of row r; 0 when none.
    int number_at(int r) const;
    // The row showing terminal n; -1 when none.
    int row_of(int term_index) const;

    // The checked terminals shown, ascending.
    std::set<int> checked() const;
    void set_checked(int term_index, bool on);
    void set_all_checked(bool on);

    // The "守护" column: each terminal's guard and its tooltip.
    struct Guard {
        bool on = false;
        QString tip;
    };
    void set_guards(std::map<int, Guard> guards);

    // Tooltips that age by the second: of the figures (their age, or the status
    // file's for a stale terminal) and of a stale terminal's state.
    void set_tips(std::map<int, QString> figure_tips, std::map<int, QString> stale_tips);

    // What became of the last command to a terminal, under its login
    // ("已发送，等待 EA 执行", "平仓中…", "EA 未在 15 秒内执行" …); none: nothing.
    void set_notes(std::map<int, QString> notes);

  signals:
    // A check mark changed, in either view or by the window.
    void checks_changed();
    // The user ticked or unticked a terminal's "守护" cell.
    void guard_toggled(int term_index, bool on);

  private:
    QVariant display(const TerminalRow& row, int column) const;
    QVariant foreground(const TerminalRow& row, int column) const;
    QVariant tooltip(const TerminalRow& row, int column) const;
    void changed(int first_column, int last_column, const QList<int>& roles);

    std::vector<TerminalRow> rows_;
    std::set<int> checked_;
    std::map<int, Guard> guards_;
    std::map<int, QString> notes_;
    std::map<int, QString> figure_tips_;
    std::map<int, QString> stale_tips_;
};

// The columns of the model one view shows, in the model's order, numbered
// from 0 for the view.
class ColumnSubset : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    ColumnSubset(TerminalTableModel* source, std::vector<int> columns, QObject* parent);

  protected:
    bool filterAcceptsColumn(int source_column, const QModelIndex& parent) const override;

  private:
    std::vector<int> columns_;
};

}  // namespace kvo::ui

Q_DECLARE_METATYPE(kvo::ui::RowButton)
