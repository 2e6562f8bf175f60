// kvoctl ledger, kvoctl numbers: the ledger and the fixed numbers.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "commands.h"
#include "ledger/ledger.h"
#include "platform/paths.h"

namespace kvoctl {

using nlohmann::ordered_json;

namespace {

// What the table says about a password: "已保存" only for one that this user
// can open here.
const char* password_text(kvo::PasswordState state) {
    // "已保存" is shown only for the saved state; none, and any value the switch does not list, falls
    // through to "-".
    switch (state) {
        case kvo::PasswordState::saved:
            return "已保存";
        case kvo::PasswordState::unreadable:
            return "无法解密";
        case kvo::PasswordState::plain:
            return "未加密";
        case kvo::PasswordState::none:
            break;
    }
    return "-";
}

// Gives the JSON output fixed English keys alongside the Chinese table text; none and any unlisted
// state become "none".
const char* password_key(kvo::PasswordState state) {
    switch (state) {
        case kvo::PasswordState::saved:
            return "saved";
        case kvo::PasswordState::unreadable:
            return "unreadable";
        case kvo::PasswordState::plain:
            return "plain";
        case kvo::PasswordState::none:
            break;
    }
    return "none";
}

// Reads the ledger once and prints it either as JSON or as a table; both paths return 0.
int cmd_ledger(bool json) {
    kvo::Config cfg = open_ledger();
    if (json) {
        ordered_json out = ordered_json::object();
        // The JSON gets the path as config_file() returns it, while the table below converts it
        // with to_host first.
        out["config_file"] = kvo::config_file();
        out["term_root"] = cfg.term_root;
        out["accounts"] = ordered_json::array();
        for (const kvo::Account& a : cfg.accounts) {
            ordered_json e = ordered_json::object();
            e["term_index"] = a.term_index;
            e["name"] = a.name;
            e["login"] = a.login;
            e["server"] = a.server;
            e["symbol"] = a.symbol;
            e["portable"] = a.portable;
            e["enabled"] = a.enabled;
            e["data_dir"] = kvo::term_dir_path(cfg, a.term_index);
            e["program"] = kvo::term_exe(cfg, a.term_index);
            e["has_password"] = a.has_password();
            // The state is worked out from the account here, next to has_password; an "unreadable"
            // password can still count as present.
            e["password"] = password_key(kvo::password_state(a));
            out["accounts"].push_back(std::move(e));
        }
        // Indents by 2 and keeps non-ASCII text such as Chinese names as written; the replace
        // handler puts U+FFFD in place of invalid UTF-8 rather than throwing.
        std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    std::cout << "账户台账: " << kvo::platform::to_host(kvo::config_file()) << "  (终端根目录 "
              << cfg.term_root << ")\n";
    // An empty ledger still shows the file line above; the JSON path gives an empty accounts array
    // instead.
    if (cfg.accounts.empty()) {
        std::cout << "台账为空。\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows{
        {"编号", "名称", "账号", "服务器", "类型", "密码", "数据文件夹"}};
    for (const kvo::Account& a : cfg.accounts) {
        rows.push_back({number_text(a.term_index), a.name, a.login, a.server,
                        a.portable ? "便携" : "安装", password_text(kvo::password_state(a)),
                        kvo::term_dir_path(cfg, a.term_index)});
    }
    print_table(rows);
    return 0;
}

int cmd_numbers(bool json) {
    kvo::TermIndexMap map = kvo::load_term_indexes();
    std::vector<kvo::TermIndexMap::Entry> entries = map.entries();
    // The sort is by number only, and stable sort keeps the map's own order for equal numbers:
    // ("b",2),("a",1),("c",2) becomes a, b, c.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    if (json) {
        ordered_json out = ordered_json::array();
        for (const auto& [folder, number] : entries)
            out.push_back(ordered_json{{"term_index", number}, {"folder", folder}});
        std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    std::cout << "固定编号: " << kvo::platform::to_host(kvo::index_file()) << '\n';
    if (entries.empty()) {
        std::cout << "还没有编号。\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows{{"编号", "文件夹"}};
    for (const auto& [folder, number] : entries) rows.push_back({number_text(number), folder});
    print_table(rows);
    return 0;
}

}  // namespace

void add_ledger_commands(CLI::App& app) {
    auto* ledger = app.add_subcommand("ledger", "显示账户台账（从不显示密码）");
    // CLI11 writes the flag through a reference to *ledger_json during parsing. The shared_ptr
    // captured by the callback keeps that bool alive after this function returns.
    auto ledger_json = std::make_shared<bool>(false);
    ledger->add_flag("--json", *ledger_json, "输出 JSON 而不是表格");
    // Runs only once parsing has set the flag, so *ledger_json holds the user's choice.
    ledger->callback([=] { finish(cmd_ledger(*ledger_json)); });

    auto* numbers = app.add_subcommand("numbers", "显示终端的固定编号（terminals.ini）");
    auto numbers_json = std::make_shared<bool>(false);
    numbers->add_flag("--json", *numbers_json, "输出 JSON 而不是表格");
    numbers->callback([=] { finish(cmd_numbers(*numbers_json)); });
}

}  // namespace kvoctl
