#include "message_box.h"

#include <utility>

namespace kvo::ui {

bool MessageBox::test_mode_ = false;
std::deque<QMessageBox::StandardButton> MessageBox::answers_;
QStringList MessageBox::shown_;
std::function<void()> MessageBox::while_open_;

void MessageBox::record(const QString& title, const QString& text) {
    shown_ << title + "|" + text;
    if (auto action = std::exchange(while_open_, nullptr)) action();
}

QMessageBox::StandardButton MessageBox::question(QWidget* parent, const QString& title,
                                                 const QString& text,
                                                 QMessageBox::StandardButton default_button) {
    if (test_mode_) {
        record(title, text);
        if (answers_.empty()) return QMessageBox::No;
        auto answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 default_button);
}

void MessageBox::information(QWidget* parent, const QString& title, const QString& text) {
    if (test_mode_) {
        record(title, text);
        return;
    }
    QMessageBox::information(parent, title, text);
}

void MessageBox::warning(QWidget* parent, const QString& title, const QString& text) {
    if (test_mode_) {
        record(title, text);
        return;
    }
    QMessageBox::warning(parent, title, text);
}

void MessageBox::set_test_mode(bool on) {
    test_mode_ = on;
    answers_.clear();
    shown_.clear();
    while_open_ = nullptr;
}

void MessageBox::set_next_answer(QMessageBox::StandardButton answer) { answers_.push_back(answer); }

QStringList MessageBox::take_shown() {
    QStringList out;
    out.swap(shown_);
    return out;
}

void MessageBox::set_while_open(std::function<void()> action) { while_open_ = std::move(action); }

}  // namespace kvo::ui
