// kvoctl: the command-line companion of the manager, over the same core.
// For scripts and for support; it never shows a password.
// Exit codes: 0 done, 1 the command failed, 2 bad arguments (an unknown
// command, a terminal number not in the ledger), 3 the risk check triggered
// (and kvoctl watch --run: another process holds the watchdog's lock), 4 the risk
// check did not check every terminal (no reporter online), 5 the risk check
// could not check the drawdown (the stored peak equity cannot be read).

#include <iostream>
#include <optional>
#include <string>

#include "commands.h"
#include "machine/program_services.h"
#include "platform/console.h"
#include "platform/secrets.h"

namespace {

// The name of a subcommand that kvoctl does not have, or none.
std::optional<std::string> unknown_command(CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return std::nullopt;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        if (sub->get_name() == argv[1]) return std::nullopt;
    return std::string(argv[1]);
}

}  // namespace

int main(int argc, char** argv) {
    // a crash dump of kvoctl must not hold what it read from the ledger
    kvo::platform::keep_out_of_crash_dumps();
    kvo::platform::use_utf8_console();
    // the process cache and the package fallback of the run; the fallback's bridge ends with it
    kvo::ProgramServices services;
    // named: its help says "kvoctl", not the path it was started by (D:\...\kvoctl.exe)
    CLI::App app{"kvoctl：KavoMT5多开管理器的命令行工具", "kvoctl"};
    app.require_subcommand(1);
    kvoctl::add_ledger_commands(app);
    kvoctl::add_ea_commands(app);
    kvoctl::add_mt5_commands(app);
    kvoctl::add_scan_commands(app);
    kvoctl::add_process_commands(app);
    kvoctl::add_window_commands(app);
    kvoctl::add_alert_commands(app);
    kvoctl::add_watch_commands(app);
    kvoctl::add_history_commands(app);
    kvoctl::add_metrics_commands(app);
    kvoctl::add_autostart_commands(app);
    kvoctl::use_chinese_help(app);
    app.footer(
        "退出码：0 完成，1 命令失败，2 参数有误（未知命令、超出范围的选项、台账中没有的终端编号），"
        "3 risk 已触发（watch --run：另一个进程持有守护锁），4 risk "
        "未检查全部终端（没有在线的报告脚本），5 risk 无法检查回撤（峰值净值文件无法读取）");
    if (auto name = unknown_command(app, argc, argv)) {
        std::string names;
        for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
            names += " " + sub->get_name();
        std::cerr << "kvoctl: 未知命令 \"" << *name << "\"。可用的命令:" << names
                  << "（kvoctl --help 查看说明）\n";
        return kvoctl::EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const kvoctl::Finished& f) {
        return f.code;
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kvoctl::EXIT_OK : kvoctl::EXIT_USAGE;
    } catch (const std::exception& e) {
        std::cerr << "kvoctl: " << e.what() << '\n';
        return kvoctl::EXIT_FAILED;
    }
    return kvoctl::EXIT_OK;
}
