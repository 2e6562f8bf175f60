/*
 * Builds the small widgets the panes share and sizes columns from the fonts actually in use. Each
 * function is independent and keeps no state.
 */
#include "pane_widgets.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <algorithm>

namespace kvo::ui {

QPushButton* group_button(const QString& name, const QString& text, const QString& kind,
                          QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Any other kind sets no property, so the button keeps the default look.
    if (kind == "danger" || kind == "gold" || kind == "primary" || kind == "cyan" ||
        kind == "orange")
        b->setProperty("kind", kind);
    return b;
}

QCheckBox* select_all_box(QHeaderView* header, const char* name, int x) {
    auto* box = new QCheckBox(header);
    box->setObjectName(name);
    box->setToolTip("全选 / 全不选");
    box->setFixedSize(16, 16);
    // The box sits 5 px from the header's top, at the x the caller gives.
    box->move(x, 5);
    box->raise();
    return box;
}

int column_width_for(QAbstractItemView* view, QHeaderView* header, int column,
                     const QString& sample) {
    // fonts as the style sheets leave them
    view->ensurePolished();
    header->ensurePolished();
    // a cell's padding and focus margins; a section's padding (6 px a side) and frame
    constexpr int cell_room = 18;
    constexpr int section_room = 16;
    const QString title =
        header->model() ? header->model()->headerData(column, Qt::Horizontal).toString() : "";
    const int text = sample.isEmpty() ? 0 : QFontMetrics(view->font()).horizontalAdvance(sample);
    const int head = title.isEmpty() ? 0 : QFontMetrics(header->font()).horizontalAdvance(title);
    // Example: a sample 80 px wide and a title 40 px wide give max(98, 56) = 98.
    return std::max(text + cell_room, head + section_room);
}

}  // namespace kvo::ui
