// The fleet summary: the cards' totals, the worst floating loss and the alarm's rule.
#include "fleet/fleet.h"

#include <gtest/gtest.h>
namespace kvo {
namespace {

// Only rows that are online and not stale add figures. A figure that is not a number, or lies
// beyond an account's range, adds 0. A row with no status or no figures adds nothing but is still
// counted online.
TEST(Fleet, TotalsCountOnlineTerminalsAndTakeBadFiguresAsZero) {
    struct Row {
        std::optional<TerminalStatus> status;
        bool online;
        bool stale = false;
    };
    const Row rows[] = {
        {TerminalStatus{{"day_pnl", "10.5"}, {"equity", "1200"}, {"balance", "1000"}}, true},
        {TerminalStatus{{"day_pnl", "-3"}, {"equity", " 800 "}, {"balance", "900"}}, true},
        {TerminalStatus{{"day_pnl", "oops"}, {"equity", "500"}, {"balance", ""}}, true},
        // beyond what an account holds: unreadable, like text
        {TerminalStatus{{"day_pnl", "-1e308"}, {"equity", "1e13"}, {"balance", "inf"}}, true},
        {TerminalStatus{}, true},  // no figures
        {std::nullopt, true},      // no status
        {TerminalStatus{{"day_pnl", "99"}, {"equity", "99"}, {"balance", "1"}}, false},  // offline
        // online, but its figures are not current: left out, and said so
        {TerminalStatus{{"day_pnl", "77"}, {"equity", "77"}, {"balance", "1"}}, true, true},
        {TerminalStatus{{"day_pnl", "66"}, {"equity", "66"}, {"balance", "1"}}, false, true},
    };
    FleetTotals totals;
    for (const Row& r : rows) totals.add(r.status, r.online, r.stale);
    // 10.5 + (-3) + 0 for "oops" + 0 for -1e308 gives 7.5. The offline row's 99 and the stale
    // rows' 77 and 66 never enter.
    EXPECT_DOUBLE_EQ(totals.day_pnl, 7.5);
    // 1200 + 800 (the blanks around it are accepted) + 500 + 0 for the unreadable 1e13 gives 2500.
    EXPECT_DOUBLE_EQ(totals.equity, 2500.0);
    // Floating is equity minus balance per row: 1200-1000 and 800-900, then 500-0 since the empty
    // balance counts 0. The fourth row gives 0-0.
    EXPECT_DOUBLE_EQ(totals.floating, 200.0 - 100.0 + 500.0);
    // Seven rows are online, but the stale one among them is not counted here, which leaves 6.
    EXPECT_EQ(totals.online, 6);
    // Only the online stale row is left out; the offline stale row is just offline.
    EXPECT_EQ(totals.left_out, 1);
}

// The loss is (day_pnl + pnl) / balance × 100: (-300 + -350) / 1000 × 100 = -65. A zero balance,
// an unreadable figure, a non-negative result or a missing status keeps the account out, while an
// empty figure reads as 0.
TEST(Fleet, WhichAccountsCountForTheWorstLoss) {
    struct Case {
        const char* what;
        std::optional<TerminalStatus> status;
        bool counts;
        double pct;
    };
    const Case cases[] = {
        {"a loss", TerminalStatus{{"balance", "1000"}, {"day_pnl", "-300"}, {"pnl", "-350"}}, true,
         -65.0},
        {"no balance", TerminalStatus{{"balance", "0"}, {"day_pnl", "-900"}, {"pnl", "-900"}},
         false, 0},
        {"a figure that is not a number",
         TerminalStatus{{"balance", "100"}, {"day_pnl", "oops"}, {"pnl", "-90"}}, false, 0},
        {"a figure beyond what an account holds",
         TerminalStatus{{"balance", "100"}, {"day_pnl", "-1e308"}, {"pnl", "-90"}}, false, 0},
        {"an empty figure counts 0",
         TerminalStatus{{"balance", "1000"}, {"day_pnl", "-50"}, {"pnl", ""}}, true, -5.0},
        {"a profit", TerminalStatus{{"balance", "1000"}, {"day_pnl", "50"}, {"pnl", "1"}}, false,
         0},
        {"no status", std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        WorstLoss worst;
        worst.add(7, "", c.status);
        EXPECT_DOUBLE_EQ(worst.pct, c.pct) << c.what;
        // term_index stays 0 when nothing counts, so 7 marks an accepted account.
        EXPECT_EQ(worst.term_index, c.counts ? 7 : 0) << c.what;
    }
    // the deepest wins; the ledger's login first, else the status file's
    WorstLoss worst;
    worst.add(1, "", TerminalStatus{{"balance", "1000"}, {"pnl", "-100"}, {"login", "5001"}});
    worst.add(2, "", TerminalStatus{{"balance", "100"}, {"pnl", "-90"}, {"login", "5002"}});
    worst.add(3, "5003", TerminalStatus{{"balance", "100"}, {"pnl", "-50"}});
    // -100/1000 is -10%, then -90/100 is -90% and takes over, and -50/100 is shallower and leaves
    // it.
    EXPECT_DOUBLE_EQ(worst.pct, -90.0);
    EXPECT_EQ(worst.term_index, 2);
    EXPECT_EQ(worst.login, "5002");
    // -10/10 is -100%, deeper than -90%. The login passed in, 5004, wins over the status file's
    // "x".
    worst.add(4, "5004", TerminalStatus{{"balance", "10"}, {"pnl", "-10"}, {"login", "x"}});
    EXPECT_EQ(worst.term_index, 4);
    EXPECT_EQ(worst.login, "5004");
}

// The text is read as a magnitude: a sign, blanks, exponent form and a trailing % are accepted,
// and text with no finite number gives 0.
TEST(Fleet, ThresholdText) {
    const std::pair<const char*, double> cases[] = {
        {"60", 60},  {"-60", 60}, {" 45.5 ", 45.5}, {"+60", 60}, {"1e1", 10},         {"abc", 0},
        {"60%", 60}, {"nan", 0},  {"inf", 0},       {"", 0},     {"\xEF\xBC\x95", 5},
    };
    for (auto [text, threshold] : cases) EXPECT_DOUBLE_EQ(loss_threshold(text), threshold) << text;
    // A loss that reaches the threshold counts: -60 against 60 is over, -59.9 is not.
    EXPECT_TRUE(over_loss_threshold(-60.0, 60.0));
    EXPECT_TRUE(over_loss_threshold(-65.0, 60.0));
    EXPECT_FALSE(over_loss_threshold(-59.9, 60.0));
    EXPECT_FALSE(over_loss_threshold(-99.0, 0.0));  // no threshold: never
}

TEST(Fleet, TheAlarmComesBackOnlyAPointDeeperOrAfterFallingWithin) {
    using V = LossAlarmRule::Verdict;
    LossAlarmRule rule;
    struct Step {
        double worst;
        V verdict;
        bool acknowledge;  // the user clicks after the check
    };
    // With threshold 60, raise is returned when a check first crosses it and raised while that
    // stays unacknowledged. Held comes after an acknowledgement while the loss is less than one
    // point deeper, so -65.99 against -65 is held and -66 raises. After a check within, the next
    // crossing raises again.
    const Step steps[] = {
        {-50.0, V::within, false}, {-65.0, V::raise, false}, {-65.0, V::raised, false},
        {0.0, V::within, false},   // a recovery does not clear a raised alarm
        {-65.0, V::raised, true},  // acknowledged at -65
        {-65.4, V::held, false},   // the floating result drifts
        {-65.99, V::held, false},  // still less than a point deeper
        {-66.0, V::raise, true},   // a point deeper than acknowledged
        {-58.0, V::within, false}, {-62.0, V::raise, false},  // crossed again, though shallower
                                                              // than -66
    };
    for (const Step& s : steps) {
        EXPECT_EQ(rule.check(s.worst, 60.0), s.verdict) << s.worst;
        if (s.acknowledge) {
            // Acknowledging records the current worst as the reference and stops the alarm until a
            // check raises it again.
            rule.acknowledge(s.worst);
            EXPECT_FALSE(rule.alarming());
            EXPECT_DOUBLE_EQ(rule.acknowledged_pct(), s.worst);
        }
    }
    // The last step raised at -62, and nothing acknowledged it.
    EXPECT_TRUE(rule.alarming());
}

}  // namespace
}  // namespace kvo
