#include <ctime>

#include "platform/clock.h"

namespace kvo::platform {

std::string local_time_text(double wall_s) {
    const auto t = static_cast<std::time_t>(wall_s);
    std::tm tm{};
    localtime_s(&tm, &t);
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return {};
    return buf;
}

}  // namespace kvo::platform
