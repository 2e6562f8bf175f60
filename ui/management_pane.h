// The management part of the main window: the bar of group commands
// ("账户管理：" 平多 平空 平马丁 刷新 … 退出终端 排列窗口) and the management table
// with its select-all box.
#pragma once

class QBoxLayout;
class QCheckBox;
class QPushButton;
class QTableView;
class QWidget;

namespace kvo::ui {

class RowButtons;
class TerminalTableModel;

// The table's columns: the guard column last, so that the logical index of
// every older column (and their saved layouts) stays as it was.
inline constexpr int MANAGEMENT_COLUMNS = 11;

struct ManagementPane {
    QPushButton* close_long = nullptr;   // "平多"
    QPushButton* close_short = nullptr;  // "平空"
    QPushButton* close_mart = nullptr;   // "平马丁"
    QPushButton* refresh = nullptr;      // "刷新"
    QPushButton* exit = nullptr;         // "退出终端"
    QPushButton* arrange = nullptr;      // "排列窗口"
    QTableView* table = nullptr;         // over the model's management columns
    QCheckBox* select_all = nullptr;
    RowButtons* row_buttons = nullptr;  // draws the buttons of columns 6 to 9
};

// Builds the bar and the table into column, their widgets children of parent.
ManagementPane add_management(QWidget* parent, QBoxLayout* column, TerminalTableModel* model);

}  // namespace kvo::ui
