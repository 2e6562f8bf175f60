#include "guard.h"

#include <QApplication>
#include <QMainWindow>
#include <QStatusBar>

#include "base/app_settings.h"
#include "base/rotating_log.h"

namespace kvo::ui {

void report_failure(const QString& what) {
    const QString line = QStringLiteral("操作失败: ") + what;
    try {
        RotatingLog(app_log_path(), APP_LOG_MAX_BYTES, APP_LOG_KEEP).append(line.toStdString());
    } catch (...) {
        // a log that cannot be written must not take the window down with it
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<QMainWindow*>(w))
            main->statusBar()->showMessage(line, FAILURE_MESSAGE_MS);
    }
}

}  // namespace kvo::ui
