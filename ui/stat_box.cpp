#include "stat_box.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "theme.h"

namespace kvo::ui {

StatBox::StatBox(QWidget* parent) : QFrame(parent) {
    setStyleSheet("QFrame{background:transparent;border:none;}");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(36, 0, 36, 0);
    row->setSpacing(10);
    const char* titles[3] = {"今日盈亏", "总净值", "浮动盈亏"};
    for (int i = 0; i < 3; ++i) {
        auto* card = new QFrame(this);
        card->setStyleSheet(QString("QFrame{background:%1;border:1px solid %2;border-radius:10px;}")
                                .arg(BG3, BORDER2));
        auto* col = new QVBoxLayout(card);
        col->setContentsMargins(10, 4, 10, 4);
        col->setSpacing(0);
        col->addStretch();
        auto* title = new QLabel(titles[i], card);
        title->setStyleSheet(
            QString("background:transparent;border:none;color:%1;font-size:11px;").arg(FG2));
        title->setAlignment(Qt::AlignCenter);
        col->addWidget(title);
        auto* value = new QLabel("—", card);
        value->setStyleSheet(
            QString("background:transparent;border:none;font-size:20px;font-weight:bold;color:%1;")
                .arg(FG));
        value->setAlignment(Qt::AlignCenter);
        col->addWidget(value);
        col->addStretch();
        row->addWidget(card, 1);
        vals_[i] = value;
        texts_[i] = "—";
        colors_[i] = FG;
    }
}

int StatBox::font_px_for_width(int width) {
    if (width < 380) return 16;
    if (width < 480) return 18;
    if (width < 620) return 20;
    return 22;
}

void StatBox::set_vals(const QString& pnl, const QString& equity, const QString& flt,
                       const QString& pnl_color, const QString& eq_color,
                       const QString& flt_color) {
    texts_ = {pnl, equity, flt};
    colors_ = {pnl_color, eq_color, flt_color};
    apply();
}

void StatBox::apply() {
    const int px = font_px_for_width(width());
    for (int i = 0; i < 3; ++i) {
        vals_[i]->setText(texts_[i]);
        vals_[i]->setStyleSheet(
            QString("background:transparent;border:none;font-size:%1px;font-weight:bold;color:%2;")
                .arg(px)
                .arg(colors_[i]));
    }
}

void StatBox::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    apply();
}

}  // namespace kvo::ui
