// kvoctl status, send, close, ea, set-ea, risk: the EA's file channels and the
// whole-machine drawdown check, which have no window of their own.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "commands.h"
#include "ea/ea_channel.h"
#include "ea/mt5_api.h"
#include "ea/reporter.h"
#include "fleet/fleet.h"
#include "fleet/fleet_monitor.h"
#include "ledger/ledger.h"
#include "machine/processes.h"

namespace kvoctl {

using nlohmann::ordered_json;

namespace {

// Pretty-prints with an indent of two and keeps non-ASCII text such as CJK as it is; the replace
// handler swaps invalid UTF-8 for a replacement character instead of letting dump throw.
std::string dump(const ordered_json& j) {
    return j.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// A set_param argument in its canonical form, or none when it is not the four
// items in their order with numbers (the last a whole one).
std::optional<std::string> canonical_set_param(std::string_view arg) {
    // The only accepted order of the four items; the first three fill values[], the last fills
    // step.
    static const char* keys[] = {"trail_start", "trail_pct", "single_tp", "deep_trail_step"};
    double values[3] = {};
    long long step = 0;
    size_t start = 0;
    // Each pass cuts one item: the first three end at the next '|', the last runs to the end of
    // arg. So "trail_start=10|trail_pct=0.5|single_tp=20|deep_trail_step=3" gives values {10, 0.5,
    // 20} and step 3, while a trailing "|x" stays in the step's text and fails parse_int.
    for (int k = 0; k < 4; ++k) {
        size_t bar = k < 3 ? arg.find('|', start) : arg.size();
        if (bar == std::string_view::npos) return std::nullopt;
        std::string_view item = arg.substr(start, bar - start);
        std::string prefix = std::string(keys[k]) + "=";
        // An item must start with its own "key="; a missing key or a different order returns none.
        if (item.substr(0, prefix.size()) != prefix) return std::nullopt;
        std::string_view value = item.substr(prefix.size());
        if (k < 3) {
            auto v = kvo::parse_decimal(value);
            if (!v) return std::nullopt;
            values[k] = *v;
        } else {
            auto v = kvo::parse_int(value);
            if (!v) return std::nullopt;
            step = *v;
        }
        // Skips the bar; after the last item start is past the end and unused.
        start = bar + 1;
    }
    // The result is rebuilt from the parsed numbers by set_param_arg, so its spelling is that
    // function's, not the typed text.
    return kvo::set_param_arg(values[0], values[1], values[2], step);
}

// The login a status names, "-" when it names none.
std::string get_login(const kvo::TerminalStatus& status) {
    // A status is a string-keyed map; a missing "login" key shows as "-".
    auto it = status.find("login");
    return it == status.end() ? std::string("-") : it->second;
}

// Reads the ledger, prefetches the statuses the EA's file does not give, then runs one monitor
// pass and prints a row (or JSON object) per requested terminal with totals; always 0 once the
// numbers are valid.
int cmd_status(const std::vector<int>& named, bool json) {
    kvo::Config cfg = open_ledger();
    auto terms = ledger_numbers(cfg, named);
    if (!terms) return EXIT_USAGE;
    // Terminals without the EA's status file are read through the package all
    // together, within the time of one connect and one request for the whole
    // pass; the pass below then finds their figures read.
    const auto bridge = kvo::mt5::BridgeApi::default_options();
    // Milliseconds summed, then turned into seconds as a double, so 2500 ms passes as 2.5.
    kvo::read_statuses(cfg, *terms, (bridge.init_timeout_ms + bridge.timeout_ms) / 1000.0);
    // the window's pass, on its own: the same states, the same totals
    kvo::FleetMonitor::Options once;
    once.one_shot = true;
    once.adopt_logins = false;
    // The monitor is given the ledger and the one-shot options; the rows below are read from its
    // single pass.
    kvo::FleetMonitor monitor(cfg, nullptr, once);
    const kvo::FleetPass& pass = monitor.pass();

    ordered_json out = ordered_json::array();
    std::vector<std::vector<std::string>> rows{{"编号", "来源", "账号", "余额", "净值", "浮动盈亏",
                                                "今日盈亏", "篮子", "方向", "开仓", "状态"}};
    kvo::FleetTotals totals;
    for (int n : *terms) {
        const kvo::FleetRow* row = pass.row(n);
        // A terminal the pass has no row for is skipped entirely: no table row, no JSON object,
        // nothing added to the totals.
        if (!row) continue;
        const auto& status = row->status;
        const bool from_file = kvo::is_kvo_terminal(cfg, n);
        const std::string state(kvo::state_text(row->state));
        // Totals are added before the JSON branch, but only the table output prints them.
        totals.add(row->day_pnl.value, row->equity.value, row->balance.value, row->online,
                   row->stale_age_s.has_value());
        if (json) {
            ordered_json e{{"term_index", n},
                           {"status_file", from_file},
                           {"state", std::string(kvo::state_name(row->state))},
                           {"status", nullptr}};
            // "status" stays null in the JSON when nothing could be read.
            if (status) e["status"] = ordered_json(*status);
            out.push_back(std::move(e));
            continue;
        }
        // Without figures the source column tells a status-file terminal whose file could not be
        // read apart from one with no source at all.
        if (!status) {
            rows.push_back({number_text(n), from_file ? "状态文件(无法读取)" : "无", "-", "-", "-",
                            "-", "-", "-", "-", "-", state});
            continue;
        }
        if (!row->online) {
            // the window's rule: an offline terminal's last figures are not shown as now
            rows.push_back({number_text(n), from_file ? "状态文件" : "MT5 接口", get_login(*status),
                            "-", "-", "-", "-", "-", "-", "-", state});
            continue;
        }
        // Any key the status lacks prints as "-".
        auto get = [&](const char* key) {
            auto it = status->find(key);
            return it == status->end() ? std::string("-") : it->second;
        };
        rows.push_back({number_text(n), from_file ? "状态文件" : "MT5 接口", get("login"),
                        get("balance"), get("equity"), get("pnl"), get("day_pnl"), get("basket"),
                        get("dir"), row->paused ? "暂停" : "正常", state});
    }
    // JSON output carries no totals and no left-out note.
    if (json) {
        std::cout << dump(out) << '\n';
        return 0;
    }
    print_table(rows);
    // the totals of the window's summary cards: online terminals whose figures are current
    std::cout << "在线 " << totals.online << " 个  今日盈亏 " << money(totals.day_pnl) << "  净值 "
              << money(totals.equity) << "  浮动盈亏 " << money(totals.floating) << '\n';
    // Printed only when the totals counted some terminals as left out.
    if (totals.left_out) std::cout << kvo::left_out_text(totals) << '\n';
    return 0;
}

// The last argument is the command and every one before it a terminal number; the whole command is
// checked before anything is written.
int cmd_send(std::vector<std::string> args, bool all) {
    kvo::Config cfg = open_ledger();
    if (args.empty()) {
        std::cerr << "kvoctl: 缺少指令\n";
        return EXIT_USAGE;
    }
    const std::string command = args.back();
    args.pop_back();
    std::vector<int> named;
    for (const std::string& a : args) {
        auto n = kvo::parse_int(a);
        // Accepts 1 to 1,000,000; anything else, or text, is a usage error.
        if (!n || *n < 1 || *n > 1'000'000) {
            std::cerr << "kvoctl: 不是终端编号: " << a << '\n';
            return EXIT_USAGE;
        }
        named.push_back(static_cast<int>(*n));
    }
    // Exactly one of numbers or --all: both together, or neither, is refused.
    if (named.empty() != all) {
        std::cerr << "kvoctl: 请给出终端编号，或用 --all 发给台账中的全部终端\n";
        return EXIT_USAGE;
    }
    // The word is everything before the first colon; with no colon arg is empty, and "pause:"
    // counts as having an argument.
    size_t colon = command.find(':');
    std::string word = command.substr(0, colon);
    std::string arg = colon == std::string::npos ? "" : command.substr(colon + 1);
    // The word must appear in the core's EA_COMMANDS list.
    if (std::find(std::begin(kvo::EA_COMMANDS), std::end(kvo::EA_COMMANDS), word) ==
        std::end(kvo::EA_COMMANDS)) {
        std::cerr << "kvoctl: 未知指令: " << word
                  << " (close_all close_long close_short close_mart pause resume set_param)\n";
        return EXIT_USAGE;
    }
    // set_param needs an argument in the canonical shape; a bare "set_param" has empty arg and
    // fails here.
    if (word == "set_param") {
        auto canonical = canonical_set_param(arg);
        if (!canonical) {
            std::cerr << "kvoctl: set_param 的参数应为 "
                         "trail_start=X|trail_pct=X|single_tp=X|deep_trail_step=N\n";
            return EXIT_USAGE;
        }
        // What gets written is the canonical form, not the typed one.
        arg = *canonical;
    } else if (colon != std::string::npos) {
        std::cerr << "kvoctl: " << word << " 不带参数\n";
        return EXIT_USAGE;
    }
    // With --all, named is empty, so every ledger terminal is chosen.
    auto terms = ledger_numbers(cfg, named);
    if (!terms) return EXIT_USAGE;
    int failed = 0;
    for (int n : *terms) {
        // A failed write is reported and counted but the others are still sent.
        if (!kvo::write_cmd(cfg, n, word, arg)) {
            std::cerr << "kvoctl: " << kvo::terminal_label(cfg, n) << ": 写入指令文件失败\n";
            ++failed;
        }
    }
    // The count printed is the terminals written, e.g. 5 asked with 1 failed prints 4.
    std::cout << "已发送 " << (arg.empty() ? word : word + ":" + arg) << " 到 "
              << terms->size() - failed << " 个终端\n";
    return failed ? 1 : 0;
}

// side has been limited by CLI11 to long, short, all or mart, so the command is one of close_long,
// close_short, close_all, close_mart.
int cmd_close(const std::vector<int>& named, const std::string& side) {
    kvo::Config cfg = open_ledger();
    auto terms = ledger_numbers(cfg, named);
    if (!terms) return EXIT_USAGE;
    const std::string command = "close_" + side;
    int failed = 0;
    for (int n : *terms) {
        // Each terminal's message goes to standard output whether or not it succeeded; any failure
        // makes the exit code 1.
        auto [ok, message] = kvo::close_positions(cfg, n, command);
        std::cout << kvo::terminal_label(cfg, n) << ": " << message << '\n';
        if (!ok) ++failed;
    }
    return failed ? 1 : 0;
}

// Per terminal: the EA found running and how, the EA names read for its charts, and the terminal's
// Experts; exits 0 once the numbers are valid.
int cmd_ea(const std::vector<int>& named, bool json) {
    kvo::Config cfg = open_ledger();
    auto terms = ledger_numbers(cfg, named);
    if (!terms) return EXIT_USAGE;
    ordered_json out = ordered_json::array();
    std::vector<std::vector<std::string>> rows{{"编号", "EA", "依据", "图表中的 EA", "Experts"}};
    for (int n : *terms) {
        kvo::RunningEa ea = kvo::detect_running_ea(cfg, n);
        auto names = kvo::read_ea_names(cfg, n);
        auto experts = kvo::list_terminal_experts(cfg, n);
        if (json) {
            ordered_json e{{"term_index", n},
                           {"ea", nullptr},
                           {"source", nullptr},
                           {"chart_eas", names},
                           {"experts", experts}};
            // "ea" and "source" stay null when no running EA was found.
            if (ea.found()) {
                e["ea"] = ea.name;
                e["source"] = ea.source;
            }
            out.push_back(std::move(e));
            continue;
        }
        // Comma-separated, or "-" for an empty list.
        auto join = [](const std::vector<std::string>& v) {
            std::string s;
            for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
            return s.empty() ? std::string("-") : s;
        };
        rows.push_back({number_text(n), ea.found() ? ea.name : "-", ea.found() ? ea.source : "-",
                        join(names), join(experts)});
    }
    if (json) {
        std::cout << dump(out) << '\n';
    } else {
        print_table(rows);
    }
    return 0;
}

int cmd_set_ea(int n, const std::string& name) {
    kvo::Config cfg = open_ledger();
    // in_ledger prints its own message.
    if (!in_ledger(cfg, n)) return EXIT_USAGE;
    // The name is checked before the terminal's charts are touched.
    if (auto problem = kvo::ea_name_problem(name)) {
        std::cerr << "kvoctl: " << *problem << '\n';
        return EXIT_USAGE;
    }
    auto [ok, message] = kvo::set_chart_ea(cfg, n, name);
    (ok ? std::cout : std::cerr) << message << '\n';
    return ok ? 0 : 1;
}

// The options of `risk` as typed; checked by risk_limits() before anything runs.
struct RiskOptions {
    // Kept as typed text so that refusals can quote the user's own words.
    std::optional<std::string> max_day_loss, max_drawdown, close_magic;
    bool act = false, keep_autotrade = false, json = false;
};

// The parsed limits; an empty field means that check or action was not asked for.
struct RiskLimits {
    std::optional<double> max_day_loss, max_drawdown;
    std::optional<std::int64_t> close_magic;
};

// The limits, or none after saying what is wrong: values no one means are refused.
std::optional<RiskLimits> risk_limits(const RiskOptions& o) {
    RiskLimits limits;
    // Prints the message and returns an empty optional, which converts to the function's result
    // type.
    auto refuse = [](const std::string& message) {
        std::cerr << "kvoctl: " << message << '\n';
        return std::nullopt;
    };
    if (o.max_day_loss) {
        limits.max_day_loss = kvo::parse_decimal(*o.max_day_loss);
        // "-800" passes, "0" passes, "800" is refused.
        if (!limits.max_day_loss)
            return refuse("--max-day-loss 应为金额（有限的十进制数），不是 " + *o.max_day_loss);
        // The check triggers when the floating result falls below the amount: a
        // positive one would trigger on every profit smaller than it.
        if (*limits.max_day_loss > 0)
            return refuse("--max-day-loss 是允许的最大浮亏，应写成负数（例如 --max-day-loss=-" +
                          *o.max_day_loss + "）：整机浮动盈亏低于它时触发；正数会在盈利不足 " +
                          *o.max_day_loss + " 时也触发");
    }
    if (o.max_drawdown) {
        limits.max_drawdown = kvo::parse_decimal(*o.max_drawdown);
        // Only 0 < x <= 1 passes; the negated form also refuses a NaN. 0.2 passes; 0 and 1.5 are
        // refused.
        if (!limits.max_drawdown || !(*limits.max_drawdown > 0 && *limits.max_drawdown <= 1))
            return refuse("--max-drawdown 是回撤比例，应大于 0 且不超过 1（0.2 即 20%），不是 " +
                          *o.max_drawdown);
    }
    if (o.close_magic) {
        // Decimal digits only: "0x1F" or "1e3" typed by accident must not close another magic.
        const std::string& text = *o.close_magic;
        // Digits only, at most 19 of them, since 9223372036854775807 has 19; longer text never
        // reaches parse_int.
        bool digits = !text.empty() && text.size() <= 19 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
        auto magic = digits ? kvo::parse_int(text) : std::nullopt;
        if (!magic)
            return refuse("--close-magic 应为 0 到 9223372036854775807 之间的十进制整数，不是 " +
                          text);
        limits.close_magic = magic;
    }
    return limits;
}

// Options are checked before the ledger is opened, so a usage error touches nothing.
int cmd_risk(const RiskOptions& o) {
    auto limits = risk_limits(o);
    if (!limits) return EXIT_USAGE;
    kvo::Config cfg = open_ledger();
    kvo::RiskEvaluation r =
        kvo::evaluate_global_risk(cfg, limits->max_day_loss, limits->max_drawdown);
    // Without a reporter online there are no figures: the core's verdict (a full
    // drawdown) judges nothing, and a scheduler must not read silence as health.
    std::optional<std::string> unchecked;
    // With no reporter online the core's verdict is dropped: triggered and reason are cleared, so
    // no action or alert follows.
    if (r.summary.online_count == 0) {
        unchecked = "没有在线的报告脚本：未检查任何终端";
        r.triggered = false;
        r.reason.clear();
    } else if (!r.summary.unreadable.empty()) {
        // what was read may already trigger; "未触发" needs every account read
        std::string names;
        for (int n : r.summary.unreadable)
            names += (names.empty() ? "" : "、") + kvo::terminal_label(cfg, n);
        unchecked = "报告无法读取：" + names + "，未计入整机数据";
    }
    // Terminal number to whether its risk command was written; empty unless triggered with --act.
    std::map<int, bool> acted;
    if (r.triggered && o.act)
        acted = kvo::trigger_global_risk_action(cfg, !o.keep_autotrade, limits->close_magic);
    const kvo::RiskSummary& s = r.summary;
    if (o.json) {
        // unchecked and peak_problem are JSON null when absent; "action" is keyed by terminal
        // number as a string.
        ordered_json out{{"total_balance", s.total_balance},
                         {"total_equity", s.total_equity},
                         {"total_float_pl", s.total_float_pl},
                         {"peak", s.peak},
                         {"current_drawdown", s.current_drawdown},
                         {"online_count", s.online_count},
                         {"triggered", r.triggered},
                         {"reason", r.reason},
                         {"unchecked", unchecked ? ordered_json(*unchecked) : ordered_json()},
                         {"peak_problem",
                          s.peak_problem.empty() ? ordered_json() : ordered_json(s.peak_problem)},
                         {"action", ordered_json::object()}};
        for (const auto& [n, ok] : acted) out["action"][std::to_string(n)] = ok;
        std::cout << dump(out) << '\n';
    } else {
        std::cout << "整机余额 " << money(s.total_balance) << "  净值 " << money(s.total_equity)
                  << "  浮动盈亏 " << money(s.total_float_pl) << "\n峰值净值 " << money(s.peak)
                  << "  当前回撤 " << money(s.current_drawdown * 100) << "%  在线报告 "
                  << s.online_count << " 个\n";
        // The verdict picks the first that holds: triggered, nothing checked, partly checked,
        // drawdown unchecked for a missing peak while --max-drawdown was given, otherwise not
        // triggered.
        std::cout << (r.triggered           ? "已触发: " + r.reason
                      : s.online_count == 0 ? std::string("未检查")
                      : unchecked           ? std::string("未检查完全")
                      : !s.peak_problem.empty() && limits->max_drawdown
                          ? std::string("未触发；回撤未检查（峰值净值无法读取）")
                          : std::string("未触发"))
                  << '\n';
        for (const auto& [n, ok] : acted)
            std::cout << kvo::terminal_label(cfg, n) << ": "
                      << (ok ? "已下发风控指令" : "风控指令写入失败") << '\n';
        // Triggered with --act, yet no terminal received a command.
        if (r.triggered && o.act && acted.empty()) std::cout << "没有在线的报告脚本可下发指令\n";
    }
    if (r.triggered && o.act) {
        // after the output: the alert may take a moment to leave
        std::cout.flush();
        // Only the terminals whose command was written count as sent in the alert.
        const auto sent =
            std::count_if(acted.begin(), acted.end(), [](const auto& e) { return e.second; });
        report_event({kvo::EventKind::risk_check, 0, "",
                      "整机风控已触发: " + r.reason + "，已向 " + std::to_string(sent) +
                          " 个终端下发风控指令"});
    } else {
        // run by the scheduler every minute: the alerts an earlier run could not send
        send_outbox();
    }
    if (unchecked) {
        // Flushing standard output first keeps the table ahead of the warning on a shared console.
        std::cout.flush();
        std::cerr << "kvoctl: " << *unchecked
                  << "（整机风控需要每个终端里运行报告脚本，它写出 mt_status.json）\n";
    }
    if (!s.peak_problem.empty()) {
        std::cout.flush();
        std::cerr << "kvoctl: " << s.peak_problem << "；整机回撤无法检查\n";
    }
    // Exit codes in order of precedence: 3 over 4 over 5.
    if (r.triggered) return EXIT_TRIGGERED;
    if (unchecked) return EXIT_UNCHECKED;
    // 5 only when the peak was unreadable and --max-drawdown was asked for; a peak problem without
    // it still exits 0.
    return !s.peak_problem.empty() && limits->max_drawdown ? EXIT_NO_PEAK : 0;
}

}  // namespace

// Option values live in shared_ptrs captured by the callbacks, since they outlive this function
// and are read only when CLI11 runs the callback.
void add_ea_commands(CLI::App& app) {
    auto* status = app.add_subcommand("status", "显示每个终端的数据（来自 EA 的状态文件）");
    auto status_terms = std::make_shared<std::vector<int>>();
    auto status_json = std::make_shared<bool>(false);
    status->add_option("N", *status_terms, "终端编号（默认：整个台账）")
        ->check(CLI::PositiveNumber);
    status->add_flag("--json", *status_json, "输出 JSON 而不是表格");
    status->callback([=] { finish(cmd_status(*status_terms, *status_json)); });

    auto* send = app.add_subcommand("send", "向 EA 的指令文件追加一条指令");
    auto send_args = std::make_shared<std::vector<std::string>>();
    auto send_all = std::make_shared<bool>(false);
    // Every positional token lands in one vector; cmd_send splits off the last as the command.
    send->add_option("N... CMD[:ARG]", *send_args,
                     "终端编号，然后是指令（close_all close_long close_short close_mart pause "
                     "resume set_param:trail_start=X|trail_pct=X|single_tp=X|deep_trail_step=N）")
        ->required();
    send->add_flag("--all", *send_all, "发给台账中的全部终端");
    send->callback([=] { finish(cmd_send(*send_args, *send_all)); });

    auto* close = app.add_subcommand("close", "平仓（经 EA 的指令文件，或 MT5 Python 包）");
    auto close_terms = std::make_shared<std::vector<int>>();
    // Without --side the martingale positions are closed.
    auto close_side = std::make_shared<std::string>("mart");
    close->add_option("N", *close_terms, "终端编号")->required()->check(CLI::PositiveNumber);
    close
        ->add_option("--side", *close_side,
                     "long（多单）、short（空单）、all（全部）或 mart（马丁，默认）")
        ->check(CLI::IsMember({"long", "short", "all", "mart"}));
    close->callback([=] { finish(cmd_close(*close_terms, *close_side)); });

    auto* ea = app.add_subcommand("ea", "显示每个终端运行的 EA 及其图表上的 EA");
    auto ea_term = std::make_shared<std::vector<int>>();
    auto ea_json = std::make_shared<bool>(false);
    // At most one number; none means the whole ledger.
    ea->add_option("N", *ea_term, "终端编号（默认：整个台账）")
        ->expected(0, 1)
        ->check(CLI::PositiveNumber);
    ea->add_flag("--json", *ea_json, "输出 JSON 而不是表格");
    ea->callback([=] { finish(cmd_ea(*ea_term, *ea_json)); });

    auto* set_ea = app.add_subcommand("set-ea", "把终端的每个图表指向一个 EA（重启后生效）");
    // The 0 is never used, as the option is required and must be positive.
    auto set_ea_term = std::make_shared<int>(0);
    auto set_ea_name = std::make_shared<std::string>();
    set_ea->add_option("N", *set_ea_term, "终端编号")->required()->check(CLI::PositiveNumber);
    set_ea->add_option("NAME", *set_ea_name, "EA 名称（.ex5 文件名，不带 .ex5）")->required();
    set_ea->callback([=] { finish(cmd_set_ea(*set_ea_term, *set_ea_name)); });

    auto* risk = app.add_subcommand(
        "risk", "按报告脚本检查整机回撤；触发时退出码 3，没有在线的报告脚本时退出码 4");
    auto o = std::make_shared<RiskOptions>();
    risk->add_option("--max-day-loss", o->max_day_loss,
                     "整机浮动盈亏低于这个金额时触发：是亏损额，所以为 0 或负数"
                     "（--max-day-loss=-800）")
        ->type_name("金额");
    risk->add_option("--max-drawdown", o->max_drawdown,
                     "从峰值净值的回撤超过这个比例时触发，大于 0 且不超过 1（0.1 即 10%）")
        ->type_name("比例");
    // The flag is kept so --close-magic and --keep-autotrade can require --act.
    auto* act = risk->add_flag("--act", o->act, "触发时向每个在线的报告脚本下发风控指令");
    risk->add_option("--close-magic", o->close_magic,
                     "同时平掉这个魔术号的全部持仓（十进制，0 到 2^63-1）")
        ->type_name("整数")
        ->needs(act);
    risk->add_flag("--keep-autotrade", o->keep_autotrade, "不关闭算法交易")->needs(act);
    risk->add_flag("--json", o->json, "输出 JSON");
    risk->callback([=] { finish(cmd_risk(*o)); });
}

}  // namespace kvoctl
