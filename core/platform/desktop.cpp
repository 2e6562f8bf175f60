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

void set_desktop(Desktop* fake) {
    g_fake = fake;
}

}  // namespace kvo::platform
