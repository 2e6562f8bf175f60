#include "platform/clock.h"

#include <atomic>
#include <chrono>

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

void set_fake_clock(double wall_s, double mono_s) {
    g_wall = wall_s;
    g_mono = mono_s;
    g_fake = true;
}

void advance_fake_clock(double seconds) {
    g_wall = g_wall + seconds;
    g_mono = g_mono + seconds;
}

void reset_clock() {
    g_fake = false;
}

}  // namespace kvo::platform
