#include "app_settings.h"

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
    for (std::string_view raw : split_lines(decoded->text)) {
        const std::string_view line = trim_space(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // the last line of a key wins, as when a line is added below the old one
        if (iequals(trim_space(line.substr(0, eq)), key))
            found = unescape(trim_space(line.substr(eq + 1)));
    }
    return found;
}

int parse_stale_status_s(std::string_view ini_bytes) {
    auto value = parse_setting(ini_bytes, "STALE_STATUS_S");
    auto n = value ? parse_int(*value) : std::nullopt;
    return n && *n >= 1 && *n <= 86400 * 365 ? static_cast<int>(*n) : DEFAULT_STALE_STATUS_S;
}

}  // namespace kvo
