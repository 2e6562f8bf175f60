/*
 * Turns console control events into a stop flag and a manual-reset event. wait_for_stop is woken
 * early only after catch_stop_requests has created the event; before that it just sleeps.
 */
#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>

namespace kvo::platform {
namespace {

std::atomic<bool> g_stop{false};
HANDLE g_event = nullptr;

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_stop = true;
            if (g_event) SetEvent(g_event);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void catch_stop_requests() {
    // A manual-reset event: once set, it stays set, so every later wait returns at once.
    if (!g_event) g_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stop_requested() {
    return g_stop;
}

bool wait_for_stop(double seconds) {
    if (g_stop) return true;
    // Fractional milliseconds are truncated, so 0.0015 s waits 1 ms.
    const DWORD ms = seconds <= 0 ? 0 : static_cast<DWORD>(seconds * 1000);
    if (g_event) {
        WaitForSingleObject(g_event, ms);
    } else {
        Sleep(ms);
    }
    return g_stop;
}

}  // namespace kvo::platform
