#include "message_box.h"

namespace kvo::ui {

bool MessageBox::test_mode_ = false;
std::deque<QMessageBox::StandardButton> MessageBox::answers_;
QStringList MessageBox::shown_;

QMessageBox::StandardButton MessageBox::question(QWidget* parent, const QString& title,
                                                 const QString& text,
                                                 QMessageBox::StandardButton default_button) {
    if (test_mode_) {
        shown_ << title + "|" + text;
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
        shown_ << title + "|" + text;
        return;
    }
    QMessageBox::information(parent, title, text);
}

void MessageBox::warning(QWidget* parent, const QString& title, const QString& text) {
    if (test_mode_) {
        shown_ << title + "|" + text;
        return;
    }
    QMessageBox::warning(parent, title, text);
}

void MessageBox::set_test_mode(bool on) {
    test_mode_ = on;
    answers_.clear();
    shown_.clear();
}

void MessageBox::set_next_answer(QMessageBox::StandardButton answer) { answers_.push_back(answer); }

QStringList MessageBox::take_shown() {
    QStringList out;
    out.swap(shown_);
    return out;
}

}  // namespace kvo::ui
