// The fleet summary: what the window's cards total over the terminals, and the
// rule of the floating-loss alarm (which account is worst, the threshold test,
// when an acknowledged alarm comes back). Pure rules over status figures, so
// that the window and kvoctl count the same way.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ea/ea_channel.h"

namespace kvo {

// The totals of the summary cards. Only online terminals count; a figure that
// is missing or not a number counts as 0.0, so that one bad file does not
// freeze every other account's figures.
struct FleetTotals {
    double day_pnl = 0.0;   // sum of day_pnl
    double equity = 0.0;    // sum of equity
    double floating = 0.0;  // sum of equity - balance
    int online = 0;         // terminals counted
    int left_out = 0;       // online terminals whose figures are not current (stale)

    // Adds one terminal's figures when it is online; nothing otherwise. The
    // figures of an online terminal whose status is stale are not current:
    // they are left out and counted in left_out.
    void add(const std::optional<TerminalStatus>& status, bool online, bool stale = false);
    // The same with the figures already read (none: missing or not a number).
    void add(std::optional<double> day_pnl, std::optional<double> equity,
             std::optional<double> balance, bool online, bool stale = false);
};

// The worst floating loss over the accounts: (day_pnl + pnl) / balance as a
// percentage (0.0 or negative), the terminal it belongs to (0: none) and its
// login (the ledger's, else the status file's).
struct WorstLoss {
    double pct = 0.0;
    int term_index = 0;
    std::string login;

    // Takes one account into account, online or not. Left out: accounts without
    // a positive balance, and accounts with a figure that is not a number (one
    // bad file must not switch the alarm off for every other account). A missing
    // or empty figure counts as 0.0.
    void add(int term_index, const std::string& ledger_login,
             const std::optional<TerminalStatus>& status);
    // The same with the figures already read: 0.0 for a missing one, none for
    // one that is not a number; login as it is to be shown.
    void add(int term_index, const std::string& login, std::optional<double> balance,
             std::optional<double> pnl, std::optional<double> day_pnl);
};

// The worst floating loss over every account of the ledger, from their status
// files; the terminals of left_out (online with a stale status) are not counted.
WorstLoss worst_floating_loss(const Config& cfg, const std::set<int>& left_out = {});

// The alarm's threshold in percent from the text of risk_pct.txt as
// parse_risk_threshold reads it; 0.0 (never alarms) when the text is not a number.
double loss_threshold(std::string_view text);

// True when the threshold is set and the worst loss reaches it.
bool over_loss_threshold(double worst_pct, double threshold);

// How much deeper than the acknowledged loss, in percentage points, raises the alarm again.
inline constexpr double LOSS_REARM_POINTS = 1.0;

// The alarm's state between checks. A raised alarm stays raised until it is
// acknowledged, even when the losses recover. After an acknowledgement it comes
// back only once the worst loss is a point deeper than the acknowledged one, or
// after the losses fell within the threshold and crossed it again: the floating
// result drifts every few seconds, and any drift beyond the acknowledged figure
// would make the alarm impossible to silence.
class LossAlarmRule {
  public:
    enum class Verdict {
        within,  // no account reaches the threshold
        held,    // over it, but not deeper than acknowledged
        raise,   // the alarm goes up now
        raised,  // over it, and already raised
    };

    Verdict check(double worst_pct, double threshold);
    // Acknowledges a raised alarm at the worst loss of now.
    void acknowledge(double worst_pct);
    bool alarming() const { return alarming_; }
    double acknowledged_pct() const { return acked_worst_; }

  private:
    bool alarming_ = false;
    double acked_worst_ = 0.0;
};

}  // namespace kvo
