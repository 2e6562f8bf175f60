/*
 * Decodes and reads the application's settings files. decode_settings turns the bytes of
 * kvo_manager.ini into UTF-8 text: it takes UTF-16 by its mark, else UTF-8, else GBK for the whole
 * file, and otherwise decodes line by line, recording the lines it cannot read instead of failing.
 * It also records the encoding, so encode_settings can write the text back the same way.
 * parse_setting and parse_setting_values walk the KEY=value lines of that text, while
 * current_settings shares one cached SettingsFile under a mutex for load_setting.
 * read_risk_threshold turns the threshold file into a percentage and keeps the last good value
 * when the file is bad; window geometry is stored as hex text.
 */
#include "base/app_settings.h"

#include <cmath>
#include <mutex>

#include "base/read_problem.h"
#include "base/text.h"
#include "ledger/ledger.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace kvo {
namespace {

std::string unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() &&
            (value[i + 1] == 'n' || value[i + 1] == '\\')) {
            out += value[i + 1] == 'n' ? '\n' : '\\';
            ++i;
            continue;
        }
        out += value[i];
    }
    return out;
}

// The lines of a byte text whose line breaks are single bytes (UTF-8, GBK:
// GBK's second bytes are never CR or LF), each with its own break.
std::vector<std::string_view> byte_lines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r') continue;
        // A CR LF pair is one break, so "a\r\nb" gives "a\r\n" and "b"; a lone CR also ends a
        // line.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        lines.push_back(bytes.substr(start, i + 1 - start));
        start = i + 1;
    }
    // Text after the last break becomes the last line; empty input gives no lines.
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

// The lines of UTF-16 bytes (without the mark), each with its own break; a
// last odd byte stays with the last line.
std::vector<std::string_view> utf16_lines(std::string_view bytes, bool big_endian) {
    // Builds the 16-bit unit starting at byte offset i in the given byte order.
    const auto unit = [&](size_t i) {
        const auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
        const auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
        return static_cast<unsigned>(hi << 8 | lo);
    };
    std::vector<std::string_view> lines;
    size_t start = 0;
    // The loop never reads a lone last byte; the substr after it keeps that byte with the last
    // line.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned u = unit(i);
        if (u != '\n' && u != '\r') continue;
        // The i + 3 bound makes sure both bytes of the following unit exist before it is read.
        if (u == '\r' && i + 3 < bytes.size() && unit(i + 2) == '\n') i += 2;
        lines.push_back(bytes.substr(start, i + 2 - start));
        start = i + 2;
    }
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

// The line break at the end of a decoded line, kept for an unreadable one.
std::string_view line_break_of(std::string_view line) {
    // Returns "\r\n", a single "\n" or "\r", or nothing when the line has no break.
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") return "\r\n";
    if (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        return line.substr(line.size() - 1);
    return {};
}

}  // namespace

SettingsText decode_settings(std::string_view bytes) {
    SettingsText out;
    // Only the first bytes decide the family: a UTF-16 mark leads to the UTF-16 branch, and
    // anything else is read as UTF-8 or GBK.
    const bool le = bytes.substr(0, 2) == "\xFF\xFE";
    const bool be = bytes.substr(0, 2) == "\xFE\xFF";
    const bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (le || be) {
        out.encoding = le ? SettingsEncoding::utf16le : SettingsEncoding::utf16be;
        // The whole file is tried first; lines are decoded one by one only when that fails.
        if (auto whole = decode_strict(bytes, Utf16Marks::le_and_be)) {
            out.text = std::move(whole->text);
            return out;
        }
        // Each line is decoded on its own with the file's mark in front, so decode_strict knows
        // the byte order; numbers count lines from 1.
        const std::string mark(bytes.substr(0, 2));
        int number = 0;
        for (std::string_view line : utf16_lines(bytes.substr(2), be)) {
            ++number;
            if (auto decoded = decode_strict(mark + std::string(line), Utf16Marks::le_and_be)) {
                out.text += decoded->text;
                continue;
            }
            // Only the break of an unreadable line is kept, so later lines keep their numbers in
            // the text and the line is skipped by the KEY=value walk.
            out.unreadable_lines.push_back(number);
            // the break of the line, if it has one, is the last unit
            const std::string end = decode_lenient(mark + std::string(line)).text;
            out.text += line_break_of(end);
        }
        return out;
    }
    // The UTF-8 mark is cut from the text; the encoding field remembers it so encode_settings
    // writes it back.
    const std::string_view body = bom ? bytes.substr(3) : bytes;
    out.encoding = bom ? SettingsEncoding::utf8_bom : SettingsEncoding::utf8;
    if (is_valid_utf8(body)) {
        out.text = std::string(body);
        return out;
    }
    // GBK is tried only without a UTF-8 mark: a file with the mark stays UTF-8, and its bad lines
    // are reported as unreadable.
    if (!bom) {
        if (auto whole = platform::gbk_to_utf8(body)) {
            out.text = std::move(*whole);
            out.encoding = SettingsEncoding::gbk;
            return out;
        }
    }
    int number = 0;
    bool any_gbk = false;
    // Each line tries UTF-8 first, then GBK, so a file that mixes UTF-8 lines and GBK lines keeps
    // both.
    for (std::string_view line : byte_lines(body)) {
        ++number;
        if (is_valid_utf8(line)) {
            out.text += line;
            continue;
        }
        if (!bom) {
            if (auto gbk = platform::gbk_to_utf8(line)) {
                out.text += *gbk;
                any_gbk = true;
                continue;
            }
        }
        out.unreadable_lines.push_back(number);
        out.text += line_break_of(line);
    }
    // A single GBK line marks the whole file as GBK, so encode_settings would write every line
    // back in GBK.
    if (any_gbk) out.encoding = SettingsEncoding::gbk;
    return out;
}

std::optional<std::string> encode_settings(std::string_view utf8, SettingsEncoding encoding) {
    switch (encoding) {
        case SettingsEncoding::utf8:
            return encode(utf8, Encoding::utf8);
        case SettingsEncoding::utf8_bom:
            return encode(utf8, Encoding::utf8_bom);
        case SettingsEncoding::utf16le:
            return encode(utf8, Encoding::utf16le);
        case SettingsEncoding::utf16be:
            return encode(utf8, Encoding::utf16be);
        case SettingsEncoding::gbk:
            return platform::utf8_to_gbk(utf8);
    }
    // Reached only for a value outside the listed encodings.
    return std::nullopt;
}

std::string unreadable_lines_warning(const SettingsText& decoded) {
    const std::vector<int>& lines = decoded.unreadable_lines;
    if (lines.empty()) return {};
    constexpr size_t NAMED = 10;
    std::string numbers;
    for (size_t i = 0; i < lines.size() && i < NAMED; ++i) {
        if (i) numbers += "、";
        numbers += std::to_string(lines[i]);
    }
    if (lines.size() > NAMED) numbers += " 等 " + std::to_string(lines.size()) + " 行";
    // the lines' text is not shown: it may hold a webhook's token
    return std::string(SETTINGS_FILE) + " 第 " + numbers +
           " 行不是 UTF-8、UTF-16 或 GBK 文本，已跳过（其余各行照常读取）";
}

// Accepts UTF-8 or UTF-16 LE after its mark; UTF-16 BE and GBK bytes fail and give
// DEFAULT_RISK_PCT.
std::string parse_risk_pct(const std::optional<std::string>& bytes) {
    if (!bytes) return std::string(DEFAULT_RISK_PCT);
    auto decoded = decode_strict(*bytes, Utf16Marks::le_only);
    if (!decoded) return std::string(DEFAULT_RISK_PCT);
    std::string_view text = trim_space(decoded->text);
    return text.empty() ? std::string(DEFAULT_RISK_PCT) : std::string(text);
}

// decode_settings never fails, so unreadable lines drop out and the other lines still count. Keys
// are compared by iequals, and the result is none when no line has the key.
std::optional<std::string> parse_setting(std::string_view bytes, std::string_view key) {
    const SettingsText decoded = decode_settings(bytes);
    std::optional<std::string> found;
    for_each_key_value(decoded.text, {}, [&](const KeyValue& kv) {
        // the last line of a key wins, as when a line is added below the old one
        if (iequals(kv.key, key)) found = unescape(kv.value);
    });
    return found;
}

std::string risk_pct_path() {
    return path_join(app_dir(), RISK_PCT_FILE);
}

std::string settings_path() {
    return path_join(app_dir(), SETTINGS_FILE);
}

std::string app_log_path() {
    return path_join(app_dir(), APP_LOG_FILE);
}

std::string load_risk_pct() {
    return parse_risk_pct(platform::read_file(risk_pct_path()));
}

// Returns the magnitude of a percentage: a trailing % and a leading + are dropped, so " 7.5 % "
// gives 7.5 and "-20" gives 20. Text that parse_decimal rejects, a value that is not finite, or a
// magnitude above 1000 gives none.
std::optional<double> parse_risk_threshold(std::string_view text) {
    // the full-width forms an input method types, as their ASCII ones
    static constexpr std::pair<std::string_view, char> WIDE[] = {{"\xEF\xBC\x8B", '+'},
                                                                 {"\xEF\xBC\x8D", '-'},
                                                                 {"\xEF\xBC\x8E", '.'},
                                                                 {"\xEF\xBC\x85", '%'},
                                                                 {"\xE3\x80\x82", '.'}};
    std::string narrow;
    const std::string_view trimmed = trim_space(text);
    // Walks byte by byte; a byte that starts no known wide form is copied as it is, so any other
    // non-ASCII character stays and makes parse_decimal fail.
    for (size_t i = 0; i < trimmed.size();) {
        const std::string_view rest = trimmed.substr(i);
        // U+FF10..U+FF19: EF BC 90..99
        if (rest.size() >= 3 && rest[0] == '\xEF' && rest[1] == '\xBC' &&
            static_cast<unsigned char>(rest[2]) >= 0x90 &&
            static_cast<unsigned char>(rest[2]) <= 0x99) {
            // The third byte's offset from 0x90 is the digit: 0x95 gives '5'.
            narrow += static_cast<char>('0' + (static_cast<unsigned char>(rest[2]) - 0x90));
            i += 3;
            continue;
        }
        bool wide = false;
        for (const auto& [form, ascii] : WIDE) {
            if (rest.starts_with(form)) {
                narrow += ascii;
                i += form.size();
                wide = true;
                break;
            }
        }
        if (!wide) narrow += trimmed[i++];
    }
    // Trimmed again after conversion, and once more after the % is cut, so spaces around the
    // number or the sign are allowed.
    std::string_view number = trim_space(narrow);
    if (number.ends_with('%')) number = trim_space(number.substr(0, number.size() - 1));
    if (number.starts_with('+')) number.remove_prefix(1);
    const auto value = parse_decimal(number);
    // a percentage: anything beyond a thousand is no threshold anyone meant
    if (!value || !std::isfinite(*value) || std::fabs(*value) > 1000) return std::nullopt;
    return std::fabs(*value);
}

// A missing file gives the default text and 60 with no problem. An unreadable file, bytes that do
// not decode, or text that is not a number set a problem and fall back to last_good, or else to
// 60. from_file is set only when the file's text parsed.
RiskThreshold read_risk_threshold(std::optional<double> last_good) {
    RiskThreshold t;
    t.text = std::string(DEFAULT_RISK_PCT);
    const std::string path = risk_pct_path();
    const auto bytes = platform::read_file(path);
    if (!bytes) {
        // Tells a missing file, which quietly uses the default, from one that exists but cannot be
        // read.
        if (platform::path_exists(path)) {
            t.problem = "报警阈值文件 " + path + " 无法读取（" + unreadable_reason(path) + "）";
            t.text.clear();
        }
    } else {
        const auto decoded = decode_strict(*bytes, Utf16Marks::le_only);
        if (!decoded) {
            t.problem = "报警阈值文件 " + path + " 不是 UTF-8 或 UTF-16 文本";
            t.text.clear();
        } else {
            t.text = std::string(trim_space(decoded->text));
            if (auto pct = parse_risk_threshold(t.text)) {
                t.pct = *pct;
                t.from_file = true;
                return t;
            }
            // a short text is quoted, so that the trader sees what was typed
            t.problem = "报警阈值文件 " + path +
                        (t.text.empty()        ? std::string(" 是空的")
                         : t.text.size() <= 32 ? " 中的“" + t.text + "”不是数字"
                                               : std::string(" 中不是数字"));
        }
    }
    if (t.problem.empty()) {
        // DEFAULT_RISK_PCT always parses, so pct is 60 here.
        if (auto pct = parse_risk_threshold(DEFAULT_RISK_PCT)) t.pct = *pct;
        return t;
    }
    // A whole value such as 60.0 is written as "60"; 7.5 goes through format_decimal.
    t.pct = last_good ? *last_good : *parse_risk_threshold(DEFAULT_RISK_PCT);
    // "60", "7.5": as the trader typed it
    const std::string pct = t.pct == std::floor(t.pct)
                                ? std::to_string(static_cast<long long>(t.pct))
                                : format_decimal(t.pct);
    t.problem += "，浮亏报警仍按 " + pct + "% 报警";
    return t;
}

std::string parse_window_geometry(std::string_view bytes) {
    // Accepts at most 65536 characters, of even length and only hex digits; anything else gives an
    // empty string.
    const std::string_view text = trim(bytes);
    // hex pairs only: anything else is a damaged file, and the window takes its default place
    if (text.size() > 65536 || text.size() % 2 != 0 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return {};
    return std::string(text);
}

std::string load_window_geometry() {
    auto bytes = platform::read_file(path_join(app_dir(), WINDOW_STATE_FILE));
    return bytes ? parse_window_geometry(*bytes) : std::string();
}

bool save_window_geometry(std::string_view hex) {
    return platform::write_file_atomic(path_join(app_dir(), WINDOW_STATE_FILE), hex);
}

bool save_risk_pct(std::string_view text) {
    return platform::write_file_atomic(risk_pct_path(), text);
}

// The mutex and the cached file are shared by every caller; the lock covers the stat, the reread
// and the taking of bytes and problem.
SettingsBytes current_settings() {
    static std::mutex guard;
    static std::optional<SettingsFile> file;
    const std::lock_guard lock(guard);
    const std::string path = settings_path();
    // the application folder is fixed for the program; tests move it
    if (!file || file->path() != path) file.emplace(path);
    file->reload_if_changed();
    return {file->bytes(), file->problem()};
}

std::optional<std::string> load_setting(std::string_view key) {
    const SettingsBytes settings = current_settings();
    // A missing, unreadable or empty file gives none without parsing.
    if (settings.bytes.empty()) return std::nullopt;
    return parse_setting(settings.bytes, key);
}

// Keeps every value for the key in file order and drops those that are empty after unescaping;
// unreadable lines are skipped by decode_settings.
std::vector<std::string> parse_setting_values(std::string_view bytes, std::string_view key) {
    std::vector<std::string> values;
    const SettingsText decoded = decode_settings(bytes);
    for_each_key_value(decoded.text, {}, [&](const KeyValue& kv) {
        if (!iequals(kv.key, key)) return;
        std::string value = unescape(kv.value);
        if (!value.empty()) values.push_back(std::move(value));
    });
    return values;
}

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)) {}

// Returns true when the bytes or the problem text changed. A problem is set only when the file
// exists but cannot be read; a missing file reads as empty with no problem.
bool SettingsFile::reload_if_changed() {
    const auto modified = platform::modified_time(path_);
    const auto size = platform::file_size(path_);
    if (read_once_ && modified == modified_ && size == size_) return false;
    read_once_ = true;
    modified_ = modified;
    size_ = size;
    auto read = platform::read_file(path_);
    std::string problem;
    if (!read && platform::path_exists(path_))
        problem = path_ + " 无法读取（" + unreadable_reason(path_) +
                  "），其中的设置（告警、状态文件时限等）均未生效";
    std::string bytes = std::move(read).value_or("");
    // Compared before overwriting, so an empty file that becomes unreadable still reports a change
    // even though its bytes stay empty.
    const bool problem_changed = problem != problem_;
    problem_ = std::move(problem);
    if (bytes == bytes_) return problem_changed;
    bytes_ = std::move(bytes);
    return true;
}

int parse_stale_status_s(std::string_view ini_bytes) {
    auto value = parse_setting(ini_bytes, "STALE_STATUS_S");
    auto n = value ? parse_int(*value) : std::nullopt;
    // Values that are not whole numbers or fall outside 1 to 31,536,000 seconds give
    // DEFAULT_STALE_STATUS_S.
    return n && *n >= 1 && *n <= 86400 * 365 ? static_cast<int>(*n) : DEFAULT_STALE_STATUS_S;
}

}  // namespace kvo
