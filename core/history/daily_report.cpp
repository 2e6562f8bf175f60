/*
 * Builds the plain-text daily report of one day. It gives the day's rule and result, one line per
 * account that has data that day, the fleet's totals, then per terminal the offline, stale and
 * restart lists, each shown as "无" when empty. Money goes through report_money and durations
 * through minutes_text.
 */
#include "history/daily_report.h"

#include <cmath>
#include <map>

#include "base/text.h"

namespace kvo {
namespace {

// Rounds to the nearest minute and shows at least one, so 10 s gives 约 1 分钟 and so does 89 s. From
// 3570 s the minutes reach 60, and the hours are then shown from the unrounded seconds with one
// decimal.
std::string minutes_text(std::int64_t seconds) {
    const std::int64_t m = (seconds + 30) / 60;
    if (m < 60) return "约 " + std::to_string(std::max<std::int64_t>(m, 1)) + " 分钟";
    return "约 " + format_fixed(static_cast<double>(seconds) / 3600.0, 1) + " 小时";
}

}  // namespace

std::string report_money(double value, bool with_sign) {
    // Negative only when the value would not print as 0.00. So -0.001 and -0.0 give "0.00" rather
    // than "-0.00", or "+0.00" with with_sign.
    const bool negative = std::signbit(value) && std::fabs(value) >= 0.005;
    std::string digits = format_fixed(std::fabs(value), 2);
    const size_t point = digits.find('.');
    // Commas go in from the right, so earlier positions do not shift. In "1234567.89" the point is
    // at 7, a comma goes in at 4 and then at 1, giving "1,234,567.89".
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(point) - 3; i > 0; i -= 3)
        digits.insert(static_cast<size_t>(i), ",");
    if (negative) return "-" + digits;
    return with_sign ? "+" + digits : digits;
}

std::string daily_report_text(HistoryReader& reader, int day, const HistorySettings& settings,
                              bool late) {
    std::string out = "KavoMT5 日报 " + day_text(day);
    if (late) out += "（迟发）";
    out += "\n日期" + day_definition_text(settings) + "\n";
    if (const std::string result = day_result_text(settings); !result.empty()) out += result + "\n";

    std::map<std::string, int> terminal_of;
    // A login missing from accounts() reads as 0 through operator[], and its line gets no terminal
    // mention.
    for (const HistoryAccount& a : reader.accounts()) terminal_of[a.login] = a.term_index;
    const std::vector<HistoryDay> days = reader.days({}, day, day);
    if (days.empty()) out += "当日没有记录到任何账户的数据\n";
    for (const HistoryDay& d : days) {
        out += "账户 " + d.login;
        if (const int n = terminal_of[d.login]; n > 0) out += "（终端 " + std::to_string(n) + "）";
        out += "：当日盈亏 " + report_money(d.day_pnl, true) + "，净值 " +
               report_money(d.end_equity) + "，当日最大回撤 " + report_money(d.max_drawdown) + "\n";
    }
    // Totals appear only when some account had data that day. They come from fleet_days rather
    // than from adding up the lines above.
    if (!days.empty()) {
        const HistoryDay total = reader.fleet_days(day, day).front();
        out += "合计（" + std::to_string(total.accounts) + " 个账户）：当日盈亏 " +
               report_money(total.day_pnl, true) + "，净值 " + report_money(total.end_equity) +
               "，余额 " + report_money(total.end_balance) + "\n";
    }

    std::string offline, stale, restarted;
    auto add = [](std::string& list, const std::string& item) {
        list += (list.empty() ? "" : "；") + item;
    };
    for (const TerminalDay& t : reader.terminal_days(day)) {
        const std::string who =
            "终端 " + std::to_string(t.term_index) + (t.login.empty() ? "" : "（" + t.login + "）");
        if (t.offline_s > 0)
            add(offline,
                who + (t.online_s == 0 && t.stale_s == 0 ? " 全天"
                                                         : " " + minutes_text(t.offline_s)));
        if (t.stale_s > 0) add(stale, who + " " + minutes_text(t.stale_s));
        if (t.restarts > 0) add(restarted, who + " " + std::to_string(t.restarts) + " 次");
    }
    out += "离线：" + (offline.empty() ? std::string("无") : offline) + "\n";
    out += "状态过期：" + (stale.empty() ? std::string("无") : stale) + "\n";
    out += "守护重启：" + (restarted.empty() ? std::string("无") : restarted) + "\n";
    return out;
}

}  // namespace kvo
