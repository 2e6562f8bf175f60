#include "management_pane.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "cut_text_tips.h"
#include "pane_widgets.h"
#include "row_buttons.h"
#include "terminal_table_model.h"
#include "theme.h"

namespace kvo::ui {

ManagementPane add_management(QWidget* parent, QBoxLayout* column, TerminalTableModel* model) {
    ManagementPane p;
    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    auto* bar_label = new QLabel("账户管理：", parent);
    bar_label->setObjectName("managementBarLabel");
    bar->addWidget(bar_label);
    p.close_long = group_button("closeLong", "平多", "close_long", "primary", parent);
    p.close_short = group_button("closeShort", "平空", "close_short", "orange", parent);
    p.close_mart = group_button("closeMart", "平马丁", "close_mart", "gold", parent);
    auto bar_font = [](QPushButton* b) {
        QFont f = b->font();
        f.setPointSize(11);
        b->setFont(f);
        b->setMinimumHeight(30);
    };
    for (QPushButton* b : {p.close_long, p.close_short, p.close_mart}) {
        bar_font(b);
        b->setMinimumWidth(72);
        bar->addWidget(b);
    }
    p.refresh = new QPushButton("刷新", parent);
    p.refresh->setObjectName("refresh");
    p.refresh->setProperty("kind", "ghost");
    bar_font(p.refresh);
    bar->addWidget(p.refresh);
    bar->addStretch();
    p.exit = new QPushButton("退出终端", parent);
    p.exit->setObjectName("exitSelected");
    p.exit->setProperty("kind", "danger");
    bar_font(p.exit);
    bar->addWidget(p.exit);
    p.arrange = new QPushButton("排列窗口", parent);
    p.arrange->setObjectName("arrange");
    p.arrange->setIcon(menu_arrow_icon());  // the arrow after the text: it opens a menu
    p.arrange->setIconSize(QSize(12, 12));
    p.arrange->setLayoutDirection(Qt::RightToLeft);
    p.arrange->setProperty("kind", "primary");
    bar_font(p.arrange);
    bar->addWidget(p.arrange);
    column->addLayout(bar);

    using C = TerminalTableModel::Column;
    auto* table = new QTableView(parent);
    p.table = table;
    table->setObjectName("managementTable");
    table->setModel(
        new ColumnSubset(model,
                         {C::check, C::number, C::account, C::day_pnl, C::equity, C::floating,
                          C::open, C::pause, C::close, C::detail, C::guard},
                         table));
    table->setStyleSheet(cell_buttons_sheet());
    table->setItemDelegate(new CutTextTips(table));
    // the row buttons are drawn, not widgets: no widget per row however many there are
    p.row_buttons = new RowButtons(table);
    for (int c = 6; c <= 9; ++c) table->setItemDelegateForColumn(c, p.row_buttons);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(44);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    header->setMinimumHeight(26);
    QFont tf = table->font();
    tf.setPointSize(11);
    table->setFont(tf);
    header->setFont(tf);
    const int widths[MANAGEMENT_COLUMNS] = {28, 36, 80, 80, 95, 80, 66, 66, 66, 66, 30};
    for (int c = 0; c < MANAGEMENT_COLUMNS; ++c) table->setColumnWidth(c, widths[c]);
    column->addWidget(table, 1);
    p.select_all = select_all_box(header, "selectAllManagement", 5);
    return p;
}

}  // namespace kvo::ui
