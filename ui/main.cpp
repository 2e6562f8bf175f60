// Entry of the manager: one application, one main window.
//
// KVO_SCREENSHOT_FILE=<png> makes the window save a picture of itself there
// every KVO_SCREENSHOT_EVERY_S seconds (default 5): how ./run.sh shows a
// manager running without a display.
#include <QApplication>
#include <QLibrary>
#include <QSaveFile>
#include <QTimer>

#include "main_window.h"
#include "platform/secrets.h"

int main(int argc, char** argv) {
    kvo::platform::keep_out_of_crash_dumps();  // no dump may hold what the ledger holds
    QApplication app(argc, argv);
    kvo::ui::MainWindow window;
    window.show();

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
    const QString driver = qEnvironmentVariable("KVO_E2E_DRIVER");
    if (!driver.isEmpty()) {
        QLibrary library(driver);
        using Drive = void (*)(kvo::ui::MainWindow*);
        auto drive = reinterpret_cast<Drive>(library.resolve("kvo_e2e_drive"));
        if (!drive) {
            qCritical("cannot load the test driver %s: %s", qPrintable(driver),
                      qPrintable(library.errorString()));
            return 2;
        }
        drive(&window);
    }
    return app.exec();
}
