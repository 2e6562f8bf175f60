// kvoctl windows, arrange, minimize, restore, show: the terminals' windows on
// the desktop, found and laid out as the manager's window does it.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "ledger/ledger.h"
#include "machine/terminal_windows.h"
#include "platform/desktop.h"

namespace kvoctl {

using nlohmann::ordered_json;

namespace {

// Formats the handle as lower-case hexadecimal with a 0x prefix, for example 0x1a2b. The 32-byte
// buffer holds the widest unsigned long long, which is 18 characters plus the terminator.
std::string handle_text(kvo::WindowHandle w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(w));
    return buf;
}

// rule_key gives the JSON token for a rule and rule_text gives the table label. In both, any rule
// other than login falls to the program value.
const char* rule_key(kvo::WindowRule rule) {
    return rule == kvo::WindowRule::login ? "login" : "program";
}

const char* rule_text(kvo::WindowRule rule) {
    return rule == kvo::WindowRule::login ? "登录号" : "程序";
}

// When ledger_numbers returns nothing, the asked numbers did not resolve, so the command ends with
// EXIT_USAGE before any window is looked up.
int cmd_windows(const std::vector<int>& asked, bool json) {
    kvo::Config cfg = open_ledger();
    auto found_numbers = ledger_numbers(cfg, asked);
    if (!found_numbers) return EXIT_USAGE;
    const std::vector<int>& numbers = *found_numbers;
    if (json) {
        // Each asked terminal gets one object, even one with no windows, whose "windows" array is
        // then empty. An empty ledger prints an empty array, not the table-mode message.
        ordered_json out = ordered_json::array();
        for (int n : numbers) {
            ordered_json windows = ordered_json::array();
            for (const kvo::FoundWindow& f : kvo::find_windows_by_rule(cfg, n))
                windows.push_back(ordered_json{
                    {"handle", f.handle}, {"rule", rule_key(f.rule)}, {"title", f.title}});
            out.push_back(ordered_json{{"term_index", n}, {"windows", windows}});
        }
        // The replace error handler keeps dump from throwing when a window title's bytes are not
        // valid UTF-8.
        std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    if (numbers.empty()) {
        std::cout << "台账为空。\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows{{"编号", "窗口", "依据", "标题"}};
    size_t total = 0;
    for (int n : numbers) {
        std::vector<kvo::FoundWindow> found = kvo::find_windows_by_rule(cfg, n);
        // A terminal with no windows still gets one row of dashes, so every asked number shows in
        // the table. The total counts only windows that were found.
        if (found.empty()) rows.push_back({number_text(n), "-", "-", "未找到窗口"});
        for (const kvo::FoundWindow& f : found)
            rows.push_back({number_text(n), handle_text(f.handle), rule_text(f.rule), f.title});
        total += found.size();
    }
    print_table(rows);
    std::cout << "共 " << total << " 个窗口\n";
    return 0;
}

// All ledger terminals are passed in ledger order. Whatever the layout function reports is
// printed, and its flag picks exit 0 or 1. A cols of 0 means no --cols was given, because
// CLI::Range rejects 0.
int cmd_arrange(const std::string& layout, int cols) {
    kvo::Config cfg = open_ledger();
    std::vector<int> all;
    for (const kvo::Account& a : cfg.accounts) all.push_back(a.term_index);
    std::pair<bool, std::string> result;
    if (layout == "grid") {
        result = kvo::arrange_windows(cfg, all, cols);
    } else if (layout == "stagger") {
        result = kvo::arrange_stagger(cfg, all, cols);
    } else {
        // The last branch is cascade, because CLI::IsMember already limits LAYOUT to three names.
        // Cascade takes no column count, so any --cols is a usage error with exit 2.
        if (cols != 0) {
            std::cerr << "--cols 只用于 grid 和 stagger\n";
            return 2;
        }
        result = kvo::cascade_windows(cfg);
    }
    std::cout << result.second << '\n';
    return result.first ? 0 : 1;
}

int cmd_minimize() {
    kvo::Config cfg = open_ledger();
    // minimize_all's return value is printed as the count, and the command always exits 0.
    std::cout << "已最小化 " << kvo::minimize_all(cfg) << " 个窗口\n";
    return 0;
}

// Every window of every ledger terminal restored, as the window's "还原全部" does.
int cmd_restore() {
    kvo::Config cfg = open_ledger();
    int count = 0;
    for (const kvo::Account& a : cfg.accounts) {
        // Every handle find_windows returns is counted, whether or not that window was minimised
        // before.
        for (kvo::WindowHandle w : kvo::find_windows(cfg, a.term_index)) {
            kvo::platform::desktop().show_window(w, kvo::platform::ShowCommand::restore);
            ++count;
        }
    }
    std::cout << "已还原 " << count << " 个窗口\n";
    return 0;
}

// Terminal n's windows shown and brought to the front, as the window's "打开" does for a running
// terminal.
int cmd_show(int n) {
    kvo::Config cfg = open_ledger();
    // An unknown number is a usage error. A known terminal with no windows ends with exit 1
    // instead.
    if (!in_ledger(cfg, n)) return EXIT_USAGE;
    std::vector<kvo::WindowHandle> windows = kvo::find_windows(cfg, n);
    if (windows.empty()) {
        std::cout << "未找到窗口\n";
        return 1;
    }
    kvo::platform::Desktop& desktop = kvo::platform::desktop();
    for (kvo::WindowHandle w : windows) {
        // Showing first and restoring only what is still iconic brings a minimised window back to
        // its previous size without resizing a normal one. force_foreground then runs on each
        // window in turn, so the last one in the list ends up in front.
        desktop.show_window(w, kvo::platform::ShowCommand::show);
        if (desktop.is_iconic(w)) desktop.show_window(w, kvo::platform::ShowCommand::restore);
        kvo::force_foreground(w);
    }
    std::cout << "已显示 " << windows.size() << " 个窗口\n";
    return 0;
}

}  // namespace

void add_window_commands(CLI::App& app) {
    auto* windows =
        app.add_subcommand("windows", "显示每个终端的窗口及找到它们的规则（不给编号时为全部）");
    // The options write into shared_ptr storage because CLI11 fills them while parsing. The
    // callbacks, which capture the pointers by value, run after this function has returned, so
    // locals would dangle.
    auto windows_numbers = std::make_shared<std::vector<int>>();
    auto windows_json = std::make_shared<bool>(false);
    windows->add_option("N", *windows_numbers, "终端编号");
    windows->add_flag("--json", *windows_json, "输出 JSON 而不是表格");
    windows->callback([=] { finish(cmd_windows(*windows_numbers, *windows_json)); });

    auto* arrange = app.add_subcommand("arrange", "按台账顺序排列每个终端的第一个窗口");
    auto layout = std::make_shared<std::string>();
    auto cols = std::make_shared<int>(0);
    arrange->add_option("LAYOUT", *layout, "grid（网格）、stagger（错位网格）或 cascade（层叠）")
        ->required()
        ->check(CLI::IsMember({"grid", "stagger", "cascade"}));
    // Range 1–100 means cols stays 0 only when --cols is absent. cmd_arrange relies on that to
    // choose automatic columns and to reject --cols for cascade.
    arrange->add_option("--cols", *cols, "grid 和 stagger 的列数（不给时自动）")
        ->check(CLI::Range(1, 100));
    arrange->callback([=] { finish(cmd_arrange(*layout, *cols)); });

    auto* minimize = app.add_subcommand("minimize", "最小化所有终端的全部窗口");
    minimize->callback([] { finish(cmd_minimize()); });

    auto* restore = app.add_subcommand("restore", "还原所有终端的全部窗口");
    restore->callback([] { finish(cmd_restore()); });

    auto* show = app.add_subcommand("show", "把终端 N 的窗口调到最前");
    auto show_number = std::make_shared<int>(0);
    show->add_option("N", *show_number, "终端编号")->required();
    show->callback([=] { finish(cmd_show(*show_number)); });
}

}  // namespace kvoctl
