/*
 * Three summary cards whose value labels are restyled together. set_vals stores the texts and
 * colours and calls apply, which sets each label's text and a style sized by the box's width.
 * resizeEvent calls apply again, so the font follows the width without new values.
 */
#include "stat_box.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "theme.h"

namespace kvo::ui {

StatBox::StatBox(QWidget* parent) : QFrame(parent) {
    setObjectName("statBox");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(36, 0, 36, 0);
    row->setSpacing(10);
    const char* titles[3] = {"今日盈亏", "总净值", "浮动盈亏"};
    for (int i = 0; i < 3; ++i) {
        auto* card = new QFrame(this);
        card->setProperty("kind", "card");
        auto* col = new QVBoxLayout(card);
        col->setContentsMargins(10, 4, 10, 4);
        col->setSpacing(0);
        col->addStretch();
        auto* title = new QLabel(titles[i], card);
        title->setProperty("kind", "cardTitle");
        title->setAlignment(Qt::AlignCenter);
        col->addWidget(title);
        auto* value = new QLabel("—", card);
        // The 20 px here holds only until the first apply, on a resize or set_vals.
        value->setStyleSheet(card_value_style(FG, 20));
        value->setAlignment(Qt::AlignCenter);
        col->addWidget(value);
        col->addStretch();
        row->addWidget(card, 1);
        vals_[i] = value;
        texts_[i] = "—";
        colors_[i] = FG;
    }
}

// Example: width 450 is not below 380 but is below 480, giving 18 px; 620 or more gives 22.
int StatBox::font_px_for_width(int width) {
    if (width < 380) return 16;
    if (width < 480) return 18;
    if (width < 620) return 20;
    return 22;
}

void StatBox::set_vals(const QString& pnl, const QString& equity, const QString& flt,
                       const QString& pnl_color, const QString& eq_color,
                       const QString& flt_color) {
    // Texts and colours are kept so a later resize can redraw them at the new font size.
    texts_ = {pnl, equity, flt};
    colors_ = {pnl_color, eq_color, flt_color};
    apply();
}

void StatBox::apply() {
    const int px = font_px_for_width(width());
    for (int i = 0; i < 3; ++i) {
        vals_[i]->setText(texts_[i]);
        vals_[i]->setStyleSheet(card_value_style(colors_[i], px));
    }
}

void StatBox::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    apply();
}

}  // namespace kvo::ui
