/*
 * Shows modal message boxes with Chinese button texts, or, in test mode, records each box instead
 * of showing it. run builds and executes the real box; question, warning_question, information and
 * warning either call it or, when test_mode_ is set, log "title|text" through record and take a
 * queued answer. The static state is shared across all calls: set_test_mode resets it,
 * set_next_answer queues answers, take_shown drains the log, and set_while_open arms one action
 * for the next recorded box.
 */
#include "message_box.h"

#include <QAbstractButton>

#include <utility>

namespace kvo::ui {

bool MessageBox::test_mode_ = false;
std::deque<QMessageBox::StandardButton> MessageBox::answers_;
QStringList MessageBox::shown_;
std::function<void()> MessageBox::while_open_;

void MessageBox::record(const QString& title, const QString& text) {
    shown_ << title + "|" + text;
    // std::exchange clears while_open_ before calling it, so the action runs only once, and a box
    // the action itself opens does not run it again.
    if (auto action = std::exchange(while_open_, nullptr)) action();
}

QString MessageBox::button_text(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Yes:
            return "是";
        case QMessageBox::No:
            return "否";
        case QMessageBox::Ok:
            return "确定";
        case QMessageBox::Cancel:
            return "取消";
        // An empty text tells run to keep Qt's own label for the button.
        default:
            return {};
    }
}

QMessageBox::StandardButton MessageBox::run(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    // set in code: the window ships no translation files, and Qt's own texts follow the system
    for (QAbstractButton* b : box.buttons()) {
        const QString chinese = button_text(box.standardButton(b));
        if (!chinese.isEmpty()) b->setText(chinese);
    }
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    // The first of No, Cancel, Ok that the box has becomes the escape button. For Yes|No that is
    // No.
    for (auto escape : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok}) {
        if (buttons.testFlag(escape)) {
            box.setEscapeButton(escape);
            break;
        }
    }
    box.exec();
    // closing the box (Escape, the title bar) counts as its escape button, No or OK
    QAbstractButton* clicked = box.clickedButton() ? box.clickedButton() : box.escapeButton();
    // Only when no escape button is set does a closed box return NoButton. Every box built here
    // has one.
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
}

QMessageBox::StandardButton MessageBox::question(QWidget* parent, const QString& title,
                                                 const QString& text,
                                                 QMessageBox::StandardButton default_button) {
    if (test_mode_) {
        record(title, text);
        // An unscripted question answers No, the cautious choice, so a test that forgets an answer
        // does not confirm an action.
        if (answers_.empty()) return QMessageBox::No;
        auto answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    return run(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
               default_button);
}

QMessageBox::StandardButton MessageBox::warning_question(QWidget* parent, const QString& title,
                                                         const QString& text) {
    // In test mode this is recorded and answered exactly like question, taking a queued answer.
    if (test_mode_) return question(parent, title, text, QMessageBox::No);
    return run(parent, QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No,
               QMessageBox::No);
}

void MessageBox::information(QWidget* parent, const QString& title, const QString& text) {
    if (test_mode_) {
        record(title, text);
        return;
    }
    run(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBox::warning(QWidget* parent, const QString& title, const QString& text) {
    if (test_mode_) {
        record(title, text);
        return;
    }
    run(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Clears the queued answers, the log and the pending action in both directions, so no state
// carries over between tests.
void MessageBox::set_test_mode(bool on) {
    test_mode_ = on;
    answers_.clear();
    shown_.clear();
    while_open_ = nullptr;
}

void MessageBox::set_next_answer(QMessageBox::StandardButton answer) {
    answers_.push_back(answer);
}

QStringList MessageBox::take_shown() {
    QStringList out;
    // Swapping leaves shown_ empty, so each call returns only boxes recorded since the previous
    // call.
    out.swap(shown_);
    return out;
}

void MessageBox::set_while_open(std::function<void()> action) {
    while_open_ = std::move(action);
}

}  // namespace kvo::ui
