/*
 * Builds the main window's left column in one pass and returns an AccountListPane of plain
 * pointers to the widgets a caller needs; the widgets made here are given the column (or the list)
 * as Qt parent, so they are deleted with it. From top to bottom the column stacks the title group,
 * a row of three big group buttons, the list heading with the start button, the account list, the
 * count line and the create/load row. The list sees only six of the model's columns through a
 * ColumnSubset, and its context menu policy is left custom so the menu comes from outside.
 */
#include "account_list_pane.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QVBoxLayout>

#include "cut_text_tips.h"
#include "pane_widgets.h"
#include "terminal_table_model.h"
#include "theme.h"

namespace kvo::ui {
namespace {

// The title and the line under it, in the theme's colours.
QWidget* title_group(QWidget* parent) {
    // The height stays fixed at 70 px whatever the rich-text title asks for, and the stretch after
    // the title keeps it to the left.
    auto* group = new QWidget(parent);
    group->setFixedHeight(70);
    auto* lay = new QHBoxLayout(group);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    auto* title = new QLabel(app_title_html(), group);
    title->setTextFormat(Qt::RichText);
    lay->addWidget(title, 0, Qt::AlignVCenter);
    lay->addStretch();
    return group;
}

}  // namespace

AccountListPane build_account_list(QWidget* parent, TerminalTableModel* model) {
    AccountListPane p;
    auto* left = new QWidget(parent);
    p.widget = left;
    left->setObjectName("left");
    // The column stays between 330 and 360 px, so the list's fixed column widths below share that
    // span with its one stretching column.
    left->setMinimumWidth(330);
    left->setMaximumWidth(360);
    auto* lcol = new QVBoxLayout(left);
    lcol->setContentsMargins(0, 0, 0, 0);
    lcol->setSpacing(6);

    p.title_group = title_group(left);
    lcol->addWidget(p.title_group, 0, Qt::AlignTop);

    auto* big = new QHBoxLayout();
    big->setSpacing(6);
    p.close_all = group_button("closeAll", "一键全平", "danger", left);
    p.algo = group_button("algoToggle", "算法交易:开", "gold", left);
    p.min_cycle = group_button("minimiseCycle", "最小化", "cyan", left);
    // Each big button gets its own point size and absolute letter spacing; the algo button, whose
    // label is the longest, gets 11 pt and no extra spacing.
    struct BigFont {
        QPushButton* b;
        int pt;
        double spacing;
    };
    for (auto [b, pt, spacing] :
         {BigFont{p.close_all, 12, 3.0}, BigFont{p.algo, 11, 0.0}, BigFont{p.min_cycle, 12, 3.0}}) {
        QFont f = b->font();
        f.setPointSize(pt);
        f.setBold(true);
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
        b->setFont(f);
        b->setMinimumHeight(40);
        // Stretch factor 1 for each, so the three buttons split the row's width equally, each at
        // least 40 px tall.
        big->addWidget(b, 1);
    }
    lcol->addLayout(big);

    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    head->addWidget(new QLabel("账户列表", left));
    p.start = new QPushButton("一键启动", left);
    p.start->setObjectName("startAll");
    p.start->setFixedHeight(26);
    head->addWidget(p.start);
    head->addStretch();
    lcol->addLayout(head);

    using C = TerminalTableModel::Column;
    auto* tree = new QTreeView(left);
    p.list = tree;
    tree->setObjectName("accountList");
    // The view sees only these six model columns, in this order: view column 0 is the check
    // column, 1 the number, 2 the login, 3 the EA, 4 online and 5 the broker. The width table and
    // the section indices below go by these view positions.
    tree->setModel(new ColumnSubset(
        model, {C::check, C::number, C::login, C::ea, C::online, C::broker}, tree));
    tree->setItemDelegate(new CutTextTips(tree));  // a cut cell shows its whole text on hover
    tree->header()->setDefaultAlignment(Qt::AlignCenter);
    tree->setRootIsDecorated(false);
    tree->setIndentation(0);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* th = tree->header();
    th->setSectionResizeMode(QHeaderView::Interactive);
    // Only the check column is fixed; the user may drag the others wider or narrower.
    th->setSectionResizeMode(0, QHeaderView::Fixed);
    // Sections may be reordered by the user; setColumnWidth works on logical indices, so each
    // width stays with its column wherever it is moved.
    th->setSectionsMovable(true);
    // the login whole, in whatever font the system gives; the spare width to the EA's name
    const int widths[6] = {
        30, column_width_for(tree, th, 1, "888"),    column_width_for(tree, th, 2, LONGEST_LOGIN),
        58, column_width_for(tree, th, 4, "○ 离线"), column_width_for(tree, th, 5, "德璞")};
    // The EA column's 58 px is only a starting width, because section 3 is set to Stretch just
    // below and takes what the other five leave.
    for (int c = 0; c < 6; ++c) tree->setColumnWidth(c, widths[c]);
    // Without this the broker column, being last, would also take up spare width alongside the EA
    // column.
    th->setStretchLastSection(false);
    th->setSectionResizeMode(3, QHeaderView::Stretch);
    th->setMinimumHeight(26);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    lcol->addWidget(tree, 1);
    p.select_all = select_all_box(th, "selectAll", 6);

    auto* count_row = new QHBoxLayout();
    // Shows zero counts until the text is replaced from outside.
    p.count = new QLabel("账户 0 个 | 在线 0", left);
    p.count->setObjectName("countLabel");
    p.count->setProperty("kind", "sub");
    count_row->addWidget(p.count);
    count_row->addStretch();
    lcol->addLayout(count_row);

    auto* create_row = new QHBoxLayout();
    create_row->setSpacing(6);
    p.create_count = new QSpinBox(left);
    p.create_count->setObjectName("createCount");
    // One to fifty terminals per create, starting at one.
    p.create_count->setRange(1, 50);
    p.create_count->setValue(1);
    p.create_count->setFixedSize(64, 32);
    p.create_count->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    p.create_count->setAlignment(Qt::AlignCenter);
    QFont sf = p.create_count->font();
    sf.setPixelSize(14);
    sf.setBold(true);
    p.create_count->setFont(sf);
    create_row->addWidget(p.create_count);
    p.create = new QPushButton("创建 N 个终端", left);
    p.create->setObjectName("createTerminals");
    p.create->setProperty("kind", "primary");
    p.create->setFixedHeight(32);
    create_row->addWidget(p.create, 1);
    p.load = new QPushButton("加载账户", left);
    p.load->setObjectName("loadTerminals");
    p.load->setFixedHeight(32);
    create_row->addWidget(p.load, 1);
    lcol->addLayout(create_row);
    return p;
}

}  // namespace kvo::ui
