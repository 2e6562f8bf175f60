/*
 * Decides on each tooltip request whether a cell's text is drawn cut and only then shows the whole
 * text; a cell with a tooltip of its own keeps the base delegate's handling.
 */
#include "cut_text_tips.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

namespace kvo::ui {

bool CutTextTips::is_cut(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (opt.text.isEmpty()) return false;
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // the room the style gives the text, less the margins it draws it with
    const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // Example: text 120 px wide in a 118 px text rect, with a focus-frame margin metric of 1
    // (margin 2), leaves 114 px of room, and 120 > 114 counts as cut.
    return opt.fontMetrics.horizontalAdvance(opt.text) > text_rect.width() - 2 * margin;
}

bool CutTextTips::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                            const QStyleOptionViewItem& option, const QModelIndex& index) {
    // a tooltip of the cell's own (the EA column's) comes first
    if (!event || !view || event->type() != QEvent::ToolTip ||
        !index.data(Qt::ToolTipRole).toString().isEmpty())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // Hiding and ignoring clears a tip left over from a neighbouring cut cell; returning false
    // shows nothing for text that fits.
    if (!is_cut(option, index)) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(),
                       view->visualRect(index));
    return true;
}

}  // namespace kvo::ui
