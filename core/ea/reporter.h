// The second file channel, to the reporter script inside a terminal: its JSON
// status document, the risk command the core writes for it, and the
// whole-machine drawdown check built on them (totals over every enabled
// terminal whose reporter is online, a peak equity kept across restarts).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"

namespace kvo {

inline constexpr std::string_view REPORTER_JSON = "mt_status.json";
inline constexpr std::string_view REPORTER_CMD = "control_command.json";
inline constexpr std::string_view GLOBAL_PEAK_FILE = "global_peak_equity.txt";
inline constexpr double REPORTER_FRESH_S = 15;

// One enabled account's figures as its reporter published them.
struct TerminalRisk {
    int term_index = 0;
    std::string login;
    std::string server;
    bool online = false;
    double balance = 0.0;
    double equity = 0.0;
    double float_pl = 0.0;
    double margin = 0.0;
    double margin_free = 0.0;
    std::vector<nlohmann::ordered_json> charts;
    std::vector<nlohmann::ordered_json> orders;
    std::optional<nlohmann::ordered_json> algo_trade_allowed;
    // online, but its document or the figures the check needs (balance, equity,
    // floating result) cannot be read: the totals miss this account
    bool unreadable = false;
};

// Every enabled account's record, and totals over the online ones.
struct GlobalRisk {
    std::map<int, TerminalRisk> terminals;
    double total_balance = 0.0;
    double total_equity = 0.0;
    double total_float_pl = 0.0;
};

struct RiskSummary {
    double total_balance = 0.0;
    double total_equity = 0.0;
    double total_float_pl = 0.0;
    double peak = 0.0;
    double current_drawdown = 0.0;  // a fraction: 0.1 is 10 %
    // Why the stored peak could not be read (Chinese, naming the file); the
    // drawdown is then not known: peak and current_drawdown stay 0, nothing
    // triggers on it and the file is left as it is.
    std::string peak_problem;
    int online_count = 0;
    std::vector<int> unreadable;  // online reporters whose figures could not be read
};

struct RiskEvaluation {
    RiskSummary summary;
    bool triggered = false;
    std::string reason;  // empty unless triggered
};

// The document in a reporter file's bytes (UTF-16 with either mark, else
// UTF-8; strict), or none when they are blank, do not decode or do not parse.
std::optional<nlohmann::ordered_json> parse_reporter(std::string_view bytes);

// The terminal's mt_status.json, read up to `retries` times with a wait of
// delay_s after every failed attempt (the reporter empties the file while it
// replaces it). None at once when the file is missing, else after the last
// attempt. `wait` does the waiting when given (tests), else the thread sleeps.
std::optional<nlohmann::ordered_json> read_reporter(const Config& cfg, int term_index,
                                                    int retries = 3, double delay_s = 0.15,
                                                    const std::function<void(double)>& wait = {});

// True when mt_status.json exists and was modified at most fresh_sec ago.
bool reporter_online(const Config& cfg, int term_index, double fresh_sec = REPORTER_FRESH_S);

// EA name of each chart file of the terminal, keyed by the file's name without
// its extension; a later profile's file of the same name wins.
std::map<std::string, std::string> merge_chart_ea(const Config& cfg, int term_index);

// The one-line risk command: {"disable_all_autotrade": .., "close_all_by_magic": ..,
// "target_magic": ..}.
std::string reporter_cmd_text(bool disable_autotrade, std::optional<std::int64_t> close_magic);

// Replaces control_command.json in one step (temporary file, then rename).
// False on any failure.
bool write_reporter_cmd(const Config& cfg, int term_index, bool disable_autotrade = false,
                        std::optional<std::int64_t> close_magic = std::nullopt);

// Fills a record's figures from a reporter document. A document that is not an
// object, an account or terminal member that is not an object, or a figure
// that is not a finite number (JSON number or text holding one) leaves the
// record untouched and returns false. Charts or orders that are not arrays
// read as empty lists.
bool fill_risk(TerminalRisk& record, const nlohmann::ordered_json& document);

// A record for every enabled account in ledger order; figures and totals only
// from documents that were read and whose reporter is online.
GlobalRisk collect_global_risk(const Config& cfg, double fresh_sec = REPORTER_FRESH_S);

std::string global_peak_path();  // global_peak_equity.txt in the application folder
// The peak in the text of the file: a finite number of at least 0, blanks
// around it allowed; none for anything else (empty, text, UTF-16, "nan").
std::optional<double> parse_global_peak(std::string_view bytes);
// The stored peak equity: 0.0 when the file is missing; none when it exists
// and cannot be read or is not a peak, with the reason in `problem` (Chinese,
// naming the file); its bytes, when they could be read, are kept as
// global_peak_equity.txt.bad.
std::optional<double> read_global_peak(std::string* problem = nullptr);
// The stored peak; 0.0 when missing or damaged.
double get_global_peak();
// Stores the peak as plain decimal text. False when it cannot be written, and
// without writing while the stored file exists and cannot be read.
[[nodiscard]] bool set_global_peak(double value);

// Totals, peak (raised and stored when the equity passes it; the stored peak
// never falls), drawdown, and the first trigger that holds: floating result
// below max_day_loss, then drawdown above max_drawdown. A stored peak that
// cannot be read is reported in summary.peak_problem and judges nothing.
RiskEvaluation evaluate_global_risk(const Config& cfg,
                                    std::optional<double> max_day_loss = std::nullopt,
                                    std::optional<double> max_drawdown = std::nullopt,
                                    std::optional<double> peak = std::nullopt);

// Writes the risk command to every enabled account whose reporter is online;
// each one's result by term_index.
std::map<int, bool> trigger_global_risk_action(
    const Config& cfg, bool disable_autotrade = true,
    std::optional<std::int64_t> close_magic = std::nullopt);

}  // namespace kvo
