// kvoctl: the command-line companion of the manager, over the same core.
// For scripts and for support; it never shows a password.

#include <CLI/CLI.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ledger.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "text.h"

namespace {

using nlohmann::ordered_json;

// Columns on a terminal: CJK characters take two cells.
size_t display_width(std::string_view s) {
    size_t width = 0;
    for (char32_t cp : kvo::utf8_to_utf16(s)) {
        if ((cp & 0xFC00) == 0xDC00) continue;  // second half of a pair
        bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp & 0xFC00) == 0xD800;
        width += wide ? 2 : 1;
    }
    return width;
}

void print_table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], display_width(row[c]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line.append(widths[c] - display_width(row[c]) + 2, ' ');
        }
        std::cout << line << '\n';
    }
}

std::string number_text(int n) { return n == 1 ? "1 (主)" : std::to_string(n); }

int cmd_ledger(bool json) {
    kvo::Config cfg;
    if (json) {
        ordered_json out = ordered_json::object();
        out["config_file"] = kvo::CONFIG_FILE();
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
            e["has_password"] = !a.password.empty() || !a.unreadable_password.empty();
            out["accounts"].push_back(std::move(e));
        }
        std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    std::cout << "账户台账: " << kvo::platform::to_host(kvo::CONFIG_FILE()) << "  (终端根目录 " << cfg.term_root << ")\n";
    if (cfg.accounts.empty()) {
        std::cout << "台账为空。\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows{
        {"编号", "名称", "账号", "服务器", "类型", "密码", "数据文件夹"}};
    for (const kvo::Account& a : cfg.accounts) {
        bool has_password = !a.password.empty() || !a.unreadable_password.empty();
        rows.push_back({number_text(a.term_index), a.name, a.login, a.server,
                        a.portable ? "便携" : "安装", has_password ? "已保存" : "-",
                        kvo::term_dir_path(cfg, a.term_index)});
    }
    print_table(rows);
    return 0;
}

int cmd_numbers(bool json) {
    kvo::TermIndexMap map = kvo::load_term_indexes();
    std::vector<kvo::TermIndexMap::Entry> entries = map.entries();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    if (json) {
        ordered_json out = ordered_json::array();
        for (const auto& [folder, number] : entries)
            out.push_back(ordered_json{{"term_index", number}, {"folder", folder}});
        std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    std::cout << "固定编号: " << kvo::platform::to_host(kvo::_index_file()) << '\n';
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

int main(int argc, char** argv) {
    kvo::platform::use_utf8_console();
    CLI::App app{"kvoctl: command-line companion of the MetaTrader 5 terminal manager"};
    app.require_subcommand(1);
    bool json = false;

    auto* ledger = app.add_subcommand("ledger", "Show the account ledger (passwords are never shown)");
    ledger->add_flag("--json", json, "Print JSON instead of a table");
    auto* numbers = app.add_subcommand("numbers", "Show the fixed terminal numbers (terminals.ini)");
    numbers->add_flag("--json", json, "Print JSON instead of a table");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    try {
        if (ledger->parsed()) return cmd_ledger(json);
        if (numbers->parsed()) return cmd_numbers(json);
    } catch (const std::exception& e) {
        std::cerr << "kvoctl: " << e.what() << '\n';
        return 1;
    }
    return 2;
}
