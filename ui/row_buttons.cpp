#include "row_buttons.h"

#include <QAbstractItemView>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace kvo::ui {

RowButtons::RowButtons(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {
    // hover events tell which button the pointer is over
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
}

QRect RowButtons::button_rect(const QRect& cell) {
    // as a layout centres a fixed-size widget: whole pixels, rounded down, never
    // left of the cell
    const int x = cell.x() + std::max(0, (cell.width() - BUTTON_SIZE.width()) / 2);
    const int y = cell.y() + std::max(0, (cell.height() - BUTTON_SIZE.height()) / 2);
    return {QPoint(x, y), BUTTON_SIZE};
}

QRect RowButtons::hit_rect(const QRect& cell) {
    return button_rect(cell).intersected(cell);
}

std::optional<RowButton> RowButtons::button_of(const QModelIndex& index) {
    const QVariant value = index.data(TerminalTableModel::button_role);
    if (!value.canConvert<RowButton>()) return std::nullopt;
    return value.value<RowButton>();
}

std::optional<RowButton> RowButtons::enabled_button(const QModelIndex& index) {
    std::optional<RowButton> button = button_of(index);
    if (button && !button->enabled) return std::nullopt;
    return button;
}

QPushButton* RowButtons::look(const QString& kind, bool enabled) const {
    QPointer<QPushButton>& button = looks_[{kind, enabled}];
    if (!button) {
        // a child of the view, so that the view's and the window's style sheets apply
        button = new QPushButton(view_);
        button->hide();
        button->setFixedSize(BUTTON_SIZE);
        button->setProperty("cell", kind);
        button->setEnabled(enabled);
        button->ensurePolished();
    }
    return button;
}

void RowButtons::paint(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index) const {
    // the cell beneath (its selection), as it shows around the button
    QStyledItemDelegate::paint(painter, option, index);
    const std::optional<RowButton> button = button_of(index);
    if (!button) return;
    QPushButton* look_of = look(button->kind, button->enabled);
    // what QPushButton::paintEvent draws for a plain, unchecked button
    QStyleOptionButton opt;
    opt.initFrom(look_of);
    opt.rect = button_rect(option.rect);
    opt.text = button->text;
    opt.features = QStyleOptionButton::None;
    const bool down = pressed_inside_ && pressed_ == index;
    opt.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
    opt.state.setFlag(QStyle::State_MouseOver, button->enabled && hover_ == index);
    opt.state.setFlag(QStyle::State_HasFocus, false);
    painter->save();
    // a button draws within its own bounds, as its widget did
    painter->setClipRect(hit_rect(option.rect), Qt::IntersectClip);
    painter->setFont(look_of->font());
    look_of->style()->drawControl(QStyle::CE_PushButton, &opt, painter, look_of);
    painter->restore();
}

bool RowButtons::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // a press beside a button, on a disabled one or with another button
            // goes to the view, which selects the row
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton ||
                !hit_rect(option.rect).contains(mouse->position().toPoint()) ||
                !enabled_button(index))
                return false;
            pressed_ = index;
            pressed_inside_ = true;
            return true;  // the view draws the cell again; the release is the filter's
        }
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() != Qt::Key_Space && key->key() != Qt::Key_Select) ||
                key->isAutoRepeat() || !enabled_button(index))
                return false;
            click(index);
            return true;
        }
        default:
            return false;
    }
}

QModelIndex RowButtons::button_at(const QPoint& pos) const {
    const QModelIndex index = view_->indexAt(pos);
    if (!index.isValid() || view_->itemDelegateForIndex(index) != this ||
        !hit_rect(view_->visualRect(index)).contains(pos) || !enabled_button(index))
        return {};
    return index;
}

QModelIndex RowButtons::hovered_at(const QPoint& pos) const {
    // while the left button holds one down, no other takes the pointer
    if (!pressed_.isValid()) return button_at(pos);
    return hit_rect(view_->visualRect(pressed_)).contains(pos) ? QModelIndex(pressed_)
                                                               : QModelIndex();
}

void RowButtons::set_hover(const QModelIndex& index) {
    if (index == hover_) return;
    if (hover_.isValid()) view_->update(hover_);
    hover_ = index;
    if (hover_.isValid()) view_->update(hover_);
}

void RowButtons::click(const QModelIndex& index) {
    view_->update(index);
    // read at the click: what the row shows now
    if (const std::optional<RowButton> button = enabled_button(index)) emit clicked(*button);
}

bool RowButtons::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        // Enter on the current cell clicks its button, as Space does
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        const QModelIndex current = view_->currentIndex();
        if (!current.isValid() || view_->itemDelegateForIndex(current) != this ||
            key->isAutoRepeat() || !enabled_button(current))
            return false;
        click(current);
        return true;
    }
    if (watched != view_->viewport()) return false;
    switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            set_hover(hovered_at(static_cast<QHoverEvent*>(event)->position().toPoint()));
            return false;
        case QEvent::HoverLeave:
        case QEvent::Leave:
            set_hover({});
            return false;
        case QEvent::MouseMove: {
            // a button held down is drawn pressed while the pointer is over it,
            // and takes the moves from the view (no drag selection from it)
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            set_hover(hovered_at(pos));
            if (!pressed_.isValid()) return false;
            const bool inside = hit_rect(view_->visualRect(pressed_)).contains(pos);
            if (inside != pressed_inside_) {
                pressed_inside_ = inside;
                view_->update(pressed_);
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            // the release of a button's press is the button's, wherever it is:
            // the view would hand the delegate only one over the pressed cell,
            // and none after a double click
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !pressed_.isValid()) return false;
            const QModelIndex pressed = pressed_;
            const bool inside =
                hit_rect(view_->visualRect(pressed)).contains(mouse->position().toPoint());
            pressed_ = QPersistentModelIndex();
            pressed_inside_ = false;
            view_->update(pressed);
            set_hover(hovered_at(mouse->position().toPoint()));
            if (inside) click(pressed);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace kvo::ui
