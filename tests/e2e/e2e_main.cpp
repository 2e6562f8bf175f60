// The whole-system test's program: the manager's window, as kvo_manager builds
// it, with the test driver (e2e_driver.cpp) using it from inside. The shipped
// kvo_manager holds no driver and loads none.
#include <QApplication>

#include "e2e_driver.h"
#include "machine/program_services.h"
#include "main_window.h"
#include "qt_translation.h"
#include "theme.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kvo::ui::use_fusion_style();
    kvo::ui::install_qt_chinese();
    kvo::ProgramServices services;
    kvo::ui::MainWindow window;
    window.show();
    kvo_e2e_drive(&window);
    return app.exec();
}
