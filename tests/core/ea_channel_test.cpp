/*
 * Tests the channel between the manager and an EA inside a terminal. Commands are appended to
 * CMD_FILE, status is read from STATUS_FILE, and chart files are decoded, searched and rewritten
 * at their expert block. The tests also check which evidence names the running EA and which way
 * positions get closed. The fixture puts term_root on fake drive D, fixes the clock at NOW and can
 * age files, because the freshness of status files decides which evidence wins. The pure text
 * functions are tested alone, the two chart patterns also against std::regex on random texts, and
 * the rest through terminal 3's files.
 */
#include "ea/ea_channel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>

#include "base/text.h"
#include "fake_machine.h"
#include "fake_mt5.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo {
namespace {

constexpr double NOW = 1'700'000'000;

class EaChannelTest : public testing::Test {
  protected:
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    EaChannelTest() : cfg(Config::Defaults{}) {
        cfg.term_root = machine.drive_root('D');
        clock.emplace(NOW, 5000);
    }
    ~EaChannelTest() override { clock.reset(); }

    // Helpers for terminal n's Files and Charts folders; cmd_text gives "" for a command file
    // never written, as the check for terminal 4 shows.
    std::string files(int n = 3) const { return files_dir(cfg, n); }
    std::string charts(int n = 3) const { return chart_dir(cfg, n); }
    std::string cmd_text(int n = 3) const { return machine.read(path_join(files(n), CMD_FILE)); }

    // Writes a file and gives it a modification time age_s seconds before NOW.
    void write_aged(const std::string& path, std::string_view bytes, double age_s) {
        machine.write(path, bytes);
        ASSERT_TRUE(platform::set_modified_time(path, NOW - age_s));
    }
    // Writes without setting a time, so the file is as new as the write.
    void write_status(std::string_view bytes, int n = 3) {
        machine.write(path_join(files(n), STATUS_FILE), bytes);
    }

    test::FakeMachine machine;
    Config cfg;
};

std::string utf16le(std::string_view text) {
    return encode(text, Encoding::utf16le);
}

// Unlike the chart cache tests' helper, this takes the path line's value and adds an expertmode
// line inside the block.
std::string chart_text(std::string_view name, std::string_view path) {
    return "<chart>\r\nsymbol=XAUUSD\r\n<expert>\r\nname=" + std::string(name) +
           "\r\npath=" + std::string(path) + "\r\nexpertmode=5\r\n</expert>\r\n</chart>\r\n";
}

// ---- command file ----

TEST_F(EaChannelTest, CommandsAreAppendedOneLineEach) {
    // Nothing exists yet: the first write_cmd must make the folder as well as the file.
    EXPECT_FALSE(platform::path_exists(files()));
    EXPECT_TRUE(write_cmd(cfg, 3, "pause"));  // makes the folder and the file
    EXPECT_TRUE(write_cmd(cfg, 3, "pause"));  // sent twice stands there twice
    // Doubles get at least one decimal (300 gives "300.0", 10 gives "10.0"), while the last,
    // whole-number argument 12 stays "12".
    EXPECT_TRUE(write_cmd(cfg, 3, "set_param", set_param_arg(300, 0.2, 10, 12)));
    EXPECT_TRUE(write_cmd(cfg, 3, "resume", ""));
    // Each command ends with CRLF, and an empty argument gives the bare command with no colon.
    EXPECT_EQ(cmd_text(),
              "pause\r\npause\r\n"
              "set_param:trail_start=300.0|trail_pct=0.2|single_tp=10.0|deep_trail_step=12\r\n"
              "resume\r\n");
    EXPECT_EQ(cmd_text(4), "");  // other terminals untouched
}

TEST_F(EaChannelTest, ACommandWithALineBreakIsRefusedWhole) {
    ASSERT_TRUE(write_cmd(cfg, 3, "pause"));
    // Each case puts a CR or LF into the command or the argument; the whole command is refused, so
    // the file still holds only the first pause.
    for (auto [cmd, arg] : std::vector<std::pair<std::string, std::string>>{
             {"pause\r\nclose_all", ""}, {"resume", "x\nclose_all"}, {"close_all\r", ""}}) {
        EXPECT_FALSE(write_cmd(cfg, 3, cmd, arg)) << cmd << arg;
    }
    EXPECT_EQ(cmd_text(), "pause\r\n");
}

TEST_F(EaChannelTest, ACommandThatCannotBeWrittenReportsFalse) {
    // A file where the MQL5 folder belongs stops the Files folder from being made, so the write
    // fails.
    machine.write(path_join(term_dir_path(cfg, 3), "MQL5"), "a file where the folder belongs");
    EXPECT_FALSE(write_cmd(cfg, 3, "pause"));
}

TEST(PlainDecimal, FewestDigitsAndAlwaysAPoint) {
    // format_decimal gives the fewest digits that read back as the same double, never an exponent,
    // and ".0" for whole values; 0.1 + 0.2 needs 17 significant digits, while 1e16 and 2.5e-05 are
    // written out in full.
    const std::vector<std::pair<double, std::string>> cases = {{300, "300.0"},
                                                               {0.2, "0.2"},
                                                               {0.15, "0.15"},
                                                               {12.5, "12.5"},
                                                               {0, "0.0"},
                                                               {-12.5, "-12.5"},
                                                               {-0.0, "-0.0"},
                                                               {100000, "100000.0"},
                                                               {0.1 + 0.2, "0.30000000000000004"},
                                                               {1e16, "10000000000000000.0"},
                                                               {2.5e-05, "0.000025"},
                                                               {1e-7, "0.0000001"},
                                                               {123456789.125, "123456789.125"},
                                                               {512.37, "512.37"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(format_decimal(value), text) << value;
    // A double zero gives "0.0", while the last argument 0 gives "0".
    EXPECT_EQ(set_param_arg(12.5, 0.15, 0.0, 0),
              "trail_start=12.5|trail_pct=0.15|single_tp=0.0|deep_trail_step=0");
}

// ---- status file ----

TEST(StatusParse, ItemsSplitAtTheFirstEqualsSignAndAreNotTrimmed) {
    // Items are split at "|", and each at its first "="; items without "=" are dropped and a
    // repeated key keeps its last value. Only the content as a whole is trimmed, so "paused=1 "
    // keeps its space.
    const std::vector<std::pair<std::string, TerminalStatus>> cases = {
        {"login=101|balance=500.00|paused=1",
         {{"login", "101"}, {"balance", "500.00"}, {"paused", "1"}}},
        {"", {}},
        {" \r\n\t ", {}},
        {"a=b=c", {{"a", "b=c"}}},
        {"=5", {{"", "5"}}},
        {"noequals|x=1", {{"x", "1"}}},
        {"paused=1 |x=2", {{"paused", "1 "}, {"x", "2"}}},
        {"a=1\r\nb=2|c=3", {{"a", "1\r\nb=2"}, {"c", "3"}}},      // not split into lines
        {"k=1|k=2|k=3", {{"k", "3"}}},                            // the last wins
        {"login=7\r\n", {{"login", "7"}}},                        // the final line break goes
        {"\xE3\x80\x80 login=7 \xE3\x80\x80", {{"login", "7"}}},  // wide spaces at the ends go too
        {"||a=||", {{"a", ""}}},
    };
    for (const auto& [content, want] : cases) {
        auto got = parse_status(content);
        ASSERT_TRUE(got) << content;
        EXPECT_EQ(*got, want) << content;
    }
}

TEST(StatusParse, EveryEncodingGivesTheSameMapAndBadBytesGiveNone) {
    // The same content in UTF-8, UTF-8 with a mark, UTF-16 LE and UTF-16 BE must give one map.
    const std::string content = "login=101|balance=500.00|dir=多|paused=0";
    auto want = parse_status(content);
    ASSERT_TRUE(want);
    EXPECT_EQ(want->at("dir"), "多");
    for (Encoding e : {Encoding::utf8_bom, Encoding::utf16le, Encoding::utf16be})
        EXPECT_EQ(parse_status(encode(content, e)), want) << static_cast<int>(e);
    // Invalid UTF-8, UTF-16 LE with an odd byte count, and UTF-16 BE with an unpaired high
    // surrogate each give no map.
    for (std::string bad : {std::string("login=\xFF\x01"), std::string("\xFF\xFE", 2) + "a",
                            std::string("\xFE\xFF\xD8\x00", 4)})
        EXPECT_FALSE(parse_status(bad)) << bad;
}

TEST_F(EaChannelTest, ReadStatusUsesTheFileAndFallsBackOnlyWithoutGoodBytes) {
    EXPECT_FALSE(read_status(cfg, 3));  // no file: the package fallback, which has nothing
    EXPECT_FALSE(is_kvo_terminal(cfg, 3));

    // UTF-16 LE content with a final CRLF gives three entries, the last without its line end.
    write_status(utf16le("login=101|balance=500.00|paused=1\r\n"));
    auto status = read_status(cfg, 3);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->size(), 3u);
    EXPECT_EQ(status->at("paused"), "1");

    // Blank content gives an empty map, not the missing-file result.
    for (std::string blank : {"", "  \r\n"}) {
        write_status(blank);
        auto empty = read_status(cfg, 3);
        ASSERT_TRUE(empty) << "blank content is an empty map, not the fallback";
        EXPECT_TRUE(empty->empty());
    }
    // Undecodable bytes give no map, yet the file's presence still marks the terminal.
    write_status("login=\xC3\x28");
    EXPECT_FALSE(read_status(cfg, 3));
    EXPECT_TRUE(is_kvo_terminal(cfg, 3));  // still the EA's terminal for closing
}

TEST_F(EaChannelTest, AnOldStatusFileStillRoutesClosingThroughTheCommandFile) {
    // A status file three days old still counts: its existence alone marks the terminal. Without a
    // command name, close_positions sends close_mart, as the command file shows.
    write_aged(path_join(files(), STATUS_FILE), "login=1", 3 * 86400);
    EXPECT_TRUE(is_kvo_terminal(cfg, 3));
    EXPECT_EQ(close_positions(cfg, 3),
              std::make_pair(true, std::string("已发平仓指令(KavoEA执行)")));
    EXPECT_EQ(close_positions(cfg, 3, "close_long").first, true);
    EXPECT_EQ(cmd_text(), "close_mart\r\nclose_long\r\n");
}

TEST_F(EaChannelTest, WithoutAStatusFileClosingGoesToThePackage) {
    test::FakeMt5 api;
    // The fake terminal API stands in for the package for as long as use lives; api records what
    // is sent.
    test::UseFakeMt5 use(api);
    // no program file: the package cannot reach the terminal
    EXPECT_EQ(close_positions(cfg, 3, "close_all"),
              std::make_pair(false, std::string("终端不存在")));
    // A program file at term_exe lets the package reach the terminal.
    machine.write(term_exe(cfg, 3), "MZ");
    api.terminal_path = term_dir_path(cfg, 3);
    // One buy and one sell, so close_short must pick only position 2, the sell.
    api.positions = {{1, "XAUUSD.c", mt5::POSITION_TYPE_BUY, 0.1},
                     {2, "XAUUSD.c", mt5::POSITION_TYPE_SELL, 0.1}};
    api.ticks["XAUUSD.c"] = mt5::Tick{1, 2000.0, 2000.5};
    // "close_mart" closes every position, buy and sell, when no EA would do it
    EXPECT_EQ(close_positions(cfg, 3, "close_mart"),
              std::make_pair(true, std::string("已平 2 笔持仓")));
    ASSERT_EQ(api.sent.size(), 2u);
    api.sent.clear();
    EXPECT_EQ(close_positions(cfg, 3, "close_short"),
              std::make_pair(true, std::string("已平 1 笔持仓")));
    EXPECT_EQ(api.sent.at(0).position, 2u);
    EXPECT_EQ(cmd_text(), "");  // nothing went to the command file
}

TEST_F(EaChannelTest, ACommandFileThatCannotBeWrittenIsNoSuccess) {
    write_status("login=1");
    // A folder at the command file's path makes the append fail, which close_positions reports as
    // no success.
    machine.mkdir(path_join(files(), CMD_FILE));  // a folder in the file's place
    EXPECT_EQ(close_positions(cfg, 3), std::make_pair(false, std::string("写入指令文件失败")));
}

// ---- chart text ----

TEST(ChartText, DecodingDropsWhatDoesNotDecode) {
    // decode_chr reads UTF-16 LE after an FF FE mark and UTF-8 otherwise, dropping whatever does
    // not decode instead of failing as parse_status does. A UTF-8 mark stays in the text, and a
    // valid surrogate pair becomes one four-byte UTF-8 sequence.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {utf16le("名=A\r\n"), "名=A\r\n"},
        {"\xEF\xBB\xBFname=A", "\xEF\xBB\xBFname=A"},  // a UTF-8 mark stays as text
        {"a\xFF"
         "b",
         "ab"},
        {"a\xE2\x82"
         "b",
         "ab"},  // a cut-off sequence
        {"a\xED\xA0\x80"
         "b",
         "ab"},  // an encoded surrogate
        {"a\xC0\xAF"
         "b",
         "ab"},  // an overlong form
        {std::string("\xFF\xFE"
                     "a\0b",
                     5),
         "a"},  // an odd last byte
        {std::string("\xFF\xFE"
                     "a\0\x00\xD8"
                     "b\0",
                     8),
         "ab"},  // a lone surrogate
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"\xFE\xFF"
         "a",
         "a"},  // FE FF is no mark here
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_chr(bytes), text);
}

TEST(ChartText, TheNamePatternFindsTheFirstExpertBlocksName) {
    // find_expert_name matches "<expert>", any white space including line breaks, "name=", and at
    // least one character of that line, then trims it; no match gives nullopt. So an empty name
    // line is skipped for a later block, while a line of spaces matches and trims to "".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {chart_text("KavoVIP6.1", "Experts\\KavoVIP6.1.ex5"), "KavoVIP6.1"},
        {"<expert>name=  A b  \r\npath=x", "A b"},
        {"<expert>\n \t\r\n name=A", "A"},
        {"<expert>\xE3\x80\x80name=A", "A"},         // Unicode white space too
        {"<expert>\nname=   \r\npath=x", ""},        // a name of spaces is no name
        {"<expert>\nname=\n<expert>\nname=B", "B"},  // an empty line does not match
        {"<expert>\nx\nname=A", std::nullopt},
        {"<expert> name =A", std::nullopt},
        {"<EXPERT>\nname=A", std::nullopt},
        {"<expert<expert>name=A", "A"},
        {"name=A", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(find_expert_name(text), want) << text;
}

TEST(ChartText, TheSwitchPatternRewritesNameAndPathLines) {
    struct Case {
        std::string text, want;
        int count;
    };
    // A block is rewritten only when the name line is followed, across white space holding a line
    // feed, by a path line. Both lines are replaced whole, including trailing spaces, while the
    // white space between is kept. In the fourth case the first path line runs to the end of its
    // line and swallows the second block's start, so one match leaves "\npath=b".
    const std::vector<Case> cases = {
        {chart_text("Old", "Experts\\Old.ex5"), chart_text("New", "Experts\\New.ex5"), 1},
        {"<expert>name=Old  \r\n\r\n  path=P  \r\nx",
         "<expert>name=New\r\n\r\n  path=Experts\\New.ex5\r\nx", 1},
        {"<expert>\nname=\npath=", "<expert>\nname=New\npath=Experts\\New.ex5", 1},
        {"<expert>name=A\npath=a<expert>name=B\npath=b",
         "<expert>name=New\npath=Experts\\New.ex5\npath=b", 1},
        {"<expert>name=A\npath=a\n<expert>\nname=B\npath=b\n",
         "<expert>name=New\npath=Experts\\New.ex5\n<expert>\nname=New\npath=Experts\\New.ex5\n", 2},
        {"<expert>name=A path=B", "<expert>name=A path=B", 0},    // the path line must follow
        {"<expert>name=A\rpath=B", "<expert>name=A\rpath=B", 0},  // CR alone is no line feed
        {"<expert>name=A\nx\npath=B", "<expert>name=A\nx\npath=B", 0},
        {"<expert>name=A\n", "<expert>name=A\n", 0},
    };
    for (const auto& c : cases) {
        auto [text, count] = replace_expert_blocks(c.text, "New");
        EXPECT_EQ(text, c.want) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
    // the replacement is literal
    EXPECT_EQ(replace_expert_blocks("<expert>name=A\npath=B", "$1$&\\0").first,
              "<expert>name=$1$&\\0\npath=Experts\\$1$&\\0.ex5");
}

// Both patterns agree with a regular-expression engine on many small texts
// (ASCII, where the engines agree on what white space is).
TEST(ChartText, ThePatternsAgreeWithARegexEngine) {
    // These regular expressions define what the two patterns must match, in std::regex's default
    // grammar.
    const std::regex name_re(R"(<expert>\s*name=([^\r\n]+))");
    const std::regex switch_re(R"((<expert>\s*name=)[^\r\n]*(\s*\r?\n\s*path=)[^\r\n]*)");
    // The pieces are the tokens and separators the patterns care about, so random joins hit their
    // edge cases often.
    const std::vector<std::string> pieces = {"<expert>", "name=", "path=", "\r", "\n", " ",
                                             "\t",       "a",     "=",     "<",  "p",  "\r\n"};
    // A fixed seed makes every run try the same texts.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        // Up to 13 pieces per text.
        int n = static_cast<int>(rng() % 14);
        for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];

        std::smatch m;
        std::optional<std::string> want;
        // The captured name is trimmed, as find_expert_name trims its result.
        if (std::regex_search(text, m, name_re)) want = std::string(trim(m[1].str()));
        ASSERT_EQ(find_expert_name(text), want) << testing::PrintToString(text);

        int matches = static_cast<int>(std::distance(
            std::sregex_iterator(text.begin(), text.end(), switch_re), std::sregex_iterator()));
        // $1 and $2 keep the text before the name and between the lines, as replace_expert_blocks
        // is expected to do.
        std::string replaced = std::regex_replace(text, switch_re, "$1X$2Experts\\X.ex5");
        auto got = replace_expert_blocks(text, "X");
        ASSERT_EQ(got.first, replaced) << testing::PrintToString(text);
        ASSERT_EQ(got.second, matches) << testing::PrintToString(text);
    }
}

TEST(ChartText, LongHostileTextsAreHandledInOnePass) {
    // many blocks on one endless line, and a huge white-space run: no blow-up, no deep recursion
    std::string line;
    // 200000 copies of the 13-character "<expert>name=" with no line break: no path line can
    // follow, so nothing is replaced, and the name is the rest of the line after the first 13
    // characters.
    for (int i = 0; i < 200000; ++i) line += "<expert>name=";
    EXPECT_EQ(replace_expert_blocks(line, "A").second, 0);
    EXPECT_EQ(find_expert_name(line), line.substr(13));
    // Two million spaces and two million line feeds between the tokens must still give one match
    // each.
    std::string spaces = "<expert>" + std::string(2'000'000, ' ') + "name=Z\n" +
                         std::string(2'000'000, '\n') + "path=q";
    EXPECT_EQ(find_expert_name(spaces), "Z");
    EXPECT_EQ(replace_expert_blocks(spaces, "A").second, 1);
}

TEST(EaNames, NamesThatWouldBreakAChartFileAreRefused) {
    // Refused: empty or blank names, line breaks, angle brackets, path separators and "..",
    // characters Windows bars from file names, NUL and tab. Accepted names include "$1", since the
    // replacement is literal, and non-ASCII text.
    for (const std::string& bad :
         std::vector<std::string>{"", "  ", "a\nb", "a\r", "<expert>", "a>b", "..\\..\\x", "a/b",
                                  "a:b", "a|b", "a?", "a*", "a\"b", std::string("a\0b", 3), "a\tb"})
        EXPECT_TRUE(ea_name_problem(bad)) << bad;
    for (std::string good : {"KavoVIP6.1", "KavoVIP6.1客户", "a b", "$1", "x.y-z_(2)"})
        EXPECT_FALSE(ea_name_problem(good)) << good;
}

// ---- chart files of a terminal ----

TEST_F(EaChannelTest, ChartNamesComeFromEveryProfileInWalkOrder) {
    // All folders under Charts are walked. ".CHR" counts as a chart, UTF-16 is decoded, " B " is
    // trimmed, and blank names or files without a block give nothing. A second "A" is dropped,
    // while "a" is kept, so names are compared by case.
    EXPECT_TRUE(read_ea_names(cfg, 3).empty());  // no Charts folder
    const std::string c = charts();
    machine.write(path_join(c, "top.chr"), chart_text("Top", "Experts\\Top.ex5"));
    machine.write(path_join(c, "Default\\chart01.chr"), utf16le(chart_text("A", "Experts\\A.ex5")));
    machine.write(path_join(c, "Default\\chart02.CHR"), chart_text("A", "Experts\\A.ex5"));
    machine.write(path_join(c, "Default\\Sub\\chart01.chr"), chart_text("a", "Experts\\a.ex5"));
    machine.write(path_join(c, "Default\\Sub\\blank.chr"), "<expert>\r\nname=   \r\npath=x\r\n");
    machine.write(path_join(c, "Default\\Sub\\none.chr"), "<chart>\r\n</chart>\r\n");
    machine.write(path_join(c, "Default\\Sub\\notes.txt"), chart_text("Txt", "x"));
    machine.write(path_join(c, "Default\\Sub\\Deeper\\d.chr"), chart_text(" B ", "x"));
    EXPECT_EQ(read_ea_names(cfg, 3), (std::vector<std::string>{"Top", "A", "a", "B"}));
}

TEST_F(EaChannelTest, ALinkedFolderIsNotWalked) {
    const std::string c = charts();
    machine.write(path_join(c, "Default\\chart01.chr"), chart_text("A", "x"));
    machine.write(path_join(term_dir_path(cfg, 3), "Elsewhere\\chart01.chr"),
                  chart_text("Outside", "x"));
    std::error_code ec;
    // A link inside Charts to a folder outside it; the test is skipped where links cannot be made.
    std::filesystem::create_directory_symlink(
        platform::to_host(path_join(term_dir_path(cfg, 3), "Elsewhere")),
        platform::to_host(path_join(c, "Linked")), ec);
    if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
    EXPECT_EQ(read_ea_names(cfg, 3), std::vector<std::string>{"A"});
    // Only the one real chart is rewritten, and the file behind the link keeps its name.
    EXPECT_EQ(set_chart_ea(cfg, 3, "B").second, "已设置 1 个图表为 B（重启终端后生效）");
    EXPECT_EQ(
        find_expert_name(machine.read(path_join(term_dir_path(cfg, 3), "Elsewhere\\chart01.chr"))),
        "Outside");
}

// Only top-level .ex5 files, in any case, without their extension, newest modification first: B
// (100 s), C (200 s), A (300 s).
TEST_F(EaChannelTest, TerminalExpertsNewestFirst) {
    EXPECT_TRUE(list_terminal_experts(cfg, 3).empty());
    const std::string experts = path_join(term_dir_path(cfg, 3), "MQL5\\Experts");
    write_aged(path_join(experts, "A.EX5"), "x", 300);
    write_aged(path_join(experts, "B.ex5"), "x", 100);
    write_aged(path_join(experts, "C.ex5"), "x", 200);
    machine.write(path_join(experts, "readme.txt"), "x");
    machine.write(path_join(experts, "D.ex5.bak"), "x");
    machine.write(path_join(experts, "Sub\\E.ex5"), "x");  // only the top level counts
    EXPECT_EQ(list_terminal_experts(cfg, 3), (std::vector<std::string>{"B", "C", "A"}));
}

// From the master folder's MQL5\Experts, sorted by byte value: upper case before lower case, then
// multi-byte UTF-8 last; .mq5 files are left out.
TEST_F(EaChannelTest, TemplateExpertsSortedByCharacterCode) {
    EXPECT_TRUE(list_experts(cfg).empty());
    for (std::string name : {"alpha.ex5", "Zeta.ex5", "Beta.EX5", "中文.ex5", "x.mq5"})
        machine.write(path_join(cfg.master, "MQL5\\Experts\\" + name), "x");
    EXPECT_EQ(list_experts(cfg), (std::vector<std::string>{"Beta", "Zeta", "alpha", "中文"}));
}

// From weakest to strongest evidence: the newest program in Experts, a chart's expert block, the
// second status file, then STATUS_FILE, each status counting only while fresh within fresh_sec.
// With fresh_sec 20, STATUS_FILE (10 s) is still fresh; with 5, both status files are stale and
// the chart decides.
TEST_F(EaChannelTest, RunningEaFromTheStrongestEvidence) {
    const std::string kvo = path_join(files(), STATUS_FILE);
    const std::string qx = path_join(files(), SECOND_STATUS_FILE);
    const std::string experts = path_join(term_dir_path(cfg, 3), "MQL5\\Experts");
    auto detect = [&](double fresh_sec = 600) {
        RunningEa ea = detect_running_ea(cfg, 3, fresh_sec);
        return std::make_pair(ea.name, ea.source);
    };
    using P = std::pair<std::string, std::string>;

    // With no evidence both name and source are empty and found() is false.
    EXPECT_EQ(detect(), P("", ""));
    EXPECT_FALSE(detect_running_ea(cfg, 3).found());
    // Old is 500 s old and New 50 s, so the newer program wins.
    write_aged(path_join(experts, "Old.ex5"), "x", 500);
    write_aged(path_join(experts, "New.ex5"), "x", 50);
    EXPECT_EQ(detect(), P("New", "folder"));
    machine.write(path_join(charts(), "Default\\chart01.chr"), chart_text("X", "Experts\\X.ex5"));
    EXPECT_EQ(detect(), P("X", "chart"));
    write_aged(qx, "", 30);
    EXPECT_EQ(detect(), P("TolvaVIP6.1", "status_qx"));
    write_aged(kvo, "", 10);
    EXPECT_EQ(detect(), P("KavoVIP6.1", "status_kvo"));  // both fresh: the trading EA
    EXPECT_EQ(detect(20), P("KavoVIP6.1", "status_kvo"));
    EXPECT_EQ(detect(5), P("X", "chart"));

    ASSERT_TRUE(platform::remove_file(qx));
    write_aged(kvo, "", 600);
    // The boundary is inclusive: 600 s old passes with fresh_sec 600, while 601 s falls back to
    // the chart.
    EXPECT_EQ(detect(), P("KavoVIP6.1", "status_kvo"));  // exactly 600 s still counts
    write_aged(kvo, "", 601);
    EXPECT_EQ(detect(), P("X", "chart"));
}

// set_chart_ea rewrites each chart holding a block with a path line, in that file's own encoding:
// UTF-16 LE after one FF FE, UTF-8 after its mark, and a doubled mark ends up single. A chart
// without a block, or whose block has no path line, is not written at all.
TEST_F(EaChannelTest, SwitchingRewritesEveryProfileInItsOwnEncoding) {
    const std::string c = charts();
    const std::string utf16_file = path_join(c, "Default\\chart01.chr");
    const std::string utf8_file = path_join(c, "Other\\chart01.chr");
    const std::string double_mark = path_join(c, "Other\\Sub\\chart02.chr");
    const std::string untouched[] = {path_join(c, "Other\\none.chr"),
                                     path_join(c, "Other\\nopath.chr")};
    machine.write(utf16_file, utf16le(chart_text("Old", "Experts\\Old.ex5")));
    machine.write(utf8_file, "\xEF\xBB\xBF" + chart_text("Old 2", "Experts\\Old 2.ex5"));
    machine.write(double_mark, "\xFF\xFE" + utf16le(chart_text("Old", "x")));
    machine.write(untouched[0], utf16le("<chart>\r\nsymbol=EURUSD\r\n</chart>\r\n"));
    machine.write(untouched[1], "<expert>\r\nname=Old\r\nexpertmode=1\r\n");
    // An old time lets the test see that this file was not rewritten.
    ASSERT_TRUE(platform::set_modified_time(untouched[1], NOW - 1000));

    auto [ok, message] = set_chart_ea(cfg, 3, "KavoVIP6.1客户");
    EXPECT_TRUE(ok);
    EXPECT_EQ(message, "已设置 3 个图表为 KavoVIP6.1客户（重启终端后生效）");

    const std::string want = chart_text("KavoVIP6.1客户", "Experts\\KavoVIP6.1客户.ex5");
    EXPECT_EQ(machine.read(utf16_file), utf16le(want));  // FF FE once, then UTF-16 LE
    EXPECT_EQ(machine.read(utf8_file), "\xEF\xBB\xBF" + want);
    EXPECT_EQ(machine.read(double_mark), utf16le(want));  // exactly one mark afterwards
    EXPECT_EQ(machine.read(untouched[0]), utf16le("<chart>\r\nsymbol=EURUSD\r\n</chart>\r\n"));
    EXPECT_EQ(machine.read(untouched[1]), "<expert>\r\nname=Old\r\nexpertmode=1\r\n");
    EXPECT_EQ(platform::modified_time(untouched[1]), NOW - 1000);  // not written at all
    // nopath.chr keeps the name Old, so both names are found.
    auto names = read_ea_names(cfg, 3);  // the block without a path line keeps its name
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"KavoVIP6.1客户", "Old"}));
}

TEST_F(EaChannelTest, SwitchingFailsWithoutChartsOrBlocks) {
    // No Charts folder gives one failure; charts that hold no block with a path line give another,
    // since chart02 has a name line but no path line.
    EXPECT_EQ(set_chart_ea(cfg, 3, "A"),
              std::make_pair(false, std::string("该终端无 Charts 目录")));
    machine.write(path_join(charts(), "Default\\chart01.chr"), "<chart>\r\n</chart>\r\n");
    machine.write(path_join(charts(), "Default\\chart02.chr"), "<expert>\r\nname=A\r\n");
    EXPECT_EQ(set_chart_ea(cfg, 3, "A"),
              std::make_pair(false, std::string("未找到可切换的图表(<expert> 段)")));
}

TEST_F(EaChannelTest, SwitchingRefusesABadNameAndWritesNothing) {
    const std::string file = path_join(charts(), "Default\\chart01.chr");
    const std::string before = chart_text("Old", "Experts\\Old.ex5");
    machine.write(file, before);
    // Each bad name is refused before any file is touched, with a message naming the EA name.
    for (std::string bad : {"A\r\n</expert>", "..\\..\\..\\x", "a/b", "<b>", ""}) {
        auto [ok, message] = set_chart_ea(cfg, 3, bad);
        EXPECT_FALSE(ok) << bad;
        EXPECT_NE(message.find("EA 名称"), std::string::npos) << message;
    }
    EXPECT_EQ(machine.read(file), before);
}

}  // namespace
}  // namespace kvo
