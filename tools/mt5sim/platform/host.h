// What the stand-in terminal needs from its OS: its own path and arguments,
// the show state it was started with, and a main window with an event loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim.h"

namespace mt5sim::host {

// The arguments after the program, in UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// The running program's path in Windows form (Linux: a host path no drive covers stays as it is).
std::string program_path();

// The show-window state the program was started with (1 when none was given).
int show_state();

// Shows the main window, titled and placed as the terminal says, when a
// display is there (else runs windowless), and calls tick every TICK_MS until
// the window is closed or the process is asked to end.
void run(const Terminal& terminal, const std::function<void()>& tick);

}  // namespace mt5sim::host
