/*
 * Serves wall-clock and monotonic readings from std::chrono unless a fake is active; then both
 * come from shared atomics that FakeClockForTesting sets and moves. Each fake saves the fake state
 * it found and puts it back when it ends, so nested fakes unwind in reverse order.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace kvo::platform {
namespace {

std::atomic<bool> g_fake{false};
std::atomic<double> g_wall{0}, g_mono{0};

}  // namespace

double wall_time_s() {
    if (g_fake) return g_wall;
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double monotonic_s() {
    if (g_fake) return g_mono;
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double wall_of_local(const LocalTime& local) {
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = -1;  // the system decides whether summer time holds
    // mktime normalises out-of-range fields, so month 1 with day 32 becomes February 1, and
    // returns the epoch seconds as a whole number.
    return static_cast<double>(std::mktime(&tm));
}

FakeClockForTesting::FakeClockForTesting(double wall_s, double monotonic_s)
    : was_fake_(g_fake), wall_before_(g_wall), mono_before_(g_mono) {
    set(wall_s, monotonic_s);
}

FakeClockForTesting::~FakeClockForTesting() {
    g_wall = wall_before_;
    g_mono = mono_before_;
    g_fake = was_fake_;
}

void FakeClockForTesting::set(double wall_s, double monotonic_s) {
    g_wall = wall_s;
    g_mono = monotonic_s;
    g_fake = true;
}

void FakeClockForTesting::advance(double seconds) {
    // Both clocks move by the same amount, so wall minus monotonic stays fixed while the fake
    // lives.
    g_wall = g_wall + seconds;
    g_mono = g_mono + seconds;
}

}  // namespace kvo::platform
