// Clock service: the wall clock (for file ages) and a monotonic clock (for
// caches and waits). Tests can stop both and move them by hand.
#pragma once

#include <string>

namespace kvo::platform {

double wall_time_s();  // seconds since 1970-01-01 UTC
double monotonic_s();  // seconds since an arbitrary start; never goes back

// "YYYY-MM-DD HH:MM:SS" of a wall-clock reading in the machine's time zone.
std::string local_time_text(double wall_s);

// Tests: freeze both clocks at the given readings; advance moves both.
// reset_clock() returns to the real clocks.
void set_fake_clock(double wall_s, double monotonic_s);
void advance_fake_clock(double seconds);
void reset_clock();

}  // namespace kvo::platform
