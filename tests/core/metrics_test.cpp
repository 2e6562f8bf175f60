// The fleet's figures in the Prometheus text format: the writer over a pass
// made by hand (format, escaping, one series each, offline and vanished
// terminals, nothing secret), the endpoint's address, loopback and token
// rules, and the lock holder's kvo.prom and /metrics over a real pass of a
// fake machine. Prometheus' promtool reads the text in
// linux/metrics_promtool_linux_test.cpp.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "comma_locale.h"
#include "fake_machine.h"
#include "fleet/fleet_monitor.h"
#include "fleet/unattended.h"
#include "loopback_socket.h"
#include "metrics/metrics_publisher.h"
#include "metrics/metrics_server.h"
#include "metrics/metrics_source.h"
#include "metrics/metrics_text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo {
namespace {

// Builds a figure whose text is the core's own decimal formatting of the value, so the text and
// the value agree as they would in a parsed status.
StatusFigure figure(double value) {
    StatusFigure f;
    f.text = format_decimal(value);
    f.value = value;
    return f;
}

// A row of terminal n in state s; figures when given (balance, equity, day).
FleetRow row(int n, TerminalState s, std::optional<std::array<double, 3>> figures = std::nullopt) {
    // Online, stale and hung rows count as online. Only a stale row gets an age (400 s), and only
    // a hung row gets the hung flag. The account carries a stored password and the status a
    // "password" key, so tests can check that neither reaches the text. Terminal 1's login comes
    // out as "50001".
    FleetRow r;
    r.term_index = n;
    r.account.term_index = n;
    r.account.login = "5000" + std::to_string(n);
    r.account.name = "账户" + std::to_string(n);
    r.account.server = "Demo-Server";
    r.account.stored_password = "hunter2-secret-" + std::to_string(n);
    r.state = s;
    r.online = s == TerminalState::online || s == TerminalState::stale || s == TerminalState::hung;
    if (s == TerminalState::stale) r.stale_age_s = 400.0;
    r.hung = s == TerminalState::hung;
    if (figures) {
        r.status = TerminalStatus{{"balance", format_decimal((*figures)[0])},
                                  {"equity", format_decimal((*figures)[1])},
                                  {"day_pnl", format_decimal((*figures)[2])},
                                  {"password", "status-secret"}};
        r.balance = figure((*figures)[0]);
        r.equity = figure((*figures)[1]);
        r.day_pnl = figure((*figures)[2]);
        // A fractional timestamp, so tests can check that the last-update series keeps the half
        // second.
        r.figures_at = 1700000000.5;
    }
    return r;
}

// Fixed extras for every test. The threshold is in percent: 60 is written as the ratio 0.6.
MetricsExtras extras() {
    MetricsExtras x;
    x.now_s = 1700000001;
    x.version = "1.2.3";
    x.loss_threshold_pct = 60;
    return x;
}

// Splits on '\n' only. A trailing line feed yields no empty last line, and a '\r' would stay at
// the end of its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The samples of the text: series (name with its labels) -> value text.
std::map<std::string, std::string> samples(const std::string& text) {
    std::map<std::string, std::string> out;
    for (const std::string& line : lines_of(text)) {
        if (line.empty() || line[0] == '#') continue;
        // The value is taken after the last blank. Label values with blanks, such as "中文 名称",
        // therefore stay inside the series key. A repeated series simply overwrites the earlier
        // one here; format_fault is what catches duplicates.
        const size_t blank = line.rfind(' ');
        out[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return out;
}

// Gives nullopt for a series the text does not hold, so EXPECT_FALSE(value(...)) checks that a
// series is absent.
std::optional<double> value(const std::string& text, const std::string& series) {
    const auto all = samples(text);
    auto it = all.find(series);
    if (it == all.end()) return std::nullopt;
    return std::stod(it->second);
}

// Checks the exposition format's rules that a collector relies on; returns
// what is wrong, empty when nothing is.
std::string format_fault(const std::string& text) {
    if (text.empty() || text.back() != '\n') return "no final line feed";
    if (text.find('\r') != std::string::npos) return "a carriage return";
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return "a byte-order mark";
    // families_done rejects a family that opens twice. family and typed track the family currently
    // open. series rejects the same name-and-labels key appearing twice anywhere in the text.
    std::set<std::string> families_done, series;
    std::string family;
    bool typed = false;
    for (const std::string& line : lines_of(text)) {
        // "# HELP name text" opens a family: the name runs from offset 7 to the next blank.
        // Samples are refused until the TYPE line follows.
        if (line.rfind("# HELP ", 0) == 0) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            if (!families_done.insert(name).second) return "family twice: " + name;
            family = name;
            typed = false;
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            // The TYPE line must name the family its HELP just opened. For family "kvo_x", only "#
            // TYPE kvo_x gauge" or "# TYPE kvo_x counter" passes.
            if (line.substr(7, family.size() + 1) != family + " ")
                return "TYPE of another: " + line;
            const std::string type = line.substr(8 + family.size());
            if (type != "gauge" && type != "counter") return "type: " + line;
            // A family is a counter exactly when its name ends in "_total". For example,
            // kvo_terminal_restarts_total must be a counter and kvo_terminal_up a gauge.
            if ((type == "counter") !=
                (family.size() > 6 && family.substr(family.size() - 6) == "_total"))
                return "_total and counter disagree: " + line;
            typed = true;
            continue;
        }
        if (!typed) return "a sample before its TYPE: " + line;
        // A sample's name must be the family's name followed by '{' or ' '. So "kvo_terminal_up_x
        // 1" under the family kvo_terminal_up fails.
        if (line.rfind(family, 0) != 0 ||
            (line.size() > family.size() && line[family.size()] != '{' &&
             line[family.size()] != ' '))
            return "a sample outside its family: " + line;
        // The key is everything before the last blank, as in samples(), so the same labels written
        // twice are caught.
        const size_t blank = line.rfind(' ');
        if (!series.insert(line.substr(0, blank)).second) return "duplicate series: " + line;
    }
    return "";
}

TEST(MetricsText, FollowsTheFormatWithOneSeriesEach) {
    FleetPass pass;
    pass.rows = {row(1, TerminalState::online, {{1000, 950.5, -12.25}}),
                 row(2, TerminalState::offline),
                 row(3, TerminalState::stale, {{500, 400, 0}}),
                 row(4, TerminalState::hung, {{10, 10, 0}}),
                 row(5, TerminalState::starting),
                 row(6, TerminalState::start_failed)};
    // A second row for terminal 1. The writer must emit its series once, or format_fault reports a
    // duplicate.
    pass.rows.push_back(row(1, TerminalState::online));  // a number twice: written once
    MetricsExtras x = extras();
    // Terminal 1 gets 12.5 CPU seconds and 1 << 20 = 1048576 bytes.
    x.usage[1] = {12.5, 1 << 20};
    // Terminal 2's entry gives 3 restarts and 2 failures, as checked below. Terminals without an
    // entry are written with 0 for both, not left out.
    x.starts[2] = {3, 2};
    const std::string text = metrics_text(pass, x);
    EXPECT_EQ(format_fault(text), "") << text;
    EXPECT_EQ(value(text, "kvo_manager_info{version=\"1.2.3\"}"), 1);
    EXPECT_EQ(value(text, "kvo_terminal_cpu_seconds_total{terminal=\"1\"}"), 12.5);
    EXPECT_EQ(value(text, "kvo_terminal_memory_bytes{terminal=\"1\"}"), 1 << 20);
    EXPECT_EQ(value(text, "kvo_terminal_restarts_total{terminal=\"2\"}"), 3);
    EXPECT_EQ(value(text, "kvo_terminal_restarts_total{terminal=\"1\"}"), 0);
    EXPECT_EQ(value(text, "kvo_terminal_restart_failures_total{terminal=\"2\"}"), 2);
    EXPECT_EQ(value(text, "kvo_terminal_restart_failures_total{terminal=\"1\"}"), 0);
    // The threshold of 60 percent from extras() is published as the ratio 0.6.
    EXPECT_EQ(value(text, "kvo_alarm_threshold_ratio"), 0.6);
    // every state of every terminal, 1 for its own
    const std::map<int, std::string> states{{1, "online"}, {2, "offline"},  {3, "stale"},
                                            {4, "hung"},   {5, "starting"}, {6, "start_failed"}};
    // Each terminal is written with all six states: 1 for its own, 0 for the rest.
    for (const auto& [n, own] : states) {
        for (const std::string s :
             {"online", "offline", "stale", "hung", "starting", "start_failed"}) {
            const std::string series =
                "kvo_terminal_state{terminal=\"" + std::to_string(n) + "\",state=\"" + s + "\"}";
            EXPECT_EQ(value(text, series), s == own ? 1 : 0) << series;
        }
        // Up is 1 only for terminals 1, 3 and 4 (online, stale and hung), the rows whose online
        // flag is set.
        EXPECT_EQ(value(text, "kvo_terminal_up{terminal=\"" + std::to_string(n) + "\"}"),
                  n == 1 || n == 3 || n == 4 ? 1 : 0)
            << n;
    }
}

// Money as the window shows it, to the cent; the floating figure the EA's own
// where it gives one (the one kvoctl shows), else equity minus balance.
TEST(MetricsText, MoneyToTheCentAndTheEasOwnFloatingFigure) {
    // Worked values. Case 1: 100.1 + 0.2 = 100.30000000000001 is written "100.3", and with no EA
    // figure the floating result is 95.5 − 100.3 = −4.8. Case 3: −0.004 rounds to "0" with no
    // minus sign, and 1e9 is written in exponent form. Case 4: 1999.994 becomes "1999.99", 12.346
    // becomes "12.35", and the EA's −0.0049 becomes "0".
    const struct {
        double balance, equity, day;
        std::optional<double> ea_floating;
        const char *balance_text, *equity_text, *day_text, *floating_text;
    } cases[] = {
        {100.1 + 0.2, 95.5, -5.440000000000509, std::nullopt, "100.3", "95.5", "-5.44", "-4.8"},
        {10000, 9990.5, 0.1 + 0.2, -9.51, "10000", "9990.5", "0.3", "-9.51"},
        {1e9 + 0.25, 1e9, -0.004, 0.0, "1000000000.25", "1e+09", "0", "0"},
        {2000, 1999.994, 12.346, -0.0049, "2000", "1999.99", "12.35", "0"},
    };
    for (const auto& c : cases) {
        FleetPass pass;
        pass.rows = {row(1, TerminalState::online, {{c.balance, c.equity, c.day}})};
        // Setting pnl gives the row the EA's own floating figure, which replaces equity minus
        // balance.
        if (c.ea_floating) pass.rows[0].pnl = figure(*c.ea_floating);
        // The fleet totals are set directly. They must come out with the same cent rounding as the
        // account series.
        pass.totals.equity = c.equity;
        pass.totals.day_pnl = c.day;
        const std::string text = metrics_text(pass, extras());
        const auto all = samples(text);
        const std::string account = "{terminal=\"1\",login=\"50001\"}";
        EXPECT_EQ(all.at("kvo_account_balance" + account), c.balance_text) << c.balance;
        EXPECT_EQ(all.at("kvo_account_equity" + account), c.equity_text) << c.equity;
        EXPECT_EQ(all.at("kvo_account_day_result" + account), c.day_text) << c.day;
        EXPECT_EQ(all.at("kvo_account_floating" + account), c.floating_text) << c.equity;
        EXPECT_EQ(all.at("kvo_fleet_equity"), c.equity_text);
        EXPECT_EQ(all.at("kvo_fleet_day_result"), c.day_text);
    }
}

// A guarded terminal the watchdog failed to start shows start_failed while it
// waits for the next try and once it gave up; not while it runs or starts.
TEST(MetricsText, AFailedStartOfTheWatchdogIsItsState) {
    // start_failed is published for an offline row whose watch phase is offline with at least one
    // failure, or gave_up. In every other case the row's own state is published, including a user
    // stop.
    const struct {
        TerminalState state;
        std::optional<WatchPhase> phase;
        int failures;
        const char* published;
    } cases[] = {
        {TerminalState::offline, std::nullopt, 0, "offline"},
        {TerminalState::offline, WatchPhase::offline, 0, "offline"},
        {TerminalState::offline, WatchPhase::offline, 1, "start_failed"},
        {TerminalState::offline, WatchPhase::gave_up, 3, "start_failed"},
        {TerminalState::starting, WatchPhase::starting, 1, "starting"},
        {TerminalState::online, WatchPhase::online, 0, "online"},
        {TerminalState::offline, WatchPhase::user_stopped, 0, "offline"},
        {TerminalState::start_failed, std::nullopt, 0, "start_failed"},
    };
    for (const auto& c : cases) {
        FleetPass pass;
        pass.rows = {row(1, c.state)};
        // The last WatchStatus field is the failure count that the cases vary.
        if (c.phase) pass.rows[0].watch = WatchStatus{1, *c.phase, 0, 0, c.failures};
        const std::string text = metrics_text(pass, extras());
        for (const std::string s :
             {"online", "offline", "stale", "hung", "starting", "start_failed"})
            EXPECT_EQ(value(text, "kvo_terminal_state{terminal=\"1\",state=\"" + s + "\"}"),
                      s == c.published ? 1 : 0)
                << c.published << " " << s;
    }
}

TEST(MetricsText, FiguresOnlyWhereTheTotalsCountThem) {
    FleetPass pass;
    pass.rows = {row(1, TerminalState::online, {{1000, 950.5, -12.25}}),
                 row(2, TerminalState::offline, {{2000, 2000, 5}}),  // an old status file
                 row(3, TerminalState::stale, {{500, 400, 0}})};
    // Only terminal 1 adds its figures plainly. Terminal 3 is added with a third flag, and the
    // fleet equity 950.5 shows its 400 was not summed. Terminal 2 is not added at all.
    pass.totals.add(pass.rows[0].status, true);
    pass.totals.add(pass.rows[2].status, true, true);
    const std::string text = metrics_text(pass, extras());
    EXPECT_EQ(value(text, "kvo_fleet_equity"), 950.5);
    EXPECT_EQ(value(text, "kvo_fleet_day_result"), -12.25);
    // Fleet floating is 950.5 − 1000 = −49.5, from terminal 1 alone.
    EXPECT_EQ(value(text, "kvo_fleet_floating"), -49.5);
    EXPECT_EQ(value(text, "kvo_fleet_left_out_terminals"), 1);
    const std::string one = "{terminal=\"1\",login=\"50001\"}";
    EXPECT_EQ(value(text, "kvo_account_balance" + one), 1000);
    EXPECT_EQ(value(text, "kvo_account_equity" + one), 950.5);
    EXPECT_EQ(value(text, "kvo_account_floating" + one), -49.5);
    EXPECT_EQ(value(text, "kvo_account_day_result" + one), -12.25);
    EXPECT_EQ(value(text, "kvo_account_last_update_timestamp_seconds" + one), 1700000000.5);
    for (const std::string other :
         {"{terminal=\"2\",login=\"50002\"}", "{terminal=\"3\",login=\"50003\"}"}) {
        EXPECT_FALSE(value(text, "kvo_account_equity" + other)) << other;
        EXPECT_FALSE(value(text, "kvo_account_day_result" + other)) << other;
        // the age of what it has still tells how old its figures are
        EXPECT_TRUE(value(text, "kvo_account_last_update_timestamp_seconds" + other)) << other;
    }
    // every account is named, whatever its state
    for (int n : {1, 2, 3})
        EXPECT_EQ(
            value(text, "kvo_account_info{terminal=\"" + std::to_string(n) + "\",login=\"5000" +
                            std::to_string(n) + "\",server=\"Demo-Server\",name=\"账户" +
                            std::to_string(n) + "\"}"),
            1)
            << n;
}

// Each call is written from its own pass only. A terminal missing from the second pass leaves no
// series, while an offline one stays with up 0.
TEST(MetricsText, AnOfflineTerminalStaysAndAVanishedOneGoes) {
    FleetPass before;
    before.rows = {row(1, TerminalState::online, {{1, 1, 0}}), row(2, TerminalState::online)};
    FleetPass after;
    after.rows = {row(1, TerminalState::offline)};  // 2 left the ledger
    const std::string first = metrics_text(before, extras());
    const std::string second = metrics_text(after, extras());
    EXPECT_NE(first.find("terminal=\"2\""), std::string::npos);
    EXPECT_EQ(second.find("terminal=\"2\""), std::string::npos) << second;
    EXPECT_EQ(value(second, "kvo_terminal_up{terminal=\"1\"}"), 0);
    EXPECT_EQ(value(second, "kvo_terminal_state{terminal=\"1\",state=\"offline\"}"), 1);
    EXPECT_FALSE(value(second, "kvo_account_equity{terminal=\"1\",login=\"50001\"}"));
}

// A backslash is doubled, a quote gets a backslash, and a line feed becomes the two characters \n.
// Other UTF-8 passes through unchanged.
TEST(MetricsText, LabelValuesAreEscaped) {
    const struct {
        const char* given;
        const char* written;
    } cases[] = {
        {"plain", "plain"},
        {"back\\slash", "back\\\\slash"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"中文 名称", "中文 名称"},  // UTF-8 as it is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_label_value(c.given), c.written) << c.given;
        FleetPass pass;
        pass.rows = {row(1, TerminalState::offline)};
        pass.rows[0].account.name = c.given;
        const std::string text = metrics_text(pass, extras());
        EXPECT_EQ(format_fault(text), "") << text;
        // The account info line ends with the escaped name, its closing brace and the value 1.
        EXPECT_NE(text.find(std::string("name=\"") + c.written + "\"} 1\n"), std::string::npos)
            << text;
    }
}

// Values come out the same under the comma locale. Negative zero is written "0", large values use
// the exponent form, and infinities and NaN use the exposition format's own tokens.
TEST(MetricsText, ValuesAreWrittenTheSameInEveryLocale) {
    test::CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << comma.problem();
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.0, "0"},
                 {-0.0, "0"},
                 {1.5, "1.5"},
                 {-1234.25, "-1234.25"},
                 {0.1, "0.1"},
                 {1e21, "1e+21"},
                 {std::numeric_limits<double>::infinity(), "+Inf"},
                 {-std::numeric_limits<double>::infinity(), "-Inf"},
                 {std::nan(""), "NaN"}};
    for (const auto& c : cases) EXPECT_EQ(metric_value_text(c.value), c.text) << c.text;
}

TEST(MetricsText, HoldsNothingSecret) {
    FleetPass pass;
    pass.rows = {row(1, TerminalState::online, {{1, 1, 0}}), row(2, TerminalState::offline)};
    const std::string text = metrics_text(pass, extras());
    // Even the status map's key "password" must not appear, so status entries are not copied into
    // labels wholesale.
    for (const char* secret : {"hunter2", "status-secret", "password"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// Without a peak provider, no drawdown series is written at all.
TEST(MetricsText, DrawdownOnlyWithAPeakProvider) {
    FleetPass pass;
    pass.rows = {row(1, TerminalState::online, {{1000, 900, 0}}),
                 row(2, TerminalState::online, {{1000, 1200, 0}}),
                 row(3, TerminalState::online, {{1000, 1000, 0}})};
    EXPECT_EQ(metrics_text(pass, extras()).find("kvo_account_drawdown_ratio"), std::string::npos);
    MetricsExtras x = extras();
    // Terminal 1: (1200 − 900) / 1200 = 0.25. Terminal 2 has equity 1200 above its peak of 1000,
    // so it gets 0, never a negative value. Terminal 3 has no peak, so it gets no series.
    x.peak_equity = [](const std::string& login) -> std::optional<double> {
        if (login == "50001") return 1200.0;
        if (login == "50002") return 1000.0;  // above its peak: no drawdown
        return std::nullopt;                  // no history
    };
    const std::string text = metrics_text(pass, x);
    EXPECT_EQ(value(text, "kvo_account_drawdown_ratio{terminal=\"1\",login=\"50001\"}"), 0.25);
    EXPECT_EQ(value(text, "kvo_account_drawdown_ratio{terminal=\"2\",login=\"50002\"}"), 0);
    EXPECT_FALSE(value(text, "kvo_account_drawdown_ratio{terminal=\"3\",login=\"50003\"}"));
}

TEST(MetricsText, TheAlarmAsTheWindowsRuleSeesIt) {
    const struct {
        double worst_pct, threshold_pct;
        int active;
        double ratio;
    } cases[] = {{0, 60, 0, 0}, {-59.9, 60, 0, 0.599}, {-60, 60, 1, 0.6}, {-75, 0, 0, 0.75}};
    for (const auto& c : cases) {
        FleetPass pass;
        pass.worst.pct = c.worst_pct;
        MetricsExtras x = extras();
        x.loss_threshold_pct = c.threshold_pct;
        const std::string text = metrics_text(pass, x);
        EXPECT_EQ(value(text, "kvo_alarm_active"), c.active) << c.worst_pct;
        // EXPECT_NEAR because 59.9 / 100 is not exact in binary.
        EXPECT_NEAR(*value(text, "kvo_alarm_worst_loss_ratio"), c.ratio, 1e-12) << c.worst_pct;
    }
}

TEST(MetricsServer, ListenAddresses) {
    const struct {
        const char* text;
        const char* host;
        int port;
        bool loopback;
    } good[] = {{"127.0.0.1:9871", "127.0.0.1", 9871, true},
                {"127.10.20.30:1", "127.10.20.30", 1, true},
                {"localhost:80", "localhost", 80, true},
                {"[::1]:9871", "::1", 9871, true},
                {"0.0.0.0:9871", "0.0.0.0", 9871, false},
                {"192.168.1.5:65535", "192.168.1.5", 65535, false},
                {"[::]:9871", "::", 9871, false},
                {"127.0.0.1.evil.example:80", "127.0.0.1.evil.example", 80, false},
                {"1270.0.0.1:80", "1270.0.0.1", 80, false}};
    for (const auto& c : good) {
        const auto a = parse_listen_address(c.text);
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(a->host, c.host) << c.text;
        EXPECT_EQ(a->port, c.port) << c.text;
        EXPECT_EQ(loopback_host(a->host), c.loopback) << c.text;
    }
    // Every address needs a host and a port from 1 to 65535. Port 0, 65536, a port with letters, a
    // bare IPv6 address, and hosts with blanks or slashes are all rejected.
    for (const char* bad :
         {"", "9871", "127.0.0.1", "127.0.0.1:", ":9871", "127.0.0.1:0", "127.0.0.1:65536",
          "127.0.0.1:98a", "::1:9871", "[::1]9871", "host name:80", "a/b:80"})
        EXPECT_FALSE(parse_listen_address(bad)) << bad;
}

TEST(MetricsServer, BearerTokens) {
    const struct {
        const char* header;
        bool ok;
    } cases[] = {{"Bearer s3cret-token", true},
                 {"bearer s3cret-token", true},
                 {"Bearer s3cret-toke", false},
                 {"Bearer s3cret-token2", false},
                 {"Bearer S3cret-token", false},
                 {"Basic s3cret-token", false},
                 {"s3cret-token", false},
                 {"", false},
                 {"Bearer ", false}};
    for (const auto& c : cases)
        EXPECT_EQ(bearer_matches(c.header, "s3cret-token"), c.ok) << c.header;
    EXPECT_FALSE(bearer_matches("Bearer ", ""));  // no token: nothing matches
}

// A port nobody listens on now.
int free_port() {
    int port = 0;
    const test::net::Socket s = test::net::listen_loopback(&port);
    test::net::close_socket(s);
    return port;
}

TEST(MetricsServer, ServesTheLastTextAndAsksForTheToken) {
    MetricsServer server;
    std::string error;
    const int port = free_port();
    // Without the right token, /metrics answers 401 and the body holds no metrics text.
    ASSERT_TRUE(server.start({"127.0.0.1", port}, "tok-en", &error)) << error;
    server.set_text("kvo_manager_info{version=\"x\"} 1\n");
    httplib::Client client("127.0.0.1", port);
    auto refused = client.Get("/metrics");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body.find("kvo_"), std::string::npos);
    auto wrong = client.Get("/metrics", {{"Authorization", "Bearer tok-eN"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    auto ok = client.Get("/metrics", {{"Authorization", "Bearer tok-en"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "kvo_manager_info{version=\"x\"} 1\n");
    // The content type is the Prometheus text exposition format, version 0.0.4.
    EXPECT_EQ(ok->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    auto other = client.Get("/", {{"Authorization", "Bearer tok-en"}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    server.stop();
    // After stop, no answer comes back at all.
    EXPECT_FALSE(client.Get("/metrics"));
    // a port taken by another listener: said, not thrown
    // (another port: the one just closed may wait out its connections)
    const int taken = free_port();
    MetricsServer first, second;
    ASSERT_TRUE(first.start({"127.0.0.1", taken}, ""));
    // The port is already held by first. start returns false, and the error text names the port.
    EXPECT_FALSE(second.start({"127.0.0.1", taken}, "", &error));
    EXPECT_NE(error.find(std::to_string(taken)), std::string::npos) << error;
}

// Sends the bytes on a new connection and gives everything that comes back
// until the server closes it (at most 10 s).
std::string exchange(int port, std::string_view request) {
    const test::net::Socket s = test::net::connect_loopback(port);
    // "(refused)" matches no expected status line, so a failed connect fails the case.
    if (s == test::net::NO_SOCKET) return "(refused)";
    std::string got;
    if (test::net::send_all(s, request)) {
        char buf[4096];
        // Reads until receive_within returns zero or less, meaning the connection closed or
        // nothing came within 10 s.
        for (int n; (n = test::net::receive_within(s, buf, sizeof buf, 10000)) > 0;)
            got.append(buf, static_cast<size_t>(n));
    }
    test::net::close_socket(s);
    return got;
}

TEST(MetricsServer, AnswersEachRequestByItsHead) {
    MetricsServer server;
    std::string error;
    // Port 0 lets the system pick; server.port() reports the port actually bound.
    ASSERT_TRUE(server.start({"127.0.0.1", 0}, "tok", &error)) << error;
    server.set_text("kvo_x 1\n");
    // Longer than the head limit and never ended by a blank line, so only the size check can
    // answer it: 431.
    const std::string pad(MetricsServer::MAX_HEAD_BYTES + 10, 'a');
    const struct {
        std::string request;
        const char* status;  // the answer's first line
        bool text;           // the text is its body
    } cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n\r\n", "200 OK", true},
        {"GET /metrics?x=1 HTTP/1.0\r\nauthorization:   bearer tok  \r\n\r\n", "200 OK", true},
        {"GET /metrics HTTP/1.1\nAuthorization: Bearer tok\n\n", "200 OK", true},
        {"HEAD /metrics HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n", "200 OK", false},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "401 Unauthorized", false},
        {"GET /metrics HTTP/1.1\r\nAuthorization: Bearer tok2\r\n\r\n", "401 Unauthorized", false},
        {"GET /metrics HTTP/1.1\r\nX-Authorization: Bearer tok\r\n\r\n", "401 Unauthorized", false},
        {"POST /metrics HTTP/1.1\r\nAuthorization: Bearer tok\r\nContent-Length: 0\r\n\r\n",
         "405 Method Not Allowed", false},
        {"GET / HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n", "404 Not Found", false},
        {"GET /metricsx HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n", "404 Not Found", false},
        {"garbage\r\n\r\n", "400 Bad Request", false},
        {"GET /metrics SMTP/1.0\r\n\r\n", "400 Bad Request", false},
        {"GET /metrics HTTP/1.1\r\nX-Pad: " + pad, "431 Request Header Fields Too Large", false},
    };
    for (const auto& c : cases) {
        const std::string got = exchange(server.port(), c.request);
        EXPECT_EQ(got.rfind(std::string("HTTP/1.1 ") + c.status + "\r\n", 0), 0u)
            << c.request.substr(0, 60) << " -> " << got;
        // The body counts as the text when the answer ends with the 8 bytes "kvo_x 1\n".
        const bool text = got.size() >= 8 && got.substr(got.size() - 8) == "kvo_x 1\n";
        EXPECT_EQ(text, c.text) << c.request.substr(0, 60) << " -> " << got;
        EXPECT_EQ(got.find("tok"), std::string::npos) << got;  // never echoed
    }
}

// Clients that connect and send half a request, or trickle it, hold nothing
// a real scrape needs: it is answered while 200 of them are connected, the
// server keeps no more than its cap of them, and a head that does not come
// whole in time loses its connection.
TEST(MetricsServer, IdleClientsDoNotStopAScrape) {
    MetricsServer server;
    std::string error;
    ASSERT_TRUE(server.start({"127.0.0.1", 0}, "tok", &error)) << error;
    server.set_text("kvo_x 1\n");
    std::vector<test::net::Socket> idle;
    // Each idle connection sends a head with no ending blank line, so the server waits on it.
    for (int i = 0; i < 200; ++i) {
        const test::net::Socket s = test::net::connect_loopback(server.port());
        ASSERT_NE(s, test::net::NO_SOCKET) << i;
        ASSERT_TRUE(test::net::send_all(s, "GET /metrics HTTP/1.1\r\nHost: x\r\n"));
        idle.push_back(s);
    }
    const std::string got = exchange(
        server.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n\r\n");
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("\r\n\r\nkvo_x 1\n"), std::string::npos) << got;
    // However many connect, the server holds at most its cap of connections at once.
    EXPECT_LE(server.connections_for_testing(), MetricsServer::MAX_CONNECTIONS);
    // the oldest idle ones were pushed out to make room: their connection ends
    char buf[64];
    // The first idle connection gets a close or an error, not data.
    EXPECT_LE(test::net::receive_within(idle.front(), buf, sizeof buf, 10000), 0);
    for (test::net::Socket s : idle) test::net::close_socket(s);

    // a byte at a time: the head's deadline counts from the connection, not the last byte
    const test::net::Socket slow = test::net::connect_loopback(server.port());
    ASSERT_NE(slow, test::net::NO_SOCKET);
    // Never finished by a blank line. Only the head's deadline, counted from the connection, can
    // end it.
    const std::string_view head = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Pad: aaaaaaaaaaaaaaaaaaaa";
    int ended = 1;
    for (size_t i = 0; i < head.size() && ended > 0; ++i) {
        if (!test::net::send_all(slow, head.substr(i, 1))) break;
        // waits for an answer or the close a little while between bytes
        ended = test::net::receive_within(slow, buf, sizeof buf, 250) == -2 ? 1 : 0;
    }
    // All bytes are sent and the connection is still open, so the test waits up to 10 s more for
    // the server to end it.
    if (ended > 0) ended = test::net::receive_within(slow, buf, sizeof buf, 10000) == -2 ? 1 : 0;
    EXPECT_EQ(ended, 0) << "a trickled head kept its connection";
    test::net::close_socket(slow);
    // At least the idle connections beyond the cap must have been dropped: 200 minus
    // MAX_CONNECTIONS.
    EXPECT_GE(server.dropped_for_testing(), 200u - MetricsServer::MAX_CONNECTIONS);
}

// The lock holder's pass goes to kvo.prom and /metrics; another process's does not.
class MetricsPublishing : public ::testing::Test {
  protected:
    void SetUp() override {
        // One account whose password is checked not to appear in the published text.
        m_.write(path_join(m_.app_dir(), "config.json"),
                 R"({"term_root": "D:\\", "accounts": [)"
                 R"({"name": "one", "login": "501", "term_index": 1, "password": "pw-of-one"}]})");
        cfg_.load();
    }

    // Each edit is stamped one second later than the one before, so the next pass sees it as new
    // even within the same second.
    void settings(const std::string& text) {
        m_.write(path_join(m_.app_dir(), "kvo_manager.ini"), text);
        // a new modification time for the settings file's next look
        platform::set_modified_time(path_join(m_.app_dir(), "kvo_manager.ini"),
                                    platform::wall_time_s() + (++edits_));
    }

    test::FakeMachine m_;
    Config cfg_{Config::Defaults{}};
    int edits_ = 0;
};

TEST_F(MetricsPublishing, TheHolderWritesTheFileAndServes) {
    const int port = free_port();
    settings("METRICS_DIR=metrics\nMETRICS_LISTEN=127.0.0.1:" + std::to_string(port) + "\n");
    Unattended holder;
    ASSERT_TRUE(holder.watchdog().try_take_lock());
    FleetMonitor monitor(cfg_, &holder, FleetMonitor::Options{});
    monitor.pass();
    // Writing happens after pass returns, so the test waits for it before reading the file.
    holder.wait_metrics_written();
    const std::string file = path_join(path_join(m_.app_dir(), "metrics"), "kvo.prom");
    const std::string text = m_.read(file);
    EXPECT_EQ(format_fault(text), "") << text;
    // Nothing runs on the fake machine, so terminal 1 is published as down.
    EXPECT_NE(text.find("kvo_terminal_up{terminal=\"1\"} 0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw-of-one"), std::string::npos);
    EXPECT_EQ(holder.metrics_port(), port);
    httplib::Client client("127.0.0.1", port);
    auto got = client.Get("/metrics");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, text);
    // no temporary left beside it, nothing else that a collector would read
    // (the writer's lock does not end in .prom)
    auto entries = platform::list_dir(path_join(m_.app_dir(), "metrics"));
    ASSERT_TRUE(entries);
    std::set<std::string> names;
    for (const auto& e : *entries) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"kvo.prom", "kvo.prom.lock"}));

    // another process's pass (no lock) writes nothing and does not listen
    platform::remove_file(file);
    Unattended follower;
    // The holder still has the lock, so the follower's attempt fails.
    EXPECT_FALSE(follower.watchdog().try_take_lock());
    FleetMonitor second(cfg_, &follower, FleetMonitor::Options{});
    second.pass();
    follower.wait_metrics_written();
    EXPECT_FALSE(platform::path_exists(file));
    EXPECT_EQ(follower.metrics_port(), 0);

    // the settings taken away: the endpoint stops
    settings("");
    // The next pass sees empty settings and closes the endpoint: the port reads 0.
    monitor.pass();
    EXPECT_EQ(holder.metrics_port(), 0);
}

TEST_F(MetricsPublishing, BeyondLoopbackOnlyWithAToken) {
    const int port = free_port();
    settings("METRICS_LISTEN=0.0.0.0:" + std::to_string(port) + "\n");
    Unattended holder;
    ASSERT_TRUE(holder.watchdog().try_take_lock());
    FleetMonitor monitor(cfg_, &holder, FleetMonitor::Options{});
    monitor.pass();
    EXPECT_EQ(holder.metrics_port(), 0);
    std::vector<std::string> problems = holder.note_problems({});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("kvoctl metrics protect-token"), std::string::npos) << problems[0];

    settings("METRICS_LISTEN=0.0.0.0:" + std::to_string(port) + "\nMETRICS_TOKEN=t0ken\n");
    monitor.pass();
    // With a token it listens. The problem stays while it does, mentions the scheme and never the
    // token itself.
    ASSERT_EQ(holder.metrics_port(), port);
    problems = holder.note_problems({});
    ASSERT_EQ(problems.size(), 1u);  // said while it lasts, never with the token
    EXPECT_NE(problems[0].find("Bearer"), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].find("t0ken"), std::string::npos) << problems[0];
    // reached only over loopback here: the address is bound on every interface
    httplib::Client client("127.0.0.1", port);
    auto refused = client.Get("/metrics");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto ok = client.Get("/metrics", {{"Authorization", "Bearer t0ken"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_NE(ok->body.find("kvo_terminal_up"), std::string::npos);
}

// Each terminal's processes found in one walk of the snapshot are the ones
// the process rules give it one terminal at a time: the program right in its
// folder, a program elsewhere naming the folder, launchers that only name it
// left out, an offline terminal's process given to nobody else.
TEST(MetricsUsage, EachTerminalsProcessesInOneWalk) {
    // Terminals 1 to 5, each with a folder. Process 103 is a launcher that names folder 3's
    // program and is left out. Process 104 runs a program elsewhere with a datapath naming folder
    // 4. Process 105 names no folder. Process 108 has no readable arguments.
    test::FakeMachine m;
    Config cfg{Config::Defaults{}};
    cfg.term_root = m.drive_root('D');
    for (int n = 1; n <= 5; ++n) {
        Account a;
        a.term_index = n;
        cfg.accounts.push_back(a);
        m.mkdir(path_join(path_join(cfg.term_root, "MT5-" + std::to_string(n)), "MQL5\\Files"));
    }
    const auto dir = [&](int n) { return term_dir_path(cfg, n); };
    const std::vector<platform::ProcessInfo> infos = {
        {101, "terminal64.exe", {path_join(dir(1), "terminal64.exe"), "/portable"}, {}},
        {102, "terminal64.exe", {path_join(dir(2), "terminal64.exe"), "/portable"}, {}},
        {103,
         "start.exe",
         {"C:\\windows\\command\\start.exe", path_join(dir(3), "terminal64.exe")},
         {}},
        {104,
         "terminal64.exe",
         {"C:\\Program Files\\MetaTrader 5\\terminal64.exe", "/portable", "/datapath:" + dir(4)},
         {}},
        {105, "terminal64.exe", {"C:\\Program Files\\MetaTrader 5\\terminal64.exe"}, {}},
        {106, "terminal64.exe", {path_join(dir(5), "terminal64.exe")}, {}},
        {107, "terminal64.exe", {path_join(dir(5), "terminal64.exe"), "/portable"}, {}},
        {108, "terminal64.exe", {}, {}},  // a process whose arguments cannot be read
    };
    ProcessTable table([&] { return infos; }, [](int) { return std::optional<std::string>(); });
    detail::UseProcessTable use(table);
    const ProcessTable::Snapshot snapshot = table.snapshot(0);
    // Terminal 2 is not asked for. Its process 102 must not be given to any other terminal.
    const std::vector<int> numbers{1, 3, 4, 5};
    const auto found = processes_by_terminal(cfg, numbers, *snapshot);
    for (int n : numbers) {
        std::vector<int> expected = terminal_processes(cfg, n, *snapshot);
        std::vector<int> got = found.count(n) ? found.at(n) : std::vector<int>{};
        // Both lists are sorted because the walk may order a terminal's processes differently from
        // the one-terminal rule.
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << n;
    }
    EXPECT_EQ(found.at(1), std::vector<int>{101});
    EXPECT_EQ(found.count(2), 0u);  // not asked for: its process goes to nobody else
    // Both processes run the program from folder 5, with and without /portable, so both belong to
    // it.
    EXPECT_EQ(found.at(5), (std::vector<int>{106, 107}));

    // the usage is the one the walk read (no second look at the process)
    std::vector<platform::ProcessInfo> walked = infos;
    // Usage is set only in the process list. metrics_extras must take it from the snapshot made
    // through the installed table.
    walked[0].usage = platform::ProcessUsage{12.5, 4096};
    ProcessTable with_usage([&] { return walked; },
                            [](int) { return std::optional<std::string>(); });
    detail::UseProcessTable use_walked(with_usage);
    (void)with_usage.snapshot(0);
    FleetPass pass;
    pass.rows = {row(1, TerminalState::online), row(2, TerminalState::offline)};
    const MetricsExtras x = metrics_extras(cfg, pass);
    ASSERT_EQ(x.usage.count(1), 1u);
    EXPECT_EQ(x.usage.at(1).cpu_s, 12.5);
    EXPECT_EQ(x.usage.at(1).memory_bytes, 4096u);
    // The offline terminal 2 gets no usage entry.
    EXPECT_EQ(x.usage.count(2), 0u);
}

// Two installations given one METRICS_DIR: the first keeps writing its file,
// the second writes nothing and says so, until the first lets the folder go.
// A folder that cannot be written is said with its path joined the
// platform's way.
TEST(MetricsFolder, OneWriterPerFolder) {
    test::FakeMachine m;
    MetricsSettings shared;
    shared.dir = path_join(m.app_dir(), "shared-metrics");
    const std::string file = metrics_file_path(shared.dir);
    MetricsPublisher first, second;
    first.use_settings(shared);
    // first takes the folder's lock on its first write, so second's writes are refused while first
    // keeps publishing.
    first.publish("kvo_first 1\n");
    first.wait_written();
    second.use_settings(shared);
    second.publish("kvo_second 1\n");
    second.wait_written();
    EXPECT_EQ(m.read(file), "kvo_first 1\n");
    EXPECT_TRUE(first.problems().empty());
    std::vector<std::string> problems = second.problems();
    ASSERT_EQ(problems.size(), 1u);
    // The problem says another manager holds the folder and names the file as the platform
    // displays paths.
    EXPECT_NE(problems[0].find("另一个管理器"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find(platform::display_path(file)), std::string::npos) << problems[0];
    first.publish("kvo_first 2\n");  // the holder goes on
    first.wait_written();
    EXPECT_EQ(m.read(file), "kvo_first 2\n");

    // Empty settings release the lock, so second's next publish succeeds and its problem clears.
    first.use_settings({});  // no longer publishing there: the folder is free
    first.wait_written();
    second.publish("kvo_second 2\n");
    second.wait_written();
    EXPECT_EQ(m.read(file), "kvo_second 2\n");
    EXPECT_TRUE(second.problems().empty());
    // only the file a collector reads and the lock, which no collector reads
    auto entries = platform::list_dir(metrics_folder(shared.dir));
    ASSERT_TRUE(entries);
    std::set<std::string> names;
    for (const auto& e : *entries) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"kvo.prom", "kvo.prom.lock"}));

    // a folder that is a file: said, with the path as this platform writes it
    MetricsSettings blocked;
    blocked.dir = path_join(m.app_dir(), "not-a-folder");
    // A plain file where the folder should be, so writing kvo.prom inside it fails.
    m.write(blocked.dir, "x");
    MetricsPublisher third;
    third.use_settings(blocked);
    third.publish("kvo_third 1\n");
    third.wait_written();
    problems = third.problems();
    ASSERT_EQ(problems.size(), 1u);
    // The single problem begins with the message, the file's display path and a full-width colon;
    // the reason follows.
    EXPECT_EQ(
        problems[0].rfind(
            "无法写入指标文件 " + platform::display_path(metrics_file_path(blocked.dir)) + "：", 0),
        0u)
        << problems[0];
}

}  // namespace
}  // namespace kvo
