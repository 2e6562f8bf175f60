// kvoctl history, kvoctl report: the figures the recorder kept in
// kvo_history.sqlite (the window's, or kvoctl watch --run's), for scripts and
// spreadsheets.
//
//   kvoctl history [N...] [--from DATE] [--to DATE] [--days|--buckets|--raw] [--csv]
//       the series of each terminal's account asked (none: the whole fleet,
//       summed), from --from to --to (both days included; default the last
//       7 days up to today), at the tier that fits the range unless one is
//       asked; then the deepest and the current drawdown from equity lows and
//       the profit and loss days. --csv: one header line and one line per
//       point, "," between fields and "." in numbers.
//   kvoctl report [--date DATE]
//       the day's report as the recorder posts it at REPORT_TIME (default today).
// DATE is 2024-03-15 or 20240315. Exit 0, 1 when the history cannot be read
// (a damaged file; a folder, link or FIFO in its place, said as such), 2 for
// bad arguments (a terminal not in the ledger or without a login).
#include <iostream>
#include <memory>

#include "base/app_settings.h"
#include "base/text.h"
#include "commands.h"
#include "history/daily_report.h"
#include "history/history_reader.h"
#include "history/sqlite_db.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvoctl {
namespace {

struct HistoryArgs {
    std::vector<int> terminals;
    std::string from, to;
    bool days = false, buckets = false, raw = false, csv = false;
};

kvo::HistorySettings history_settings() {
    return kvo::parse_history_settings(kvo::current_settings().bytes);
}

std::string number(double v) {
    return kvo::format_fixed(v, 2);
}

// "2024-03-15 10:05:00" of a UTC second, in local time.
std::string time_text(std::int64_t t) {
    return kvo::platform::local_time_text(static_cast<double>(t));
}

std::optional<int> day_arg(const std::string& text, const char* option) {
    auto day = kvo::parse_day(text);
    if (!day) std::cerr << option << " 不是日期（例如 2024-03-15）: " << text << '\n';
    return day;
}

struct Group {
    std::string label;                // "终端 3（12345678）" or "全部账户"
    std::vector<std::string> logins;  // empty: every account, summed
};

// Where the deepest drawdown lay: times, or on days its days (a fall inside
// one day has no finer time there).
std::string drawdown_span(const kvo::Drawdown& dd, kvo::HistoryTier tier,
                          const kvo::HistorySettings& settings) {
    if (tier != kvo::HistoryTier::days) return time_text(dd.peak_t) + " 至 " + time_text(dd.low_t);
    const int peak = kvo::history_day(static_cast<double>(dd.peak_t), settings);
    const int low = kvo::history_day(static_cast<double>(dd.low_t), settings);
    if (peak == low) return kvo::day_text(low) + " 当日内";
    return kvo::day_text(peak) + " 至 " + kvo::day_text(low);
}

void print_summary(const std::string& label, const kvo::HistorySeries& series,
                   const std::vector<kvo::HistoryDay>& days, const kvo::HistorySettings& settings) {
    const kvo::Drawdown dd = kvo::drawdown_of(series.points);
    const kvo::DayCounts counts = kvo::day_counts(days);
    std::cout << label << "：最大回撤 " << money(dd.deepest) << "（"
              << kvo::format_fixed(dd.deepest_pct, 2) << "%）";
    if (dd.deepest > 0) std::cout << "，" << drawdown_span(dd, series.tier, settings);
    std::cout << "；当前回撤 " << money(dd.current) << "（" << kvo::format_fixed(dd.current_pct, 2)
              << "%）；盈利日 " << counts.profit << "，亏损日 " << counts.loss << "，持平 "
              << counts.flat << '\n';
}

int cmd_history(const HistoryArgs& args) {
    const kvo::HistorySettings settings = history_settings();
    const double now = kvo::platform::wall_time_s();
    const int today = kvo::history_day(now, settings);
    std::optional<int> to_day = today, from_day;
    if (!args.to.empty() && !(to_day = day_arg(args.to, "--to"))) return EXIT_USAGE;
    from_day = kvo::add_days(*to_day, -6);
    if (!args.from.empty() && !(from_day = day_arg(args.from, "--from"))) return EXIT_USAGE;
    if (*from_day > *to_day) {
        std::cerr << "--from 晚于 --to\n";
        return EXIT_USAGE;
    }
    if (args.days + args.buckets + args.raw > 1) {
        std::cerr << "--days、--buckets、--raw 只能给一个\n";
        return EXIT_USAGE;
    }
    std::vector<Group> groups;
    if (args.terminals.empty()) {
        groups.push_back({"全部账户", {}});
    } else {
        const kvo::Config cfg = open_ledger();
        auto numbers = ledger_numbers(cfg, args.terminals);
        if (!numbers) return EXIT_USAGE;
        for (int n : *numbers) {
            const kvo::Account* a = kvo::acct_by_index(cfg, n);
            if (!a || a->login.empty()) {
                std::cerr << "终端 " << n << " 没有登录账号，没有历史\n";
                return EXIT_USAGE;
            }
            groups.push_back({"终端 " + std::to_string(n) + "（" + a->login + "）", {a->login}});
        }
    }
    const auto from_t =
        static_cast<std::int64_t>(kvo::history_day_span(*from_day, settings).begin_s);
    const auto to_t = static_cast<std::int64_t>(kvo::history_day_span(*to_day, settings).end_s);
    const kvo::HistoryTier tier = args.days      ? kvo::HistoryTier::days
                                  : args.buckets ? kvo::HistoryTier::buckets
                                  : args.raw
                                      ? kvo::HistoryTier::raw
                                      : kvo::HistoryReader::tier_for(from_t, to_t, now, settings);

    kvo::HistoryReader reader;
    if (!reader.exists()) {
        std::cerr << "没有历史记录（" << kvo::HISTORY_FILE
                  << " 不存在：窗口或 kvoctl watch --run 运行时才记录）\n";
        return EXIT_OK;
    }
    // a history that cannot be read (something else at its path, a damaged
    // file) fails here, before any output
    if (reader.accounts().empty()) std::cerr << "历史中还没有任何账户的记录\n";
    if (args.csv)
        std::cout << "account,time,day,balance,equity,equity_open,equity_low,equity_high,day_pnl,"
                     "max_drawdown\n";
    else
        std::cerr << "时间范围 " << kvo::day_text(*from_day) << " 至 " << kvo::day_text(*to_day)
                  << "，" << kvo::day_definition_text(settings) << "，层级 " << kvo::tier_name(tier)
                  << '\n';
    if (const std::string result = kvo::day_result_text(settings); !result.empty() && !args.csv)
        std::cerr << result << '\n';
    for (const Group& g : groups) {
        const kvo::HistorySeries series = reader.series(g.logins, from_t, to_t, tier, settings);
        const std::vector<kvo::HistoryDay> days = g.logins.empty()
                                                      ? reader.fleet_days(*from_day, *to_day)
                                                      : reader.days(g.logins, *from_day, *to_day);
        const std::string account = g.logins.empty() ? "fleet" : g.logins.front();
        if (args.csv) {
            // every row names its day; max_drawdown is the deepest fall inside the row
            // (a day's, a bucket's; none inside one sample)
            for (const kvo::HistoryPoint& p : series.points)
                std::cout << account << ',' << time_text(p.t) << ','
                          << kvo::day_text(
                                 p.day ? p.day
                                       : kvo::history_day(static_cast<double>(p.t), settings))
                          << ',' << number(p.balance) << ',' << number(p.equity) << ','
                          << number(p.equity_open) << ',' << number(p.equity_low) << ','
                          << number(p.equity_high) << ',' << number(p.day_pnl) << ','
                          << number(p.max_drawdown) << '\n';
            continue;
        }
        std::cout << g.label << '\n';
        std::vector<std::vector<std::string>> rows;
        if (tier == kvo::HistoryTier::days) {
            rows.push_back(
                {"日期", "余额", "净值", "开始净值", "最低净值", "当日盈亏", "当日最大回撤"});
            for (const kvo::HistoryPoint& p : series.points)
                rows.push_back({kvo::day_text(p.day), money(p.balance), money(p.equity),
                                money(p.equity_open), money(p.equity_low), money(p.day_pnl),
                                money(p.max_drawdown)});
        } else if (tier == kvo::HistoryTier::buckets) {
            rows.push_back({"时间", "余额", "净值", "开盘净值", "最低净值", "最高净值"});
            for (const kvo::HistoryPoint& p : series.points)
                rows.push_back({time_text(p.t), money(p.balance), money(p.equity),
                                money(p.equity_open), money(p.equity_low), money(p.equity_high)});
        } else {
            rows.push_back({"时间", "余额", "净值", "当日盈亏"});
            for (const kvo::HistoryPoint& p : series.points)
                rows.push_back(
                    {time_text(p.t), money(p.balance), money(p.equity), money(p.day_pnl)});
        }
        if (rows.size() == 1)
            std::cout << "（这段时间没有记录）\n";
        else
            print_table(rows);
        print_summary(g.label, series, days, settings);
    }
    return EXIT_OK;
}

int cmd_report(const std::string& date) {
    const kvo::HistorySettings settings = history_settings();
    std::optional<int> day = kvo::history_day(kvo::platform::wall_time_s(), settings);
    if (!date.empty() && !(day = day_arg(date, "--date"))) return EXIT_USAGE;
    kvo::HistoryReader reader;
    std::cout << kvo::daily_report_text(reader, *day, settings);
    return EXIT_OK;
}

// A history that cannot be read is a failure of the command, said in one line.
template <typename Run>
int reading(Run run) {
    try {
        return run();
    } catch (const kvo::SqliteError& e) {
        std::cerr << "无法读取 " << kvo::HISTORY_FILE << ": " << e.what() << '\n';
        return EXIT_FAILED;
    }
}

}  // namespace

void add_history_commands(CLI::App& app) {
    auto args = std::make_shared<HistoryArgs>();
    auto* history = app.add_subcommand(
        "history", "历史：账户（不给编号时为全部账户之和）的余额、净值曲线，回撤和盈亏天数");
    history->add_option("N", args->terminals, "终端编号");
    history->add_option("--from", args->from, "开始日期（2024-03-15；默认到 --to 为止的 7 天）");
    history->add_option("--to", args->to, "结束日期（含当天；默认今天）");
    history->add_flag("--days", args->days, "按日（每天一行）");
    history->add_flag("--buckets", args->buckets, "按 5 分钟（最低、最高净值）");
    history->add_flag("--raw", args->raw, "每次记录一行（保留 HISTORY_RAW_DAYS 天）");
    history->add_flag("--csv", args->csv, "输出 CSV");
    history->callback([args] { finish(reading([&] { return cmd_history(*args); })); });

    auto date = std::make_shared<std::string>();
    auto* report = app.add_subcommand(
        "report", "日报：各账户当日盈亏、净值、当日最大回撤，合计，离线、过期和重启的终端");
    report->add_option("--date", *date, "日期（2024-03-15；默认今天）");
    report->callback([date] { finish(reading([&] { return cmd_report(*date); })); });
}

}  // namespace kvoctl
