/*
 * Reads the application's own settings: the risk threshold text and KEY=value lines of the
 * settings file, both decoded strictly (UTF-16 LE after its mark, else UTF-8), with values
 * unescaped. The path helpers join app_dir() with fixed file names, and the load functions read a
 * file and pass its bytes to the pure parsers. SettingsFile keeps the last bytes read and rereads
 * only when the file's modified time or size differs from the previous call.
 */
#include "app_settings.h"

#include "ledger.h"
#include "platform/files.h"
#include "text.h"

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

}  // namespace

// A missing file, bytes that fail to decode and text of only white space all give
// DEFAULT_RISK_PCT; the text is not checked to be a number.
std::string parse_risk_pct(const std::optional<std::string>& bytes) {
    if (!bytes) return std::string(DEFAULT_RISK_PCT);
    auto decoded = decode_strict(*bytes, Utf16Marks::le_only);
    if (!decoded) return std::string(DEFAULT_RISK_PCT);
    std::string_view text = trim_space(decoded->text);
    return text.empty() ? std::string(DEFAULT_RISK_PCT) : std::string(text);
}

std::optional<std::string> parse_setting(std::string_view bytes, std::string_view key) {
    auto decoded = decode_strict(bytes, Utf16Marks::le_only);
    if (!decoded) return std::nullopt;
    std::optional<std::string> found;
    for_each_key_value(decoded->text, {}, [&](const KeyValue& kv) {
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

bool save_risk_pct(std::string_view text) {
    return platform::write_file_atomic(risk_pct_path(), text);
}

std::optional<std::string> load_setting(std::string_view key) {
    auto bytes = platform::read_file(settings_path());
    if (!bytes) return std::nullopt;
    return parse_setting(*bytes, key);
}

// Keeps every line for the key in file order and drops values that are empty after unescaping;
// bytes that fail to decode give an empty list.
std::vector<std::string> parse_setting_values(std::string_view bytes, std::string_view key) {
    std::vector<std::string> values;
    auto decoded = decode_strict(bytes, Utf16Marks::le_only);
    if (!decoded) return values;
    for_each_key_value(decoded->text, {}, [&](const KeyValue& kv) {
        if (!iequals(kv.key, key)) return;
        std::string value = unescape(kv.value);
        if (!value.empty()) values.push_back(std::move(value));
    });
    return values;
}

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)) {}

// Returns true only when the bytes differ from those kept; a missing file reads as empty.
bool SettingsFile::reload_if_changed() {
    const auto modified = platform::modified_time(path_);
    const auto size = platform::file_size(path_);
    // Time and size equal to the last call's skip the read; a changed time with identical bytes
    // still returns false at the comparison below.
    if (read_once_ && modified == modified_ && size == size_) return false;
    read_once_ = true;
    modified_ = modified;
    size_ = size;
    std::string bytes = platform::read_file(path_).value_or("");
    if (bytes == bytes_) return false;
    bytes_ = std::move(bytes);
    return true;
}

int parse_stale_status_s(std::string_view ini_bytes) {
    auto value = parse_setting(ini_bytes, "STALE_STATUS_S");
    auto n = value ? parse_int(*value) : std::nullopt;
    // Values that are not whole numbers or fall outside 1 to 31,536,000 seconds (365 days) give
    // DEFAULT_STALE_STATUS_S.
    return n && *n >= 1 && *n <= 86400 * 365 ? static_cast<int>(*n) : DEFAULT_STALE_STATUS_S;
}

}  // namespace kvo
