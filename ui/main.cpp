// Entry of the manager: one application, one main window.
#include <QApplication>

#include "main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kvo::ui::MainWindow window;
    window.show();
    return app.exec();
}
