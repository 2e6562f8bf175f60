// The window's settings files, read by the core: risk_pct.txt and kvo_manager.ini.
#include "app_settings.h"

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "text.h"

namespace kvo {
namespace {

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
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(parse_risk_pct(bytes), text) << (bytes ? *bytes : "(none)");
}

TEST(AppSettings, ValueLines) {
    const std::string text =
        "; comment\n# NOTICE_URL=http://commented\n[section]\nnotice_url = http://a/cloud/notice \n"
        "SUPPORT_CONTACT=\nNOTICE_FALLBACK=one\\ntwo\\\\n|x=y\nNOTICE_URL=http://b/cloud/notice\n"
        "no equals sign\n";
    EXPECT_EQ(parse_setting(text, "NOTICE_URL"), "http://b/cloud/notice");  // the last wins
    EXPECT_EQ(parse_setting(text, "notice_url"), "http://b/cloud/notice");
    EXPECT_EQ(parse_setting(text, "SUPPORT_CONTACT"), "");
    EXPECT_EQ(parse_setting(text, "NOTICE_FALLBACK"), "one\ntwo\\n|x=y");
    EXPECT_EQ(parse_setting(text, "MISSING"), std::nullopt);
    EXPECT_EQ(parse_setting("", "NOTICE_URL"), std::nullopt);
    // a mark, CR LF or CR lines, UTF-16 with its mark, blanks an input method types
    EXPECT_EQ(parse_setting("\xEF\xBB\xBF[kvo]\r\nSUPPORT_CONTACT=客服\r\n", "SUPPORT_CONTACT"),
              "客服");
    EXPECT_EQ(parse_setting("A=1\rSUPPORT_CONTACT = x\r", "SUPPORT_CONTACT"), "x");
    EXPECT_EQ(
        parse_setting(encode("SUPPORT_CONTACT=微信\r\n", Encoding::utf16le), "SUPPORT_CONTACT"),
        "微信");
    EXPECT_EQ(parse_setting("\xE3\x80\x80SUPPORT_CONTACT\xE3\x80\x80=\xE3\x80\x80微信\xE3\x80\x80",
                            "SUPPORT_CONTACT"),
              "微信");
    EXPECT_EQ(parse_setting("SUPPORT_CONTACT=\xFF", "SUPPORT_CONTACT"), std::nullopt);  // not text
}

TEST(AppSettings, TheFilesInTheApplicationFolder) {
    test::FakeMachine machine;
    EXPECT_EQ(risk_pct_path(), path_join(machine.app_dir(), "risk_pct.txt"));
    EXPECT_EQ(app_log_path(), path_join(machine.app_dir(), "kvo_manager.log"));
    EXPECT_EQ(load_risk_pct(), "60");  // no file
    EXPECT_TRUE(save_risk_pct("-45"));
    EXPECT_EQ(machine.read(risk_pct_path()), "-45");
    EXPECT_EQ(load_risk_pct(), "-45");
    EXPECT_EQ(load_setting("NOTICE_URL"), std::nullopt);  // no file
    machine.write(settings_path(), "NOTICE_URL=http://a/notice\r\n");
    EXPECT_EQ(load_setting("notice_url"), "http://a/notice");
    EXPECT_EQ(load_setting("SUPPORT_CONTACT"), std::nullopt);
}

TEST(AppSettings, AThresholdThatCannotBeWrittenLeavesTheOldOne) {
    test::FakeMachine machine;
    machine.mkdir(risk_pct_path());  // a folder in the file's place
    EXPECT_FALSE(save_risk_pct("45"));
    EXPECT_EQ(load_risk_pct(), "60");
}

}  // namespace
}  // namespace kvo

namespace kvo {
namespace {

TEST(AppSettings, EveryLineOfAKeyThatMayRepeat) {
    const std::string ini = "A=1\r\n# A=2\r\na = x\\\\y \r\nB=3\r\nA=\r\n";
    EXPECT_EQ(parse_setting_values(ini, "A"), (std::vector<std::string>{"1", "x\\y"}));
    EXPECT_EQ(parse_setting_values(encode(ini, Encoding::utf16le), "a").size(), 2u);
    EXPECT_TRUE(parse_setting_values(ini, "C").empty());
    EXPECT_TRUE(parse_setting_values("A=\xff\r\n", "A").empty()) << "not text";
}

}  // namespace
}  // namespace kvo
