/*
 * Converts a wall-clock time in seconds to local time, either as "YYYY-MM-DD HH:MM:SS" text or as
 * calendar fields.
 */
#include <cmath>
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

LocalTime local_time(double wall_s) {
    // The floor here differs from the plain cast above for negative fractions: -0.5 gives -1 here
    // but 0 in local_time_text.
    const auto t = static_cast<std::time_t>(std::floor(wall_s));
    std::tm tm{};
    localtime_s(&tm, &t);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace kvo::platform
