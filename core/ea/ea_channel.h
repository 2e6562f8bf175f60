// The file channel to the trading EA inside each terminal: the command file the
// manager appends to, the status file the EA publishes its figures in, which EA
// runs on a terminal, and switching every chart of a terminal to another EA.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ledger/ledger.h"

namespace kvo {

// One terminal's figures: every key=value item of the status file (login,
// balance, equity, pnl, day_pnl, basket, dir, paused, ...), values as text.
using TerminalStatus = std::map<std::string, std::string>;

// The closing commands close_positions takes.
inline constexpr std::string_view CLOSE_COMMANDS[] = {"close_all", "close_long", "close_short",
                                                      "close_mart"};
// Every command word the EA carries out.
inline constexpr std::string_view EA_COMMANDS[] = {
    "close_all", "close_long", "close_short", "close_mart", "pause", "resume", "set_param"};

// ---- command and status files ----

// Appends "cmd" or "cmd:arg" and CR LF to kvo_cmd.txt in one write, creating the
// Files folder and the file when missing. False when the folder or the file
// cannot be made or written, or when cmd or arg holds a line break (which would
// smuggle a second command into the file); nothing is appended then.
bool write_cmd(const Config& cfg, int term_index, std::string_view cmd, std::string_view arg = {});

// The argument of "set_param": the four items in their fixed order, decimals in
// plain notation with the fewest digits that read back ("300.0", "0.15").
std::string set_param_arg(double trail_start, double trail_pct, double single_tp,
                          long long deep_trail_step);

// The figures in a status file's bytes (UTF-16 with either mark, else UTF-8;
// strict). None when the bytes do not decode; empty for empty or blank content.
std::optional<TerminalStatus> parse_status(std::string_view bytes);

// The terminal's figures from kvo_status.txt; without that file, or when it
// cannot be read or decoded, whatever the MetaTrader 5 package fallback gives.
// Never waits on the package (see read_via_mt5_api in ea/mt5_fallback.h).
std::optional<TerminalStatus> read_status(const Config& cfg, int term_index);

// What read_status gives, and when the figures came from the package, how
// old they are: seconds since the read that gave them began.
struct StatusReading {
    std::optional<TerminalStatus> status;
    std::optional<double> package_age_s;
    // when the figures were written (the status file's modification time) or
    // read (through the package), on the wall clock; none without figures
    std::optional<double> taken_at;
};
StatusReading read_status_aged(const Config& cfg, int term_index);

// read_status of several terminals, for a caller that can wait: the package
// reads they need run one after the other on the fallback's worker, within
// timeout_s for all of them together. A terminal whose read has not ended by
// then gives what read_status gives at that moment.
std::map<int, std::optional<TerminalStatus>> read_statuses(const Config& cfg,
                                                           const std::vector<int>& terms,
                                                           double timeout_s);

// True when the terminal has a kvo_status.txt, whatever its age or content.
bool is_kvo_terminal(const Config& cfg, int term_index);

// Closes positions: through the command file when the terminal has the EA's
// status file (always reported as sent), else through the package fallback.
// cmd is "close_all", "close_long", "close_short" or "close_mart".
std::pair<bool, std::string> close_positions(const Config& cfg, int term_index,
                                             std::string_view cmd = "close_mart");

// ---- EA identification and chart switching ----

// Where detect_running_ea found its answer.
inline constexpr std::string_view SOURCE_STATUS_KVO = "status_kvo";
inline constexpr std::string_view SOURCE_STATUS_QX = "status_qx";
inline constexpr std::string_view SOURCE_CHART = "chart";
inline constexpr std::string_view SOURCE_FOLDER = "folder";

struct RunningEa {
    std::string name;
    std::string source;  // empty: nothing found (and no name)
    bool found() const { return !source.empty(); }
};

// Text of a chart file: UTF-16 LE after an FF FE mark, else UTF-8 (a UTF-8 mark
// stays as the first character). Undecodable bytes are dropped; never fails.
std::string decode_chr(std::string_view bytes);

// The largest amount an account's figure can hold; beyond it a figure is
// taken for unreadable, so that no total, percentage or width runs away.
inline constexpr double FIGURE_LIMIT = 1e12;

// A figure of a status, reporter or settings file: a finite decimal number
// within ±FIGURE_LIMIT with white space (trim_space) around it (one "+"
// allowed); none otherwise. The locale plays no part: the point is always ".".
std::optional<double> parse_figure(std::string_view text);

// A number read by other means (a JSON number) held to the same rule.
std::optional<double> bounded_figure(double value);

// The first match of "<expert>\s*name=([^\r\n]+)" in a chart text, its capture
// trimmed (possibly empty); none when nothing matches. Linear in the text.
std::optional<std::string> find_expert_name(std::string_view text);

// Replaces every match of "(<expert>\s*name=)[^\r\n]*(\s*\r?\n\s*path=)[^\r\n]*"
// by group 1, ea_name, group 2, "Experts\", ea_name, ".ex5" (all literal).
// Returns the new text and the number of matches. Linear in the text.
std::pair<std::string, int> replace_expert_blocks(std::string_view text, std::string_view ea_name);

// Why a name cannot be an EA name (empty, a control character or line break, or
// one of < > : " / \ | ? *, which would corrupt a chart file or point the EA's
// path elsewhere); none for a good name.
std::optional<std::string> ea_name_problem(std::string_view ea_name);

// EA names of the terminal's chart files, every profile folder, in order of
// first appearance without repeats (case-sensitive).
std::vector<std::string> read_ea_names(const Config& cfg, int term_index);

// EA names (".ex5" entries, any case) of the terminal's MQL5\Experts, newest first.
std::vector<std::string> list_terminal_experts(const Config& cfg, int term_index);

// How old a status file may be and still tell which EA runs.
inline constexpr double EA_FRESH_S = 600;

// Which EA runs on the terminal: a fresh kvo_status.txt, a fresh qx_status.txt,
// the first chart's EA, the newest EA file, or nothing (in that order).
RunningEa detect_running_ea(const Config& cfg, int term_index, double fresh_sec = EA_FRESH_S);
// The same with the chart files' EA names given by chart_names (read_ea_names
// or a cache of it), called only when neither status file is fresh.
RunningEa detect_running_ea(const Config& cfg, int term_index, double fresh_sec,
                            const std::function<std::vector<std::string>()>& chart_names);

// EA names of the template's MQL5\Experts (cfg.master), sorted by character code.
std::vector<std::string> list_experts(const Config& cfg);

// Points every chart of every profile of the terminal at the EA (name= and
// path= lines of each expert block), rewriting each changed chart file
// atomically in its own encoding. Takes effect when the terminal next starts.
std::pair<bool, std::string> set_chart_ea(const Config& cfg, int term_index,
                                          std::string_view ea_name);

// The chart files under a Charts folder in walk order: top-down, a folder's
// own files before its subfolders, entries in the file system's order. Links
// to folders are not followed; folders that cannot be listed count as empty.
std::vector<std::string> chart_files(std::string_view chart_dir);

}  // namespace kvo
