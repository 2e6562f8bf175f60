// Every click, timer and menu handler of the window runs through guard(): an
// unexpected error ends that handler only, what it did stays done, and the
// window keeps running. What was caught leaves a trace: a line in
// kvo_manager.log in the application folder and "操作失败: <what>" in the main
// window's status bar for 8 s.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <utility>

namespace kvo::ui {

// How long the status bar shows a caught failure.
inline constexpr int FAILURE_MESSAGE_MS = 8000;

// Appends "操作失败: <what>" to the application's log and shows the same line
// in the status bar of every main window; a log that cannot be written is skipped.
void report_failure(const QString& what);

inline std::function<void()> guard(std::function<void()> handler) {
    return [handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception& e) {
            report_failure(QString::fromUtf8(e.what()));
        } catch (...) {
            report_failure(QStringLiteral("未知错误"));
        }
    };
}

}  // namespace kvo::ui
