#include "management_pane.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <iterator>

#include "cut_text_tips.h"
#include "pane_widgets.h"
#include "row_buttons.h"
#include "terminal_table_model.h"
#include "theme.h"

namespace kvo::ui {
namespace {

// Shares a wide table's spare width: the figure columns grow from what a small
// screen allows up to six-digit sums, the account column (stretched) takes the
// rest. Only when the view's width changes, so a column the user sized stays
// until the window is resized.
class SpareWidth : public QObject {
  public:
    SpareWidth(QTableView* table, int account, int figure, int wide_figure)
        : QObject(table), table_(table), account_(account), figure_(figure), wide_(wide_figure) {
        table->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == table_->viewport()) spread();
        return false;
    }

  private:
    static constexpr int FIGURES[] = {3, 4, 5};

    void spread() {
        const QHeaderView* header = table_->horizontalHeader();
        int fixed = account_;
        for (int c = 0; c < header->count(); ++c)
            if (c != 2 && std::find(std::begin(FIGURES), std::end(FIGURES), c) == std::end(FIGURES))
                fixed += header->sectionSize(c);
        const int spare = table_->viewport()->width() - fixed - 3 * figure_;
        // half of the spare to the figures, the rest stays with the accounts
        const int each = std::clamp(figure_ + std::max(0, spare) / 6, figure_, wide_);
        for (int c : FIGURES) table_->setColumnWidth(c, each);
    }

    QTableView* table_;
    int account_, figure_, wide_;
};

}  // namespace

ManagementPane add_management(QWidget* parent, QBoxLayout* column, TerminalTableModel* model) {
    ManagementPane p;
    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    auto* bar_label = new QLabel("账户管理：", parent);
    bar_label->setObjectName("managementBarLabel");
    bar->addWidget(bar_label);
    p.close_long = group_button("closeLong", "平多", "primary", parent);
    p.close_short = group_button("closeShort", "平空", "orange", parent);
    p.close_mart = group_button("closeMart", "平马丁", "gold", parent);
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
    header->setMinimumHeight(26);
    QFont tf = table->font();
    tf.setPointSize(10);
    table->setFont(tf);
    header->setFont(tf);
    // Widths from the fonts: the table fits a 1024-pixel screen without a
    // scroll bar; a larger one's spare width goes to the accounts and lets the
    // figures grow to six-digit sums.
    const int button = RowButtons::BUTTON_SIZE.width() + 2;
    const int figure = column_width_for(table, header, 3, "8,888.88");
    const int widths[MANAGEMENT_COLUMNS] = {28,
                                            column_width_for(table, header, 1, "888"),
                                            column_width_for(table, header, 2, LONGEST_LOGIN),
                                            figure,
                                            figure,
                                            figure,
                                            button,
                                            button,
                                            button,
                                            button,
                                            column_width_for(table, header, 10, "")};
    for (int c = 0; c < MANAGEMENT_COLUMNS; ++c) table->setColumnWidth(c, widths[c]);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    new SpareWidth(table, widths[2], figure, column_width_for(table, header, 3, "-888,888.88"));
    column->addWidget(table, 1);
    p.select_all = select_all_box(header, "selectAllManagement", 5);
    return p;
}

}  // namespace kvo::ui
