// kvoctl: the command-line companion of the manager, over the same core.
// For scripts and for support; it never shows a password.
// Exit codes: 0 done, 1 the command failed, 2 bad arguments.

#include <iostream>

#include "commands.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    kvo::platform::use_utf8_console();
    CLI::App app{"kvoctl: command-line companion of the MetaTrader 5 terminal manager"};
    app.require_subcommand(1);
    kvoctl::add_ledger_commands(app);
    kvoctl::add_ea_commands(app);
    kvoctl::add_mt5_commands(app);
    kvoctl::add_scan_commands(app);
    kvoctl::add_process_commands(app);
    kvoctl::add_window_commands(app);
    try {
        app.parse(argc, argv);
    } catch (const kvoctl::Finished& f) {
        return f.code;
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const std::exception& e) {
        std::cerr << "kvoctl: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
