// Item delegate of the window's two views: a cell whose text does not fit its
// column shows the full text as its tooltip, so that a cut login or EA name
// can still be read without widening the column.
#pragma once

#include <QStyledItemDelegate>

namespace kvo::ui {

class CutTextTips : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Whether the cell's text is drawn cut (with "…") at its present size.
    bool is_cut(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

}  // namespace kvo::ui
