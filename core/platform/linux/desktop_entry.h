// The quoting rules of a freedesktop desktop entry, shared by the terminals'
// launchers and the manager's autostart entry.
#pragma once

#include <string>
#include <string_view>

namespace kvo::platform::desktop_entry {

// True when the text holds a control character, which no entry line may hold.
inline bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// One argument of an Exec line. Quoted when it holds a character the
// launcher's parser treats specially, with ", `, $ and \ escaped inside the
// quotes; a "%" is doubled so that it is never read as a field code.
inline std::string exec_arg(std::string_view arg) {
    constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`=";
    std::string out;
    bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
    if (quote) out += '"';
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// A string value: backslashes escaped (applied after the Exec quoting, as the
// format requires), a leading blank kept.
inline std::string entry_value(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += '\\';
        out += c;
    }
    if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
    return out;
}

}  // namespace kvo::platform::desktop_entry
