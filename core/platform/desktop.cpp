/*
 * Routes every window call to a test's fake desktop when one is installed, else to the system's.
 * The fake's constructor swaps in its pointer and its destructor restores the previous one.
 */
#include "platform/desktop.h"

#include <atomic>

namespace kvo::platform {
namespace {

std::atomic<Desktop*> g_fake{nullptr};

}  // namespace

Desktop& desktop() {
    Desktop* fake = g_fake;
    return fake ? *fake : system_desktop();
}

FakeDesktopForTesting::FakeDesktopForTesting(Desktop* fake) : before_(g_fake.exchange(fake)) {}

FakeDesktopForTesting::~FakeDesktopForTesting() {
    g_fake = before_;
}

std::optional<MonitorArea> layout_monitor(const std::vector<MonitorArea>& monitors) {
    const MonitorArea* first = nullptr;
    for (const MonitorArea& m : monitors) {
        if (m.width <= 0 || m.height <= 0) continue;
        // A primary monitor wins wherever it appears, but a zero-sized primary is skipped before
        // this check.
        if (m.primary) return m;
        if (!first) first = &m;
    }
    if (first) return *first;
    return std::nullopt;
}

}  // namespace kvo::platform
