#include "pane_widgets.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>

namespace kvo::ui {

QPushButton* group_button(const QString& name, const QString& text, const QString& command,
                          const QString& kind, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    if (kind == "danger" || kind == "gold" || kind == "primary" || kind == "cyan" ||
        kind == "orange")
        b->setProperty("kind", kind);
    b->setProperty("command", command);
    b->setProperty("label", text);
    return b;
}

QCheckBox* select_all_box(QHeaderView* header, const char* name, int x) {
    auto* box = new QCheckBox(header);
    box->setObjectName(name);
    box->setToolTip("全选 / 全不选");
    box->setFixedSize(16, 16);
    box->move(x, 5);
    box->raise();
    return box;
}

}  // namespace kvo::ui
