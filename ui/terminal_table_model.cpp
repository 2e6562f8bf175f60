/*
 * Presents the terminal rows of a refresh pass to Qt item views. data() hands each role to
 * display, foreground or tooltip text, or to the check marks, guard states and row buttons kept
 * beside the rows. Check marks, guards, notes and tooltip maps are keyed by terminal number rather
 * than by row, so they follow a terminal to whatever row it lands on. set_rows replaces the rows
 * and grows or shrinks them at the end only, and each setter signals a change for just the columns
 * and roles it touches. ColumnSubset narrows the one model to the columns a view shows.
 */
#include "terminal_table_model.h"

#include <QBrush>
#include <QColor>
#include <QSize>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "main_window.h"
#include "theme.h"

namespace kvo::ui {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QString number_text(int n) {
    // Terminal 1 shows as 主 and any other number as itself, so 3 shows as "3".
    return n == 1 ? QString("主") : QString::number(n);
}

// What a hung or stale terminal online by its process shows instead of 在线.
bool unwell(const TerminalRow& row) {
    // stale_age_s counts when it is set at all, so a terminal is unwell when it is online and
    // either hung or carrying a stale age.
    return row.online && (row.hung || row.stale_age_s);
}

// A management-table figure: its text and colour (none: the table's own).
struct Figure {
    QString text;
    const char* colour = nullptr;
};

Figure dash() {
    return {"—", FG2};
}

// An offline row shows a dash in every figure column. A day P&L with a value becomes money text,
// green from 0 up and red below, and one without a value shows its reported text as it is. The
// floating figure needs both a balance and an equity value and is equity minus balance: an equity
// of 10250 against a balance of 10000 gives 250, shown in green.
Figure figure_of(const TerminalRow& row, int column) {
    if (!row.online) return dash();
    if (column == TerminalTableModel::day_pnl) {
        if (!row.day_pnl.reported()) return dash();
        if (auto v = row.day_pnl.value) return {money_text(*v, true), *v >= 0 ? GREEN : RED};
        return {qs(row.day_pnl.text), nullptr};
    }
    if (column == TerminalTableModel::equity) {
        if (!row.equity.reported()) return dash();
        return {qs(row.equity.text), nullptr};
    }
    // Any column other than the two handled above is treated as the floating one.
    if (!row.balance.value || !row.equity.value) return dash();
    const double floating = *row.equity.value - *row.balance.value;
    return {money_text(floating, true), floating >= 0 ? GREEN : RED};
}

bool is_figure(int column) {
    return column == TerminalTableModel::day_pnl || column == TerminalTableModel::equity ||
           column == TerminalTableModel::floating;
}

}  // namespace

QString ea_text(const TerminalRow& row) {
    QStringList names;
    // Empty names are skipped, so a row whose names are all empty shows 未挂载.
    for (const std::string& s : row.eas)
        if (!s.empty()) names << qs(s);
    if (names.isEmpty()) return "未挂载";
    QString text = names.join("、");
    if (row.ea_source == EaSource::folder) text += "（未确认运行）";
    return text;
}

std::optional<RowButton> row_button(const TerminalRow& row, int column) {
    // The open column picks its button by priority: hung beats plain online, and online beats
    // starting.
    const int n = row.term_index;
    switch (column) {
        case TerminalTableModel::open:
            if (row.online && row.hung) return RowButton{"重启", "danger", Act::restart, n};
            if (row.online) return RowButton{"排列", "cyan", Act::arrange_one, n};
            if (row.starting) return RowButton{"启动中", "starting", Act::open, n, false};
            return RowButton{"打开", "primary", Act::open, n};
        case TerminalTableModel::pause:
            if (row.paused) return RowButton{"恢复", "green", Act::resume, n};
            return RowButton{"暂停", "orange", Act::pause, n};
        case TerminalTableModel::close:
            return RowButton{"平仓", "danger", Act::close_mart, n};
        case TerminalTableModel::detail:
            return RowButton{"详情", "detail", Act::detail, n};
        default:
            return std::nullopt;
    }
}

TerminalTableModel::TerminalTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int TerminalTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TerminalTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QVariant TerminalTableModel::data(const QModelIndex& index, int role) const {
    // A row past the end yields an empty variant instead of reading beyond rows_.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TerminalRow& row = rows_[static_cast<size_t>(index.row())];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return display(row, column);
        case Qt::ForegroundRole:
            return foreground(row, column);
        case Qt::ToolTipRole:
            return tooltip(row, column);
        case Qt::CheckStateRole:
            if (column == check)
                return checked_.count(row.term_index) ? Qt::Checked : Qt::Unchecked;
            if (column == guard) {
                auto it = guards_.find(row.term_index);
                // A terminal with no guard entry shows as unchecked.
                return it != guards_.end() && it->second.on ? Qt::Checked : Qt::Unchecked;
            }
            return {};
        case Qt::TextAlignmentRole:
            switch (column) {
                case check:
                case number:
                case broker:
                    return int(Qt::AlignCenter);
                case login:
                case ea:
                case account:
                    return int(Qt::AlignLeft | Qt::AlignVCenter);
                case day_pnl:
                case equity:
                case floating:
                    return int(Qt::AlignRight | Qt::AlignVCenter);
                default:
                    return {};
            }
        case Qt::SizeHintRole:
            return column == check ? QVariant(QSize(0, 40)) : QVariant();
        case Qt::UserRole:
            return row.term_index;
        case button_role: {
            const std::optional<RowButton> button = row_button(row, column);
            return button ? QVariant::fromValue(*button) : QVariant();
        }
        default:
            return {};
    }
}

QVariant TerminalTableModel::display(const TerminalRow& row, int column) const {
    switch (column) {
        case number:
            // The account's own term_index is used when it is nonzero, otherwise the row's; an
            // account index of 0 on a row for terminal 5 shows 5.
            return number_text(row.account.term_index ? row.account.term_index : row.term_index);
        case login:
            return qs(row.account.login);
        case ea:
            return ea_text(row);
        case online:
            // Order matters here: hung outranks stale, stale outranks plain online, and the
            // offline states are tested only when the terminal is not online.
            if (row.online && row.hung) return "无响应";
            if (row.online && row.stale_age_s) return "状态过期";
            if (row.online) return "● 在线";
            if (row.starting) return "启动中";
            return row.start_failed ? "启动失败" : "○ 离线";
        case broker:
            return broker_name(qs(row.account.server));
        case account:
            // The login gets one second line naming a problem. Hung or stale comes first, then a
            // failed start, then the note of the last command.
            if (unwell(row))
                return qs(row.account.login) + "\n" + (row.hung ? "无响应" : "状态过期");
            if (row.start_failed) return qs(row.account.login) + "\n启动失败";
            if (auto note = notes_.find(row.term_index); note != notes_.end())
                return qs(row.account.login) + "\n" + note->second;
            return qs(row.account.login);
        case day_pnl:
        case equity:
        case floating:
            return figure_of(row, column).text;
        default:
            return {};
    }
}

QVariant TerminalTableModel::foreground(const TerminalRow& row, int column) const {
    const char* colour = nullptr;
    if (column == online) {
        if (row.online && row.hung)
            colour = RED;
        else if (row.online && row.stale_age_s)
            colour = AMBER;
        else if (row.online)
            colour = GREEN;
        else
            colour = row.starting ? ORANGE : RED;
    } else if (column == account) {
        if (unwell(row) || row.start_failed)
            colour = row.hung || row.start_failed ? RED : AMBER;
        else if (row.starting)
            colour = ORANGE;
        else if (row.online)
            colour = GREEN;
    } else if (is_figure(column)) {
        // figures that are not current, in amber
        colour = row.online && row.stale_age_s ? AMBER : figure_of(row, column).colour;
    }
    return colour ? QVariant(QBrush(QColor(colour))) : QVariant();
}

QVariant TerminalTableModel::tooltip(const TerminalRow& row, int column) const {
    // Shared by the online and account columns: it returns the stale tooltip set for this
    // terminal, or nothing.
    auto stale = [&]() -> QVariant {
        auto it = stale_tips_.find(row.term_index);
        return it == stale_tips_.end() ? QVariant() : QVariant(it->second);
    };
    switch (column) {
        case ea:
            return ea_text(row);
        case online:
            if (row.online && row.hung) return "终端窗口无响应：右键「重启」";
            if (row.online && row.stale_age_s) return stale();
            return {};
        case account:
            if (row.online && row.hung) return "终端窗口无响应：点「重启」";
            if (row.online && row.stale_age_s) return stale();
            return {};
        case day_pnl:
        case equity:
        case floating: {
            auto it = figure_tips_.find(row.term_index);
            // A tooltip from set_tips takes precedence. Otherwise a shown figure needs no tooltip,
            // and only a dash explains itself.
            if (it != figure_tips_.end()) return it->second;
            if (figure_of(row, column).text != "—") return {};
            // a dash says why it is one
            if (!row.online) return row.starting ? "启动中：尚无数据" : "离线：不显示数据";
            // With no status on the row, the dash is put down to the missing EA.
            if (!row.status) return "未装交易 EA，MT5 接口尚未读到该终端的数据";
            return "EA 的状态文件没有这项数据";
        }
        case guard: {
            auto it = guards_.find(row.term_index);
            return it == guards_.end() ? QVariant() : QVariant(it->second.tip);
        }
        default:
            return {};
    }
}

bool TerminalTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only check-state edits on existing rows are accepted. Anything else returns false, and the
    // view leaves the cell as it was.
    if (!index.isValid() || role != Qt::CheckStateRole || index.row() >= rowCount()) return false;
    const int n = rows_[static_cast<size_t>(index.row())].term_index;
    const bool on = value.toInt() == Qt::Checked;
    if (index.column() == check) {
        set_checked(n, on);
        return true;
    }
    if (index.column() == guard) {
        emit guard_toggled(n, on);  // the window keeps the guard and shows it back
        return true;
    }
    return false;
}

Qt::ItemFlags TerminalTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the check and guard columns are user-checkable. No cell is editable, so text cannot be
    // changed from a view.
    if (index.column() == check || index.column() == guard) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TerminalTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers get nothing, and tooltips are given only for the guard and pause sections.
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::ToolTipRole && section == guard)
        return "守护：终端意外离线时自动重新启动（用户自己退出的终端不会被启动）";
    if (role == Qt::ToolTipRole && section == pause) return "暂停/恢复 EA 的交易";
    if (role != Qt::DisplayRole) return {};
    switch (section) {
        case number:
            return "终端";
        case login:
        case account:
            return "账号";
        case ea:
            return "EA";
        case online:
            return "在线";
        case broker:
            return "服务器";
        case day_pnl:
            return "今日盈亏";
        case equity:
            return "净值";
        case floating:
            return "浮动盈亏";
        case open:
            return "打开";
        case pause:
            return "暂停";  // short, so that the table fits a small screen
        case close:
            return "平仓";
        case detail:
            return "详情";
        case guard:
            return "守护";
        default:
            return "";
    }
}

// Row removals and insertions are announced around each resize so that views keep their per-row
// state. The rows are then replaced wholesale, and one dataChanged over the whole grid refreshes
// every cell. Going from 5 rows to 3, for example, announces the removal of rows 3 and 4.
void TerminalTableModel::set_rows(std::vector<TerminalRow> rows) {
    const int before = rowCount();
    const int after = static_cast<int>(rows.size());
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        rows_.resize(rows.size());
        endRemoveRows();
    }
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        rows_.resize(rows.size());
        endInsertRows();
    }
    rows_ = std::move(rows);
    std::set<int> shown;
    for (const TerminalRow& r : rows_) shown.insert(r.term_index);
    for (auto it = checked_.begin(); it != checked_.end();)
        it = shown.count(*it) ? std::next(it) : checked_.erase(it);
    // Skipped when there are no rows, since index(0, 0) would be invalid.
    if (after > 0) emit dataChanged(index(0, 0), index(after - 1, column_count - 1));
}

int TerminalTableModel::number_at(int r) const {
    return r >= 0 && r < rowCount() ? rows_[static_cast<size_t>(r)].term_index : 0;
}

int TerminalTableModel::row_of(int n) const {
    // A binary search comes first, which works when the rows ascend as set_rows expects.
    auto it = std::lower_bound(rows_.begin(), rows_.end(), n,
                               [](const TerminalRow& row, int k) { return row.term_index < k; });
    if (it != rows_.end() && it->term_index == n) return static_cast<int>(it - rows_.begin());
    // rows are ascending by number; a ledger that is not still finds its own
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].term_index == n) return static_cast<int>(i);
    return -1;
}

std::set<int> TerminalTableModel::checked() const {
    return checked_;
}

void TerminalTableModel::set_checked(int n, bool on) {
    const int r = row_of(n);
    // Does nothing for a terminal with no row, or when the mark is already as requested, so a
    // no-op sends no signal. Here count is 0 or 1 and is compared with on as 0 or 1.
    if (r < 0 || checked_.count(n) == static_cast<size_t>(on)) return;
    if (on)
        checked_.insert(n);
    else
        checked_.erase(n);
    emit dataChanged(index(r, check), index(r, check), {Qt::CheckStateRole});
    emit checks_changed();
}

void TerminalTableModel::set_all_checked(bool on) {
    std::set<int> target;
    if (on)
        for (const TerminalRow& r : rows_) target.insert(r.term_index);
    // Unchecking all gives an empty target. With terminals 2 and 5 shown, checking all sets {2,
    // 5}, and a second call returns here without signals.
    if (target == checked_) return;
    checked_ = std::move(target);
    changed(check, check, {Qt::CheckStateRole});
    emit checks_changed();
}

void TerminalTableModel::set_guards(std::map<int, Guard> guards) {
    guards_ = std::move(guards);
    // Guards are replaced without a comparison, so every call repaints the guard column.
    changed(guard, guard, {Qt::CheckStateRole, Qt::ToolTipRole});
}

void TerminalTableModel::set_tips(std::map<int, QString> figure_tips,
                                  std::map<int, QString> stale_tips) {
    if (figure_tips == figure_tips_ && stale_tips == stale_tips_) return;
    figure_tips_ = std::move(figure_tips);
    stale_tips_ = std::move(stale_tips);
    // The tooltip role is signalled for the columns from online through floating. That range
    // covers the online, account and figure columns that read these maps, and broker along with
    // them.
    changed(online, floating, {Qt::ToolTipRole});
}

void TerminalTableModel::set_notes(std::map<int, QString> notes) {
    if (notes == notes_) return;
    notes_ = std::move(notes);
    changed(account, account, {Qt::DisplayRole});
}

void TerminalTableModel::changed(int first_column, int last_column, const QList<int>& roles) {
    // An empty model is skipped, since rowCount() - 1 would be -1.
    if (!rows_.empty())
        emit dataChanged(index(0, first_column), index(rowCount() - 1, last_column), roles);
}

ColumnSubset::ColumnSubset(TerminalTableModel* source, std::vector<int> columns, QObject* parent)
    : QSortFilterProxyModel(parent), columns_(std::move(columns)) {
    // With dynamic sorting and filtering off, the proxy does not re-filter when source data
    // changes. Only columns are filtered here in any case.
    setDynamicSortFilter(false);
    setSourceModel(source);
}

bool ColumnSubset::filterAcceptsColumn(int source_column, const QModelIndex&) const {
    // A listed column is shown in source order, so listing {ea, check} still shows check first.
    return std::find(columns_.begin(), columns_.end(), source_column) != columns_.end();
}

}  // namespace kvo::ui
