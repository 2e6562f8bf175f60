/*
 * Checks the text helpers against fixed inputs: byte-order-mark detection with strict and lenient
 * decoding, encoding with one mark, Windows-style path lowering and normalising, blank trimming,
 * recognition of the atomic writer's temporary names, number formatting and parsing, line
 * splitting, key-value reading by format, and base64. Most tests are a table of inputs and
 * expected outputs run through one function, so a new case is one more row. Strict decoders and
 * parsers report failure through a result that tests false, which is checked before it is
 * dereferenced.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kvo {
namespace {

using namespace std::string_literals;

TEST(Decode, ChoosesEncodingByMark) {
    struct Case {
        std::string bytes;
        Encoding encoding;
        std::string text;
    };
    // Literals that hold NUL bytes need the "s" suffix, or the string would end at the first NUL.
    // In the last case the pair D83D, DE00 (each stored low byte first) joins into U+1F600, whose
    // UTF-8 form is F0 9F 98 80. So surrogates must be combined, not converted one by one. Empty
    // input has no mark and reads as UTF-8.
    const Case cases[] = {
        {"\xFF\xFE"
         "A\0=\0"
         "1\0"s,
         Encoding::utf16le, "A=1"},
        {"\xFE\xFF\0A\0=\0"
         "1"s,
         Encoding::utf16be, "A=1"},
        {"\xEF\xBB\xBF"
         "A=1",
         Encoding::utf8_bom, "A=1"},
        {"A=1", Encoding::utf8, "A=1"},
        {"", Encoding::utf8, ""},
        // 主 (U+4E3B) and a pair for U+1F600 in UTF-16LE
        {"\xFF\xFE\x3B\x4E\x3D\xD8\x00\xDE"s, Encoding::utf16le, "主\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        auto d = decode_strict(c.bytes);
        // ASSERT_TRUE leaves the whole test on failure, so the dereferences below never touch an
        // empty result.
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(d->encoding, c.encoding) << c.text;
        EXPECT_EQ(d->text, c.text);
    }
}

TEST(Decode, BigEndianMarkOnlyWhereAllowed) {
    std::string be = "\xFE\xFF\0A"s;
    // With le_only, FE FF is not taken as a mark, so the lenient decoder falls back to UTF-8 and
    // repairs the bytes.
    auto d = decode_lenient(be, Utf16Marks::le_only);
    EXPECT_EQ(d.encoding, Encoding::utf8);
    EXPECT_FALSE(decode_strict(be, Utf16Marks::le_only));  // FE FF is not UTF-8
}

TEST(Decode, StrictRefusesWhatLenientRepairs) {
    const std::string bad[] = {
        "\xFF\xFE"
        "A"s,  // odd UTF-16 length
        "\xFF\xFE\x00\xD8"
        "A\0"s,          // unpaired high surrogate
        "caf\xE9",       // Latin-1, not UTF-8
        "\xC0\xAF",      // overlong "/"
        "\xED\xA0\x80",  // encoded surrogate
    };
    // Each input must be refused by the strict decoder, and the lenient decoder must put at least
    // one U+FFFD (UTF-8 EF BF BD) into its text; the count and place of replacements are not
    // checked.
    for (const std::string& b : bad) {
        EXPECT_FALSE(decode_strict(b)) << testing::PrintToString(b);
        EXPECT_NE(decode_lenient(b).text.find("\xEF\xBF\xBD"), std::string::npos);
    }
}

TEST(Encode, WritesExactlyOneMarkAndRoundTrips) {
    const std::string text = "[Window]\r\nLeft=10\r\n名称=主\r\n";
    // For utf8 the round trip also proves that no mark is written, since a mark would read back as
    // utf8_bom.
    for (Encoding e : {Encoding::utf8, Encoding::utf8_bom, Encoding::utf16le, Encoding::utf16be}) {
        std::string bytes = encode(text, e);
        auto back = decode_strict(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->encoding, e);
        EXPECT_EQ(back->text, text);
    }
    // A UTF-16LE "A" is the mark FF FE followed by 41 00.
    EXPECT_EQ(encode("A", Encoding::utf16le),
              "\xFF\xFE"
              "A\0"s);
    EXPECT_EQ(encode("A", Encoding::utf8_bom),
              "\xEF\xBB\xBF"
              "A");
}

TEST(Paths, NormalisedCase) {
    EXPECT_EQ(norm_case("D:/MT5-3/Config"), "d:\\mt5-3\\config");
    // The trailing backslash survives norm_case, and letters outside ASCII are lowered too.
    EXPECT_EQ(norm_case("C:\\Users\\ÄÖ\\Терминал\\"), "c:\\users\\äö\\терминал\\");
    EXPECT_EQ(norm_case("D:\\a\\..\\B"), "d:\\a\\..\\b");  // nothing resolved
}

TEST(Paths, NormalisedPathFollowsWindowsRules) {
    // Trailing separators, "." segments and doubled separators go, except that a drive root keeps
    // its backslash. A ".." at a root is dropped, but in a relative path it stays once nothing is
    // left to cancel. Empty input becomes ".".
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\MT5-3\\", "d:\\mt5-3"},
        {"D:/MT5-3//Config/.", "d:\\mt5-3\\config"},
        {"D:\\a\\b\\..\\..\\MT5-1", "d:\\mt5-1"},
        {"D:\\..\\x", "d:\\x"},
        {"D:", "d:"},
        {"D:\\", "d:\\"},
        {"a\\..\\..\\b", "..\\b"},
        {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
        {"", "."},
    };
    for (auto [in, out] : cases) EXPECT_EQ(norm_path(in), out) << in;
}

TEST(Paths, NormalisingTwiceChangesNothing) {
    // "\:" once read as a drive made the first of these normalise differently twice
    for (const char* path : {R"(//:.//x:x #)",  R"(\\:.\\x)",    R"(/:a)",
                             R"(\\\\:)",        R"(C:..)",       R"(//a/b/../..)",
                             R"(\\.\x/../y)",   R"(//?/C:/x)",   R"(a/../../b)",
                             R"(\\a)",          R"(//a//b)",     R"(D:\MT5-3\..\..)",
                             R"(ＤＡＴＡ\İ)",   R"(:\..\x)",     R"(.\a:.\b:\4:\46)",
                             "x\\..\\\xA3:b",   R"(.\a:b)",      "\u212A:.",
                             "x\\..\\\u212A:b", "\u212A:\\..\\x"}) {
        // Idempotence: the output of either function, fed back in, must come out unchanged.
        const std::string once = norm_path(path);
        EXPECT_EQ(norm_path(once), once) << path;
        EXPECT_EQ(norm_case(norm_case(path)), norm_case(path)) << path;
    }
    // A leading pair of slashes before ':' collapses to one backslash, and ":." is a name, not a
    // "." segment.
    EXPECT_EQ(norm_path(R"(//:.//x:x #)"), R"(\:.\x:x #)");
    EXPECT_EQ(norm_path(R"(\\:.\\x)"), R"(\:.\x)");
    // the stream b of a relative file a: without ".\" it would name drive a:
    EXPECT_EQ(norm_path(R"(.\A:b)"), R"(.\a:b)");
    // "x" and ".." cancel and the trailing "." goes, leaving "a:b". That would read as a drive, so
    // ".\" is put in front.
    EXPECT_EQ(norm_path(R"(x\..\A:b\.)"), R"(.\a:b)");
    // U+212A KELVIN SIGN lowers to "k": a drive, decided after lowering as it is kept
    EXPECT_EQ(norm_path("\u212A:."), "k:");
    // As with "D:\..\x", a ".." at the root of the lowered drive is dropped.
    EXPECT_EQ(norm_path("\u212A:\\..\\x"), "k:\\x");
    EXPECT_EQ(norm_path("x\\..\\\u212A:b"), ".\\k:b");
}

TEST(Text, LowerCaseOfEveryScript) {
    const std::pair<const char*, const char*> cases[] = {
        {"ＭＴ５－Ａ", "ｍｔ５－ａ"},  // full-width letters typed by an input method
        {"ǄǅǇǈǊǋǱǲ", "ǆǆǉǉǌǌǳǳ"},      // Latin Extended-B
        {"ƁƆƏƐƓ", "ɓɔəɛɠ"},
        {"ẠẢẤẦẨẪẬĐƯƠỲ", "ạảấầẩẫậđươỳ"},  // Vietnamese
        {"ԱԲԳԴՖ", "աբգդֆ"},              // Armenian
        {"ΣΑΣ ΑΣ", "σασ ασ"},            // code point by code point: no final sigma
        {"ÀÞŸĲĹŁŊŽ", "àþÿĳĺłŋž"},
        {"ЁЂЯ Ѡ Ҋ Ӂ", "ёђя ѡ ҋ ӂ"},
        {"ႠჅ ᏸ Ᏽ Ⰰ Ⲁ Ꙁ Ꜣ 𐐀 𐲀 𞤀",
         "ⴀⴥ ᏸ ᏽ ⰰ ⲁ ꙁ ꜣ 𐐨 𐳀 𞤢"},
        {"İ", "i\xCC\x87"},                        // two code points, as Python's str.lower
        {"\xE2\x84\xAA", "k"},                     // KELVIN SIGN
        {"D:\\MT5\xFF\xFEx", "d:\\mt5\xFF\xFEx"},  // bytes that are not UTF-8 stay
        {"中文 终端 ０９", "中文 终端 ０９"},
    };
    // Lowering maps one code point at a time. Scripts without case, full-width digits and invalid
    // UTF-8 bytes pass through unchanged.
    for (auto [in, out] : cases) EXPECT_EQ(to_lower(in), out) << in;
    EXPECT_FALSE(detail::lower_case_unicode_version().empty());
}

TEST(Text, TrimsEveryKindOfWhiteSpace) {
    // U+3000, U+00A0, the tab, U+202F and the control byte 1C all count as blanks at either end.
    EXPECT_EQ(trim_space("\xE3\x80\x80 d:\\mt5-3\xC2\xA0\t\xE2\x80\xAF\x1C"), "d:\\mt5-3");
    EXPECT_EQ(trim_space("\xE2\x80\x8B"
                         "x"),
              "\xE2\x80\x8B"
              "x");  // a zero-width space is no blank
    EXPECT_EQ(trim_space("a\xE3\x80\x80"
                         "b"),
              "a\xE3\x80\x80"
              "b");  // inside stays
    // U+0085 (C2 85) is a blank too, so text made only of blanks trims to empty.
    EXPECT_EQ(trim_space("\xE3\x80\x80\xC2\x85 "), "");
    EXPECT_EQ(trim_space("x\x80\x80"), "x\x80\x80");  // a stray continuation byte is no blank
}

TEST(Paths, TemporariesOfTheAtomicWriter) {
    struct Case {
        const char* name;
        bool temporary;
    };
    // A temporary name is a non-empty name, then ".tmp.", then either exactly six letters or
    // digits, or digits "." digits. Five or seven characters, a letter among the digits, or an
    // empty last part all fail.
    const Case cases[] = {
        {"terminal.ini.tmp.Ab12Cd", true},       // Linux: mkstemp's six
        {"terminal.ini.tmp.4242.123456", true},  // Windows: pid and ticks
        {"MT5-3.desktop.tmp.x9Y8z7", true},
        {"a.tmp.b.tmp.4242.1", true},  // the writer's ending after a name that has one too
        {"terminal.ini", false},
        {"terminal.ini.tmp", false},
        {"terminal.ini.tmp.Ab12C", false},
        {"terminal.ini.tmp.Ab12Cde", false},
        {"terminal.ini.tmp.42a.1", false},
        {"terminal.ini.tmp.4242.", false},
        {".tmp.Ab12Cd", false},  // no name before it
        {"notes.tmp.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(write_temporary_name(c.name), c.temporary) << c.name;
}

TEST(Paths, JoinPutsOneBackslash) {
    // A backslash is added only when the base does not already end in a separator, and '/' counts
    // as one.
    EXPECT_EQ(path_join("D:\\", "MT5-3"), "D:\\MT5-3");
    EXPECT_EQ(path_join("D:\\Terminals", "MT5-3"), "D:\\Terminals\\MT5-3");
    EXPECT_EQ(path_join("/opt/app/", "config.json"), "/opt/app/config.json");
    EXPECT_EQ(path_basename("D:\\MT5-3\\terminal64.exe"), "terminal64.exe");
    EXPECT_EQ(path_dirname("D:\\MT5-3\\terminal64.exe"), "D:\\MT5-3");
    // The parent of an entry directly under a drive keeps the root's backslash.
    EXPECT_EQ(path_dirname("D:\\MT5-3"), "D:\\");
}

// Output uses the fewest digits that read back to the same double. It never uses exponent
// notation, so 1e16 is written in full, and it always has a fractional part, so 1.0 prints as
// "1.0". The sign of -0.0 is kept.
TEST(Numbers, DecimalTextIsShortestRoundTrip) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {100000.0, "100000.0"},
        {1e16, "10000000000000000.0"},
        {1.5e-7, "0.00000015"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {-0.25, "-0.25"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123456.7, "123456.7"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (auto [v, text] : cases) {
        EXPECT_EQ(format_decimal(v), text);
        EXPECT_EQ(std::stod(format_decimal(v)), v);
    }
    EXPECT_EQ(format_decimal(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(format_decimal(std::nan("")), "nan");
}

TEST(Numbers, FixedPointAndDecimalsWithAPoint) {
    // Rounding follows the stored binary value, not the decimal text. 0.005 is stored just above
    // 0.005 and rounds up to 0.01. 0.015 is stored just below 0.015 and rounds down to 0.01.
    const std::pair<double, const char*> fixed[] = {
        {500.0, "500.00"},
        {-12.5, "-12.50"},
        {0.005, "0.01"},
        {0.015, "0.01"},
        {1234567.891, "1234567.89"},
        {-0.0, "-0.00"},
        {1e21, "1000000000000000000000.00"},
    };
    for (auto [v, text] : fixed) EXPECT_EQ(format_fixed(v, 2), text) << v;
    // 2.5 is exact in binary, so this tie goes to the even digit, 2.
    EXPECT_EQ(format_fixed(2.5, 0), "2");
    EXPECT_EQ(format_fixed(std::nan(""), 2), "nan");
    EXPECT_EQ(format_fixed(-std::numeric_limits<double>::infinity(), 2), "-inf");

    const std::pair<const char*, double> good[] = {
        {"500.00", 500.0}, {"-800", -800.0}, {"0.2", 0.2}, {"1e3", 1000.0}, {"-0", 0.0}};
    // The check is by ==, so "-0" passes whichever sign of zero comes back.
    for (auto [text, v] : good) EXPECT_EQ(parse_decimal(text), v) << text;
    // Rejected: blanks at either end, a plus sign, commas, non-finite words, hex, values that
    // overflow a double, and a lone point.
    for (const char* bad : {"", " 1", "1 ", "+1", "500,00", "1,5", "nan", "inf", "-inf", "0x10",
                            "1e999", "1.2.3", "--1", "."})
        EXPECT_FALSE(parse_decimal(bad)) << bad;
}

TEST(Numbers, WholeNumbers) {
    EXPECT_EQ(parse_int("42"), 42);
    // Unlike parse_decimal, parse_int accepts a leading plus.
    EXPECT_EQ(parse_int("+7"), 7);
    EXPECT_EQ(parse_int("-3"), -3);
    // The last value is beyond even a 64-bit integer, so it fails as out of range.
    for (const char* bad : {"", "-", "+", "1.0", "1 ", " 1", "x1", "++1", "99999999999999999999"})
        EXPECT_FALSE(parse_int(bad)) << bad;
}

TEST(Lines, SplitAtAnyBreak) {
    auto lines = split_lines("a\r\nb\nc\rd\r\n");
    // "\r\n", a lone "\n" and a lone "\r" each end one line, and a break at the very end adds no
    // empty last line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "d");
    // An empty line between two breaks is kept.
    EXPECT_EQ(split_lines("a\n\nb").size(), 3u);
    EXPECT_EQ(trim(" \t x y \r\n"), "x y");
}

// Every item read, as "section|key|value".
std::vector<std::string> items_of(std::string_view text, const KeyValueFormat& format) {
    std::vector<std::string> items;
    // Items arrive in reading order and are copied into strings inside the callback.
    for_each_key_value(text, format, [&](const KeyValue& kv) {
        items.push_back(std::string(kv.section) + "|" + std::string(kv.key) + "|" +
                        std::string(kv.value));
    });
    return items;
}

TEST(KeyValues, ReadByTheFormatsRules) {
    using Items = std::vector<std::string>;
    struct Case {
        std::string text;
        KeyValueFormat format;
        Items items;
    };
    // With the default format, a line without '=' is skipped, and a lone "\r" ends a line. A
    // section header is kept with its brackets, even when the closing bracket is missing, as in
    // "[x". The bar format keeps an empty key, as in "=x". It skips "c", which has no '='.
    const std::vector<Case> cases = {
        // ini-style lines: trimmed (also U+3000), comments and sections, first '=' splits
        {"a=1\r\n  b \t=\u3000x=y \n\n# c=2\n; d=3\nno equals\n[Window]\nLeft = 5\r[x\ne=",
         {},
         {"|a|1", "|b|x=y", "[Window]|Left|5", "[x|e|"}},
        // lines without comments or sections: "#" and "[" begin keys like any other
        {"#k = 1\n[s]=2\n", {'\n', true, false}, {"|#k|1", "|[s]|2"}},
        // the EA's bar items: as written, blanks kept, empty items passed over
        {" a =1|b=2=3||=x|c", BAR_ITEMS, {"| a |1", "|b|2=3", "||x"}},
        {"", BAR_ITEMS, {}},
        {"", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(items_of(c.text, c.format), c.items) << c.text;
}

TEST(Base64, RoundTrips) {
    // This input holds a NUL and a byte above 7F, which a C-string API would cut or mangle.
    for (std::string s : {""s, "a"s, "ab"s, "abc"s, "\0\xFF\x10"s}) {
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    }
    EXPECT_EQ(base64_encode("Man"), "TWFu");
    // Input whose length is not a multiple of four is refused. So is '=' anywhere but the padding
    // at the end.
    EXPECT_FALSE(base64_decode("TWF"));
    EXPECT_FALSE(base64_decode("T=Fu"));
}

}  // namespace
}  // namespace kvo
