// The Telegram bot as a destination of the alerts and the daily report: its
// sendMessage request against a loopback server, its token protected and
// never in a log.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "fake_machine.h"
#include "fleet/alerts.h"
#include "http_test_server.h"
#include "platform/files.h"
#include "platform/secrets.h"

namespace kvo {
namespace {

constexpr const char* TOKEN = "123456:ABC-def_ghi";

std::string ini_for(const test::HttpTestServer& server, const std::string& token) {
    return "ALERT_FORMAT=wecom\nALERT_WEBHOOK=" + server.url("/wecom") +
           "\nTELEGRAM_BOT_TOKEN=" + token +
           "\nTELEGRAM_CHAT_ID=-100777\nTELEGRAM_API_URL=" + server.url("/") + "\n";
}

TEST(TelegramTest, SendMessageGoesToTheBotWithTheChatAndTheText) {
    test::FakeMachine machine;
    test::HttpTestServer server;
    server.answer_path("/bot" + std::string(TOKEN) + "/sendMessage",
                       {200, R"({"ok":true,"result":{"message_id":5}})"});
    // the token as kvoctl alert protect-secret --telegram leaves it
    const auto sealed = platform::protect_secret(TOKEN);
    ASSERT_TRUE(sealed);
    const AlertSettings settings = parse_alert_settings(ini_for(server, *sealed));
    ASSERT_TRUE(settings.warnings.empty());
    ASSERT_EQ(settings.webhooks.size(), 2u);
    EXPECT_EQ(settings.format_of(0), AlertFormat::wecom);
    EXPECT_EQ(settings.format_of(1), AlertFormat::telegram);

    const std::string log = path_join(machine.app_dir(), "events.log");
    const auto results = send_alert_now(settings, "终端3 浮亏 −1,200.00", log);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1].arrived);
    EXPECT_EQ(results[1].host.rfind("127.0.0.1", 0), 0u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto tg = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.target.find("/sendMessage") != std::string::npos;
    });
    ASSERT_NE(tg, requests.end());
    EXPECT_EQ(tg->method, "POST");
    EXPECT_EQ(tg->target, "/bot" + std::string(TOKEN) + "/sendMessage");
    EXPECT_EQ(tg->content_type, "application/json; charset=utf-8");
    EXPECT_EQ(nlohmann::json::parse(tg->body),
              nlohmann::json({{"chat_id", "-100777"}, {"text", "终端3 浮亏 −1,200.00"}}));
    // the log names the host, never the token
    const std::string logged = platform::read_file(log).value_or("");
    EXPECT_NE(logged.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(logged.find("ABC-def"), std::string::npos);
}

TEST(TelegramTest, TheBotsRefusalAndMissingPartsAreSaid) {
    test::FakeMachine machine;
    test::HttpTestServer server;
    // Telegram answers a bad chat with 400 and ok=false; an ok=false in a 200 counts too
    server.set_default_answer({200, R"({"ok":false,"error_code":403,"description":"Forbidden"})"});
    const AlertSettings settings = parse_alert_settings(ini_for(server, TOKEN));
    const auto results = send_alert_now(settings, "x", path_join(machine.app_dir(), "e.log"));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[1].arrived);
    EXPECT_EQ(results[1].error, "机器人返回错误码 403");

    struct Case {
        std::string ini;
        const char* warning;  // a part of the one warning
    } cases[] = {
        {"TELEGRAM_BOT_TOKEN=1:x\n", "TELEGRAM_CHAT_ID"},
        {"TELEGRAM_BOT_TOKEN=1:x\nTELEGRAM_CHAT_ID=5\nTELEGRAM_API_URL=ftp://x\n",
         "TELEGRAM_API_URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        const AlertSettings s = parse_alert_settings(c.ini);
        ASSERT_EQ(s.warnings.size(), 1u);
        EXPECT_NE(s.warnings[0].find(c.warning), std::string::npos);
        EXPECT_EQ(s.warnings[0].find("1:x"), std::string::npos);
        EXPECT_FALSE(s.telegram);
        EXPECT_TRUE(s.webhooks.empty());
    }
    // a default bot address, the token in it
    const AlertSettings plain =
        parse_alert_settings("TELEGRAM_BOT_TOKEN=1:x\nTELEGRAM_CHAT_ID=5\n");
    ASSERT_EQ(plain.webhooks.size(), 1u);
    EXPECT_EQ(plain.webhooks[0], "https://api.telegram.org/bot1:x/sendMessage");
}

}  // namespace
}  // namespace kvo
