// The subcommands of kvoctl, one group per area of the core, and the small
// output helpers they share.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kvoctl {

// Each group registers its subcommands; a subcommand's callback does its work
// and ends with finish(exit_code).
void add_ledger_commands(CLI::App& app);
void add_ea_commands(CLI::App& app);
void add_mt5_commands(CLI::App& app);
void add_scan_commands(CLI::App& app);
void add_process_commands(CLI::App& app);
void add_window_commands(CLI::App& app);

// Thrown by finish() to carry a command's exit code out of CLI11's callback.
struct Finished {
    int code;
};
[[noreturn]] inline void finish(int code) { throw Finished{code}; }

// Width on a terminal: CJK characters take two cells.
size_t display_width(std::string_view s);
// Rows as aligned columns.
void print_table(const std::vector<std::vector<std::string>>& rows);
// "1 (主)" for the main terminal, the number otherwise.
std::string number_text(int n);

}  // namespace kvoctl
