#include <QApplication>

#include "platform/beep.h"

namespace kvo::ui {

// No critical-stop sound outside Windows: the window system's beep stands in.
void critical_beep() {
    QApplication::beep();
}

}  // namespace kvo::ui
