// The fleet's figures in the Prometheus text format: the writer over a pass
// made by hand (format, escaping, one series each, offline and vanished
// terminals, nothing secret), the endpoint's address, loopback and token
// rules, and the lock holder's kvo.prom and /metrics over a real pass of a
// fake machine. Prometheus' promtool reads the text in
// linux/metrics_promtool_linux_test.cpp.
#include <gtest/gtest.h>
#include <httplib.h>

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
#include "metrics/metrics_text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo {
namespace {

StatusFigure figure(double value) {
    StatusFigure f;
    f.text = format_decimal(value);
    f.value = value;
    return f;
}

// A row of terminal n in state s; figures when given (balance, equity, day).
FleetRow row(int n, TerminalState s, std::optional<std::array<double, 3>> figures = std::nullopt) {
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
        r.figures_at = 1700000000.5;
    }
    return r;
}

MetricsExtras extras() {
    MetricsExtras x;
    x.now_s = 1700000001;
    x.version = "1.2.3";
    x.loss_threshold_pct = 60;
    return x;
}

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
        const size_t blank = line.rfind(' ');
        out[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return out;
}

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
    std::set<std::string> families_done, series;
    std::string family;
    bool typed = false;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("# HELP ", 0) == 0) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            if (!families_done.insert(name).second) return "family twice: " + name;
            family = name;
            typed = false;
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            if (line.substr(7, family.size() + 1) != family + " ")
                return "TYPE of another: " + line;
            const std::string type = line.substr(8 + family.size());
            if (type != "gauge" && type != "counter") return "type: " + line;
            if ((type == "counter") !=
                (family.size() > 6 && family.substr(family.size() - 6) == "_total"))
                return "_total and counter disagree: " + line;
            typed = true;
            continue;
        }
        if (!typed) return "a sample before its TYPE: " + line;
        if (line.rfind(family, 0) != 0 ||
            (line.size() > family.size() && line[family.size()] != '{' &&
             line[family.size()] != ' '))
            return "a sample outside its family: " + line;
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
    pass.rows.push_back(row(1, TerminalState::online));  // a number twice: written once
    MetricsExtras x = extras();
    x.usage[1] = {12.5, 1 << 20};
    x.restarts[2] = 3;
    const std::string text = metrics_text(pass, x);
    EXPECT_EQ(format_fault(text), "") << text;
    EXPECT_EQ(value(text, "kvo_manager_info{version=\"1.2.3\"}"), 1);
    EXPECT_EQ(value(text, "kvo_terminal_cpu_seconds_total{terminal=\"1\"}"), 12.5);
    EXPECT_EQ(value(text, "kvo_terminal_memory_bytes{terminal=\"1\"}"), 1 << 20);
    EXPECT_EQ(value(text, "kvo_terminal_restarts_total{terminal=\"2\"}"), 3);
    EXPECT_EQ(value(text, "kvo_terminal_restarts_total{terminal=\"1\"}"), 0);
    EXPECT_EQ(value(text, "kvo_alarm_threshold_ratio"), 0.6);
    // every state of every terminal, 1 for its own
    const std::map<int, std::string> states{{1, "online"}, {2, "offline"},  {3, "stale"},
                                            {4, "hung"},   {5, "starting"}, {6, "start_failed"}};
    for (const auto& [n, own] : states) {
        for (const std::string s :
             {"online", "offline", "stale", "hung", "starting", "start_failed"}) {
            const std::string series =
                "kvo_terminal_state{terminal=\"" + std::to_string(n) + "\",state=\"" + s + "\"}";
            EXPECT_EQ(value(text, series), s == own ? 1 : 0) << series;
        }
        EXPECT_EQ(value(text, "kvo_terminal_up{terminal=\"" + std::to_string(n) + "\"}"),
                  n == 1 || n == 3 || n == 4 ? 1 : 0)
            << n;
    }
}

TEST(MetricsText, FiguresOnlyWhereTheTotalsCountThem) {
    FleetPass pass;
    pass.rows = {row(1, TerminalState::online, {{1000, 950.5, -12.25}}),
                 row(2, TerminalState::offline, {{2000, 2000, 5}}),  // an old status file
                 row(3, TerminalState::stale, {{500, 400, 0}})};
    pass.totals.add(pass.rows[0].status, true);
    pass.totals.add(pass.rows[2].status, true, true);
    const std::string text = metrics_text(pass, extras());
    EXPECT_EQ(value(text, "kvo_fleet_equity"), 950.5);
    EXPECT_EQ(value(text, "kvo_fleet_day_result"), -12.25);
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
        EXPECT_NE(text.find(std::string("name=\"") + c.written + "\"} 1\n"), std::string::npos)
            << text;
    }
}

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
    for (const char* secret : {"hunter2", "status-secret", "password"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(MetricsText, DrawdownOnlyWithAPeakProvider) {
    FleetPass pass;
    pass.rows = {row(1, TerminalState::online, {{1000, 900, 0}}),
                 row(2, TerminalState::online, {{1000, 1200, 0}}),
                 row(3, TerminalState::online, {{1000, 1000, 0}})};
    EXPECT_EQ(metrics_text(pass, extras()).find("kvo_account_drawdown_ratio"), std::string::npos);
    MetricsExtras x = extras();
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
    EXPECT_EQ(ok->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    auto other = client.Get("/", {{"Authorization", "Bearer tok-en"}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    server.stop();
    EXPECT_FALSE(client.Get("/metrics"));
    // a port taken by another listener: said, not thrown
    // (another port: the one just closed may wait out its connections)
    const int taken = free_port();
    MetricsServer first, second;
    ASSERT_TRUE(first.start({"127.0.0.1", taken}, ""));
    EXPECT_FALSE(second.start({"127.0.0.1", taken}, "", &error));
    EXPECT_NE(error.find(std::to_string(taken)), std::string::npos) << error;
}

// The lock holder's pass goes to kvo.prom and /metrics; another process's does not.
class MetricsPublishing : public ::testing::Test {
  protected:
    void SetUp() override {
        m_.write(path_join(m_.app_dir(), "config.json"),
                 R"({"term_root": "D:\\", "accounts": [)"
                 R"({"name": "one", "login": "501", "term_index": 1, "password": "pw-of-one"}]})");
        cfg_.load();
    }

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
    holder.wait_metrics_written();
    const std::string file = path_join(path_join(m_.app_dir(), "metrics"), "kvo.prom");
    const std::string text = m_.read(file);
    EXPECT_EQ(format_fault(text), "") << text;
    EXPECT_NE(text.find("kvo_terminal_up{terminal=\"1\"} 0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw-of-one"), std::string::npos);
    EXPECT_EQ(holder.metrics_port(), port);
    httplib::Client client("127.0.0.1", port);
    auto got = client.Get("/metrics");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, text);
    // no temporary left beside it, nothing else that a collector would read
    auto entries = platform::list_dir(path_join(m_.app_dir(), "metrics"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "kvo.prom");

    // another process's pass (no lock) writes nothing and does not listen
    platform::remove_file(file);
    Unattended follower;
    EXPECT_FALSE(follower.watchdog().try_take_lock());
    FleetMonitor second(cfg_, &follower, FleetMonitor::Options{});
    second.pass();
    follower.wait_metrics_written();
    EXPECT_FALSE(platform::path_exists(file));
    EXPECT_EQ(follower.metrics_port(), 0);

    // the settings taken away: the endpoint stops
    settings("");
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

}  // namespace
}  // namespace kvo
