// kvoctl alert test, alert protect-secret: the alerts that leave the PC, from
// the command line. Neither a webhook address (it carries the robot's token)
// nor the signing secret is ever printed: webhooks are named by their host.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>

#include "base/app_settings.h"
#include "base/text.h"
#include "commands.h"
#include "fleet/alert_outbox.h"
#include "fleet/alerts.h"
#include "ledger/kept_accounts.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/secrets.h"

namespace kvoctl {
namespace {

// How long a kvoctl run waits for its alerts before it leaves them to the outbox.
constexpr double SEND_WAIT_S = 5;

constexpr std::string_view TEST_TEXT = "KavoMT5多开管理器 告警测试：收到这条消息说明告警能送到这里";

void print_warnings(const kvo::AlertSettings& s) {
    for (const std::string& w : s.warnings) std::cerr << "kvoctl: " << w << '\n';
}

int cmd_alert_test(const std::string& text) {
    const kvo::AlertSettings settings = kvo::load_alert_settings();
    print_warnings(settings);
    if (settings.webhooks.empty()) {
        // a file that could not be read was named above: its webhooks are not known
        if (!kvo::current_settings().problem.empty()) return EXIT_FAILED;
        std::cerr << "kvoctl: " << kvo::SETTINGS_FILE << " 中没有配置 ALERT_WEBHOOK\n";
        return EXIT_USAGE;
    }
    // every webhook at once, each within the same time limit
    const auto results = kvo::send_alert_now(settings, text, kvo::event_log_path());
    std::vector<std::vector<std::string>> rows;
    bool all = true;
    for (size_t i = 0; i < results.size(); ++i) {
        const kvo::Delivery& d = results[i];
        all = all && d.arrived;
        rows.push_back({std::to_string(i + 1) + ".", d.host,
                        d.status ? "HTTP " + std::to_string(d.status) : std::string("-"),
                        d.arrived ? std::string("已送达") : "未送达: " + d.error});
    }
    print_table(rows);
    return all ? EXIT_OK : EXIT_FAILED;
}

// True when a value sealed with the key file exists: a missing key is then a
// lost one, and a new key must not be made in its place.
bool key_file_in_use(std::string_view ini_bytes) {
    const kvo::Config cfg = open_ledger();
    const auto sealed = [](const std::string& v) { return kvo::platform::sealed_with_key_file(v); };
    if (std::any_of(cfg.accounts.begin(), cfg.accounts.end(),
                    [&](const kvo::Account& a) { return sealed(a.stored_password); }))
        return true;
    const auto kept = kvo::KeptAccounts::load().stored_passwords();
    if (std::any_of(kept.begin(), kept.end(), sealed)) return true;
    for (std::string_view key : {"ALERT_SECRET", "TELEGRAM_BOT_TOKEN", "METRICS_TOKEN"}) {
        const auto current = kvo::parse_setting(ini_bytes, key);
        if (current && sealed(*current)) return true;
    }
    return false;
}

}  // namespace

int protect_setting(std::string_view key, std::string_view noun, std::string_view example) {
    std::string plain((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const std::string secret(kvo::trim_space(plain));
    kvo::platform::wipe_secret(plain);
    if (secret.empty() || secret.find_first_of("\r\n") != std::string::npos) {
        std::cerr << "kvoctl: 请从标准输入给出一行" << noun << "，例如 " << example << '\n';
        return EXIT_USAGE;
    }
    const std::string path = kvo::path_join(kvo::platform::app_dir(), kvo::SETTINGS_FILE);
    const kvo::SettingsBytes settings = kvo::current_settings();
    if (!settings.problem.empty()) {
        // the rewrite would replace every setting the file holds with this one
        std::cerr << "kvoctl: " << settings.problem << "，" << kvo::SETTINGS_FILE << " 未改动\n";
        return EXIT_FAILED;
    }
    const std::string& bytes = settings.bytes;
    std::string why;
    auto sealed = kvo::platform::protect_secret(secret, !key_file_in_use(bytes), &why);
    std::string copy = secret;
    kvo::platform::wipe_secret(copy);
    if (!sealed) {
        std::cerr << "kvoctl: 无法加密" << noun << ": " << why << '\n';
        return EXIT_FAILED;
    }
    const auto updated = kvo::ini_with_setting(bytes, key, *sealed);
    if (!updated) {
        // a rewrite would lose the lines it cannot read
        const std::string unreadable = kvo::unreadable_lines_warning(kvo::decode_settings(bytes));
        std::cerr << "kvoctl: "
                  << (unreadable.empty() ? std::string(kvo::SETTINGS_FILE) + " 的编码写不下新值"
                                         : unreadable)
                  << "，" << kvo::SETTINGS_FILE << " 未改动\n";
        return EXIT_FAILED;
    }
    std::string error;
    if (!kvo::platform::write_file_atomic(path, *updated, &error)) {
        std::cerr << "kvoctl: 无法写入 " << kvo::SETTINGS_FILE << ": " << error << '\n';
        return EXIT_FAILED;
    }
    for (const std::string& w : kvo::platform::secret_key_warnings())
        std::cerr << "kvoctl: " << w << '\n';
    std::cout << noun << "已加密保存到 " << kvo::SETTINGS_FILE << " 的 " << key << '\n';
    return EXIT_OK;
}

namespace {

// Gives the posts of `alerts` a few seconds, then says what it left to the outbox.
void finish_sending(kvo::Alerts& alerts) {
    const std::size_t left = alerts.close(SEND_WAIT_S);
    if (left)
        std::cerr << "kvoctl: " << left << " 条告警未能及时送出，已留在待发箱 "
                  << kvo::ALERT_OUTBOX_FILE << "，由下一个发送告警的程序补发\n";
}

}  // namespace

void report_event(const kvo::Event& event) {
    kvo::Alerts alerts(kvo::load_alert_settings(), kvo::event_log_path());
    alerts.report(event);
    finish_sending(alerts);
}

void send_outbox() {
    const std::string box = kvo::path_join(kvo::platform::app_dir(), kvo::ALERT_OUTBOX_FILE);
    if (!kvo::platform::path_exists(box)) return;  // the usual case: nothing to start
    kvo::Alerts alerts(kvo::load_alert_settings(), kvo::event_log_path());
    finish_sending(alerts);
}

void add_alert_commands(CLI::App& app) {
    auto* alert = app.add_subcommand(
        "alert",
        "发往 kvo_manager.ini 中 webhook 的提醒（ALERT_WEBHOOK、ALERT_FORMAT、ALERT_SECRET）");
    alert->require_subcommand(1);

    auto text = std::make_shared<std::string>(TEST_TEXT);
    auto* test = alert->add_subcommand(
        "test",
        "向每个 webhook 发送一条测试消息；全部送达退出码 0，有未送达的 1，没有配置 webhook 2");
    test->add_option("--text", *text, "要发送的消息");
    test->callback([text] { finish(cmd_alert_test(*text)); });

    auto telegram = std::make_shared<bool>(false);
    auto* protect = alert->add_subcommand(
        "protect-secret",
        "从标准输入读取钉钉/飞书的加签密钥（--telegram：Telegram 机器人令牌），加密后作为 "
        "ALERT_SECRET（TELEGRAM_BOT_TOKEN）存入 kvo_manager.ini");
    protect->add_flag("--telegram", *telegram, "读取的是 Telegram 机器人令牌");
    protect->callback([telegram] {
        finish(*telegram ? protect_setting("TELEGRAM_BOT_TOKEN", "Telegram 机器人令牌",
                                           "kvoctl alert protect-secret --telegram < token.txt")
                         : protect_setting("ALERT_SECRET", "签名密钥",
                                           "kvoctl alert protect-secret < secret.txt"));
    });
}

}  // namespace kvoctl
