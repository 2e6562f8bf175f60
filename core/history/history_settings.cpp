/*
 * Reads the history settings from the ini bytes and does the calendar arithmetic on day numbers of
 * the form yyyymmdd. parse_history_settings starts from the defaults and replaces each one only
 * when its value passes a range or HH:MM check; a rejected value adds a Chinese warning instead.
 * history_day, history_day_span and add_days go between wall-clock readings and day numbers
 * through the platform's local-time conversion, using day_start_min folded into a shift of (-720,
 * 720] minutes. day_text and parse_day convert day numbers to and from text.
 */
#include "history/history_settings.h"

#include <cstdio>

#include "base/app_settings.h"
#include "base/text.h"
#include "platform/clock.h"

namespace kvo {
namespace {

// A whole number of days in [lo, hi] for `key`, else the default (with a warning).
void read_days(std::string_view bytes, std::string_view key, int lo, int hi, int& out,
               std::string& warnings) {
    const auto v = parse_setting(bytes, key);
    // A missing or empty key keeps the default without a warning; only a value that is present and
    // fails is reported.
    if (!v || v->empty()) return;
    const auto n = parse_int(*v);
    if (n && *n >= lo && *n <= hi) {
        out = static_cast<int>(*n);
        return;
    }
    // out still holds the default here, so the warning names the number of days that stays in
    // force; "；" joins several warnings.
    warnings += (warnings.empty() ? "" : "；") + std::string(key) + "=" + *v + " 不是 " +
                std::to_string(lo) + " 到 " + std::to_string(hi) + " 的天数，按 " +
                std::to_string(out) + " 天";
}

// The shift of the day's start against local midnight, in minutes, (-720, 720].
int shift_min(const HistorySettings& s) {
    // 23:00 (1380) gives -60, so the day starts an hour before midnight and takes the next date;
    // 12:00 (720) stays +720 and keeps its own date.
    return s.day_start_min > 720 ? s.day_start_min - 1440 : s.day_start_min;
}

std::string clock_text(int minutes) {
    char buf[16];
    // Taking the hours modulo 100 keeps each field at two digits.
    std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60 % 100, minutes % 60);
    return buf;
}

}  // namespace

std::optional<int> parse_clock_minutes(std::string_view text) {
    text = trim_space(text);
    const size_t colon = text.find(':');
    // Only "H:MM" or "HH:MM" pass: the colon must be at index 1 or 2, with exactly two characters
    // after it.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() - colon != 3)
        return std::nullopt;
    const auto h = parse_int(text.substr(0, colon));
    const auto m = parse_int(text.substr(colon + 1));
    if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
    return static_cast<int>(*h * 60 + *m);
}

HistorySettings parse_history_settings(std::string_view bytes) {
    HistorySettings s;
    read_days(bytes, "HISTORY_RAW_DAYS", 1, 3660, s.raw_days, s.warnings);
    read_days(bytes, "HISTORY_BUCKET_DAYS", 1, 36600, s.bucket_days, s.warnings);
    auto clock = [&](std::string_view key) -> std::optional<int> {
        const auto v = parse_setting(bytes, key);
        if (!v || trim_space(*v).empty()) return std::nullopt;
        if (auto m = parse_clock_minutes(*v)) return m;
        s.warnings += (s.warnings.empty() ? "" : "；") + std::string(key) + "=" + *v +
                      " 不是 HH:MM 形式的时间，已忽略";
        return std::nullopt;
    };
    if (auto m = clock("HISTORY_DAY_START")) s.day_start_min = *m;
    s.report_time_min = clock("REPORT_TIME");
    return s;
}

int history_day(double wall_s, const HistorySettings& s) {
    // Subtracting the shift moves the reading into the day it counts for. With a 23:00 start the
    // shift is -60, so 23:30 on the 14th becomes 00:30 on the 15th and is named the 15th.
    const platform::LocalTime lt = platform::local_time(wall_s - shift_min(s) * 60.0);
    return lt.year * 10000 + lt.month * 100 + lt.day;
}

DaySpan history_day_span(int day, const HistorySettings& s) {
    auto begin = [&](int d) {
        platform::LocalTime lt;
        lt.year = d / 10000;
        lt.month = d / 100 % 100;
        lt.day = d % 100;
        lt.minute = shift_min(s);  // carries over into the hours and the day before
        // A negative shift is the previous evening. For example, -60 becomes minute 1380 of the
        // day before, which is 23:00.
        if (lt.minute < 0) {
            lt.day -= 1;
            lt.minute += 1440;
        }
        return platform::wall_of_local(lt);
    };
    // The end is taken from the next day's begin, so consecutive spans meet with no gap or
    // overlap.
    return {begin(day), begin(add_days(day, 1))};
}

int add_days(int day, int delta) {
    // noon of the date, away from any change of summer time, moved by whole days
    platform::LocalTime lt;
    lt.year = day / 10000;
    lt.month = day / 100 % 100;
    lt.day = day % 100 + delta;
    lt.hour = 12;
    // The round trip through wall time normalizes an out-of-range day. Day 32 comes back as the
    // 1st of the next month, and day 0 as the last day of the month before.
    const platform::LocalTime back = platform::local_time(platform::wall_of_local(lt));
    return back.year * 10000 + back.month * 100 + back.day;
}

std::string day_text(int day) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
    return buf;
}

std::optional<int> parse_day(std::string_view text) {
    text = trim_space(text);
    std::string digits;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-')
        digits = std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) +
                 std::string(text.substr(8, 2));
    else if (text.size() == 8)
        digits = std::string(text);
    else
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Eight digits at most, so the value fits in an int.
    const int day = std::stoi(digits);
    const int y = day / 10000, m = day / 100 % 100, d = day % 100;
    if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    // An impossible date does not survive the round trip. For example, 0230 plus one day
    // normalizes to 0302 (or 0303), and minus one day gives 0301 (or 0302), which differs from the
    // input.
    if (add_days(add_days(day, 1), -1) != day) return std::nullopt;  // 02-30 and the like
    return day;
}

std::string day_definition_text(const HistorySettings& s) {
    if (s.day_start_min == 0) return "按本机日历日（00:00 起）";
    return "按本机时间 " + clock_text(s.day_start_min) + " 起算的日（HISTORY_DAY_START）";
}

std::string day_result_text(const HistorySettings& s) {
    if (s.day_start_min == 0) return {};
    return "当日盈亏是 EA 报告的交易服务器日的盈亏，不按 " + clock_text(s.day_start_min) +
           " 起算；净值、最低净值和回撤按 " + clock_text(s.day_start_min) + " 起算的日";
}

}  // namespace kvo
