// Alerts that leave the PC: the event log, the bodies each robot takes, the
// DingTalk signature, retries, the rate limit, a caller that is never held up,
// the outbox that outlives a process and settings taken without a restart,
// against a local HTTP server on 127.0.0.1.
#include "fleet/alerts.h"

#include "base/app_settings.h"
#include "fleet/alert_outbox.h"
#include "fleet/alert_rate.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/rotating_log.h"
#include "base/text.h"
#include "fake_machine.h"
#include "http_test_server.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/secrets.h"

namespace kvo {
namespace {

using nlohmann::json;
using test::HttpTestServer;

// Short waits, so that a retry takes no time; the rate limit stays the product's.
AlertTiming quick_timing() {
    AlertTiming t;
    // Two retries of 10 ms each, so a webhook gets at most three posts per alert.
    t.retry_delays_s = {0.01, 0.01};
    t.timeout_ms = 5000;
    t.shutdown_wait_s = 5;
    return t;
}

AlertSettings settings_for(std::vector<std::string> hooks,
                           AlertFormat format = AlertFormat::generic, std::string secret = {}) {
    AlertSettings s;
    s.webhooks = std::move(hooks);
    s.format = format;
    s.secret = std::move(secret);
    return s;
}

class AlertsTest : public ::testing::Test {
  protected:
    // Reset in TearDown, so a fake clock never outlives its test.
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    void TearDown() override { clock.reset(); }
    std::string log_text() const { return machine.read(log_path); }
    // A fresh AlertOutbox each call, so the result reflects the file on disk.
    std::vector<OutboxEntry> outbox() {
        RotatingLog log(log_path);
        return AlertOutbox(outbox_path, log).entries();
    }

    test::FakeMachine machine;
    std::string log_path = path_join(machine.app_dir(), std::string(EVENT_LOG_FILE));
    std::string outbox_path = path_join(machine.app_dir(), std::string(ALERT_OUTBOX_FILE));
    HttpTestServer server;  // after the machine: it goes first
};

TEST(AlertBody, EachFormatPutsTheTextWhereItsRobotReadsIt) {
    const std::string text = "终端3 (5001) 浮亏 \"-12.50%\"\n第二行";
    struct Case {
        AlertFormat format;
        const char* text_at;
        const char* type_key;  // the member naming the message type; "" when none
    };
    const Case cases[] = {
        {AlertFormat::generic, "/text", ""},
        {AlertFormat::wecom, "/text/content", "/msgtype"},
        {AlertFormat::dingtalk, "/text/content", "/msgtype"},
        {AlertFormat::feishu, "/content/text", "/msg_type"},
    };
    for (const Case& c : cases) {
        const json body = json::parse(alert_body(c.format, text));
        // The same text, quote and newline included, must come back from the place that format
        // uses.
        EXPECT_EQ(body.at(json::json_pointer(c.text_at)), text) << body.dump();
        if (*c.type_key) {
            EXPECT_EQ(body.at(json::json_pointer(c.type_key)), "text");
        }
        // Nothing else at the top level: only the text holder, plus the type member where the
        // format has one.
        EXPECT_EQ(body.size(), *c.type_key ? 2u : 1u) << body.dump();
    }
}

TEST(AlertBody, FeishuWithASecretCarriesItsSignature) {
    // the signature as `openssl dgst -sha256 -mac HMAC -macopt key:"1599360473\nabc"` gives it
    const json body = json::parse(alert_body(AlertFormat::feishu, "x", "abc", 1599360473));
    // The timestamp given is echoed back as a string.
    EXPECT_EQ(body.at("timestamp"), "1599360473");
    EXPECT_EQ(body.at("sign"), "cgtpJzI2j6bUDggbdGYjskCK3FPgKpTkwosfWsMzKqM=");
    EXPECT_EQ(body.at("/content/text"_json_pointer), "x");
}

TEST(DingTalkSign, MatchesAKnownVectorAndIsUrlEncodedInTheAddress) {
    // printf '1577262236757\nSEC1234567890abcdef' | openssl dgst -sha256 -hmac SEC1234567890abcdef
    // -binary | base64
    EXPECT_EQ(dingtalk_sign("SEC1234567890abcdef", 1577262236757),
              "f7qQ1A8KagEZ45y1gasTtKsEq5ERTeDXP9T+WkIqzDk=");
    // An address that already has a query gets the timestamp and signature appended with '&'. In
    // the signature, '+' and '=' are percent-encoded.
    EXPECT_EQ(dingtalk_signed_url("https://oapi.dingtalk.com/robot/send?access_token=T",
                                  "SEC1234567890abcdef", 1577262236757),
              "https://oapi.dingtalk.com/robot/send?access_token=T&timestamp=1577262236757"
              "&sign=f7qQ1A8KagEZ45y1gasTtKsEq5ERTeDXP9T%2BWkIqzDk%3D");
    EXPECT_EQ(dingtalk_signed_url("http://h/x", "SEC1234567890abcdef", 1577262236757).substr(0, 21),
              "http://h/x?timestamp=");
}

TEST(AlertSettingsTest, WebhooksFormatAndSecretFromTheIni) {
    test::FakeMachine machine;  // the secrets service's key folder
    const std::string ini =
        "# alerts\r\n"
        "ALERT_WEBHOOK=http://a.example/h1  https://b.example/h2?access_token=X\r\n"
        "alert_webhook = http://a.example/h1\r\n"
        "ALERT_WEBHOOK=ftp://c.example/secret-token\r\n"
        "ALERT_FORMAT=DingTalk\r\n"
        "ALERT_SECRET=SECplain\r\n";
    // Two addresses on one line are split by whitespace. The key is matched without regard to case
    // or spaces around '='. The repeated address is dropped without a warning, and the ftp address
    // is rejected.
    AlertSettings s = parse_alert_settings(ini);
    EXPECT_EQ(s.webhooks, (std::vector<std::string>{"http://a.example/h1",
                                                    "https://b.example/h2?access_token=X"}));
    EXPECT_EQ(s.format, AlertFormat::dingtalk);
    EXPECT_EQ(s.secret, "SECplain");
    ASSERT_EQ(s.warnings.size(), 1u);
    // The rejected address is warned about without its text reaching the warning.
    EXPECT_EQ(s.warnings[0].find("secret-token"), std::string::npos) << s.warnings[0];

    const auto sealed = platform::protect_secret("SECkey");
    ASSERT_TRUE(sealed);
    // A sealed secret is opened, and an unknown format falls back to generic.
    s = parse_alert_settings("ALERT_FORMAT=smoke\nALERT_SECRET=" + *sealed + "\n");
    EXPECT_EQ(s.secret, "SECkey") << "a protected secret is opened";
    EXPECT_EQ(s.format, AlertFormat::generic);
    EXPECT_EQ(s.warnings.size(), 1u) << "an unknown format is said";
    EXPECT_TRUE(parse_alert_settings("").webhooks.empty());
}

TEST(AlertSettingsTest, AFileInAnyEncodingGivesItsWebhooksAndSaysWhatItSkipped) {
    test::FakeMachine machine;
    const std::string lines = "# 告警\r\nALERT_WEBHOOK=http://a.example/h1\r\n";
    struct Case {
        std::string bytes;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"# \xB8\xE6\xBE\xAF\r\nALERT_WEBHOOK=http://a.example/h1\r\n", 0},  // GBK
        {encode(lines, Encoding::utf16be), 0},
        {lines + "ALERT_FORMAT=\xFF\r\n", 1},                          // one byte that is no text
        {encode(lines, Encoding::utf16le) + std::string(1, '\0'), 1},  // an odd byte
    };
    for (const Case& c : cases) {
        // Every encoding still yields the one webhook. A byte that is no text, or an odd trailing
        // byte in UTF-16, adds exactly one warning.
        const AlertSettings s = parse_alert_settings(c.bytes);
        EXPECT_EQ(s.webhooks, std::vector<std::string>{"http://a.example/h1"})
            << testing::PrintToString(c.bytes);
        EXPECT_EQ(s.warnings.size(), c.warnings) << testing::PrintToString(c.bytes);
    }
}

TEST(AlertSettingsTest, NoMoreWebhooksThanTheQueueCarries) {
    std::string ini;
    for (int i = 0; i < 600; ++i)
        ini += "ALERT_WEBHOOK=http://h" + std::to_string(i) + ".example/\n";
    const AlertSettings s = parse_alert_settings(ini);
    // 600 listed, and the first ALERT_MAX_WEBHOOKS in order are kept. The last kept being h49 puts
    // the bound at 50, and the warning counts 600 - 50 = 550 ignored.
    ASSERT_EQ(s.webhooks.size(), ALERT_MAX_WEBHOOKS);
    EXPECT_EQ(s.webhooks.back(), "http://h49.example/");
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_NE(s.warnings[0].find("其后的 550 个已忽略"), std::string::npos) << s.warnings[0];
}

TEST_F(AlertsTest, EveryKindIsLoggedAndPostedAsItsLine) {
    struct Case {
        EventKind kind;
        std::string text;  // what the producer gives
        std::string sent;  // what the robot gets
    };
    const Case cases[] = {
        {EventKind::loss_alarm, "", "浮亏报警 终端3 (5001)"},
        {EventKind::terminal_died, "", "终端掉线 终端3 (5001)"},
        {EventKind::terminal_restarted, "", "终端已重新启动 终端3 (5001)"},
        {EventKind::restart_gave_up, "", "终端重启失败，已放弃 终端3 (5001)"},
        {EventKind::status_stale, "", "状态过期 终端3 (5001)"},
        {EventKind::terminal_hung, "", "终端无响应 终端3 (5001)"},
        {EventKind::risk_check, "整机回撤 10.00% 超过阈值 5.00%", "整机回撤 10.00% 超过阈值 5.00%"},
        {EventKind::test, "测试", "测试"},
    };
    {
        Alerts alerts(settings_for({server.url()}, AlertFormat::wecom), log_path, quick_timing());
        // Every kind is different and the terminal is the same, so the per-kind rate limit holds
        // none of these back.
        for (const Case& c : cases) alerts.report({c.kind, 3, "5001", c.text});
        ASSERT_TRUE(alerts.wait_idle(60));
    }
    const auto requests = server.requests();
    // One post per event, and they are expected in the order reported.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, "/hook");
        EXPECT_EQ(requests[i].content_type.substr(0, 16), "application/json");
        const json body = json::parse(requests[i].body);
        EXPECT_EQ(body.at("msgtype"), "text");
        EXPECT_EQ(body.at("/text/content"_json_pointer), cases[i].sent);
        // The logged line carries the same text that was posted.
        EXPECT_NE(log_text().find(" " + cases[i].sent + "\n"), std::string::npos) << cases[i].sent;
    }
}

TEST_F(AlertsTest, ServerErrorsAndTimeoutsAreRetriedOtherRefusalsAreNot) {
    using Answer = HttpTestServer::Answer;
    const Answer ok{};
    struct Case {
        std::vector<Answer> answers;  // then 200 for every later request
        size_t requests;
        std::string logged;
    };
    const Case cases[] = {
        {{{500}}, 2, "已送达"},
        {{{429}, {503}}, 3, "已送达"},
        {{{500}, {502}, {500}}, 3, "HTTP 500，已留在待发箱"},
        {{{Answer{200, "", 0, false}}}, 2, "已送达"},  // no answer: the client's time-out
        {{{400}}, 1, "HTTP 400，不再重试"},
        {{{404}}, 1, "HTTP 404，不再重试"},
        {{{200, R"({"errcode":310000,"errmsg":"sign not match"})"}}, 1, "错误码 310000"},
        // an answer nested past any robot's is not read for a code at all
        {{{200,
           R"({"errcode":310001,"x":)" + std::string(1'000, '[') + std::string(1'000, ']') + "}"}},
         1,
         "已送达"},
    };
    AlertTiming timing = quick_timing();
    timing.timeout_ms = 500;
    // A new terminal each case, so the rate limit, which persists between senders, never holds a
    // case back.
    int term = 0;
    for (const Case& c : cases) {
        const size_t before = server.requests().size();
        server.answer_next(c.answers);
        machine.write(log_path, "");
        platform::remove_file(outbox_path);  // what a case left there is not the next one's
        {
            Alerts alerts(settings_for({server.url()}, AlertFormat::wecom), log_path, timing);
            alerts.report({EventKind::terminal_died, ++term, "", "终端掉线"});
            ASSERT_TRUE(alerts.wait_idle(60));
        }
        EXPECT_EQ(server.requests().size() - before, c.requests) << c.logged;
        EXPECT_NE(log_text().find(c.logged), std::string::npos) << log_text();
    }
    // Failures name the server's host.
    EXPECT_NE(log_text().find("127.0.0.1"), std::string::npos) << "the host is named";
}

TEST_F(AlertsTest, OnePostPerKindAndTerminalInTenMinutesButEveryEventLogged) {
    // Wall time, then monotonic time, both frozen until advanced.
    clock.emplace(1'700'000'000.0, 1000.0);
    {
        Alerts alerts(settings_for({server.url()}), log_path, quick_timing());
        alerts.report({EventKind::loss_alarm, 3, "", "A 终端3"});
        alerts.report({EventKind::loss_alarm, 3, "", "B 终端3 again"});    // held back
        alerts.report({EventKind::loss_alarm, 4, "", "C 终端4"});          // another terminal
        alerts.report({EventKind::terminal_hung, 3, "", "D 终端3 hung"});  // another kind
        // 599 s after A, E is still inside the window. After 2 s more, at 601 s, F is outside it,
        // so A, C, D and F are posted.
        clock->advance(599);
        alerts.report({EventKind::loss_alarm, 3, "", "E 终端3 still"});  // held back
        clock->advance(2);
        alerts.report({EventKind::loss_alarm, 3, "", "F 终端3 later"});  // ten minutes on
        ASSERT_TRUE(alerts.wait_idle(60));
    }
    std::string sent;
    for (const auto& r : server.requests())
        sent += json::parse(r.body).at("text").get<std::string>()[0];
    EXPECT_EQ(sent, "ACDF");
    for (const char* line : {"A 终端3", "B 终端3 again", "E 终端3 still", "F 终端3 later"})
        EXPECT_NE(log_text().find(line), std::string::npos) << line;
}

TEST_F(AlertsTest, TheRateLimitHoldsAcrossProcessesAndAClockSetBack) {
    clock.emplace(1'700'000'000.0, 1000.0);
    struct Step {
        double wall_s;  // the wall clock as the next process starts
        bool posted;
    };
    const Step steps[] = {
        {1'700'000'000.0, true},
        {1'700'000'010.0, false},  // a second kvoctl risk --act ten seconds on
        {1'700'000'599.0, false},
        {1'700'000'601.0, true},  // ten minutes on
        {1'699'990'000.0, true},  // the clock set back: the time ahead holds nothing back
        {1'699'990'100.0, false},
    };
    std::size_t posts = 0;
    for (const Step& step : steps) {
        // each a process of its own: a monotonic clock that starts anew
        clock.emplace(step.wall_s, 5.0);
        {
            Alerts alerts(settings_for({server.url()}), log_path, quick_timing());
            alerts.report({EventKind::risk_check, 0, "", "整机风控已触发"});
            ASSERT_TRUE(alerts.wait_idle(60));
        }
        if (step.posted) ++posts;
        EXPECT_EQ(server.requests().size(), posts) << "at " << format_decimal(step.wall_s);
    }
    const std::string file = machine.read(path_join(machine.app_dir(), ALERT_RATE_FILE));
    // Keyed by kind and terminal, with terminal 0 for a whole-machine check.
    EXPECT_NE(file.find("risk_check/0"), std::string::npos) << file;
}

TEST(AlertRate, TheFileReadsBackAndIgnoresWhatIsNotItsShape) {
    const std::map<std::string, double> last{{"loss_alarm/3", 1'700'000'000.5},
                                             {"risk_check/0", 1'700'000'100.0}};
    // Written text parses back to the same map.
    EXPECT_EQ(parse_alert_rate(alert_rate_text(last)), last);
    EXPECT_TRUE(parse_alert_rate("").empty());
    EXPECT_TRUE(parse_alert_rate("[1]").empty());
    // Only numeric times are kept: a string or null value drops that key.
    EXPECT_EQ(parse_alert_rate(R"({"last_post":{"a/1":"x","b/2":3,"c/3":null}})"),
              (std::map<std::string, double>{{"b/2", 3.0}}));
}

TEST_F(AlertsTest, AQuietMachineSendsNothing) {
    { Alerts alerts(settings_for({server.url()}), log_path, quick_timing()); }
    EXPECT_TRUE(server.requests().empty());
    // Building and closing a sender with nothing to report writes no log.
    EXPECT_EQ(log_text(), "");
}

TEST_F(AlertsTest, NoWebhookStillLogsEveryEvent) {
    {
        Alerts alerts(AlertSettings{}, log_path, quick_timing());
        // No wait here: the destructor still leaves the event in the log.
        alerts.report({EventKind::terminal_died, 2, "", "终端2 掉线"});
    }
    EXPECT_NE(log_text().find("终端2 掉线"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AlertsTest, AServerThatNeverAnswersHoldsUpNeitherTheCallerNorTheShutdown) {
    server.set_default_answer({200, "", 0, false});
    AlertTiming timing = quick_timing();
    // Only the shutdown wait can end this sender.
    timing.timeout_ms = 600'000;  // far beyond the test's own time limit
    timing.shutdown_wait_s = 0.2;
    {
        Alerts alerts(settings_for({server.url()}), log_path, timing);
        alerts.report({EventKind::terminal_died, 1, "", "first"});
        // Posts to one webhook go one at a time, so the second is never sent.
        alerts.report({EventKind::terminal_died, 2, "", "second"});  // waits behind the first
        ASSERT_TRUE(server.wait_for_requests(1));
    }
    // the destructor returned while the server still held the request unanswered
    EXPECT_EQ(server.answered(), 0u);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_NE(log_text().find("1 条告警未能发出"), std::string::npos) << log_text();
}

// Each destination is posted to on its own: a webhook that never answers
// (listed first) holds up neither the Telegram copy of the same alert nor
// the next alert to the others; its time-out is said in Chinese.
TEST_F(AlertsTest, ADestinationThatNeverAnswersHoldsUpNoOther) {
    HttpTestServer silent, other;
    silent.set_default_answer({200, "", 0, false});
    struct Case {
        const char* name;
        int timeout_ms;  // the silent one's time-out ends it or outlasts the test
    };
    for (const Case& c : {Case{"held far beyond the test", 600'000}, Case{"timed out", 300}}) {
        SCOPED_TRACE(c.name);
        machine.write(log_path, "");
        platform::remove_file(outbox_path);
        AlertTiming timing = quick_timing();
        timing.timeout_ms = c.timeout_ms;
        timing.shutdown_wait_s = 0.2;
        const std::size_t before = other.requests().size(),
                          server_before = server.requests().size();
        {
            Alerts alerts(settings_for({silent.url(), server.url(), other.url()}), log_path,
                          timing);
            // A separate pair of terminals per case, so the rate limit from the first case cannot
            // hold back the second.
            const int term = c.timeout_ms < 1000 ? 10 : 1;  // each case its own (kind, terminal)
            alerts.report({EventKind::terminal_died, term, "", "first"});
            alerts.report({EventKind::terminal_died, term + 1, "", "second"});
            // Both alerts reach each answering server while the silent one still holds the first.
            ASSERT_TRUE(server.wait_for_requests(server_before + 2));
            ASSERT_TRUE(other.wait_for_requests(before + 2));
            // Only the short time-out lets the silent destination finish, so only that case can
            // wait until idle.
            if (c.timeout_ms < 1000) {
                ASSERT_TRUE(alerts.wait_idle(60));
            }
        }
        if (c.timeout_ms < 1000) {
            // The time-out is logged in Chinese, without the library's English word.
            EXPECT_NE(log_text().find("超时"), std::string::npos) << log_text();
            EXPECT_EQ(log_text().find("Timeout"), std::string::npos) << log_text();
        }
    }
}

TEST_F(AlertsTest, NeitherTokenNorSigningKeyReachesTheLog) {
    // The reachable robot fails once and is retried; the refused address never connects.
    server.answer_next({{500}});
    const std::string reachable = server.url("/robot/send?access_token=TOPSECRETTOKEN");
    const std::string refused = "http://127.0.0.1:1/robot/send?access_token=OTHERSECRETTOKEN";
    {
        Alerts alerts(settings_for({reachable, refused}, AlertFormat::dingtalk, "SECsigningkey"),
                      log_path, quick_timing());
        alerts.report({EventKind::restart_gave_up, 5, "5005", ""});
        ASSERT_TRUE(alerts.wait_idle(60));
    }
    const std::string log = log_text();
    for (const char* secret : {"TOPSECRET", "OTHERSECRET", "access_token", "SECsigning", "sign="})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    // The refused address is named by host and port only.
    EXPECT_NE(log.find("127.0.0.1:1:"), std::string::npos) << log;

    // on the wire the robot gets the timestamp and the signature for it
    const auto requests = server.requests();
    // The first post that failed and its retry.
    ASSERT_EQ(requests.size(), 2u);
    const std::string& target = requests.back().target;
    const size_t ts = target.find("&timestamp="), sign = target.find("&sign=");
    ASSERT_NE(ts, std::string::npos) << target;
    ASSERT_NE(sign, std::string::npos) << target;
    // 11 skips "&timestamp=", leaving the milliseconds the sender signed with.
    const std::int64_t ms = std::stoll(target.substr(ts + 11, sign - ts - 11));
    const std::string expected = dingtalk_signed_url(reachable, "SECsigningkey", ms);
    // Rebuilding the address from that timestamp must reproduce exactly what the robot received.
    EXPECT_EQ(server.url(target), expected);
}

TEST_F(AlertsTest, AnAlertUndeliveredAtExitIsSentOnceByTheNextSenderWithItsOriginalTime) {
    using Answer = HttpTestServer::Answer;
    const Answer failures[] = {{500}, {200, "", 0, false}};  // an error; no answer at all
    AlertTiming timing = quick_timing();
    // The retry falls after the wait at close, so the alert is still pending when the sender
    // closes.
    timing.retry_delays_s = {30};  // beyond the wait at exit
    timing.timeout_ms = 300;
    timing.shutdown_wait_s = 0.5;
    const std::string url = server.url("/robot/send?access_token=TOPSECRETTOKEN");
    const AlertSettings settings = settings_for({url}, AlertFormat::dingtalk, "SECsigningkey");
    double raised_at = 1'700'000'000.0;
    for (const Answer& failure : failures) {
        SCOPED_TRACE(failure.status);
        clock.emplace(raised_at, 0);
        server.set_default_answer(failure);
        const std::size_t before = server.requests().size();
        {
            Alerts alerts(settings, log_path, timing);
            alerts.report({EventKind::risk_check, 0, "", "整机风控已触发: 回撤"});
            ASSERT_TRUE(server.wait_for_requests(before + 1));
            // close reports how many alerts are still undelivered.
            EXPECT_EQ(alerts.close(timing.shutdown_wait_s), 1u);
        }
        ASSERT_EQ(outbox().size(), 1u);
        EXPECT_EQ(outbox()[0].raised_at_s, raised_at);
        const std::string file = machine.read(outbox_path);
        // The outbox keeps neither the token, the signing key nor the path, only what is needed to
        // match its webhook again.
        for (const char* secret : {"TOPSECRET", "access_token", "SECsigning", "sign=", "/robot"})
            EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in\n" << file;
        EXPECT_NE(log_text().find("1 条告警未能发出，已留在待发箱"), std::string::npos)
            << log_text();

        // the next two senders: the first takes the alert, the second finds nothing
        server.set_default_answer({});
        clock->advance(600);
        const std::size_t failed = server.requests().size();
        {
            Alerts next(settings, log_path, timing);
            // Two senders start together; one takes the alert, and the other's send_outbox finds
            // nothing.
            Alerts other(settings, log_path, timing);
            ASSERT_TRUE(next.wait_idle(60));
            ASSERT_TRUE(other.wait_idle(60));
            EXPECT_EQ(other.send_outbox(), 0u);
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), failed + 1);
        // The resent text starts with a note giving the local time at which the alert was raised.
        EXPECT_EQ(
            json::parse(requests.back().body).at("/text/content"_json_pointer),
            "（补发，原时间 " + platform::local_time_text(raised_at) + "）整机风控已触发: 回撤");
        EXPECT_TRUE(outbox().empty());
        // The outbox file is deleted once it is empty.
        EXPECT_FALSE(platform::path_exists(outbox_path));
        raised_at += 3600;
    }
}

TEST_F(AlertsTest, AnOutboxAlertThatFailsAgainWaitsThereUntilItsNextTry) {
    clock.emplace(1'700'000'000.0, 0);
    RotatingLog log(log_path);
    AlertOutbox box(outbox_path, log);
    const std::string url = server.url();
    ASSERT_TRUE(
        box.put({{"整机风控已触发", 1'700'000'000.0, outbox_webhook_key(url), 1, 1'700'000'000.0}},
                1'700'000'000.0));
    server.set_default_answer({500});
    {
        Alerts alerts(settings_for({url}), log_path, quick_timing());
        ASSERT_TRUE(alerts.wait_idle(60));
    }
    EXPECT_EQ(server.requests().size(), 1u) << "tried once, not retried in this process";
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox()[0].tries, 2);
    // The clock stays frozen, so the next try lies exactly one retry period on from the failed
    // one.
    EXPECT_EQ(outbox()[0].next_try_s, 1'700'000'000.0 + ALERT_OUTBOX_RETRY_S);
    {
        // Not yet due for this webhook, and the other sender's robot has another key, so neither
        // posts.
        Alerts early(settings_for({url}), log_path, quick_timing());  // not due yet
        Alerts other_robot(settings_for({server.url("/other")}), log_path, quick_timing());
    }
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(outbox().size(), 1u);
}

TEST_F(AlertsTest, TheOutboxDropsTheExpiredAndTheOldestBeyondItsBoundAndSaysSo) {
    const double now = 1'800'000'000.0;
    struct Case {
        std::vector<double> ages_s;  // of the entries put, oldest first
        std::size_t kept;
        std::string logged;
    };
    std::vector<double> many(ALERT_OUTBOX_MAX_ENTRIES + 3);
    // Ages fall by one second per entry, so the entries go from oldest to newest.
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = 1000.0 - static_cast<double>(i);
    const Case cases[] = {
        {{ALERT_OUTBOX_MAX_AGE_S + 1, ALERT_OUTBOX_MAX_AGE_S - 1, 5},
         2,
         "1 条告警超过 24 小时未能发出，已丢弃"},
        {many, ALERT_OUTBOX_MAX_ENTRIES, "告警待发箱已满（200 条），丢弃最早的 3 条"},
    };
    for (const Case& c : cases) {
        platform::remove_file(outbox_path);
        machine.write(log_path, "");
        RotatingLog log(log_path);
        AlertOutbox box(outbox_path, log);
        std::vector<OutboxEntry> entries;
        for (double age : c.ages_s)
            entries.push_back({"告警 " + std::to_string(age), now - age, "hook", 0, now});
        ASSERT_TRUE(box.put(entries, now));
        const auto kept = box.entries();
        ASSERT_EQ(kept.size(), c.kept) << c.logged;
        EXPECT_EQ(kept.back().raised_at_s, now - c.ages_s.back()) << "the newest stays";
        // The oldest entry kept is no older than the oldest that should survive.
        EXPECT_GE(kept.front().raised_at_s, now - c.ages_s[c.ages_s.size() - c.kept]);
        EXPECT_NE(log_text().find(c.logged), std::string::npos) << log_text();
    }
}

TEST_F(AlertsTest, AnEditedSettingsFileSendsTheNextPostToItsNewWebhook) {
    const std::string ini = path_join(machine.app_dir(), std::string(SETTINGS_FILE));
    SettingsFile file(ini);
    // With no file there is nothing to read.
    EXPECT_FALSE(file.reload_if_changed()) << "no file: nothing to take";
    Alerts alerts(parse_alert_settings(file.bytes()), log_path, quick_timing());
    // No webhook is set yet, so this event is only logged.
    alerts.report({EventKind::terminal_died, 1, "", "before"});

    machine.write(ini, "ALERT_WEBHOOK=" + server.url("/first") + "\r\n");
    ASSERT_TRUE(file.reload_if_changed());
    EXPECT_FALSE(file.reload_if_changed()) << "unchanged: not read again";
    alerts.use_settings(parse_alert_settings(file.bytes()));
    alerts.report({EventKind::terminal_died, 2, "", "after"});
    ASSERT_TRUE(alerts.wait_idle(60));

    // the same size, another address: told by the time
    machine.write(ini, "ALERT_WEBHOOK=" + server.url("/other") + "\r\n");
    platform::set_modified_time(ini, platform::wall_time_s() + 5);
    ASSERT_TRUE(file.reload_if_changed());
    alerts.use_settings(parse_alert_settings(file.bytes()));
    alerts.report({EventKind::terminal_died, 3, "", "edited"});
    ASSERT_TRUE(alerts.wait_idle(60));

    platform::remove_file(ini);
    // A removed file counts as a change and gives empty settings, so "removed" is not posted.
    ASSERT_TRUE(file.reload_if_changed());
    alerts.use_settings(parse_alert_settings(file.bytes()));
    alerts.report({EventKind::terminal_died, 4, "", "removed"});
    ASSERT_TRUE(alerts.wait_idle(60));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/first");
    EXPECT_EQ(json::parse(requests[0].body).at("text"), "after");
    EXPECT_EQ(requests[1].target, "/other");
    EXPECT_EQ(json::parse(requests[1].body).at("text"), "edited");
}

TEST(HttpPost, AnAddressThatCannotBeReachedOrIsNotHttpIsRefusedCleanly) {
    for (const char* url :
         {"https://127.0.0.1:1/hook-token", "http://127.0.0.1:1/hook-token",
          "ftp://127.0.0.1/hook-token", "file:///hook-token", "127.0.0.1/hook-token"}) {
        const platform::HttpResult r = platform::http_post(url, "{}", "application/json", 5000);
        // Status 0 means no HTTP answer at all. The error never echoes the path, which may carry a
        // token.
        EXPECT_EQ(r.status, 0) << url;
        EXPECT_FALSE(r.error.empty()) << url;
        EXPECT_EQ(r.error.find("hook-token"), std::string::npos) << r.error;
    }
    // The user part is stripped, the port kept, and the host's case kept. An http scheme matches
    // in any case, and other schemes give no host.
    EXPECT_EQ(platform::url_host("https://user:pw@Host.example:8443/p?q"), "Host.example:8443");
    EXPECT_EQ(platform::url_host("HTTP://h"), "h");
    EXPECT_EQ(platform::url_host("ftp://h/x"), "");
}

TEST_F(AlertsTest, SendNowSaysForEachWebhookWhetherItArrived) {
    server.answer_path("/b", {500});
    const auto results =
        send_alert_now(settings_for({server.url("/a"), server.url("/b"), "http://127.0.0.1:1/c"}),
                       "测试消息", log_path);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].arrived);
    EXPECT_EQ(results[0].status, 200);
    EXPECT_FALSE(results[1].arrived);
    EXPECT_EQ(results[1].status, 500);
    EXPECT_FALSE(results[2].arrived);
    EXPECT_EQ(results[2].status, 0);
    EXPECT_EQ(results[2].host, "127.0.0.1:1");
    // Posts for a and b once each; the unreachable one gets no request.
    EXPECT_EQ(server.requests().size(), 2u) << "no retries on a test";
}

TEST_F(AlertsTest, SendNowPostsToEveryWebhookAtOnce) {
    auto silent = std::make_unique<HttpTestServer>();
    silent->set_default_answer({200, "", 0, false});
    std::vector<Delivery> results;
    std::thread sending([&] {
        // each post would wait far beyond the test's own time limit
        results =
            send_alert_now(settings_for({silent->url("/a"), silent->url("/b"), silent->url("/c")}),
                           "x", log_path, 600'000);
    });
    // one after another, the second would not come while the first is unanswered
    EXPECT_TRUE(silent->wait_for_requests(3, 30));
    // Destroying the server ends every pending post without an answer.
    silent.reset();  // the server goes: every post ends unanswered
    sending.join();
    ASSERT_EQ(results.size(), 3u);
    for (const Delivery& d : results) EXPECT_FALSE(d.arrived);
}

TEST_F(AlertsTest, TheEventLogReadsNewestFirstAcrossItsRotatedFiles) {
    clock.emplace(1'700'000'000.0, 0);
    // Three lines per file, so fifteen lines fill five files. Only d to o, twelve lines in four
    // files, are still kept.
    RotatingLog log(log_path, 100, EVENT_LOG_KEEP);  // three lines of 28 bytes a file
    for (char c = 'a'; c <= 'o'; ++c) {
        ASSERT_TRUE(log.append(std::string("event ") + c));
        clock->advance(1);
    }
    // A line without a time is skipped by the reader.
    ASSERT_TRUE(platform::append_file(log_path, "a line without its time\n"));
    const auto texts = [&](size_t n) {
        std::string out;
        for (const EventLogEntry& e : last_events(log_path, n)) out += e.text.back();
        return out;
    };
    EXPECT_EQ(texts(3), "onm");
    EXPECT_EQ(texts(100), "onmlkjihgfed") << "the oldest lines went with the fifth file";
    const auto entries = last_events(log_path, 1);
    ASSERT_EQ(entries.size(), 1u);
    // The newest is o, appended after fourteen one-second advances.
    EXPECT_EQ(entries[0].time, platform::local_time_text(1'700'000'014.0));
    EXPECT_TRUE(last_events(log_path + ".missing", 5).empty());
}

TEST_F(AlertsTest, TheEventLogTakesOnlyLinesWithARealTime) {
    struct Case {
        const char* line;
        bool taken;
    };
    const Case cases[] = {
        {"2026-03-04 05:06:07 kept", true},
        {"2026-12-31 23:59:60 leap second", true},
        {"\r\r\r\r-01-0: 03:04:m: separators alone", false},  // a fuzz finding
        {"2026-13-04 05:06:07 month 13", false},
        {"2026-00-04 05:06:07 month 0", false},
        {"2026-03-00 05:06:07 day 0", false},
        {"2026-03-04 24:06:07 hour 24", false},
        {"2026-03-04 05:60:07 minute 60", false},
        {"2026-03-04 05:06:61 second 61", false},
        {"2O26-03-04 05:06:07 a letter O", false},
        {"+026-03-04 05:06:07 a sign", false},
        {"2026-03-04 05:06:07text without the blank", false},
    };
    for (const Case& c : cases) {
        // Each case replaces the whole log, so only its own line is read.
        ASSERT_TRUE(platform::write_file_atomic(log_path, std::string(c.line) + "\n"));
        const auto entries = last_events(log_path, 5);
        EXPECT_EQ(entries.size(), c.taken ? 1u : 0u) << c.line;
    }
}

}  // namespace
}  // namespace kvo

namespace kvo {
namespace {

// The event view's reader: what it shows, and what it reads to show it.
class EventLogTailTest : public AlertsTest {
  protected:
    static std::string line(int i, std::size_t text_bytes = 0) {
        std::string text = "event " + std::to_string(i);
        // Pads the text with 'x' up to text_bytes; shorter lengths leave it as it is.
        text.resize(std::max(text.size(), text_bytes), 'x');
        return "2024-05-01 10:00:00 " + text + "\n";
    }
    static std::string texts(const EventLogTail& tail) {
        std::string out;
        // The first eight characters of each entry, newest first, separated by '|'.
        for (const EventLogEntry& e : tail.entries()) out += e.text.substr(0, 8) + "|";
        return out;
    }
};

TEST_F(EventLogTailTest, ARefreshReadsOnlyWhatWasAppended) {
    std::string big;
    for (int i = 0; i < 100'000; ++i) big += line(i);  // about 3 MB
    ASSERT_TRUE(platform::write_file_atomic(log_path, big));
    EventLogTail tail(log_path, 3);
    EXPECT_TRUE(tail.refresh());
    // Newest first: 99999, 99998, 99997 all begin with the same eight characters.
    EXPECT_EQ(texts(tail), "event 99|event 99|event 99|");
    EXPECT_EQ(tail.entries()[0].text, "event 99999");
    EXPECT_EQ(tail.entries()[2].text, "event 99997");
    // Only the end of the 3 MB file is read.
    EXPECT_LE(tail.bytes_read(), 3 * EVENT_LINE_MAX_BYTES) << "the end only";

    const std::uint64_t before = tail.bytes_read();
    EXPECT_FALSE(tail.refresh()) << "nothing new";
    // A complete line and an unfinished one; the unfinished line is not shown yet.
    ASSERT_TRUE(platform::append_file(log_path, line(100'000) + "2024-05-01 10:00:01 half"));
    EXPECT_TRUE(tail.refresh());
    EXPECT_EQ(tail.entries()[0].text, "event 100000");
    EXPECT_EQ(tail.entries()[2].text, "event 99998");
    ASSERT_TRUE(platform::append_file(log_path, " a line\n"));
    EXPECT_TRUE(tail.refresh());
    EXPECT_EQ(tail.entries()[0].text, "half a line") << "a line written in two parts";
    // The unfinished 24 bytes plus the 8 that complete it make 32. Each appended byte is read
    // once.
    EXPECT_EQ(tail.bytes_read() - before, line(100'000).size() + 32) << "the appended bytes";
}

TEST_F(EventLogTailTest, AHugeLineOrAHugeAppendCostsNoMoreThanTheRowsShown) {
    EventLogTail tail(log_path, 2);
    EXPECT_FALSE(tail.refresh());  // no log yet
    ASSERT_TRUE(platform::write_file_atomic(log_path, line(1)));
    EXPECT_TRUE(tail.refresh());
    const std::uint64_t before = tail.bytes_read();
    // a line of 30 MB, then more than the view shows
    std::string appended = line(2, 30'000'000);
    for (int i = 3; i < 1000; ++i) appended += line(i);
    ASSERT_TRUE(platform::append_file(log_path, appended));
    EXPECT_TRUE(tail.refresh());
    // The 30 MB line is passed over: the two newest lines are 999 and 998.
    EXPECT_EQ(texts(tail), "event 99|event 99|");
    EXPECT_LE(tail.bytes_read() - before, 2 * EVENT_LINE_MAX_BYTES);

    // a long line read from its start: cut to the bound, at a whole character
    EventLogTail wide(log_path, 5);
    EXPECT_TRUE(wide.refresh());
    const std::string long_text = "2024-05-01 10:00:02 " + std::string(1003, 'x') + "告警\n";
    ASSERT_TRUE(platform::append_file(log_path, long_text));
    EXPECT_TRUE(wide.refresh());
    // The cut lands before the first multi-byte character rather than inside it.
    EXPECT_EQ(wide.entries()[0].text, std::string(1003, 'x'));
    EXPECT_EQ(wide.entries()[1].text, "event 999");
}

TEST_F(EventLogTailTest, ARotatedLogIsReadAnewWithItsOlderFile) {
    clock.emplace(1'700'000'000.0, 0);
    RotatingLog log(log_path, 100, EVENT_LOG_KEEP);  // three lines of 28 bytes a file
    EventLogTail tail(log_path, 4);
    std::string shown;
    for (char c = 'a'; c <= 'h'; ++c) {
        ASSERT_TRUE(log.append(std::string("event ") + c));
        EXPECT_TRUE(tail.refresh()) << c;
        shown.clear();
        for (const EventLogEntry& e : tail.entries()) shown += e.text.back();
        const std::string all = "hgfedcba";
        // Shows up to four, newest first. After c it is "cba", after h it is "hgfe", which needs
        // the rotated file once the current one is short.
        EXPECT_EQ(shown, all.substr(all.size() - (c - 'a' + 1), 4)) << c;
    }
}

TEST(IniWithSetting, OneLineOfTheKeyAndEverythingElseAsItWas) {
    struct Case {
        std::string before, after;
    };
    const Case cases[] = {
        {"", "K=v\r\n"},
        {"# a\nX=1", "# a\nX=1\nK=v\n"},
        {"# 告警\r\nk = old\r\nX=1\r\nK=older\r\n", "# 告警\r\nK=v\r\nX=1\r\n"},
        {"; K=kept comment\r\nK=old", "; K=kept comment\r\nK=v"},
        {"K=old\rX=1\r", "K=v\rX=1\r"},  // lines that end in CR alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini_with_setting(c.before, "K", "v"), c.after) << c.before;
        // the encoding and its mark stay
        for (Encoding e : {Encoding::utf8_bom, Encoding::utf16le})
            EXPECT_EQ(ini_with_setting(encode(c.before, e), "K", "v"), encode(c.after, e))
                << c.before;
    }
    // A result that tests false means the input could not be read as text and is left unwritten.
    EXPECT_FALSE(ini_with_setting("K=\xff", "K", "v")) << "not text: left alone";
    EXPECT_FALSE(ini_with_setting("A=1\nX=\xff\nK=old\n", "K", "v"))
        << "a line that cannot be read would be lost: left alone";
    // GBK (Notepad's "ANSI") and UTF-16 BE stay as they were
    EXPECT_EQ(ini_with_setting("# \xB8\xE6\xBE\xAF\r\nK=old\r\n", "K", "v"),
              "# \xB8\xE6\xBE\xAF\r\nK=v\r\n");
    EXPECT_EQ(ini_with_setting(encode("# 告警\nK=old\n", Encoding::utf16be), "K", "v"),
              encode("# 告警\nK=v\n", Encoding::utf16be));
}

}  // namespace
}  // namespace kvo
