// The daily report: per account the day's result, equity and deepest drawdown
// of the day; the fleet's totals; the terminals that were offline, stale or
// restarted that day; and how the day is counted. kvoctl report prints it;
// the recorder posts it to the webhooks at REPORT_TIME (history_recorder.h).
#pragma once

#include <string>

#include "history/history_reader.h"
#include "history/history_settings.h"

namespace kvo {

// The report of `day` from the history; late: it goes out after its time
// (the machine was asleep or off), which its first line says ("（迟发）").
std::string daily_report_text(HistoryReader& reader, int day, const HistorySettings& settings,
                              bool late = false);

// "12,345.60" and "+12,345.60": money with two decimals and thousands separators.
std::string report_money(double value, bool with_sign = false);

}  // namespace kvo
