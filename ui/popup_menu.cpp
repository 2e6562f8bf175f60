/*
 * Routes every pop-up menu through one static entry point whose state all menus share. Outside
 * test mode exec simply runs the menu. In test mode it records what the menu offered, then takes
 * the next queued choice and triggers the matching enabled entry. set_test_mode clears both the
 * queue and the record.
 */
#include "popup_menu.h"

#include <QAction>
#include <QMenu>

namespace kvo::ui {

bool PopupMenu::test_mode_ = false;
std::deque<PopupMenu::Choice> PopupMenu::choices_;
std::vector<PopupMenu::Shown> PopupMenu::shown_;

QAction* PopupMenu::exec(QMenu& menu, const QPoint& at) {
    if (!test_mode_) return menu.exec(at);

    // The menu is recorded even when no choice is queued.
    Shown shown{at, {}, {}, {}};
    for (QAction* a : menu.actions()) {
        shown.entries << (a->isSeparator() ? QString("-") : a->text());
        if (a->isChecked()) shown.checked << a->text();
        if (!a->isSeparator() && !a->isEnabled()) shown.disabled << a->text();
    }
    shown_.push_back(shown);
    if (choices_.empty()) return nullptr;
    Choice choice = std::move(choices_.front());
    choices_.pop_front();
    // while_open runs before the entries are matched, so actions it changes are seen by the match
    // below.
    if (choice.while_open) choice.while_open();
    if (choice.text.isEmpty()) return nullptr;
    for (QAction* a : menu.actions())
        if (!a->isSeparator() && a->isEnabled() && a->text() == choice.text) {
            a->trigger();  // as a real menu does: toggles a checkable entry, emits triggered
            return a;
        }
    // A choice naming no enabled entry is used up all the same, and nothing is triggered.
    return nullptr;
}

void PopupMenu::set_test_mode(bool on) {
    test_mode_ = on;
    choices_.clear();
    shown_.clear();
}

void PopupMenu::set_next_choice(const QString& text, std::function<void()> while_open) {
    choices_.push_back({text, std::move(while_open)});
}

std::vector<PopupMenu::Shown> PopupMenu::take_shown() {
    std::vector<PopupMenu::Shown> out;
    // Swapping empties the record, so each menu is returned only once.
    out.swap(shown_);
    return out;
}

}  // namespace kvo::ui
