// Clock service: the wall clock (for file ages) and a monotonic clock (for
// caches and waits). Tests can stop both and move them by hand.
#pragma once

#include <string>

namespace kvo::platform {

double wall_time_s();  // seconds since 1970-01-01 UTC
double monotonic_s();  // seconds since an arbitrary start; never goes back

// "YYYY-MM-DD HH:MM:SS" of a wall-clock reading in the machine's time zone.
std::string local_time_text(double wall_s);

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
