// The subcommands of kvoctl, one group per area of the core, and the small
// helpers they share.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/events.h"
#include "ledger/ledger.h"

namespace kvoctl {

// Exit codes of every command.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;     // the command ran and failed
inline constexpr int EXIT_USAGE = 2;      // bad arguments, a terminal number not in the ledger
inline constexpr int EXIT_TRIGGERED = 3;  // risk: the whole-machine check triggered
// (kvoctl watch --run uses 3 too: another process holds the watchdog's lock)
// risk: the check did not cover every terminal it should have (so far: no
// reporter online, so nothing was checked); wins over EXIT_TRIGGERED
inline constexpr int EXIT_UNCHECKED = 4;
// risk --max-drawdown: the stored peak equity could not be read, so the
// drawdown was not checked (the rest was)
inline constexpr int EXIT_NO_PEAK = 5;

// Each group registers its subcommands; a subcommand's callback does its work
// and ends with finish(exit_code).
void add_ledger_commands(CLI::App& app);
void add_ea_commands(CLI::App& app);
void add_mt5_commands(CLI::App& app);
void add_scan_commands(CLI::App& app);
void add_process_commands(CLI::App& app);
void add_window_commands(CLI::App& app);
void add_alert_commands(CLI::App& app);

// Logs the event to the event log and posts it to the webhooks of
// kvo_manager.ini, waiting about two seconds at most for the posts.
void report_event(const kvo::Event& event);
// Sends what waits in the alerts' outbox (alert_outbox.h), when anything does,
// giving it a few seconds as report_event does.
void send_outbox();

void add_watch_commands(CLI::App& app);
void add_history_commands(CLI::App& app);
void add_metrics_commands(CLI::App& app);
void add_autostart_commands(CLI::App& app);

// Reads one line from standard input and stores it protected (as the
// ledger's passwords are) as `key` of kvo_manager.ini; noun names it in the
// messages ("签名密钥"), example is the command line to show on bad input.
int protect_setting(std::string_view key, std::string_view noun, std::string_view example);

// Gives the help of the app and all its subcommands (as registered so far)
// Chinese labels, groups and value types, and argument errors Chinese words.
void use_chinese_help(CLI::App& app);

// Thrown by finish() to carry a command's exit code out of CLI11's callback.
struct Finished {
    int code;
};
[[noreturn]] inline void finish(int code) {
    throw Finished{code};
}

// The ledger as the window loads it, with every message of loading (a file
// that does not parse, a password that cannot be protected, a key others can
// read) on standard error, so that standard output stays what the command prints.
// A config.json that exists and does not load ends the command with EXIT_FAILED
// before it does anything.
kvo::Config open_ledger();

// True when the ledger has terminal term_index; otherwise says so on standard error.
// A number not in the ledger ends every command with EXIT_USAGE.
bool in_ledger(const kvo::Config& cfg, int term_index);

// The numbers asked for, each once in the order given, or every ledger
// terminal when none was asked; none (after the message) when one is not in
// the ledger.
std::optional<std::vector<int>> ledger_numbers(const kvo::Config& cfg,
                                               const std::vector<int>& asked);

// Width on a terminal: CJK characters take two cells.
size_t display_width(std::string_view s);
// Rows as aligned columns.
void print_table(const std::vector<std::vector<std::string>>& rows);
// "1 (主)" for the main terminal, the number otherwise.
std::string number_text(int term_index);
// Money and percentages with two decimals and a point, whatever the locale.
std::string money(double value);

}  // namespace kvoctl
