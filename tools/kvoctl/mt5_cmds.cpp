// kvoctl mt5-check: whether the MetaTrader 5 package can be reached, for support.
#include <iostream>
#include <memory>

#include "base/text.h"
#include "commands.h"
#include "ea/mt5_api.h"
#include "ledger/ledger.h"

namespace kvoctl {
namespace {

// Returns 0 when the package loads. For n > 0 it also needs terminal n's own folder to answer with
// an account. It returns 1 when either check fails, and EXIT_USAGE for a number not in the ledger.
// An n of 0, the default of the N option, checks only the package.
int cmd_mt5_check(int n) {
    kvo::Config cfg = open_ledger();
    if (n > 0 && !in_ledger(cfg, n)) return EXIT_USAGE;
    kvo::mt5::BridgeApi::Options options = kvo::mt5::BridgeApi::default_options();
    std::string command;
    // Joins the interpreter's words with single spaces and no leading space, so {"a", "b"} gives
    // "a b".
    for (const std::string& word : options.command) command += (command.empty() ? "" : " ") + word;
    std::cout << "解释器: " << command << "\n桥接脚本: " << options.script << '\n';
    kvo::mt5::BridgeApi bridge(options);
    if (!bridge.available()) {
        std::cout << "MT5 接口不可用: " << bridge.problem() << '\n';
        return 1;
    }
    std::cout << "MT5 接口可用（MetaTrader5 包已加载）\n";
    if (n <= 0) return 0;

    const std::string folder = kvo::term_dir_path(cfg, n);
    const std::string program = kvo::path_join(folder, kvo::TERM_EXE);
    std::cout << "终端 " << number_text(n) << ": " << program << '\n';
    try {
        if (!bridge.initialize(program, true)) {
            std::cout << "连接终端失败\n";
            return 1;
        }
        int rc = 0;
        auto info = bridge.terminal_info();
        // The package can attach to a terminal other than the one asked for. The two folders are
        // compared after norm_path, and a connection to a different folder counts as a failure,
        // not a success.
        if (!info || kvo::norm_path(info->path) != kvo::norm_path(folder)) {
            std::cout << "连接到了另一个终端: " << (info ? info->path : "?") << '\n';
            rc = 1;
        } else if (auto acc = bridge.account_info()) {
            std::cout << "已连接，账号 " << acc->login << '\n';
        } else {
            std::cout << "已连接，但没有账户信息\n";
            rc = 1;
        }
        // The connection is closed on every path that returns after initialize succeeded, whatever
        // the check found.
        bridge.shutdown();
        return rc;
    } catch (const kvo::mt5::Mt5Error& e) {
        std::cout << "MT5 接口出错: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace

void add_mt5_commands(CLI::App& app) {
    auto* check =
        app.add_subcommand("mt5-check", "检查能否使用 MetaTrader5 Python 包（以及能否连上终端 N）");
    // Held in a shared_ptr so the option and the callback refer to the same int after
    // add_mt5_commands returns.
    auto term = std::make_shared<int>(0);
    check->add_option("N", *term, "要连接的终端编号");
    check->callback([=] { finish(cmd_mt5_check(*term)); });
}

}  // namespace kvoctl
