// Entry of the manager: one application, one main window. With --autostart
// (the start at logon) the window starts minimised and brings the guarded
// terminals back in waves.
//
// KVO_SCREENSHOT_FILE=<png> makes the window save a picture of itself there
// every KVO_SCREENSHOT_EVERY_S seconds (default 5): how ./run.sh shows a
// manager running without a display.
#include <QApplication>
#include <QSaveFile>
#include <QTimer>

#include "machine/program_services.h"
#include "machine/start_at_logon.h"
#include "main_window.h"
#include "platform/secrets.h"
#include "qt_translation.h"
#include "theme.h"

int main(int argc, char** argv) {
    kvo::platform::keep_out_of_crash_dumps();  // no dump may hold what the ledger holds
    QApplication app(argc, argv);
    kvo::ui::use_fusion_style();
    kvo::ui::install_qt_chinese();
    kvo::ProgramServices services;  // the process cache and the package fallback, for the run
    kvo::ui::MainWindow window;
    // started at logon (开机自动启动): minimised, bringing the guarded terminals back in waves
    if (QApplication::arguments().contains(
            QString::fromUtf8(kvo::AUTOSTART_FLAG.data(), kvo::AUTOSTART_FLAG.size()))) {
        window.showMinimized();
        window.start_at_logon();
    } else {
        window.show();
    }

    QTimer screenshots;
    const QString shot = qEnvironmentVariable("KVO_SCREENSHOT_FILE");
    if (!shot.isEmpty()) {
        const int every_s = qEnvironmentVariableIntValue("KVO_SCREENSHOT_EVERY_S");
        QObject::connect(&screenshots, &QTimer::timeout, [&] {
            QSaveFile file(shot);  // a viewer never sees half a picture
            if (file.open(QIODevice::WriteOnly) && window.grab().save(&file, "PNG")) file.commit();
        });
        screenshots.start((every_s > 0 ? every_s : 5) * 1000);
    }
    return app.exec();
}
