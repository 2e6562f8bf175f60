/*
 * Turns SIGINT, SIGTERM and SIGHUP into a flag that stays set once raised. After
 * catch_stop_requests, callers poll stop_requested or sleep in wait_for_stop.
 */
#include "platform/stop_request.h"

#include <signal.h>
#include <time.h>

#include <csignal>

#include "platform/clock.h"

namespace kvo::platform {
namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_stop(int) {
    g_stop = 1;
}

}  // namespace

void catch_stop_requests() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    // Without SA_RESTART, blocking calls interrupted by these signals return EINTR instead of
    // resuming.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

bool stop_requested() {
    return g_stop != 0;
}

bool wait_for_stop(double seconds) {
    const double end = monotonic_s() + seconds;
    while (!g_stop) {
        const double left = end - monotonic_s();
        if (left <= 0) break;
        // Sleeping at most 50 ms bounds the delay when a signal lands just before nanosleep
        // starts.
        const double step = left < 0.05 ? left : 0.05;
        timespec ts{0, static_cast<long>(step * 1e9)};
        nanosleep(&ts, nullptr);  // a signal ends it early
    }
    return g_stop != 0;
}

}  // namespace kvo::platform
