// The [Window] rectangle written into a terminal's Config\terminal.ini: for any
// file and any rectangle, reading back what was written gives the rectangle
// written, every other line stays as it was, and writing again changes nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "machine/terminal_windows.h"

namespace {

constexpr std::array<std::string_view, 8> KEYS = {"Left",  "Top",   "Right", "Bottom",
                                                  "LSave", "TSave", "RSave", "BSave"};

// Lines as the terminal's file holds them: split at LF, a CR before it dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        if (nl != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
        out.push_back(text.substr(start, end - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// For each line, the index of the rectangle key it sets inside a [Window]
// section, or -1.
std::vector<int> rect_lines(const std::vector<std::string_view>& lines) {
    std::vector<int> out;
    bool in_window = false;
    for (std::string_view line : lines) {
        int key_index = -1;
        const std::string_view trimmed = kvo::trim(line);
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
            in_window = kvo::iequals(trimmed, "[window]");
        } else if (size_t eq = line.find('='); in_window && eq != std::string_view::npos) {
            const std::string_view key = kvo::trim(line.substr(0, eq));
            for (size_t k = 0; k < KEYS.size(); ++k)
                if (key == KEYS[k]) key_index = static_cast<int>(k);
        }
        out.push_back(key_index);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    std::array<int32_t, 4> rect;
    std::memcpy(rect.data(), data, 16);
    std::string_view bytes(reinterpret_cast<const char*>(data) + 16, size - 16);
    // as the rewrite of the file does: FE FF and undecodable files are left alone
    if (bytes.substr(0, 2) == "\xFE\xFF") return 0;
    auto decoded = kvo::decode_strict(bytes, kvo::Utf16Marks::le_only);
    if (!decoded) return 0;
    const std::string written =
        kvo::rewrite_window_section(decoded->text, rect[0], rect[1], rect[2], rect[3]);
    auto back =
        kvo::decode_strict(kvo::encode(written, decoded->encoding), kvo::Utf16Marks::le_only);
    if (!back || back->text != written) std::abort();

    const auto before = lines_of(decoded->text);
    const auto after = lines_of(written);
    if (before.size() != after.size()) std::abort();
    const auto keys_before = rect_lines(before);
    const auto keys_after = rect_lines(after);
    if (keys_before != keys_after) std::abort();
    for (size_t i = 0; i < after.size(); ++i) {
        if (keys_after[i] < 0) {
            if (after[i] != before[i]) std::abort();  // every other line as it was
            continue;
        }
        const std::string_view line = after[i];
        auto value = kvo::parse_int(line.substr(line.find('=') + 1));
        if (!value || *value != rect[static_cast<size_t>(keys_after[i]) % 4]) std::abort();
    }
    if (kvo::rewrite_window_section(written, rect[0], rect[1], rect[2], rect[3]) != written)
        std::abort();
    return 0;
}
