// The main window's left column: the title, the three big group buttons, the
// account list with its select-all box, the count line and the row that
// creates and loads terminals.
#pragma once

class QBoxLayout;
class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTreeView;
class QWidget;

namespace kvo::ui {

class TerminalTableModel;

struct AccountListPane {
    QWidget* widget = nullptr;  // the column itself
    QWidget* title_group = nullptr;
    QPushButton* close_all = nullptr;  // "一键全平"
    QPushButton* algo = nullptr;       // "算法交易"
    QPushButton* min_cycle = nullptr;  // "最小化"
    QPushButton* start = nullptr;      // "一键启动"
    QTreeView* list = nullptr;         // over the model's list columns
    QCheckBox* select_all = nullptr;
    QLabel* count = nullptr;
    QSpinBox* create_count = nullptr;
    QPushButton* create = nullptr;  // "创建 N 个终端"
    QPushButton* load = nullptr;    // "加载账户"
};

// Builds the column as a child of parent, its list over the model's list columns.
AccountListPane build_account_list(QWidget* parent, TerminalTableModel* model);

}  // namespace kvo::ui
