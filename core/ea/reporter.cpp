/*
 * Reads and writes the files the core shares with each terminal's reporter in its files folder,
 * and builds a machine-wide risk check on them. read_reporter retries reading the reporter JSON,
 * parse_reporter decodes and parses it, and fill_risk copies its account figures into a
 * TerminalRisk; collect_global_risk adds up every enabled account whose file is fresh.
 * evaluate_global_risk compares those totals with the thresholds, keeping a peak equity in a file
 * beside the application that is never lowered by this code, and trigger_global_risk_action writes
 * a control command for every enabled, online terminal.
 */
#include "ea/reporter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/json_read.h"
#include "base/read_problem.h"
#include "base/text.h"
#include "ea/ea_channel.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {
namespace {

using nlohmann::ordered_json;

// A given wait function receives every delay, zero or negative included; without one only a
// positive delay sleeps.
void wait_s(double seconds, const std::function<void(double)>& wait) {
    if (wait) {
        wait(seconds);
    } else if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

// Empty text is blank too, so an empty file gives none without being decoded.
bool blank(std::string_view bytes) {
    return bytes.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

// Text holding a decimal number (white space around it allowed); finite only.
// A JSON number, or text holding one; finite values only, so totals stay numbers.
std::optional<double> to_figure(const ordered_json& value) {
    if (value.is_number()) return bounded_figure(value.get<double>());
    // Any other JSON type (boolean, null, array, object) is no figure.
    if (!value.is_string()) return std::nullopt;
    return parse_figure(value.get_ref<const std::string&>());
}

std::string fixed2(double value) {
    return format_fixed(value, 2);
}

// 0.1234 gives "12.34%".
std::string percent2(double fraction) {
    return fixed2(fraction * 100) + "%";
}

}  // namespace

std::optional<ordered_json> parse_reporter(std::string_view bytes) {
    if (blank(bytes)) return std::nullopt;
    auto decoded = decode_strict(bytes, Utf16Marks::le_and_be);
    // Text that does not decode gives none rather than a part of a document.
    if (!decoded) return std::nullopt;
    ordered_json doc = parse_json_bounded<ordered_json>(decoded->text);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

std::optional<ordered_json> read_reporter(const Config& cfg, int term_index, int retries,
                                          double delay_s, const std::function<void(double)>& wait) {
    const std::string path = path_join(files_dir(cfg, term_index), REPORTER_JSON);
    // A missing file gives none at once, without any retry.
    if (!platform::is_file(path)) return std::nullopt;
    // retries of zero or less reads nothing. The delay follows every failed attempt, the last
    // included, so a file that never parses costs retries × delay_s.
    for (int attempt = 0; attempt < retries; ++attempt) {
        if (auto bytes = platform::read_file(path)) {
            if (auto doc = parse_reporter(*bytes)) return doc;
        }
        wait_s(delay_s, wait);
    }
    return std::nullopt;
}

bool reporter_online(const Config& cfg, int term_index, double fresh_sec) {
    auto mtime = platform::modified_time(path_join(files_dir(cfg, term_index), REPORTER_JSON));
    // A file written 100 s ago with fresh_sec 60 is offline; one with a modification time ahead of
    // the clock counts as fresh.
    return mtime && platform::wall_time_s() - *mtime <= fresh_sec;
}

std::map<std::string, std::string> merge_chart_ea(const Config& cfg, int term_index) {
    std::map<std::string, std::string> out;
    const std::string dir = chart_dir(cfg, term_index);
    if (!platform::is_dir(dir)) return out;
    for (const std::string& file : chart_files(dir)) {
        auto bytes = platform::read_file(file);
        if (!bytes) continue;
        auto name = find_expert_name(decode_chr(*bytes));
        if (!name || name->empty()) continue;
        std::string_view base = path_basename(file);
        // The last four characters of the file name are cut: "chart01.chr" gives "chart01". A
        // later file with the same name left replaces the earlier one.
        out.insert_or_assign(std::string(base.substr(0, base.size() - 4)), std::move(*name));
    }
    return out;
}

std::string reporter_cmd_text(bool disable_autotrade, std::optional<std::int64_t> close_magic) {
    // (true, 12345) gives {"disable_all_autotrade": true, "close_all_by_magic": true,
    // "target_magic": 12345}; with no magic the target is -1.
    return std::string("{\"disable_all_autotrade\": ") + (disable_autotrade ? "true" : "false") +
           ", \"close_all_by_magic\": " + (close_magic ? "true" : "false") +
           ", \"target_magic\": " + std::to_string(close_magic.value_or(-1)) + "}";
}

bool write_reporter_cmd(const Config& cfg, int term_index, bool disable_autotrade,
                        std::optional<std::int64_t> close_magic) {
    const std::string dir = files_dir(cfg, term_index);
    // When the folder cannot be made nothing is written and false comes back.
    if (!platform::make_dirs(dir)) return false;
    // write_file_atomic writes "control_command.json.tmp.*" and renames it over the command
    return platform::write_file_atomic(path_join(dir, REPORTER_CMD),
                                       reporter_cmd_text(disable_autotrade, close_magic));
}

// All or nothing: the work is done on a copy, and a false return leaves record as it was.
bool fill_risk(TerminalRisk& record, const ordered_json& document) {
    if (!document.is_object()) return false;
    static const ordered_json empty_object = ordered_json::object();
    auto member = [&](const ordered_json& obj, const char* key) -> const ordered_json* {
        auto it = obj.find(key);
        return it == obj.end() ? nullptr : &*it;
    };
    const ordered_json* account = member(document, "account");
    const ordered_json* terminal = member(document, "terminal");
    const ordered_json* charts = member(document, "charts");
    const ordered_json* orders = member(document, "orders");
    // A missing account or terminal counts as empty and keeps the record's figures; one present
    // but not an object makes the document unreadable.
    if (!account) account = &empty_object;
    if (!terminal) terminal = &empty_object;
    if (!account->is_object() || !terminal->is_object()) return false;
    // The lists are passed on unread: one of the wrong type is an empty list and
    // must not cost the account its figures (and the totals their equity).
    if (charts && !charts->is_array()) charts = nullptr;
    if (orders && !orders->is_array()) orders = nullptr;

    TerminalRisk filled = record;
    // the figures the check adds up: one that is there but cannot be read
    // makes the account unreadable; the others never cost it those
    struct Figure {
        const char* key;
        double* field;
        bool needed;
    };
    // balance "1000.50" as text reads as 1000.5; balance true fails the whole document; margin
    // "n/a" is skipped and keeps the old value.
    const Figure figures[] = {{"balance", &filled.balance, true},
                              {"equity", &filled.equity, true},
                              {"floating_pl", &filled.float_pl, true},
                              {"margin", &filled.margin, false},
                              {"margin_free", &filled.margin_free, false}};
    for (const Figure& f : figures) {
        const ordered_json* value = member(*account, f.key);
        // A missing figure keeps the record's value, needed or not.
        if (!value) continue;
        auto figure = to_figure(*value);
        if (figure) {
            *f.field = *figure;
        } else if (f.needed) {
            return false;
        }
    }
    if (charts) filled.charts.assign(charts->begin(), charts->end());
    if (orders) filled.orders.assign(orders->begin(), orders->end());
    if (const ordered_json* algo = member(*terminal, "algo_trade_allowed"))
        filled.algo_trade_allowed = *algo;
    record = std::move(filled);
    return true;
}

GlobalRisk collect_global_risk(const Config& cfg, double fresh_sec) {
    GlobalRisk data;
    for (const Account& a : cfg.accounts) {
        if (!a.enabled) continue;
        auto doc = read_reporter(cfg, a.term_index);
        TerminalRisk record;
        record.term_index = a.term_index;
        record.login = a.login;
        record.server = a.server;
        // Online depends only on the file's age, not on whether it parses.
        record.online = reporter_online(cfg, a.term_index, fresh_sec);
        // Only online accounts whose document fills count in the totals; an online one that cannot
        // be read is flagged, an offline one is neither.
        if (doc && record.online && fill_risk(record, *doc)) {
            data.total_balance += record.balance;
            data.total_equity += record.equity;
            data.total_float_pl += record.float_pl;
        } else if (record.online) {
            record.unreadable = true;
        }
        // Keyed by terminal: a later account on the same terminal replaces the earlier record.
        data.terminals.insert_or_assign(a.term_index, std::move(record));
    }
    return data;
}

std::string global_peak_path() {
    return path_join(app_dir(), GLOBAL_PEAK_FILE);
}

std::optional<double> parse_global_peak(std::string_view bytes) {
    const std::string_view text = trim(bytes);
    if (text.empty()) return std::nullopt;
    // " 1234.5\n" gives 1234.5; "-1", an empty text or a non-finite value give none.
    const auto value = parse_figure(text);
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return value;
}

std::optional<double> read_global_peak(std::string* problem) {
    const std::string path = global_peak_path();
    const auto bytes = platform::read_file(path);
    if (!bytes) {
        // No file at all means no peak yet: 0, with no problem reported.
        if (!platform::path_exists(path)) return 0.0;
        if (problem)
            *problem = "峰值净值文件 " + path + " 无法读取（" + unreadable_reason(path) + "）" +
                       std::string(NOT_WRITTEN);
        return std::nullopt;
    }
    if (auto value = parse_global_peak(*bytes)) return value;
    const std::string bad = path + ".bad";
    const auto copy = platform::read_file(bad);
    // When the ".bad" copy already holds the same bytes it is not written again; kept_aside is
    // false only when writing it fails.
    const bool kept_aside = (copy && *copy == *bytes) || platform::write_file_atomic(bad, *bytes);
    if (problem)
        *problem = "峰值净值文件 " + path + " 不是有效的数字" +
                   (kept_aside ? "，原文件已另存为 " + bad : std::string()) +
                   std::string(NOT_WRITTEN);
    return std::nullopt;
}

double get_global_peak() {
    // An unreadable or damaged peak counts as 0 here.
    return read_global_peak().value_or(0.0);
}

bool set_global_peak(double value) {
    // a damaged peak is the user's to mend: a new one written over it could only be lower
    if (!read_global_peak()) return false;
    return platform::write_file_atomic(global_peak_path(), format_decimal(value));
}

RiskEvaluation evaluate_global_risk(const Config& cfg, std::optional<double> max_day_loss,
                                    std::optional<double> max_drawdown,
                                    std::optional<double> peak) {
    GlobalRisk data = collect_global_risk(cfg);
    RiskEvaluation result;
    RiskSummary& s = result.summary;
    const std::optional<double> stored = read_global_peak(&s.peak_problem);
    double current_peak = 0.0;
    if (stored) {
        // Stored 10000, caller's peak 9000, equity 9500: the peak used is 9500, and max(9500,
        // 10000) = 10000 is written back, so the file stays at 10000.
        current_peak = peak ? *peak : *stored;
        if (data.total_equity > current_peak) {
            current_peak = data.total_equity;
            // a peak given by the caller may lie below the stored one, which must not fall;
            // a peak that cannot be stored is kept for this evaluation alone
            (void)set_global_peak(std::max(current_peak, *stored));
        }
    }
    s.total_balance = data.total_balance;
    s.total_equity = data.total_equity;
    s.total_float_pl = data.total_float_pl;
    s.peak = current_peak;
    // Peak 10000 and equity 9200 give 0.08. Without a stored peak the drawdown is 0 and its rule
    // never fires.
    s.current_drawdown =
        stored && current_peak > 0 ? (current_peak - data.total_equity) / current_peak : 0.0;
    s.online_count = static_cast<int>(std::count_if(data.terminals.begin(), data.terminals.end(),
                                                    [](const auto& t) { return t.second.online; }));
    for (const auto& [n, t] : data.terminals)
        if (t.unreadable) s.unreadable.push_back(n);
    // The loss rule is checked first; when both rules are met only its reason is given. With
    // max_day_loss −500, a floating total of −600 triggers.
    if (max_day_loss && s.total_float_pl < *max_day_loss) {
        result.triggered = true;
        result.reason =
            "整机浮动盈亏 " + fixed2(s.total_float_pl) + " 低于阈值 " + fixed2(*max_day_loss);
    } else if (max_drawdown && stored && s.current_drawdown > *max_drawdown) {
        result.triggered = true;
        result.reason =
            "整机回撤 " + percent2(s.current_drawdown) + " 超过阈值 " + percent2(*max_drawdown);
    }
    return result;
}

std::map<int, bool> trigger_global_risk_action(const Config& cfg, bool disable_autotrade,
                                               std::optional<std::int64_t> close_magic) {
    std::map<int, bool> done;
    for (const Account& a : cfg.accounts) {
        // Only these terminals appear in the map, each with whether its command was written.
        if (!a.enabled || !reporter_online(cfg, a.term_index, REPORTER_FRESH_S)) continue;
        done[a.term_index] = write_reporter_cmd(cfg, a.term_index, disable_autotrade, close_magic);
    }
    return done;
}

}  // namespace kvo
