// Normalised case against Python's str.lower over every code point, asked of
// python3 when the test runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "base/text.h"

namespace kvo {
namespace {

// Python's version of Unicode, then "code point: lower-case code points" for
// every code point that str.lower changes.
constexpr const char* PYTHON_LOWER =
    "python3 -c '\n"
    "import unicodedata\n"
    "print(unicodedata.unidata_version)\n"
    "for c in range(0x110000):\n"
    "    if 0xD800 <= c <= 0xDFFF: continue\n"
    "    l = chr(c).lower()\n"
    "    if l != chr(c): print(c, *(ord(x) for x in l))\n"
    "'";

// Encodes one code point as UTF-8 through append_utf8.
std::string utf8(char32_t cp) {
    std::string s;
    append_utf8(s, cp);
    return s;
}

TEST(TextLinux, LowerCaseIsPythonsOnEveryCodePoint) {
    // popen runs python3 with the script and gives its standard output as a stream.
    FILE* python = popen(PYTHON_LOWER, "r");
    ASSERT_NE(python, nullptr);
    std::string out;
    char buf[65536];
    while (size_t n = fread(buf, 1, sizeof buf, python)) out.append(buf, n);
    // pclose returns the exit status, which is nonzero if python3 is missing or the script fails.
    ASSERT_EQ(pclose(python), 0) << "python3 did not run";

    std::istringstream lines(out);
    std::string version;
    std::getline(lines, version);
    // Both sides must use the same Unicode version, or their mappings could differ for reasons
    // other than a bug.
    ASSERT_EQ(version, detail::lower_case_unicode_version())
        << "python3 knows another Unicode: run scripts/gen_lower_case_table.py";
    std::map<char32_t, std::string> expected;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        unsigned long cp = 0, lower = 0;
        fields >> cp;
        // A lower case can span several code points: the line "304 105 775" maps U+0130 to 'i'
        // followed by U+0307.
        while (fields >> lower)
            expected[static_cast<char32_t>(cp)] += utf8(static_cast<char32_t>(lower));
    }
    // A floor on the number of mappings catches output that parsed into almost nothing.
    ASSERT_GT(expected.size(), 1400u);

    size_t wrong = 0;
    // Code points that are not in the map must lower-case to themselves; surrogates are skipped
    // here, as in the script.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        auto it = expected.find(cp);
        const std::string want = it == expected.end() ? utf8(cp) : it->second;
        // Every mismatch is counted, but only the first 20 are reported.
        if (to_lower(utf8(cp)) != want && ++wrong <= 20)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(cp);
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace kvo
