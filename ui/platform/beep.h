// The floating-loss alarm's sound; one source per OS (platform/<os>/beep.cpp), chosen by CMake.
#pragma once

namespace kvo::ui {

// Sounds the system's critical-stop warning, or the window system's default
// beep where that is not available.
void critical_beep();

}  // namespace kvo::ui
