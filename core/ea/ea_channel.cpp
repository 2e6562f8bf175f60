/*
 * Handles the files through which the core talks to an EA in a terminal. Commands are appended as
 * lines to the command file. The status file's "key=value|..." text is parsed, with mt5_figures
 * used when that file is missing or unreadable. The running EA is identified by a fresh status
 * file first, then by the "<expert>" blocks of the chart files, then by the newest ".ex5" in the
 * terminal's Experts folder. Chart files are decoded from UTF-16LE or UTF-8, and set_chart_ea
 * rewrites their expert blocks and writes each changed file atomically in the encoding it had.
 */
#include "ea/ea_channel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/text.h"
#include "ea/mt5_fallback.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {
namespace {

constexpr std::string_view EXPERT_TAG = "<expert>";
constexpr std::string_view NAME_KEY = "name=";
constexpr std::string_view PATH_KEY = "path=";
constexpr std::string_view CHART_EXT = ".chr";
constexpr std::string_view EA_EXT = ".ex5";
// walk_charts starts at depth 0 for the Charts folder, so files up to 32 folder levels below it
// are listed and nothing deeper is visited.
constexpr int MAX_WALK_DEPTH = 32;

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool ends_with_icase(std::string_view name, std::string_view ext) {
    return name.size() >= ext.size() && iequals(name.substr(name.size() - ext.size()), ext);
}

// Skips Unicode white space, line breaks included, as space_length counts them; the result is
// text.size() when only white space remains.
size_t skip_space(std::string_view text, size_t i) {
    while (size_t n = i < text.size() ? space_length(text, i) : 0) i += n;
    return i;
}

size_t line_end(std::string_view text, size_t from) {
    size_t e = text.find_first_of("\r\n", from);
    return e == std::string_view::npos ? text.size() : e;
}

std::string status_path(const Config& cfg, int term_index, std::string_view name) {
    return path_join(files_dir(cfg, term_index), name);
}

// A file without a readable time is not fresh; a time ahead of the clock gives a negative age, so
// it counts as fresh.
bool fresh(std::string_view path, double now, double fresh_sec) {
    auto mtime = platform::modified_time(path);
    return mtime && now - *mtime <= fresh_sec;
}

// The ".ex5" entries of a folder's top level: (name without the extension, entry name).
std::vector<std::pair<std::string, std::string>> ea_entries(std::string_view folder) {
    std::vector<std::pair<std::string, std::string>> out;
    auto entries = platform::list_dir(folder);
    if (!entries) return out;
    // The extension test ignores case, so "Kavo.EX5" gives ("Kavo", "Kavo.EX5").
    for (const auto& e : *entries)
        if (ends_with_icase(e.name, EA_EXT))
            out.emplace_back(e.name.substr(0, e.name.size() - EA_EXT.size()), e.name);
    return out;
}

void walk_charts(const std::string& dir, int depth, std::vector<std::string>& out) {
    auto entries = platform::list_dir(dir);
    if (!entries) return;
    // Subfolders are walked only after the whole folder is listed, so a folder's chart files come
    // before those of its subfolders in the output.
    std::vector<std::string> subdirs;
    for (const auto& e : *entries) {
        std::string path = path_join(dir, e.name);
        if (e.type == platform::EntryType::dir) {
            subdirs.push_back(std::move(path));
        } else if (ends_with_icase(e.name, CHART_EXT) &&
                   (e.type == platform::EntryType::file ||
                    (e.type == platform::EntryType::link && platform::is_file(path)))) {
            // a link to a file counts as its file; a link to a folder is never walked,
            // and nothing but regular files is read (a pipe would block the read)
            out.push_back(std::move(path));
        }
    }
    // Chart files of a folder at the depth limit are still listed; only its subfolders are
    // skipped.
    if (depth >= MAX_WALK_DEPTH) return;
    for (const auto& sub : subdirs) walk_charts(sub, depth + 1, out);
}

}  // namespace

// ---- command and status files ----

bool write_cmd(const Config& cfg, int term_index, std::string_view cmd, std::string_view arg) {
    // A line break in either part would turn one command into several lines of the command file.
    if (has_line_break(cmd) || has_line_break(arg)) return false;
    const std::string dir = files_dir(cfg, term_index);
    if (!platform::make_dirs(dir)) return false;
    std::string line(cmd);
    if (!arg.empty()) {
        line += ':';
        line += arg;
    }
    // For example, cmd "close_long" with no arg appends "close_long\r\n", and arg "x" gives
    // "close_long:x\r\n".
    line += "\r\n";
    return platform::append_file(path_join(dir, CMD_FILE), line);
}

std::string set_param_arg(double trail_start, double trail_pct, double single_tp,
                          long long deep_trail_step) {
    // For example (300, 0.15, 50, 2) gives
    // "trail_start=300.0|trail_pct=0.15|single_tp=50.0|deep_trail_step=2".
    return "trail_start=" + format_decimal(trail_start) +
           "|trail_pct=" + format_decimal(trail_pct) + "|single_tp=" + format_decimal(single_tp) +
           "|deep_trail_step=" + std::to_string(deep_trail_step);
}

std::optional<TerminalStatus> parse_status(std::string_view bytes) {
    // Any invalid sequence gives no status at all, rather than a partly read one.
    auto decoded = decode_strict(bytes, Utf16Marks::le_and_be);
    if (!decoded) return std::nullopt;
    // BAR_ITEMS does not trim, so without this trim a final line break would end up inside the
    // last value.
    std::string_view text = trim_space(decoded->text);
    TerminalStatus status;
    for_each_key_value(text, BAR_ITEMS, [&](const KeyValue& kv) {
        // If a key appears twice, the later item wins.
        status.insert_or_assign(std::string(kv.key), std::string(kv.value));
    });
    return status;
}

StatusReading read_status_aged(const Config& cfg, int term_index) {
    const std::string path = status_path(cfg, term_index, STATUS_FILE);
    // A status file that is missing, unreadable or undecodable falls through to the figures; a
    // file that was read gives no age and its own modification time.
    if (platform::is_file(path)) {
        if (auto bytes = platform::read_file(path)) {
            if (auto status = parse_status(*bytes))
                return {std::move(status), std::nullopt, platform::modified_time(path)};
        }
    }
    auto figures = mt5_figures(cfg, term_index);
    if (!figures) return {};
    // The age is measured on the monotonic clock, and the wall time is worked back from it:
    // figures read 3 s ago give age 3 and a time of now minus 3.
    const double age_s = platform::monotonic_s() - figures->read_at_s;
    return {std::move(figures->status), age_s, platform::wall_time_s() - age_s};
}

std::optional<TerminalStatus> read_status(const Config& cfg, int term_index) {
    return read_status_aged(cfg, term_index).status;
}

std::map<int, std::optional<TerminalStatus>> read_statuses(const Config& cfg,
                                                           const std::vector<int>& terms,
                                                           double timeout_s) {
    // The first look queues the package reads that are due; the second takes
    // what they gave once they have ended, or the deadline has passed.
    std::vector<std::string> folders;
    for (int n : terms) {
        // This first result is discarded; only the read made after the wait is returned. A term
        // listed twice is read twice but appears once in the map.
        read_status(cfg, n);
        folders.push_back(term_dir_path(cfg, n));
    }
    mt5_fallback().wait(folders, timeout_s);
    std::map<int, std::optional<TerminalStatus>> out;
    for (int n : terms) out[n] = read_status(cfg, n);
    return out;
}

// Only the presence of the status file counts, however old it is.
bool is_kvo_terminal(const Config& cfg, int term_index) {
    return platform::is_file(status_path(cfg, term_index, STATUS_FILE));
}

std::pair<bool, std::string> close_positions(const Config& cfg, int term_index,
                                             std::string_view cmd) {
    if (is_kvo_terminal(cfg, term_index)) {
        // The EA closes by itself; only a command that never reached its file is a failure.
        if (!write_cmd(cfg, term_index, cmd)) return {false, "写入指令文件失败"};
        return {true, "已发平仓指令(KavoEA执行)"};
    }
    std::optional<std::string_view> side;
    // Any other command leaves side empty for close_via_mt5_api.
    if (cmd == "close_long") side = "long";
    if (cmd == "close_short") side = "short";
    return close_via_mt5_api(term_dir_path(cfg, term_index), side, true);
}

// ---- EA identification and chart switching ----

std::string decode_chr(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Only the FF FE mark selects UTF-16LE. Everything else, FE FF included, goes the UTF-8 way,
    // where an EF BB BF mark is valid UTF-8 and so stays in the text.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        std::string_view b = bytes.substr(2);
        size_t n = b.size() / 2;  // an odd last byte is dropped
        auto unit = [&](size_t k) -> char32_t {
            return static_cast<unsigned char>(b[2 * k]) |
                   (static_cast<char32_t>(static_cast<unsigned char>(b[2 * k + 1])) << 8);
        };
        for (size_t k = 0; k < n; ++k) {
            char32_t u = unit(k);
            // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000
            // + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate without a following low one is
            // dropped.
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
                    ++k;
                }
            } else if (u < 0xDC00 || u > 0xDFFF) {
                append_utf8(out, u);
            }
        }
        return out;
    }
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) {
            ++i;  // dropping one byte at a time drops exactly the invalid subparts
            continue;
        }
        out.append(bytes, i, n);
        i += n;
    }
    return out;
}

std::optional<double> parse_figure(std::string_view text) {
    text = trim_space(text);
    // One leading "+" is accepted because parse_decimal rejects it: "+5" gives 5, while "++5" and
    // "+-5" give none, since parse_decimal would accept the "-5" left behind.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    const std::optional<double> value = parse_decimal(text);
    return value ? bounded_figure(*value) : std::nullopt;
}

std::optional<double> bounded_figure(double value) {
    // The bound is inclusive: a value equal to FIGURE_LIMIT in magnitude passes.
    if (!std::isfinite(value) || std::fabs(value) > FIGURE_LIMIT) return std::nullopt;
    return value;
}

// The name is the rest of the line after the first "<expert>" that is followed, past any white
// space or line breaks, by "name=" and at least one character on that line. It is trimmed, so
// "name=   " gives "", which callers skip.
std::optional<std::string> find_expert_name(std::string_view text) {
    // "\s*" before "name=" never gives back what it took ("n" is no space),
    // so each "<expert>" either matches here or not at all.
    for (size_t pos = 0;;) {
        size_t s = text.find(EXPERT_TAG, pos);
        if (s == std::string_view::npos) return std::nullopt;
        size_t i = skip_space(text, s + EXPERT_TAG.size());
        if (text.substr(i, NAME_KEY.size()) == NAME_KEY) {
            size_t j = i + NAME_KEY.size();
            if (j < text.size() && text[j] != '\r' && text[j] != '\n')
                return std::string(trim_space(text.substr(j, line_end(text, j) - j)));
        }
        // The search resumes one past this tag, so an overlapping or later "<expert>" is still
        // tried.
        pos = s + 1;
    }
}

// Each matching block keeps all text up to and including "name=", gets ea_name in place of the
// rest of the name line, keeps the white space up to "path=", and gets "Experts\<ea_name>.ex5" for
// the rest of the path line. For example, "<expert>\r\nname=Old\r\npath=Experts\Old.ex5" with
// "New" gives "<expert>\r\nname=New\r\npath=Experts\New.ex5" and a count of 1.
std::pair<std::string, int> replace_expert_blocks(std::string_view text, std::string_view ea_name) {
    // The greedy "[^\r\n]*" ends at the name line's end p; "\s*\r?\n\s*path="
    // then holds exactly when the white space from p contains a line feed and is
    // followed by "path=", and backing off inside the name line cannot change
    // that. So every attempt is decided without backtracking. The line end and
    // the test at it are cached, which keeps many "<expert>" on one line linear.
    std::string out;
    int count = 0;
    size_t copied = 0;
    // The cached line end is reused while name_at lies within [eol_from, eol_at], which means the
    // name is on the same line.
    size_t eol_from = std::string_view::npos, eol_at = 0;
    size_t tested_p = std::string_view::npos, tested_path = std::string_view::npos;
    for (size_t pos = 0;;) {
        size_t s = text.find(EXPERT_TAG, pos);
        if (s == std::string_view::npos) break;
        pos = s + 1;
        size_t i = skip_space(text, s + EXPERT_TAG.size());
        if (text.substr(i, NAME_KEY.size()) != NAME_KEY) continue;
        size_t name_at = i + NAME_KEY.size();
        if (eol_from == std::string_view::npos || name_at < eol_from || name_at > eol_at) {
            eol_from = name_at;
            eol_at = line_end(text, name_at);
        }
        size_t p = eol_at;
        if (p != tested_p) {
            tested_p = p;
            tested_path = std::string_view::npos;
            bool line_feed = false;
            size_t w = p;
            while (size_t n = space_length(text, w)) {
                // Only a line feed counts as the break, so a name line ended by a lone CR never
                // matches.
                line_feed = line_feed || text[w] == '\n';
                w += n;
            }
            if (line_feed && text.substr(w, PATH_KEY.size()) == PATH_KEY)
                tested_path = w + PATH_KEY.size();
        }
        // A name that is not followed by a path line leaves the block as it was.
        if (tested_path == std::string_view::npos) continue;
        size_t end = line_end(text, tested_path);
        out.append(text, copied, name_at - copied);
        out += ea_name;
        out.append(text, p, tested_path - p);
        out += "Experts\\";
        out += ea_name;
        out += EA_EXT;
        // The search resumes after the replaced path line, so no tag inside a rewritten block is
        // matched again.
        copied = pos = end;
        ++count;
    }
    out.append(text, copied, std::string_view::npos);
    return {std::move(out), count};
}

// Non-ASCII bytes pass; only white-space-only names, control bytes and the characters Windows
// forbids in file names are refused, each with a message.
std::optional<std::string> ea_name_problem(std::string_view ea_name) {
    if (trim_space(ea_name).empty()) return "EA 名称不能为空";
    for (unsigned char c : ea_name) {
        if (c < 0x20 || c == 0x7F ||
            std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return "EA 名称不能含有换行、控制字符或 < > : \" / \\ | ? * 字符";
    }
    return std::nullopt;
}

std::vector<std::string> chart_files(std::string_view chart_dir) {
    std::vector<std::string> out;
    walk_charts(std::string(chart_dir), 0, out);
    return out;
}

// The names are unique, in the order chart_files lists the files, and detect_running_ea takes the
// first. Unreadable files and files without a name are passed over.
std::vector<std::string> read_ea_names(const Config& cfg, int term_index) {
    std::vector<std::string> names;
    const std::string dir = chart_dir(cfg, term_index);
    if (!platform::is_dir(dir)) return names;
    for (const std::string& file : chart_files(dir)) {
        auto bytes = platform::read_file(file);
        if (!bytes) continue;
        auto name = find_expert_name(decode_chr(*bytes));
        if (!name || name->empty()) continue;
        if (std::find(names.begin(), names.end(), *name) == names.end())
            names.push_back(std::move(*name));
    }
    return names;
}

std::vector<std::string> list_terminal_experts(const Config& cfg, int term_index) {
    const std::string folder = path_join(term_dir_path(cfg, term_index), "MQL5\\Experts");
    // A file whose time cannot be read counts as time 0 and so sorts last; the stable sort keeps
    // listing order among equal times.
    std::vector<std::pair<double, std::string>> timed;
    for (auto& [name, entry] : ea_entries(folder))
        timed.emplace_back(platform::modified_time(path_join(folder, entry)).value_or(0.0),
                           std::move(name));
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> names;
    names.reserve(timed.size());
    for (auto& t : timed) names.push_back(std::move(t.second));
    return names;
}

RunningEa detect_running_ea(const Config& cfg, int term_index, double fresh_sec) {
    return detect_running_ea(cfg, term_index, fresh_sec,
                             [&] { return read_ea_names(cfg, term_index); });
}

// Checks in priority order: a fresh first status file, a fresh second status file, the first chart
// name, the newest Experts entry, and otherwise an empty result. chart_names runs only when
// neither status file is fresh, and ChartCache relies on that.
RunningEa detect_running_ea(const Config& cfg, int term_index, double fresh_sec,
                            const std::function<std::vector<std::string>()>& chart_names) {
    const double now = platform::wall_time_s();
    if (fresh(status_path(cfg, term_index, STATUS_FILE), now, fresh_sec))
        return {std::string(EA_NAME), std::string(SOURCE_STATUS_KVO)};
    if (fresh(status_path(cfg, term_index, SECOND_STATUS_FILE), now, fresh_sec))
        return {std::string(SECOND_EA_NAME), std::string(SOURCE_STATUS_QX)};
    auto names = chart_names();
    if (!names.empty()) return {names.front(), std::string(SOURCE_CHART)};
    auto experts = list_terminal_experts(cfg, term_index);
    if (!experts.empty()) return {experts.front(), std::string(SOURCE_FOLDER)};
    return {};
}

std::vector<std::string> list_experts(const Config& cfg) {
    std::vector<std::string> names;
    for (auto& entry : ea_entries(path_join(cfg.master, "MQL5\\Experts")))
        names.push_back(std::move(entry.first));
    // The sort compares bytes, so it is case-sensitive.
    std::sort(names.begin(), names.end());
    return names;
}

std::pair<bool, std::string> set_chart_ea(const Config& cfg, int term_index,
                                          std::string_view ea_name) {
    // The name is checked before any file is touched, because it is written both as a name and
    // inside a path.
    if (auto problem = ea_name_problem(ea_name)) return {false, *problem};
    const std::string dir = chart_dir(cfg, term_index);
    if (!platform::is_dir(dir)) return {false, "该终端无 Charts 目录"};
    int count = 0, unwritten = 0;
    for (const std::string& file : chart_files(dir)) {
        auto bytes = platform::read_file(file);
        if (!bytes) continue;
        const bool utf16 = bytes->size() >= 2 && (*bytes)[0] == '\xFF' && (*bytes)[1] == '\xFE';
        std::string text = decode_chr(*bytes);
        // Files without an "<expert>" tag are skipped before the costlier replacement; files whose
        // blocks do not match are never rewritten.
        if (text.find(EXPERT_TAG) == std::string::npos) continue;
        auto [changed, matches] = replace_expert_blocks(text, ea_name);
        if (matches == 0) continue;
        std::string out;
        if (utf16) {
            // a second mark read as text would make two
            std::string_view body = changed;
            while (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
            out = encode(body, Encoding::utf16le);
        } else {
            out = std::move(changed);
        }
        // Each file is counted as written or unwritten, so one failure does not stop the other
        // files.
        if (platform::write_file_atomic(file, out))
            ++count;
        else
            ++unwritten;
    }
    // Any failed write makes the whole call fail, even when other files were set, and the message
    // reports both counts.
    if (unwritten > 0)
        return {false, "有 " + std::to_string(unwritten) + " 个图表文件无法写入（已设置 " +
                           std::to_string(count) + " 个图表为 " + std::string(ea_name) + "）"};
    if (count == 0) return {false, "未找到可切换的图表(<expert> 段)"};
    return {true, "已设置 " + std::to_string(count) + " 个图表为 " + std::string(ea_name) +
                      "（重启终端后生效）"};
}

}  // namespace kvo
