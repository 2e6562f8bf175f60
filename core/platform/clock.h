// Clock service: the wall clock (for file ages) and a monotonic clock (for
// caches and waits). Tests can stop both and move them by hand.
#pragma once

#include <string>

namespace kvo::platform {

double wall_time_s();  // seconds since 1970-01-01 UTC
double monotonic_s();  // seconds since an arbitrary start; never goes back

// "YYYY-MM-DD HH:MM:SS" of a wall-clock reading in the machine's time zone.
std::string local_time_text(double wall_s);

// A date and time on the machine's clock (its time zone, summer time included).
struct LocalTime {
    int year = 1970, month = 1, day = 1;  // month and day from 1
    int hour = 0, minute = 0, second = 0;
};
// The local date and time of a wall-clock reading.
LocalTime local_time(double wall_s);
// The wall-clock reading of a local date and time (fields out of range carry
// over: day 32 is the next month's first). A time the clocks skipped is read
// as after the change; one they passed twice as the first of the two.
double wall_of_local(const LocalTime& local);

// Test seam (scoped, see docs/development.md): while it lives both clocks stand
// still at the given readings and move only by set() and advance(); the clocks
// it replaced (real or another fake's) come back when it ends.
class FakeClockForTesting {
  public:
    FakeClockForTesting(double wall_s, double monotonic_s);
    ~FakeClockForTesting();
    FakeClockForTesting(const FakeClockForTesting&) = delete;
    FakeClockForTesting& operator=(const FakeClockForTesting&) = delete;

    void set(double wall_s, double monotonic_s);
    void advance(double seconds);  // moves both clocks on

  private:
    bool was_fake_;
    double wall_before_, mono_before_;
};

}  // namespace kvo::platform
