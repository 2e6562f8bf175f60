// Helpers shared by the subcommands: the ledger, terminal numbers, output.
#include <algorithm>
#include <iostream>

#include "base/text.h"
#include "commands.h"

namespace kvoctl {

// Loads the ledger over defaults and sends load messages to standard error. A ledger that fails to
// load ends the command through finish with EXIT_FAILED, so every caller that gets a Config back
// gets a loaded one.
kvo::Config open_ledger() {
    kvo::Config cfg(kvo::Config::Defaults{});
    cfg.load(std::cerr);
    if (!cfg.loaded()) {
        // an empty ledger would answer for terminals the user has: no answer instead
        std::cerr << "kvoctl: 台账 " << kvo::config_file()
                  << " 未能载入，命令未执行；文件保持原样，修复后再试\n";
        finish(EXIT_FAILED);
    }
    return cfg;
}

// Prints the refusal itself, so callers only have to return EXIT_USAGE on false.
bool in_ledger(const kvo::Config& cfg, int n) {
    if (kvo::acct_by_index(cfg, n)) return true;
    std::cerr << "kvoctl: 台账中没有终端 " << n << '\n';
    return false;
}

// With no numbers asked, it returns every ledger terminal with a positive number, in ledger order,
// each once. With numbers asked, it returns them in the order asked without repeats, so 3 2 3
// gives 3 2. It returns nullopt at the first number not in the ledger, which in_ledger has already
// reported.
std::optional<std::vector<int>> ledger_numbers(const kvo::Config& cfg,
                                               const std::vector<int>& asked) {
    std::vector<int> out;
    if (asked.empty()) {
        for (const kvo::Account& a : cfg.accounts)
            if (a.term_index > 0 && std::find(out.begin(), out.end(), a.term_index) == out.end())
                out.push_back(a.term_index);
        return out;
    }
    for (int n : asked) {
        if (!in_ledger(cfg, n)) return std::nullopt;
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    return out;
}

// Counts console columns per UTF-16 unit: 1 each, or 2 inside the listed ranges. A surrogate pair
// counts 2 through its first half, because its second half is skipped. For example, "ab" is 2, and
// a unit at 0x4E00 falls in 0x2E80–0xA4CF and counts 2.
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

// Each column is as wide as its widest cell plus two spaces. The last cell of a row gets no
// padding, so rows of different lengths print without trailing spaces.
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

// Number 1 gets a suffix that sets it apart from every other terminal number.
std::string number_text(int n) {
    return n == 1 ? "1 (主)" : std::to_string(n);
}

std::string money(double value) {
    return kvo::format_fixed(value, 2);
}

}  // namespace kvoctl
