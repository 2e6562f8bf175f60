// A row button of the management table as the trader sees and clicks it: what
// the model gives its cell to draw, and the mouse pressed and released on the
// table's viewport at the cell's centre.
#pragma once

#include <QHoverEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "row_buttons.h"
#include "terminal_table_model.h"

namespace kvo::ui {

class CellButton {
  public:
    CellButton(QTableView* table, int row, int column)
        : table_(table), row_(row), column_(column) {}

    // What the cell's button shows and does now; an empty one on a cell without a button.
    RowButton shown() const {
        return index().data(TerminalTableModel::button_role).value<RowButton>();
    }
    QString text() const { return shown().text; }
    QString kind() const { return shown().kind; }
    Act action() const { return shown().action; }
    int term_index() const { return shown().term_index; }
    bool isEnabled() const { return shown().enabled; }

    // Where the cell's centre lies in the table's viewport.
    QPoint centre() const { return table_->visualRect(index()).center(); }
    // The left button pressed and released at the cell's centre.
    void click() const { QTest::mouseClick(table_->viewport(), Qt::LeftButton, {}, centre()); }
    void press() const { QTest::mousePress(table_->viewport(), Qt::LeftButton, {}, centre()); }
    // The pointer, its left button held, moved to `at` of the viewport and released there.
    void release_at(QPoint at) const {
        QTest::mouseMove(table_->viewport(), at);
        QTest::mouseRelease(table_->viewport(), Qt::LeftButton, {}, at);
    }
    // The pointer over the cell's centre, its buttons up.
    void hover() const {
        QHoverEvent event(QEvent::HoverMove, centre(), table_->viewport()->mapToGlobal(centre()),
                          QPointF(-1, -1));
        QCoreApplication::sendEvent(table_->viewport(), &event);
    }
    // What the table shows where the button is drawn.
    QImage drawn() const {
        return table_->viewport()
            ->grab(RowButtons::button_rect(table_->visualRect(index())))
            .toImage();
    }
    // What a QPushButton of the same kind, text and state draws under the
    // table's style sheets: the table held such buttons before it drew them.
    QImage as_widget(bool hovered = false, bool down = false) const {
        const RowButton shown_now = shown();
        QPushButton button(shown_now.text, table_);
        button.hide();
        button.setFixedSize(RowButtons::BUTTON_SIZE);
        button.setProperty("cell", shown_now.kind);
        button.setEnabled(shown_now.enabled);
        button.ensurePolished();  // the sheets' hover rules give it its hover events
        if (hovered) {
            // as the pointer over it makes it
            button.setAttribute(Qt::WA_UnderMouse);
            const QPointF centre(button.width() / 2.0, button.height() / 2.0);
            QMouseEvent move(QEvent::MouseMove, centre, button.mapToGlobal(centre), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&button, &move);
        }
        button.setDown(down);
        // without the background a grab would fill its rounded corners with
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

  private:
    QModelIndex index() const { return table_->model()->index(row_, column_); }

    QTableView* table_;
    int row_;
    int column_;
};

// How many of `widget`'s opaque pixels `drawn` shows in another colour (a
// widget's rounded corners are transparent); every pixel when their sizes
// differ or when the widget left more than its corners transparent.
inline int pixels_unlike(const QImage& drawn, const QImage& widget) {
    const int all = widget.width() * widget.height();
    if (drawn.size() != widget.size()) return all;
    int unlike = 0, compared = 0;
    for (int y = 0; y < widget.height(); ++y)
        for (int x = 0; x < widget.width(); ++x) {
            const QRgb pixel = widget.pixel(x, y);
            if (qAlpha(pixel) != 255) continue;
            ++compared;
            if ((pixel | 0xff000000u) != (drawn.pixel(x, y) | 0xff000000u)) ++unlike;
        }
    return compared < all - 64 ? all : unlike;
}

}  // namespace kvo::ui
