// Small widgets the main window's panes share: the group command buttons and
// the select-all boxes on the views' headers.
#pragma once

#include <QString>

class QAbstractItemView;
class QCheckBox;
class QHeaderView;
class QPushButton;
class QWidget;

namespace kvo::ui {

// A group button named `name`, in the theme's `kind` ("danger", "gold",
// "primary", "cyan", "orange"). What a click asks is tied to it by the window,
// as a TerminalCommand, never read back from its text.
QPushButton* group_button(const QString& name, const QString& text, const QString& kind,
                          QWidget* parent = nullptr);

// A view's select-all box named `name`, over its header's first section at x.
QCheckBox* select_all_box(QHeaderView* header, const char* name, int x);

// The longest login a column is sized for: ten digits.
inline constexpr const char* LONGEST_LOGIN = "8888888888";

// The width that shows both `sample` in the view's font and the header's text of
// `column` in the header's font, whole: the views size their columns from the
// fonts the system actually gives, not from pixel counts.
int column_width_for(QAbstractItemView* view, QHeaderView* header, int column,
                     const QString& sample);

}  // namespace kvo::ui
