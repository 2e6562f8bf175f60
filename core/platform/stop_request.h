// Stop requests for a program that runs until it is told to end (kvoctl
// watch --run): Linux SIGINT, SIGTERM and SIGHUP; Windows Ctrl+C, Ctrl+Break
// and the console window's closing. Once caught, the program ends its loop
// by itself and exits normally.
#pragma once

namespace kvo::platform {

// From now on a stop request sets a flag instead of ending the process.
void catch_stop_requests();
bool stop_requested();
// Sleeps up to `seconds`; true at once when a stop was requested.
bool wait_for_stop(double seconds);

}  // namespace kvo::platform
