// Every pop-up menu of the window opens through here, so that tests can pick
// an entry in advance instead of blocking in the menu's own event loop.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

class QAction;
class QMenu;

namespace kvo::ui {

class PopupMenu {
  public:
    // Shows the menu at a global position and returns the entry chosen, or
    // nullptr when the menu was closed without a choice.
    static QAction* exec(QMenu& menu, const QPoint& at);

    // What a menu offered, for tests: entry texts in order ("-" for a
    // separator), the checked and the disabled ones.
    struct Shown {
        QPoint at;
        QStringList entries;
        QStringList checked;
        QStringList disabled;
    };

    // Tests: from now on no menu opens. Each menu is recorded and takes the
    // next queued choice: the enabled entry with that text, else none. An
    // empty text closes the menu without a choice; so does an empty queue.
    static void set_test_mode(bool on);
    // `while_open` runs while that menu is "open", as a timer could.
    static void set_next_choice(const QString& text, std::function<void()> while_open = {});
    static std::vector<Shown> take_shown();

  private:
    struct Choice {
        QString text;
        std::function<void()> while_open;
    };
    static bool test_mode_;
    static std::deque<Choice> choices_;
    static std::vector<Shown> shown_;
};

}  // namespace kvo::ui
