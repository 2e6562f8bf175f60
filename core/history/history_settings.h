// The history's settings in kvo_manager.ini and its calendar: how long each
// tier is kept, where a day begins, when the daily report goes out.
//
//   HISTORY_RAW_DAYS=30        raw samples (one per pass and account) kept this many days
//   HISTORY_BUCKET_DAYS=365    5-minute buckets kept this many days
//   HISTORY_DAY_START=00:00    local time a day begins (e.g. the broker's midnight)
//   REPORT_TIME=23:55          local time of the daily report; none: no report
//
// A day is named by a date (yyyymmdd). It is the PC's local calendar day; a
// start after 12:00 belongs to the next date (a day that begins at 23:00 on
// the 14th is the 15th), one up to 12:00 to its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvo {

inline constexpr int HISTORY_BUCKET_S = 300;  // the buckets' length: 5 minutes

struct HistorySettings {
    int raw_days = 30;
    int bucket_days = 365;
    int day_start_min = 0;               // minutes after local midnight, 0 .. 1439
    std::optional<int> report_time_min;  // minutes after local midnight
    std::string warnings;                // values that were not taken (Chinese), empty when none

    bool operator==(const HistorySettings& o) const {
        return raw_days == o.raw_days && bucket_days == o.bucket_days &&
               day_start_min == o.day_start_min && report_time_min == o.report_time_min;
    }
};

// The settings of kvo_manager.ini's bytes; a value out of range or not of its
// form keeps the default and is named in `warnings`.
HistorySettings parse_history_settings(std::string_view ini_bytes);
// "HH:MM" (0:00 .. 23:59) as minutes after midnight; none for anything else.
std::optional<int> parse_clock_minutes(std::string_view text);

// The day (yyyymmdd) a wall-clock reading belongs to.
int history_day(double wall_s, const HistorySettings& s);
// The wall-clock readings a day begins and ends at (the end is the next day's
// begin; a day with a change of summer time is 23 or 25 hours long).
struct DaySpan {
    double begin_s = 0, end_s = 0;
};
DaySpan history_day_span(int day, const HistorySettings& s);
// The day before or after (delta days away).
int add_days(int day, int delta);
// "2024-03-15"; and back from "2024-03-15" or "20240315" (none for another form or date).
std::string day_text(int day);
std::optional<int> parse_day(std::string_view text);
// How the days are counted, as the views and the report say it:
// "按本机日历日（00:00 起）" or "按本机时间 23:00 起算的日（HISTORY_DAY_START）".
std::string day_definition_text(const HistorySettings& s);
// What the day result means when the day does not start at midnight (the
// EA's figure is the trade server's day; Chinese); empty at midnight.
std::string day_result_text(const HistorySettings& s);

}  // namespace kvo
