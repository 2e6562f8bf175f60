// The window's settings files, read by the core: risk_pct.txt and kvo_manager.ini.
#include "base/app_settings.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "fake_machine.h"
#include "platform/files.h"

namespace kvo {
namespace {

// Each case pairs the raw bytes of risk_pct.txt, or none for a missing file, with the text
// parse_risk_pct returns. Empty, all-blank or undecodable content falls back to "60". Readable
// content comes back trimmed of surrounding blanks, including full-width ones, and is otherwise
// unchanged, so "  -45 \n" gives "-45" and "abc" is kept for a later check.
TEST(AppSettings, TheThresholdAsTyped) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "60"},  // no file
        {"", "60"},
        {" \r\n\t", "60"},
        {"\xE3\x80\x80", "60"},  // a full-width blank only
        {"45", "45"},
        {"  -45 \n", "-45"},
        {"\xEF\xBB\xBF"
         "12.5\r\n",
         "12.5"},  // Notepad's mark
        {encode("33\r\n", Encoding::utf16le), "33"},
        {"\xFF\xFE\x36", "60"},  // not text
        {"\xC3\x28", "60"},
        {"abc", "abc"},  // letters stay: the check reads no number
        {"\xC2\xA0"
         "50\xE3\x80\x80",
         "50"},
    };
    // The failure message prints the input bytes, or "(none)" for the missing file, because an
    // empty optional has no bytes to print.
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(parse_risk_pct(bytes), text) << (bytes ? *bytes : "(none)");
}

// parse_window_geometry keeps an even-length run of hex digits as typed, with its letter case,
// once outer blanks are trimmed. Odd length, an inner blank, a non-hex character or an over-long
// input of 65538 characters gives the empty string, never a partial value.
TEST(AppSettings, WindowGeometryIsWholeHexBytesOrNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {"01d9D0cb", "01d9D0cb"},
        {"  01d9\r\n", "01d9"},  // blanks around it, as an editor leaves them
        {"", ""},
        {"01d", ""},    // half a byte: damaged
        {"01 d9", ""},  // a blank inside
        {"zz12", ""},
        {std::string(65538, 'a'), ""},  // beyond any saved geometry
    };
    // Only the first 20 characters go into the failure message, so the long case does not flood
    // the output.
    for (const auto& [bytes, hex] : cases)
        EXPECT_EQ(parse_window_geometry(bytes), hex) << bytes.substr(0, 20);
}

// "客服" and "告警" as Notepad's "ANSI" writes them on a Chinese Windows (GBK)
#define GBK_KEFU "\xBF\xCD\xB7\xFE"
#define GBK_GAOJING "\xB8\xE6\xBE\xAF"

// One text exercises the line rules: lines starting with ';' or '#', section headers and lines
// without '=' are skipped, and blanks around the key are trimmed.
TEST(AppSettings, ValueLines) {
    const std::string text =
        "; comment\n# NOTICE_URL=http://commented\n[section]\nnotice_url = http://a/cloud/notice \n"
        "SUPPORT_CONTACT=\nNOTICE_FALLBACK=one\\ntwo\\\\n|x=y\nNOTICE_URL=http://b/cloud/notice\n"
        "no equals sign\n";
    EXPECT_EQ(parse_setting(text, "NOTICE_URL"), "http://b/cloud/notice");  // the last wins
    // The lower-case query finds the upper-case key, so matching ignores case on both sides.
    EXPECT_EQ(parse_setting(text, "notice_url"), "http://b/cloud/notice");
    // A key with nothing after '=' yields an empty string, which is distinct from the nullopt a
    // missing key gives.
    EXPECT_EQ(parse_setting(text, "SUPPORT_CONTACT"), "");
    // Escapes are undone: backslash-n becomes a newline and a doubled backslash becomes one, so
    // the file's "\\n" ends as a backslash and a letter n. A '|' or a second '=' stays as plain
    // text.
    EXPECT_EQ(parse_setting(text, "NOTICE_FALLBACK"), "one\ntwo\\n|x=y");
    EXPECT_EQ(parse_setting(text, "MISSING"), std::nullopt);
    EXPECT_EQ(parse_setting("", "NOTICE_URL"), std::nullopt);
    // a mark, CR LF or CR lines, UTF-16 with its mark, blanks an input method types
    EXPECT_EQ(parse_setting("\xEF\xBB\xBF[kvo]\r\nSUPPORT_CONTACT=客服\r\n", "SUPPORT_CONTACT"),
              "客服");
    // A bare CR also ends a line, so the second line is found even though the file has no LF at
    // all.
    EXPECT_EQ(parse_setting("A=1\rSUPPORT_CONTACT = x\r", "SUPPORT_CONTACT"), "x");
    EXPECT_EQ(
        parse_setting(encode("SUPPORT_CONTACT=微信\r\n", Encoding::utf16le), "SUPPORT_CONTACT"),
        "微信");
    // Full-width blanks around the key and the value are trimmed the same way ASCII blanks are.
    EXPECT_EQ(parse_setting("\xE3\x80\x80SUPPORT_CONTACT\xE3\x80\x80=\xE3\x80\x80微信\xE3\x80\x80",
                            "SUPPORT_CONTACT"),
              "微信");
    // A value that does not decode yields nullopt rather than a damaged string.
    EXPECT_EQ(parse_setting("SUPPORT_CONTACT=\xFF", "SUPPORT_CONTACT"), std::nullopt);  // not text
    // the other lines of a file with a line that is not text still count
    EXPECT_EQ(parse_setting("X=\xFF\nSUPPORT_CONTACT=x", "SUPPORT_CONTACT"), "x");
    // With no mark, bytes that are not valid UTF-8 are read as GBK, and the value comes back as
    // UTF-8.
    EXPECT_EQ(parse_setting("SUPPORT_CONTACT=" GBK_KEFU "\r\n", "SUPPORT_CONTACT"), "客服");
    EXPECT_EQ(
        parse_setting(encode("SUPPORT_CONTACT=微信\r\n", Encoding::utf16be), "SUPPORT_CONTACT"),
        "微信");
}

// decode_settings returns the decoded text, the encoding it judged the file to be in, and the
// 1-based numbers of the lines it could not decode. Those lines are emptied in the text, but their
// line endings are kept.
TEST(AppSettings, EveryEncodingOfTheIniAndTheLinesThatCannotBeRead) {
    struct Case {
        std::string bytes;
        std::string text;
        SettingsEncoding encoding;
        std::vector<int> unreadable;
    };
    // A mark, then "A=1", a second line holding the lone surrogate its name refers to, and then
    // "C=2" with no final newline. Explicit lengths are needed because the literals contain zero
    // bytes.
    const std::string le_lone_surrogate = std::string("\xFF\xFE", 2) +
                                          std::string(
                                              "A\0=\0"
                                              "1\0\n\0",
                                              8) +
                                          std::string("\x00\xD8\n\0", 4) +
                                          std::string(
                                              "C\0=\0"
                                              "2\0",
                                              6);
    const Case cases[] = {
        {"A=客服\n", "A=客服\n", SettingsEncoding::utf8, {}},
        {"\xEF\xBB\xBF"
         "A=客服\r\n",
         "A=客服\r\n",
         SettingsEncoding::utf8_bom,
         {}},
        {encode("A=客服\r\n", Encoding::utf16le), "A=客服\r\n", SettingsEncoding::utf16le, {}},
        {encode("A=客服\r\n", Encoding::utf16be), "A=客服\r\n", SettingsEncoding::utf16be, {}},
        {"A=" GBK_KEFU "\r\n# " GBK_GAOJING "\r\n",
         "A=客服\r\n# 告警\r\n",
         SettingsEncoding::gbk,
         {}},
        // one byte that is no text: that line alone is left out
        {"A=1\nB=\xFF\nC=客服\n", "A=1\n\nC=客服\n", SettingsEncoding::utf8, {2}},
        {"A=" GBK_KEFU "\r\nB=\xFF\r\nC=" GBK_GAOJING,
         "A=客服\r\n\r\nC=告警",
         SettingsEncoding::gbk,
         {2}},
        {le_lone_surrogate, "A=1\n\nC=2", SettingsEncoding::utf16le, {2}},
        {std::string("\xFE\xFF\0A\0=\0"
                     "1\0\n\x41",
                     11),
         "A=1\n",
         SettingsEncoding::utf16be,
         {2}},
        // a UTF-8 mark says UTF-8: a GBK line after it is not guessed
        {"\xEF\xBB\xBF"
         "A=1\rB=" GBK_KEFU "\r",
         "A=1\r\r",
         SettingsEncoding::utf8_bom,
         {2}},
    };
    for (const Case& c : cases) {
        const SettingsText d = decode_settings(c.bytes);
        EXPECT_EQ(d.text, c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.encoding, c.encoding) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.unreadable_lines, c.unreadable) << testing::PrintToString(c.bytes);
        // what decodes wholly is written back to the same bytes
        if (c.unreadable.empty()) {
            // The mark comes back from d.encoding, since d.text never carries one, as in the
            // utf8_bom case.
            EXPECT_EQ(encode_settings(d.text, d.encoding), c.bytes);
        }
    }
    // For utf8 the text passes through unchanged. For GBK, a character with no GBK form makes the
    // whole result nullopt rather than a lossy file.
    EXPECT_EQ(encode_settings("A=€", SettingsEncoding::utf8), "A=€");
    EXPECT_EQ(encode_settings("A=\xF0\x9F\x98\x80", SettingsEncoding::gbk), std::nullopt)
        << "an emoji has no GBK form";
}

TEST(AppSettings, TheUnreadableLinesAreNamedByNumberNeverByText) {
    const std::string bytes = "ALERT_WEBHOOK=http://h/?access_token=TOKEN\xFF\nA=1\n\xFE\n";
    const std::string warning = unreadable_lines_warning(decode_settings(bytes));
    EXPECT_NE(warning.find("第 1、3 行"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("TOKEN"), std::string::npos) << warning;
    // A file with no unreadable lines gives an empty warning, not a blank message.
    EXPECT_EQ(unreadable_lines_warning(decode_settings("A=1\n")), "");
    std::string many;
    for (int i = 0; i < 12; ++i) many += "\xFF\n";
    EXPECT_NE(unreadable_lines_warning(decode_settings(many)).find("10 等 12 行"),
              std::string::npos);
}

TEST(AppSettings, TheFilesInTheApplicationFolder) {
    // FakeMachine supplies the application folder the paths are built in.
    test::FakeMachine machine;
    EXPECT_EQ(risk_pct_path(), path_join(machine.app_dir(), "risk_pct.txt"));
    EXPECT_EQ(app_log_path(), path_join(machine.app_dir(), "kvo_manager.log"));
    EXPECT_EQ(load_risk_pct(), "60");  // no file
    EXPECT_TRUE(save_risk_pct("-45"));
    EXPECT_EQ(machine.read(risk_pct_path()), "-45");
    EXPECT_EQ(load_risk_pct(), "-45");
    // load_setting returns nullopt both when kvo_manager.ini is absent and when it exists but
    // lacks the key.
    EXPECT_EQ(load_setting("NOTICE_URL"), std::nullopt);  // no file
    machine.write(settings_path(), "NOTICE_URL=http://a/notice\r\n");
    EXPECT_EQ(load_setting("notice_url"), "http://a/notice");
    EXPECT_EQ(load_setting("SUPPORT_CONTACT"), std::nullopt);
}

// The stored text becomes a percentage. Full-width digits, signs, percent sign, ideographic full
// stop and blanks read like ASCII, and one trailing '%' is allowed. The sign is dropped, so "-60"
// gives 60. Two percent signs, a leading '%', inner blanks, nan, overflow and values as large as
// 5000 give nullopt.
TEST(AppSettings, OneReadingOfTheThreshold) {
    struct Case {
        const char* text;
        std::optional<double> pct;
    };
    const Case cases[] = {
        {"60", 60},
        {"5%", 5},
        {" 5 % ", 5},
        {"-60", 60},  // the magnitude, for the alarm and the close question alike
        {"+7.5", 7.5},
        {"0", 0},                                       // off, as the user set it
        {"\xEF\xBC\x95", 5},                            // full-width 5
        {"\xEF\xBC\x95\xEF\xBC\x90\xEF\xBC\x85", 50},   // full-width "50%"
        {"\xEF\xBC\x8D\xEF\xBC\x96\xEF\xBC\x90", 60},   // full-width "-60"
        {"\xEF\xBC\x97\xE3\x80\x82\xEF\xBC\x95", 7.5},  // "7。5" as an input method types it
        {"\xE3\x80\x80 12 \xE3\x80\x80", 12},           // full-width blanks around it
        {"", std::nullopt},
        {"%", std::nullopt},
        {"abc", std::nullopt},
        {"5%%", std::nullopt},
        {"%5", std::nullopt},
        {"5 5", std::nullopt},
        {"nan", std::nullopt},
        {"1e400", std::nullopt},
        {"5000", std::nullopt},  // no percentage anyone meant
    };
    for (const Case& c : cases) EXPECT_EQ(parse_risk_threshold(c.text), c.pct) << c.text;
}

// A missing file gives the default 60 with no problem and from_file false.
TEST(AppSettings, AThresholdFileThatSaysNothingKeepsTheLastGoodOne) {
    test::FakeMachine machine;
    RiskThreshold t = read_risk_threshold();
    EXPECT_EQ(t.pct, 60);  // no file: the default, nothing to say
    EXPECT_FALSE(t.from_file);
    EXPECT_TRUE(t.problem.empty());
    EXPECT_TRUE(save_risk_pct("５%"));
    // The saved full-width "5%" reads as 5 and overrides the 30 passed in.
    t = read_risk_threshold(30.0);
    EXPECT_EQ(t.pct, 5);
    EXPECT_TRUE(t.from_file);
    EXPECT_TRUE(t.problem.empty()) << t.problem;

    struct Case {
        const char* what;
        std::string bytes;  // what risk_pct.txt holds; "/": a folder in its place
    };
    const Case damaged[] = {
        {"empty", ""},
        {"not a number", "五"},
        {"not text", "\xFF\xFF\xE9"},
        {"a folder", "/"},
    };
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.what);
        // remove_tree clears whatever the previous case left, file or folder, so each case starts
        // from nothing.
        platform::remove_tree(risk_pct_path());
        if (c.bytes == "/")
            machine.mkdir(risk_pct_path());
        else
            machine.write(risk_pct_path(), c.bytes);
        // A damaged file returns the value passed in, with a problem naming both the file path and
        // that value written as "5%".
        t = read_risk_threshold(5.0);
        EXPECT_EQ(t.pct, 5) << "the last good threshold, not the default";
        EXPECT_FALSE(t.from_file);
        EXPECT_NE(t.problem.find(risk_pct_path()), std::string::npos) << t.problem;
        EXPECT_NE(t.problem.find("5%"), std::string::npos) << t.problem;
        // Called with no argument, the same damaged file falls back to 60.
        EXPECT_EQ(read_risk_threshold().pct, 60) << "no good one yet: the default, said";
    }
}

// The call after the write sees the new bytes. A folder in the file's place gives empty bytes and
// a problem naming the path, and load_setting then finds no value.
TEST(AppSettings, TheIniIsReadOnceUntilItChangesAndAnUnreadableOneIsSaid) {
    test::FakeMachine machine;
    EXPECT_TRUE(current_settings().problem.empty());
    machine.write(settings_path(), "STALE_STATUS_S=90\r\n");
    EXPECT_EQ(current_settings().bytes, "STALE_STATUS_S=90\r\n");
    EXPECT_EQ(load_setting("STALE_STATUS_S"), "90");
    platform::remove_file(settings_path());
    machine.mkdir(settings_path());  // a folder in its place
    const SettingsBytes now = current_settings();
    EXPECT_TRUE(now.bytes.empty());
    EXPECT_NE(now.problem.find(settings_path()), std::string::npos) << now.problem;
    EXPECT_EQ(load_setting("STALE_STATUS_S"), std::nullopt);
}

TEST(AppSettings, AThresholdThatCannotBeWrittenLeavesTheOldOne) {
    test::FakeMachine machine;
    machine.mkdir(risk_pct_path());  // a folder in the file's place
    // The failed save returns false, and load_risk_pct still gives the default 60 because the
    // folder also blocks reading.
    EXPECT_FALSE(save_risk_pct("45"));
    EXPECT_EQ(load_risk_pct(), "60");
}

}  // namespace
}  // namespace kvo

namespace kvo {
namespace {

// parse_setting_values collects every value of a key in file order. It skips commented lines,
// ignores case and outer blanks, and undoes escapes. The final empty "A=" adds nothing, so "A"
// yields "1" and "x\y". UTF-16 input gives the same two values, and an undecodable line gives
// none.
TEST(AppSettings, EveryLineOfAKeyThatMayRepeat) {
    const std::string ini = "A=1\r\n# A=2\r\na = x\\\\y \r\nB=3\r\nA=\r\n";
    EXPECT_EQ(parse_setting_values(ini, "A"), (std::vector<std::string>{"1", "x\\y"}));
    EXPECT_EQ(parse_setting_values(encode(ini, Encoding::utf16le), "a").size(), 2u);
    EXPECT_TRUE(parse_setting_values(ini, "C").empty());
    EXPECT_TRUE(parse_setting_values("A=\xff\r\n", "A").empty()) << "not text";
}

}  // namespace
}  // namespace kvo
