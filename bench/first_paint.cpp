// Start to first paint of the manager's window, measured from outside by
// bench/startup_wine.sh: the window as kvo_manager builds it, on the machine
// the environment describes; at its first paint the program prints the wall
// clock (milliseconds since the epoch) and ends. Built natively and for
// Windows, so that the same demo machine is timed natively and under Wine.
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QTimer>
#include <cstdio>

#include "machine/program_services.h"
#include "main_window.h"
#include "qt_translation.h"
#include "theme.h"

namespace {

// Ends the program once the window has painted for the first time.
class FirstPaint : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // after this paint event has been handled and the picture flushed
            QTimer::singleShot(0, [] {
                std::printf("first_paint_ms=%lld\n", QDateTime::currentMSecsSinceEpoch());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kvo::ui::use_fusion_style();
    kvo::ui::install_qt_chinese();
    kvo::ProgramServices services;
    kvo::ui::MainWindow window;
    FirstPaint first_paint;
    window.installEventFilter(&first_paint);
    window.show();
    return app.exec();
}
