/*
 * Plays the Windows critical-stop sound; Qt's beep when that call fails.
 */
#include <windows.h>

#include <QApplication>

#include "platform/beep.h"

namespace kvo::ui {

void critical_beep() {
    if (!MessageBeep(MB_ICONHAND)) QApplication::beep();
}

}  // namespace kvo::ui
