// Every message box of the window goes through here, so that tests can
// answer boxes in advance instead of blocking on a modal dialog.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

class QWidget;

namespace kvo::ui {

// Every box shows its buttons in Chinese ("是", "否", "确定", "取消"), whatever
// the system's language.
class MessageBox {
  public:
    // A Yes/No question; `default_button` is the one Enter presses.
    static QMessageBox::StandardButton question(
        QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButton default_button = QMessageBox::No);
    // A Yes/No question about something that cannot be undone: the warning
    // icon, No the default.
    static QMessageBox::StandardButton warning_question(QWidget* parent, const QString& title,
                                                        const QString& text);
    static void information(QWidget* parent, const QString& title, const QString& text);
    static void warning(QWidget* parent, const QString& title, const QString& text);

    // The Chinese text of a standard button; empty for the ones the window does not use.
    static QString button_text(QMessageBox::StandardButton button);

    // Tests: from now on no box opens. A question takes the next queued
    // answer (No when none is queued); every box is recorded as "title|text".
    static void set_test_mode(bool on);
    static void set_next_answer(QMessageBox::StandardButton answer);
    static QStringList take_shown();
    // Tests: runs once while the next box is "open", as a timer could.
    static void set_while_open(std::function<void()> action);

  private:
    static bool test_mode_;
    static std::deque<QMessageBox::StandardButton> answers_;
    static QStringList shown_;
    static std::function<void()> while_open_;
    static void record(const QString& title, const QString& text);
    static QMessageBox::StandardButton run(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton default_button);
};

}  // namespace kvo::ui
