#include "platform/console.h"

#include <windows.h>

namespace kvo::platform {

void use_utf8_console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

}  // namespace kvo::platform
