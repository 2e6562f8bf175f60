// kvoctl autostart: the manager of this folder started at this user's logon
// (minimised, bringing the guarded terminals back), as the window's
// "开机自动启动" sets it.
//
//   kvoctl autostart on       registers kvo_manager of kvoctl's folder with --autostart
//   kvoctl autostart off      removes the registration
//   kvoctl autostart status   says what is registered
#include <iostream>

#include "commands.h"
#include "machine/start_at_logon.h"
#include "platform/paths.h"

namespace kvoctl {
namespace {

int cmd_set(bool on) {
    const std::string folder = kvo::platform::app_dir();
    std::string error;
    if (!kvo::set_logon_start(folder, on, error)) {
        std::cerr << "kvoctl: " << (on ? "无法开启" : "无法关闭") << "开机自动启动: " << error
                  << '\n';
        return EXIT_FAILED;
    }
    kvo::LogonStartState state;
    if (!kvo::read_logon_start(folder, state, error)) {
        std::cerr << "kvoctl: 已写入，但无法读回开机自动启动的登记: " << error << '\n';
        return EXIT_FAILED;
    }
    if ((state.state == kvo::LogonStart::on) != on) {
        std::cerr << "kvoctl: 写入后读回的登记不符: " << kvo::logon_start_text(state) << '\n';
        return EXIT_FAILED;
    }
    std::cout << "开机自动启动: " << kvo::logon_start_text(state) << '\n';
    return EXIT_OK;
}

int cmd_status() {
    kvo::LogonStartState state;
    std::string error;
    if (!kvo::read_logon_start(kvo::platform::app_dir(), state, error)) {
        std::cerr << "kvoctl: 无法读取开机自动启动的登记: " << error << '\n';
        return EXIT_FAILED;
    }
    std::cout << "开机自动启动: " << kvo::logon_start_text(state) << '\n';
    return EXIT_OK;
}

}  // namespace

void add_autostart_commands(CLI::App& app) {
    auto* autostart = app.add_subcommand(
        "autostart",
        "开机自动启动：当前用户登录后自动启动本文件夹的管理器（最小化），并拉起守护的终端");
    autostart->require_subcommand(1);
    autostart->add_subcommand("on", "登记开机自动启动")->callback([] { finish(cmd_set(true)); });
    autostart->add_subcommand("off", "取消开机自动启动")->callback([] { finish(cmd_set(false)); });
    autostart->add_subcommand("status", "显示开机自动启动的登记")->callback([] {
        finish(cmd_status());
    });
}

}  // namespace kvoctl
