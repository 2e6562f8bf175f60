// The management table's row buttons (打开, 暂停, 平仓, 详情 …), drawn instead
// of held: a cell whose model gives a RowButton (TerminalTableModel::button_role)
// shows a push button of 64 x 30 px centred in it, drawn by the style as a
// QPushButton of the theme's "cell" kind (cell_buttons_sheet()) is drawn. The
// left button released over the button it went down on, or Space or Enter on
// the current cell, clicks it; a disabled one ("启动中") takes no click, and a
// press beside a button or on a disabled one selects the row as on any cell.
// Rows cost no widget, however many there are.
#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>
#include <map>
#include <optional>
#include <utility>

#include "terminal_table_model.h"

class QAbstractItemView;
class QPushButton;

namespace kvo::ui {

class RowButtons : public QStyledItemDelegate {
    Q_OBJECT
  public:
    // The size of every button.
    static constexpr QSize BUTTON_SIZE{48, 28};

    // Draws the buttons of `view`'s cells and follows the pointer over them;
    // a child of the view. Install it on the columns that hold buttons.
    explicit RowButtons(QAbstractItemView* view);

    // Where the button of a cell at `cell` is drawn: centred in whole pixels,
    // from the cell's left edge when the column is narrower than the button.
    static QRect button_rect(const QRect& cell);
    // The part of it that takes the pointer: what the cell shows of it.
    static QRect hit_rect(const QRect& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // A press on an enabled button (drawn pressed until released) and Space on
    // the current cell's; every other event goes on to the view.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

  signals:
    // A button was clicked: what its row showed at the click.
    void clicked(const kvo::ui::RowButton& button);

  protected:
    // The pointer over the view's viewport (hover, moves and the release of a
    // pressed button) and Enter on the view.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A cell's button; none when the cell has none.
    static std::optional<RowButton> button_of(const QModelIndex& index);
    // The same, none for a disabled one.
    static std::optional<RowButton> enabled_button(const QModelIndex& index);
    // A hidden button of the view with the "cell" property `kind`: the style
    // sheets' rules match it, so a cell's button is drawn as it would be.
    QPushButton* look(const QString& kind, bool enabled) const;
    // The cell whose enabled button lies under `pos` of the viewport; invalid when none.
    QModelIndex button_at(const QPoint& pos) const;
    // The button drawn under the pointer at `pos`: only the pressed one while
    // the left button holds it down.
    QModelIndex hovered_at(const QPoint& pos) const;
    void set_hover(const QModelIndex& index);
    // Emits clicked() with what the cell's button is now, unless it is disabled.
    void click(const QModelIndex& index);

    QAbstractItemView* view_;
    QPersistentModelIndex hover_;    // the button under the pointer
    QPersistentModelIndex pressed_;  // the button the left button went down on
    bool pressed_inside_ = false;    // the pointer is still over it: drawn pressed
    mutable std::map<std::pair<QString, bool>, QPointer<QPushButton>> looks_;
};

}  // namespace kvo::ui
