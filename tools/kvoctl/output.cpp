// Output helpers shared by the subcommands.
#include <algorithm>
#include <iostream>

#include "commands.h"
#include "text.h"

namespace kvoctl {

size_t display_width(std::string_view s) {
    size_t width = 0;
    for (char32_t cp : kvo::utf8_to_utf16(s)) {
        if ((cp & 0xFC00) == 0xDC00) continue;  // second half of a pair
        bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp & 0xFC00) == 0xD800;
        width += wide ? 2 : 1;
    }
    return width;
}

void print_table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], display_width(row[c]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line.append(widths[c] - display_width(row[c]) + 2, ' ');
        }
        std::cout << line << '\n';
    }
}

std::string number_text(int n) { return n == 1 ? "1 (主)" : std::to_string(n); }

}  // namespace kvoctl
