/*
 * Renders one pass over the fleet, plus the extras gathered beside it, as metric text.
 * metrics_text() builds one Family per metric, adds each row's samples to them in row order, and
 * then writes the families in a fixed order. A Family buffers its own sample lines and writes its
 * HELP and TYPE lines only if it got a sample. Label values pass through escape_label_value(),
 * numbers through metric_value_text(), and money through to_cents() first.
 */
#include "metrics/metrics_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace kvo {
namespace {

// The states kvo_terminal_state names, every one written for every terminal
// (1 for its state, 0 for the others), so that a change of state never leaves
// an old series behind until it goes stale.
constexpr std::array ALL_STATES{TerminalState::online,  TerminalState::starting,
                                TerminalState::stale,   TerminalState::hung,
                                TerminalState::offline, TerminalState::start_failed};

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

// One metric family: its HELP and TYPE lines, then its samples. A family
// without samples is not written.
class Family {
  public:
    // The views are kept rather than copied, so their text must outlive the Family; every call
    // here passes string literals.
    Family(std::string_view name, std::string_view type, std::string_view help)
        : name_(name), type_(type), help_(help) {}

    // Writes one line such as kvo_terminal_up{terminal="3"} 1; keys go out as given, and only
    // values are escaped.
    void add(const Labels& labels, double value) {
        samples_ += name_;
        if (!labels.empty()) {
            samples_ += '{';
            bool first = true;
            for (const auto& [key, v] : labels) {
                if (!first) samples_ += ',';
                first = false;
                samples_ += key;
                samples_ += "=\"";
                samples_ += escape_label_value(v);
                samples_ += '"';
            }
            samples_ += '}';
        }
        samples_ += ' ';
        samples_ += metric_value_text(value);
        samples_ += '\n';
    }

    void write_to(std::string& out) const {
        // A family left without samples, cpu when no usage was read for example, writes nothing at
        // all.
        if (samples_.empty()) return;
        out += "# HELP ";
        out += name_;
        out += ' ';
        out += help_;  // our own English text: nothing to escape
        out += "\n# TYPE ";
        out += name_;
        out += ' ';
        out += type_;
        out += '\n';
        out += samples_;
    }

  private:
    std::string_view name_, type_, help_;
    std::string samples_;
};

// The account's login as the alarm names it: the ledger's, else the status file's.
std::string login_of(const FleetRow& row) {
    // If there is no ledger login and either no status or no login entry in it, the result is
    // empty, which later keeps the drawdown series out.
    if (!row.account.login.empty() || !row.status) return row.account.login;
    auto it = row.status->find("login");
    return it == row.status->end() ? std::string() : it->second;
}

}  // namespace

std::string escape_label_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string metric_value_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (value == 0.0) return "0";  // never "-0"
    char buf[32];
    // to_chars without a format gives the shortest text that reads back to the same double, so 0.1
    // is written as 0.1 and 1 as 1.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

double to_cents(double money) {
    // Infinities and NaN pass through unchanged. 3.14159 becomes round(314.159) / 100 = 3.14, and
    // -0.004 rounds to -0.0, which the final test turns into 0.
    if (!std::isfinite(money)) return money;
    const double cents = std::round(money * 100.0) / 100.0;
    return cents == 0.0 ? 0.0 : cents;  // never -0
}

TerminalState published_state(const FleetRow& row) {
    // An offline row becomes start_failed only when the watchdog has recorded failures and its
    // phase is offline or gave_up; any other row keeps its own state.
    if (row.state == TerminalState::offline && row.watch && row.watch->failures > 0 &&
        (row.watch->phase == WatchPhase::offline || row.watch->phase == WatchPhase::gave_up))
        return TerminalState::start_failed;
    return row.state;
}

std::string metrics_text(const FleetPass& pass, const MetricsExtras& extras) {
    Family manager_info("kvo_manager_info", "gauge",
                        "The manager that wrote these figures; always 1, its version as a label.");
    Family last_pass("kvo_manager_last_pass_timestamp_seconds", "gauge",
                     "When the pass over the fleet that gave these figures was made.");
    Family up("kvo_terminal_up", "gauge",
              "1 when the terminal runs (online, stale or hung), 0 when it does not.");
    Family state("kvo_terminal_state", "gauge",
                 "1 for the state the terminal is in, 0 for every other state.");
    Family guarded("kvo_terminal_guarded", "gauge",
                   "1 when the watchdog guards the terminal (started again when it dies).");
    Family gave_up("kvo_terminal_watchdog_gave_up", "gauge",
                   "1 when the watchdog gave up starting the guarded terminal again.");
    Family restarts("kvo_terminal_restarts_total", "counter",
                    "Starts of the terminal the watchdog made since the manager started, failed "
                    "ones included.");
    Family restart_failures(
        "kvo_terminal_restart_failures_total", "counter",
        "Starts by the watchdog that failed (ended while starting, never came online, or could "
        "not be started) since the manager started.");
    Family cpu("kvo_terminal_cpu_seconds_total", "counter",
               "Processor time used by the terminal's processes.");
    Family memory("kvo_terminal_memory_bytes", "gauge",
                  "Memory the terminal's processes hold in RAM.");
    Family account_info("kvo_account_info", "gauge",
                        "The account of a terminal; always 1, its server and name as labels.");
    Family balance("kvo_account_balance", "gauge", "The account's balance, current figures only.");
    Family equity("kvo_account_equity", "gauge", "The account's equity, current figures only.");
    Family floating("kvo_account_floating", "gauge",
                    "The account's floating result as its EA reports it (else equity minus "
                    "balance), current figures only.");
    Family day_result("kvo_account_day_result", "gauge",
                      "The account's result of the day, current figures only.");
    Family drawdown("kvo_account_drawdown_ratio", "gauge",
                    "How far the equity lies below its recorded peak, as a fraction of the peak.");
    Family updated("kvo_account_last_update_timestamp_seconds", "gauge",
                   "When the account's figures were last written by its EA or read.");
    Family fleet_equity(
        "kvo_fleet_equity", "gauge",
        "The equity of every terminal counted in the totals, as the window shows it.");
    Family fleet_day("kvo_fleet_day_result", "gauge",
                     "The day's result of every terminal counted in the totals.");
    Family fleet_floating("kvo_fleet_floating", "gauge",
                          "The floating result of every terminal counted in the totals.");
    Family fleet_left_out(
        "kvo_fleet_left_out_terminals", "gauge",
        "Running terminals whose figures are not current, left out of the totals.");
    Family alarm_active("kvo_alarm_active", "gauge",
                        "1 when kvo_alarm_worst_loss_ratio reaches the alarm's threshold.");
    Family worst_loss(
        "kvo_alarm_worst_loss_ratio", "gauge",
        "The loss the window's alarm watches: the worst account's result of the day plus its "
        "floating result, as a fraction of its balance, as a positive number; 0 when none loses.");
    Family threshold("kvo_alarm_threshold_ratio", "gauge",
                     "The loss alarm's threshold as a fraction; 0 when it never alarms.");

    manager_info.add({{"version", extras.version}}, 1);
    last_pass.add({}, extras.now_s);

    // The first row with a given number is published, and later rows with that number are skipped.
    std::set<int> seen;  // a number twice in a ledger would duplicate every series
    for (const FleetRow& row : pass.rows) {
        if (!seen.insert(row.term_index).second) continue;
        const std::string n = std::to_string(row.term_index);
        const Labels terminal{{"terminal", n}};
        up.add(terminal, row.online ? 1 : 0);
        const TerminalState now_in = published_state(row);
        for (TerminalState s : ALL_STATES)
            state.add({{"terminal", n}, {"state", state_name(s)}}, now_in == s ? 1 : 0);
        guarded.add(terminal, row.guarded ? 1 : 0);
        gave_up.add(terminal, row.watch && row.watch->phase == WatchPhase::gave_up ? 1 : 0);
        const auto r = extras.starts.find(row.term_index);
        // A terminal missing from starts reports zero starts and zero failures, so both counters
        // exist from the first scrape.
        const WatchStarts started = r == extras.starts.end() ? WatchStarts{} : r->second;
        restarts.add(terminal, static_cast<double>(started.starts));
        restart_failures.add(terminal, static_cast<double>(started.failed));
        // cpu and memory samples appear only for terminals that have an entry in extras.usage.
        if (auto u = extras.usage.find(row.term_index); u != extras.usage.end()) {
            cpu.add(terminal, u->second.cpu_s);
            memory.add(terminal, static_cast<double>(u->second.memory_bytes));
        }

        const std::string login = login_of(row);
        // Written for every row, counted or not, so the account's labels stay visible while the
        // terminal is offline.
        account_info.add({{"terminal", n},
                          {"login", login},
                          {"server", row.account.server},
                          {"name", row.account.name}},
                         1);
        const Labels account{{"terminal", n}, {"login", login}};
        // Written before the counted() test, so offline accounts still show how old their figures
        // are.
        if (row.figures_at) updated.add(account, *row.figures_at);
        // figures that are not current (offline, stale) stay out, as in the totals
        if (!row.counted()) continue;
        if (row.balance.value) balance.add(account, to_cents(*row.balance.value));
        if (row.equity.value) equity.add(account, to_cents(*row.equity.value));
        // one floating figure, the one kvoctl and the window show: the EA's own
        if (row.pnl.value)
            floating.add(account, to_cents(*row.pnl.value));
        else if (row.equity.value && row.balance.value)
            floating.add(account, to_cents(*row.equity.value - *row.balance.value));
        if (row.day_pnl.value) day_result.add(account, to_cents(*row.day_pnl.value));
        // Needs a peak lookup, an equity and a login, and skips a peak that is zero, negative or
        // not finite. A peak of 1000 with equity 900 gives 0.1; equity 1100 would give -0.1, which
        // is clamped to 0.
        if (extras.peak_equity && row.equity.value && !login.empty()) {
            const std::optional<double> peak = extras.peak_equity(login);
            if (peak && *peak > 0 && std::isfinite(*peak))
                drawdown.add(account, std::max(0.0, (*peak - *row.equity.value) / *peak));
        }
    }

    fleet_equity.add({}, to_cents(pass.totals.equity));
    fleet_day.add({}, to_cents(pass.totals.day_pnl));
    fleet_floating.add({}, to_cents(pass.totals.floating));
    fleet_left_out.add({}, pass.totals.left_out);
    // The threshold's sign is dropped, so the alarm test and the published ratio both use its
    // magnitude.
    const double threshold_pct = std::fabs(extras.loss_threshold_pct);
    alarm_active.add({}, over_loss_threshold(pass.worst.pct, threshold_pct) ? 1 : 0);
    // A loss is a negative percentage: a worst.pct of -12.5 publishes 0.125, and any gain
    // publishes 0.
    worst_loss.add({}, std::max(0.0, -pass.worst.pct / 100.0));
    threshold.add({}, threshold_pct / 100.0);

    std::string out;
    // Only a capacity estimate; the string grows past it if needed.
    out.reserve(256 + pass.rows.size() * 1600);
    // Families are written in this fixed order, each with its samples kept together, whatever
    // order the rows added them in.
    for (const Family* f : {&manager_info, &last_pass,        &up,
                            &state,        &guarded,          &gave_up,
                            &restarts,     &restart_failures, &cpu,
                            &memory,       &account_info,     &balance,
                            &equity,       &floating,         &day_result,
                            &drawdown,     &updated,          &fleet_equity,
                            &fleet_day,    &fleet_floating,   &fleet_left_out,
                            &alarm_active, &worst_loss,       &threshold})
        f->write_to(out);
    return out;
}

}  // namespace kvo
