// Chart files: the decoder and both hand-written patterns on any bytes, checked
// against a regular-expression engine on short ASCII texts (where the two agree
// on what white space is).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>

#include "base/text.h"
#include "ea/ea_channel.h"

namespace {

// Keeps only texts with no NUL, no byte at or above 0x80 and none of 0x1C to 0x1F, the bytes on
// which the regex and the hand-written patterns may part.
bool plain_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80 || (c >= 0x1C && c <= 0x1F) || c == 0) return false;
    return true;
}

// The hand-written patterns must agree with the regexes. For "<expert>\n name=A\npath=B", the name
// is "A", the text becomes "<expert>\n name=X\npath=Experts\X.ex5", and the count is 1.
void compare_with_regex(const std::string& text) {
    static const std::regex name_re(R"(<expert>\s*name=([^\r\n]+))");
    static const std::regex switch_re(R"((<expert>\s*name=)[^\r\n]*(\s*\r?\n\s*path=)[^\r\n]*)");
    std::smatch m;
    std::optional<std::string> want;
    if (std::regex_search(text, m, name_re)) want = std::string(kvo::trim(m[1].str()));
    if (kvo::find_expert_name(text) != want) std::abort();
    auto got = kvo::replace_expert_blocks(text, "X");
    if (got.first != std::regex_replace(text, switch_re, "$1X$2Experts\\X.ex5")) std::abort();
    auto matches = std::distance(std::sregex_iterator(text.begin(), text.end(), switch_re),
                                 std::sregex_iterator());
    if (got.second != matches) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text = kvo::decode_chr(bytes);
    // Whatever the bytes, decoding must give valid UTF-8.
    if (!kvo::is_valid_utf8(text)) std::abort();
    auto name = kvo::find_expert_name(text);
    auto [replaced, count] = kvo::replace_expert_blocks(text, "KavoVIP6.1客户");
    // No block found leaves the text untouched, and any replacement leaves a name that can be
    // found again.
    if (count == 0 && replaced != text) std::abort();
    if (count > 0 && !kvo::find_expert_name(replaced)) std::abort();
    if (name && !kvo::is_valid_utf8(*name)) std::abort();
    // Only inputs of at most 96 bytes reach the slower regex comparison.
    if (size <= 96 && plain_ascii(bytes)) compare_with_regex(std::string(bytes));
    return 0;
}
