// The application's own settings files in the application folder, read by the
// window: the floating-loss alarm's threshold (risk_pct.txt) and the settings
// of a deployment (kvo_manager.ini). Pure functions over the files' bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvo {

inline constexpr std::string_view RISK_PCT_FILE = "risk_pct.txt";
inline constexpr std::string_view DEFAULT_RISK_PCT = "60";
inline constexpr std::string_view SETTINGS_FILE = "kvo_manager.ini";

// The threshold text of risk_pct.txt: the bytes decoded (UTF-16 LE after FF
// FE, else UTF-8 with or without its mark) without white space at either end;
// "60" when there are no bytes (no file), when they do not decode, or when
// nothing is left.
std::string parse_risk_pct(const std::optional<std::string>& bytes);

// The value of the last "KEY=value" line of kvo_manager.ini for `key`: keys
// compared ignoring the case of ASCII letters, key and value trimmed, "\n" in
// the value read as a line break and "\\" as a backslash. Lines that begin
// with "#", ";" or "[" are skipped. None when no line has the key or the bytes
// are not text (UTF-8, or UTF-16 LE after FF FE).
std::optional<std::string> parse_setting(std::string_view bytes, std::string_view key);

// STALE_STATUS_S of kvo_manager.ini: after how many seconds without a change
// an online terminal's EA status file is stale; a whole number from 1, else 180.
inline constexpr int DEFAULT_STALE_STATUS_S = 180;
int parse_stale_status_s(std::string_view ini_bytes);

}  // namespace kvo
