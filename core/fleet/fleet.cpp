/*
 * Implements the fleet summary rules: totals over online terminals, the worst floating loss over
 * accounts, and the state of the loss alarm. The overloads that take a status map read each figure
 * through figure() and hand it to the overloads that take figures, so a window reading status
 * files and a caller with figures already parsed count alike. worst_floating_loss feeds every
 * ledger account through WorstLoss::add, and LossAlarmRule::check then compares that worst
 * percentage with the threshold; acknowledge is meant to follow a raise.
 */
#include "fleet/fleet.h"

#include "base/app_settings.h"

#include <cmath>

namespace kvo {
namespace {

// A status figure: 0.0 when there is no status, the key is missing or its value
// empty; none when the value is not a number.
std::optional<double> figure(const std::optional<TerminalStatus>& st, const char* key) {
    // No status at all yields 0.0 rather than none, so such a terminal adds nothing to the totals
    // instead of being treated as unreadable.
    if (!st) return 0.0;
    auto it = st->find(key);
    if (it == st->end() || it->second.empty()) return 0.0;
    return parse_figure(it->second);
}

}  // namespace

void FleetTotals::add(const std::optional<TerminalStatus>& status, bool is_online, bool stale) {
    add(figure(status, "day_pnl"), figure(status, "equity"), figure(status, "balance"), is_online,
        stale);
}

void FleetTotals::add(std::optional<double> day, std::optional<double> eq,
                      std::optional<double> balance, bool is_online, bool stale) {
    if (!is_online) return;
    if (stale) {
        ++left_out;
        return;
    }
    day_pnl += day.value_or(0.0);
    equity += eq.value_or(0.0);
    // Floating is equity minus balance, e.g. equity 1050 and balance 1000 add 50; a missing
    // balance counts 0, so the whole equity is added.
    floating += eq.value_or(0.0) - balance.value_or(0.0);
    ++online;
}

void WorstLoss::add(int term, const std::string& ledger_login,
                    const std::optional<TerminalStatus>& status) {
    std::string shown = ledger_login;
    if (shown.empty() && status) {
        auto it = status->find("login");
        if (it != status->end()) shown = it->second;
    }
    add(term, shown, figure(status, "balance"), figure(status, "pnl"), figure(status, "day_pnl"));
}

void WorstLoss::add(int term, const std::string& shown_login, std::optional<double> balance,
                    std::optional<double> pnl, std::optional<double> day) {
    // Example: balance 1000, pnl -30, day_pnl -20 gives (-20 + -30) / 1000 * 100 = -5.0 percent.
    if (!balance || !pnl || !day || *balance <= 0) return;
    const double loss_pct = (*day + *pnl) / *balance * 100.0;
    // Only a strictly lower value replaces the worst, so on a tie the first account added keeps
    // it; pct starts at 0.0, so gains never register and term_index stays 0 when no account is
    // negative.
    if (loss_pct >= pct) return;
    pct = loss_pct;
    term_index = term;
    login = shown_login;
}

WorstLoss worst_floating_loss(const Config& cfg, const std::set<int>& left_out) {
    WorstLoss worst;
    for (const Account& a : cfg.accounts)
        if (!left_out.count(a.term_index))
            worst.add(a.term_index, a.login, read_status(cfg, a.term_index));
    return worst;
}

double loss_threshold(std::string_view text) {
    return parse_risk_threshold(text).value_or(0.0);
}

bool over_loss_threshold(double worst_pct, double threshold) {
    // The threshold is a positive percent and the loss a negative one: threshold 5 with worst -5.0
    // is over, -4.9 is not.
    return threshold > 0 && worst_pct <= -threshold;
}

LossAlarmRule::Verdict LossAlarmRule::check(double worst_pct, double threshold) {
    if (!over_loss_threshold(worst_pct, threshold)) {
        // back within the threshold: the next crossing raises the alarm again
        acked_worst_ = 0.0;
        return Verdict::within;
    }
    // Once raised, the alarm stays raised whatever the loss does, until acknowledge clears it.
    if (alarming_) return Verdict::raised;
    // With an acknowledged -6.0, a worst of -6.5 is held (not beyond -7.0 + 1e-9), while -7.0
    // raises again; the 1e-9 lets exactly one point count despite rounding. An acknowledgement at
    // 0.0 or above arms nothing, so the next check over the threshold raises.
    if (acked_worst_ < 0 && worst_pct > acked_worst_ - LOSS_REARM_POINTS + 1e-9)
        return Verdict::held;
    alarming_ = true;
    return Verdict::raise;
}

void LossAlarmRule::acknowledge(double worst_pct) {
    acked_worst_ = worst_pct;
    alarming_ = false;
}

}  // namespace kvo
