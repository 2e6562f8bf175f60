/*
 * Exercises the reporter layer end to end against a fake machine: decoding and parsing the
 * reporter's JSON document, reading it with retries, judging freshness by file age, merging chart
 * expert names, writing the one-line command file, filling per-terminal risk records, totalling
 * enabled accounts, keeping a stored peak and evaluating drawdown and floating loss before sending
 * the action. The fixture points the terminal root at the fake drive D and installs a fake clock
 * fixed at NOW, so a document's age is set with set_modified_time relative to NOW. Pure parsing
 * and filling tests need no files and use plain TEST.
 */
#include "ea/reporter.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json_read.h"
#include "base/text.h"
#include "fake_machine.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {
namespace {

using nlohmann::ordered_json;

// Clock time in seconds; write_doc stamps each document at NOW minus its age, so an age of 16
// makes a file 16 seconds old to the reporter code.
constexpr double NOW = 1'700'000'000;

// Builds a fresh configuration per test, with accounts added by add_account and documents placed
// by write_doc or machine.write.
class ReporterTest : public testing::Test {
  protected:
    // Reset in the destructor body, so the fake clock ends before machine, cfg and the other
    // members are destroyed.
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    // term_root is set to the fake drive D so every per-terminal path (files_dir, chart_dir,
    // term_dir_path) resolves inside the fake machine.
    ReporterTest() : cfg(Config::Defaults{}) {
        cfg.term_root = machine.drive_root('D');
        clock.emplace(NOW, 5000);
    }
    ~ReporterTest() override { clock.reset(); }

    // read_reporter, its waits noted in `waits` and handed to `during_wait`
    std::optional<ordered_json> read_doc(int n, int retries = 3, double delay_s = 0.15) {
        // read_reporter calls the given function for each wait with its length in seconds; the
        // lambda records it and runs during_wait, which lets a test rewrite the file between
        // attempts.
        return read_reporter(cfg, n, retries, delay_s, [this](double s) {
            waits.push_back(s);
            if (during_wait) during_wait();
        });
    }

    // Login is 5000 + n and server "Broker-n", so terminal 1 gives login "5001" and server
    // "Broker-1", as the collect test checks.
    void add_account(int n, bool enabled = true) {
        Account a;
        a.term_index = n;
        a.login = std::to_string(5000 + n);
        a.server = "Broker-" + std::to_string(n);
        a.enabled = enabled;
        cfg.accounts.push_back(a);
    }
    std::string doc_path(int n) const { return path_join(files_dir(cfg, n), REPORTER_JSON); }
    std::string cmd_path(int n) const { return path_join(files_dir(cfg, n), REPORTER_CMD); }
    // The reporter's document for terminal n, written age_s seconds before NOW.
    void write_doc(int n, std::string_view bytes, double age_s = 1) {
        machine.write(doc_path(n), bytes);
        // An ASSERT in a void helper only leaves this helper on failure; the test goes on but is
        // marked failed.
        ASSERT_TRUE(platform::set_modified_time(doc_path(n), NOW - age_s));
    }
    // A minimal document holding only the three figures the risk check adds up, serialised in this
    // key order.
    static std::string figures(double balance, double equity, double floating) {
        return ordered_json{
            {"account", {{"balance", balance}, {"equity", equity}, {"floating_pl", floating}}}}
            .dump();
    }
    // The peak file lives at global_peak_path(), not under any terminal, so all tests in this
    // fixture share that one location.
    void set_peak_file(std::string_view text) { machine.write(global_peak_path(), text); }
    std::string peak_file() const { return machine.read(global_peak_path()); }

    test::FakeMachine machine;
    Config cfg;
    std::vector<double> waits;
    std::function<void()> during_wait;
};

// ---- the document ----

TEST(ReporterParse, EncodingsBlanksAndBadDocuments) {
    // A non-ASCII value proves the text is decoded, not only accepted, in each of the four
    // encodings.
    const std::string doc = R"({"account": {"balance": 500, "name": "模拟"}})";
    for (Encoding e : {Encoding::utf8, Encoding::utf8_bom, Encoding::utf16le, Encoding::utf16be}) {
        auto parsed = parse_reporter(encode(doc, e));
        ASSERT_TRUE(parsed) << static_cast<int>(e);
        EXPECT_EQ((*parsed)["account"]["name"], "模拟");
    }
    EXPECT_TRUE(parse_reporter("[1, 2]"));  // any JSON value parses; its shape is judged later
    // Rejected: empty and blank text, truncated JSON, an invalid UTF-8 byte, a UTF-16LE byte-order
    // mark followed by an odd byte, trailing text after a value, and nesting one level deeper than
    // MAX_JSON_DEPTH.
    for (const std::string& bad : std::vector<std::string>{
             "", " \r\n\t", "{\"a\": ", "{\"a\": \"\xFF\"}", std::string("\xFF\xFE{", 3),
             "{\"a\": 1} x",
             std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']')})
        EXPECT_FALSE(parse_reporter(bad)) << bad.substr(0, 20);
    // Nesting of exactly MAX_JSON_DEPTH still parses, so the limit is inclusive.
    EXPECT_TRUE(
        parse_reporter(std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']')));
}

// A document that does not exist is not retried: no wait is recorded and the terminal is not
// online.
TEST_F(ReporterTest, AMissingDocumentGivesNothingAtOnce) {
    EXPECT_FALSE(read_doc(3));
    EXPECT_TRUE(waits.empty());
    EXPECT_FALSE(reporter_online(cfg, 3));
}

TEST_F(ReporterTest, AnEmptyDocumentIsTriedAgainAfterEveryWait) {
    write_doc(3, "");
    EXPECT_FALSE(read_doc(3));
    EXPECT_EQ(waits, (std::vector<double>{0.15, 0.15, 0.15}));  // the last attempt waits too

    waits.clear();
    write_doc(3, "   \r\n");
    // Five retries give five waits, one per attempt, matching the three waits for three retries
    // above.
    EXPECT_FALSE(read_doc(3, 5, 0.01));
    EXPECT_EQ(waits.size(), 5u);

    // the reporter finishes its file during the second wait
    waits.clear();
    write_doc(3, "");
    // during_wait runs after the wait is recorded, so size 2 means the second wait; the next
    // attempt then reads the finished file.
    during_wait = [&] {
        if (waits.size() == 2) machine.write(doc_path(3), figures(1, 2, 3));
    };
    auto doc = read_doc(3);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["account"]["equity"], 2);
    // Reading stops at the first good parse, so no third wait is taken.
    EXPECT_EQ(waits.size(), 2u);

    waits.clear();
    // Malformed JSON is retried like an empty file: two retries give two waits and still nothing.
    write_doc(3, "{broken");
    EXPECT_FALSE(read_doc(3, 2));
    EXPECT_EQ(waits.size(), 2u);
}

// A document 15 seconds old counts as online and 16 does not; the optional third argument widens
// the limit, here to 16 seconds.
TEST_F(ReporterTest, OnlineMeansModifiedAtMostFifteenSecondsAgo) {
    write_doc(3, "{}", 15);
    EXPECT_TRUE(reporter_online(cfg, 3));
    write_doc(3, "{}", 16);
    EXPECT_FALSE(reporter_online(cfg, 3));
    EXPECT_TRUE(reporter_online(cfg, 3, 16));
}

TEST_F(ReporterTest, ChartEaNamesByFileStemTheLastProfileWins) {
    EXPECT_TRUE(merge_chart_ea(cfg, 3).empty());
    const std::string charts = chart_dir(cfg, 3);
    machine.write(path_join(charts, "Default\\chart01.chr"),
                  encode("<expert>\r\nname=First\r\npath=x\r\n", Encoding::utf16le));
    machine.write(path_join(charts, "Default\\Later\\chart01.chr"),
                  "<expert>\r\nname= Second \r\npath=x\r\n");
    machine.write(path_join(charts, "Default\\chart02.CHR"), "<expert>\r\nname=Third\r\n");
    machine.write(path_join(charts, "Default\\chart03.chr"), "<expert>\r\nname=  \r\n");
    machine.write(path_join(charts, "Default\\chart04.chr"), "<chart>\r\n</chart>\r\n");
    EXPECT_EQ(merge_chart_ea(cfg, 3),
              (std::map<std::string, std::string>{{"chart01", "Second"}, {"chart02", "Third"}}));
}

// ---- the command ----

TEST_F(ReporterTest, TheCommandIsOneLineReplacedWhole) {
    EXPECT_TRUE(write_reporter_cmd(cfg, 3));  // makes the folder
    // With no options the command disables nothing, closes nothing and carries target_magic -1.
    EXPECT_EQ(
        machine.read(cmd_path(3)),
        R"({"disable_all_autotrade": false, "close_all_by_magic": false, "target_magic": -1})");
    EXPECT_TRUE(write_reporter_cmd(cfg, 3, true, 0));  // 0 is a magic number like any other
    EXPECT_EQ(machine.read(cmd_path(3)),
              R"({"disable_all_autotrade": true, "close_all_by_magic": true, "target_magic": 0})");
    // A large magic value is written as given; the first flag stays false while the close flag
    // follows the presence of a magic number.
    EXPECT_TRUE(write_reporter_cmd(cfg, 3, false, 20240601));
    EXPECT_EQ(
        machine.read(cmd_path(3)),
        R"({"disable_all_autotrade": false, "close_all_by_magic": true, "target_magic": 20240601})");
    // After three writes only the command file is left in the folder, so each write replaces the
    // previous file whole.
    auto entries = platform::list_dir(files_dir(cfg, 3));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 1u);  // no temporary file left

    // A plain file named MQL5 inside terminal 4's folder blocks the folders the command needs, and
    // write_reporter_cmd reports false instead of throwing.
    machine.write(path_join(term_dir_path(cfg, 4), "MQL5"), "a file where the folder belongs");
    EXPECT_FALSE(write_reporter_cmd(cfg, 4));
}

// ---- figures ----

TEST(ReporterFigures, AWrongShapeLeavesTheRecordAtItsDefaults) {
    // Each document is of the wrong shape or holds a figure that is not a finite number within
    // range; fill_risk returns false and leaves the record's fields at their defaults, with
    // term_index untouched.
    const std::vector<std::string> bad = {
        "[]",
        "\"text\"",
        R"({"account": []})",
        R"({"account": null})",
        R"({"terminal": 5})",
        R"({"account": {"balance": "abc"}})",
        R"({"account": {"balance": true}})",
        R"({"account": {"equity": null}})",
        R"({"account": {"equity": "inf"}})",
        R"({"account": {"floating_pl": "n/a"}})",
        // beyond what an account can hold: unreadable like text
        R"({"account": {"floating_pl": -1e308}})",
        R"({"account": {"equity": "1e13"}})",
        R"({"account": {"balance": -1000000000001}})",
    };
    // A fresh record per case, with term_index preset to show fill_risk keeps identifying fields
    // it does not read.
    for (const std::string& text : bad) {
        TerminalRisk record;
        record.term_index = 3;
        EXPECT_FALSE(fill_risk(record, ordered_json::parse(text))) << text;
        EXPECT_EQ(record.balance, 0.0) << text;
        EXPECT_TRUE(record.charts.empty()) << text;
        EXPECT_EQ(record.term_index, 3);
    }
}

// The check adds up balance, equity and the floating result: a field it does
// not need never costs an account those.
TEST(ReporterFigures, AFieldTheCheckDoesNotNeedNeverDropsTheOnesItNeeds) {
    // Junk in margin or margin_free never fails the fill; the three figures are still taken and
    // margin stays 0.
    for (const std::string extra :
         {R"("margin": null)", R"("margin": "n/a")", R"("margin": "nan")", R"("margin": "+-1")",
          R"("margin_free": {})", R"("margin": 1e300, "margin_free": [])"}) {
        const std::string text =
            R"({"account": {"balance": 1000, "equity": 100, "floating_pl": -900, )" + extra + "}}";
        TerminalRisk record;
        ASSERT_TRUE(fill_risk(record, ordered_json::parse(text))) << text;
        EXPECT_EQ(record.float_pl, -900.0) << text;
        EXPECT_EQ(record.equity, 100.0) << text;
        EXPECT_EQ(record.margin, 0.0) << text;
    }
    // within what an account holds, however large
    TerminalRisk rich;
    // 1e12 is accepted while -1000000000001 and "1e13" above are refused, so the range limit lies
    // at about a magnitude of 1e12.
    ASSERT_TRUE(fill_risk(rich, ordered_json::parse(R"({"account": {"equity": 1e12}})")));
    EXPECT_EQ(rich.equity, 1e12);
}

TEST(ReporterFigures, ListsOfTheWrongTypeReadAsEmptyAndKeepTheFigures) {
    const std::vector<std::string> lists = {
        R"("charts": {"a": 1}, "orders": [1, 2])",
        R"("charts": [1], "orders": "none")",
        R"("charts": null, "orders": 5)",
        R"("charts": "x", "orders": {})",
    };
    for (const std::string& members : lists) {
        const std::string text =
            R"({"account": {"balance": 1000, "equity": 990.5, "floating_pl": -9.5}, )" + members +
            "}";
        TerminalRisk record;
        ASSERT_TRUE(fill_risk(record, ordered_json::parse(text))) << text;
        EXPECT_EQ(record.balance, 1000.0) << text;
        EXPECT_EQ(record.equity, 990.5) << text;
        EXPECT_EQ(record.float_pl, -9.5) << text;
        const auto doc = ordered_json::parse(text);
        // charts and orders are taken only when they are arrays, with every element kept as is, so
        // [1] gives one chart; any other type gives an empty list.
        EXPECT_EQ(record.charts.size(), doc["charts"].is_array() ? doc["charts"].size() : 0u);
        EXPECT_EQ(record.orders.size(), doc["orders"].is_array() ? doc["orders"].size() : 0u);
    }
}

// Text is read as a number after trimming spaces, with a sign or an exponent allowed;
// algo_trade_allowed is copied without conversion, and unknown members such as extra are ignored.
TEST(ReporterFigures, NumbersOrTextHoldingNumbers) {
    TerminalRisk record;
    auto doc = ordered_json::parse(
        R"({"account": {"balance": " 1000.5 ", "equity": 990, "floating_pl": "-10.5",
        "margin": "1e2", "margin_free": "+890"}, "terminal": {"algo_trade_allowed": "yes"},
        "charts": [{"symbol": "XAUUSD"}, 1], "orders": [], "extra": 1})");
    ASSERT_TRUE(fill_risk(record, doc));
    EXPECT_EQ(record.balance, 1000.5);
    EXPECT_EQ(record.equity, 990.0);
    EXPECT_EQ(record.float_pl, -10.5);
    EXPECT_EQ(record.margin, 100.0);
    EXPECT_EQ(record.margin_free, 890.0);
    EXPECT_EQ(record.algo_trade_allowed, ordered_json("yes"));  // taken as it is
    ASSERT_EQ(record.charts.size(), 2u);
    EXPECT_EQ(record.charts[0]["symbol"], "XAUUSD");

    // An empty object is a valid shape: fill_risk succeeds and every figure stays 0 with
    // algo_trade_allowed null and therefore false.
    TerminalRisk empty;
    ASSERT_TRUE(fill_risk(empty, ordered_json::object()));
    EXPECT_EQ(empty.equity, 0.0);
    EXPECT_FALSE(empty.algo_trade_allowed);
}

// Disabled account 3 is left out; enabled accounts appear even when offline or without a document.
// Totals count only online readable records: balance 1000 + 200.25 + 300 = 1500.25, equity 950.5 +
// 190 + 290 = 1430.5, floating -49.5 - 10.25 - 10 = -69.75.
TEST_F(ReporterTest, CollectsEveryEnabledAccountAndTotalsTheOnlineOnes) {
    for (int n : {1, 2, 4, 5, 6, 7, 8}) add_account(n);
    add_account(3, false);
    write_doc(1,
              R"({"account": {"balance": 1000, "equity": 950.5, "floating_pl": -49.5, "margin": 10},
                     "terminal": {"algo_trade_allowed": true}, "charts": [{"symbol": "XAUUSD"}]})");
    write_doc(2, figures(5000, 5000, 0), 16);  // stale: offline
    write_doc(3, figures(7000, 7000, 0));      // disabled
    write_doc(4, "{not json");                 // fresh but unreadable: online, defaults
    write_doc(5, R"({"account": {"balance": "200.25", "equity": "190", "floating_pl": "-10.25"}})");
    write_doc(6, R"({"account": [], "charts": [1]})");  // wrong shape: online, defaults
    // 7 has no document
    // lists of the wrong type: the figures still count
    write_doc(8, R"({"account": {"balance": 300, "equity": 290, "floating_pl": -10},
                     "charts": {"chart01": "KavoVIP6.1"}, "orders": "none"})");

    GlobalRisk data = collect_global_risk(cfg);
    std::vector<int> keys;
    for (const auto& [n, record] : data.terminals) keys.push_back(n);
    EXPECT_EQ(keys, (std::vector<int>{1, 2, 4, 5, 6, 7, 8}));
    EXPECT_EQ(data.total_balance, 1500.25);
    EXPECT_EQ(data.total_equity, 1430.5);
    EXPECT_EQ(data.total_float_pl, -69.75);

    const TerminalRisk& one = data.terminals.at(1);
    EXPECT_TRUE(one.online);
    EXPECT_EQ(one.login, "5001");
    EXPECT_EQ(one.server, "Broker-1");
    EXPECT_EQ(one.margin, 10.0);
    EXPECT_EQ(one.margin_free, 0.0);
    EXPECT_EQ(one.algo_trade_allowed, ordered_json(true));
    EXPECT_EQ(one.charts.size(), 1u);
    // The stale document of terminal 2 is not read at all, so its balance stays 0 despite the 5000
    // in the file.
    EXPECT_FALSE(data.terminals.at(2).online);
    EXPECT_EQ(data.terminals.at(2).balance, 0.0);
    EXPECT_TRUE(data.terminals.at(4).online);
    EXPECT_EQ(data.terminals.at(4).equity, 0.0);
    EXPECT_TRUE(data.terminals.at(6).online);
    EXPECT_TRUE(data.terminals.at(6).charts.empty());
    EXPECT_FALSE(data.terminals.at(7).online);
    EXPECT_EQ(data.terminals.at(8).equity, 290.0);
    EXPECT_TRUE(data.terminals.at(8).charts.empty());
    EXPECT_TRUE(data.terminals.at(8).orders.empty());
    // online reporters that the totals miss are named, offline ones are not
    for (int n : {4, 6}) EXPECT_TRUE(data.terminals.at(n).unreadable) << n;
    for (int n : {1, 2, 5, 7, 8}) EXPECT_FALSE(data.terminals.at(n).unreadable) << n;
}

// ---- peak and evaluation ----

TEST_F(ReporterTest, ThePeakFile) {
    // With no peak file the peak reads as 0.0 and that is not an error.
    EXPECT_EQ(read_global_peak(), 0.0);  // none stored yet
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {" 512.37\r\n", 512.37},
        {"500", 500.0},
        {"1e3", 1000.0},
        {"0", 0.0},
        {"abc", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},  // emptied: the peak is lost, not zero
        {" \r\n", std::nullopt},
        {"-5", std::nullopt},
        {std::string("\xFF\xFE"
                     "5\0"
                     "0\0",
                     6),
         std::nullopt},  // UTF-16
    };
    // read_global_peak gives the value or nullopt with a problem text; get_global_peak falls back
    // to 0. An unreadable file is copied to the .bad path and set_global_peak then refuses to
    // replace it, even with 100.
    for (const auto& [text, value] : cases) {
        set_peak_file(text);
        std::string problem;
        EXPECT_EQ(read_global_peak(&problem), value) << text;
        EXPECT_EQ(problem.empty(), value.has_value()) << problem;
        EXPECT_EQ(get_global_peak(), value.value_or(0.0)) << text;
        if (!value) {
            // kept aside, and never written over with a lower peak
            EXPECT_EQ(machine.read(global_peak_path() + ".bad"), text);
            EXPECT_FALSE(set_global_peak(100));
            EXPECT_EQ(peak_file(), text);
        }
    }
    // Whole values are stored with one decimal ("500.0"), others with their shortest digits
    // ("512.37").
    set_peak_file("1");
    EXPECT_TRUE(set_global_peak(500));
    EXPECT_EQ(peak_file(), "500.0");
    EXPECT_TRUE(set_global_peak(512.37));
    EXPECT_EQ(peak_file(), "512.37");
}

// Equity 450 and floating loss -60 are fixed here, so any trigger below comes from the thresholds
// alone.
TEST_F(ReporterTest, APeakThatCannotBeReadJudgesNoDrawdown) {
    add_account(1);
    write_doc(1, figures(500, 450, -60));
    const std::string path = global_peak_path();
    // each makes the file exist and unreadable as a peak
    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"garbage", [&] { set_peak_file("峰值"); }},
        {"empty", [&] { set_peak_file(""); }},
        {"folder", [&] { machine.mkdir(path); }},
    };
    for (const auto& [what, damage] : damages) {
        // Clears whatever the previous case left, so the folder case does not start on top of a
        // file.
        platform::remove_tree(path);
        damage();
        // Drawdown is not judged against an unreadable peak: no trigger, peak and drawdown 0, and
        // peak_problem names the file path.
        RiskEvaluation r = evaluate_global_risk(cfg, std::nullopt, 0.05);
        EXPECT_FALSE(r.triggered) << what;
        EXPECT_NE(r.summary.peak_problem.find(path), std::string::npos)
            << what << ": " << r.summary.peak_problem;
        EXPECT_EQ(r.summary.peak, 0.0) << what;
        EXPECT_EQ(r.summary.current_drawdown, 0.0) << what;
        // the floating loss is still judged
        EXPECT_TRUE(evaluate_global_risk(cfg, -50.0, 0.05).triggered) << what;
        EXPECT_TRUE(platform::path_exists(path)) << what;
        // The damaged file is kept: if it is still a file, it was not rewritten with the current
        // equity.
        EXPECT_FALSE(platform::is_file(path) && peak_file() == "450.0") << what << ": rewritten";
    }
    platform::remove_tree(path);
}

// Without a stored peak the current equity 480.5 becomes the peak and is written, so the drawdown
// is 0.
TEST_F(ReporterTest, TheFirstEvaluationStoresThePeak) {
    add_account(1);
    write_doc(1, figures(500, 480.5, -19.5));
    RiskEvaluation r = evaluate_global_risk(cfg);
    EXPECT_FALSE(r.triggered);
    EXPECT_EQ(r.reason, "");
    EXPECT_EQ(r.summary.peak, 480.5);
    EXPECT_EQ(r.summary.current_drawdown, 0.0);
    EXPECT_EQ(r.summary.online_count, 1);
    EXPECT_EQ(r.summary.total_balance, 500.0);
    EXPECT_EQ(r.summary.total_float_pl, -19.5);
    EXPECT_EQ(peak_file(), "480.5");
}

TEST_F(ReporterTest, DrawdownFromTheStoredPeakAndBothReasons) {
    add_account(1);
    write_doc(1, figures(500, 450, -60));
    set_peak_file("500.0");

    // Drawdown is (500 - 450) / 500 = 0.1, which exceeds 0.05 and triggers.
    RiskEvaluation r = evaluate_global_risk(cfg, std::nullopt, 0.05);
    EXPECT_DOUBLE_EQ(r.summary.current_drawdown, 0.1);
    EXPECT_TRUE(r.triggered);
    EXPECT_EQ(r.reason, "整机回撤 10.00% 超过阈值 5.00%");
    EXPECT_EQ(peak_file(), "500.0");  // not raised

    r = evaluate_global_risk(cfg, -50.0, 0.05);  // both exceeded: the floating loss is named
    EXPECT_EQ(r.reason, "整机浮动盈亏 -60.00 低于阈值 -50.00");

    // Floating -60 is not below -60 and 0.1 is not above 0.1: both comparisons are strict.
    r = evaluate_global_risk(cfg, -60.0, 0.1);  // neither strictly exceeded
    EXPECT_FALSE(r.triggered);
    EXPECT_EQ(r.reason, "");
    // The threshold 0.0617 is printed as a percentage with two decimals, 6.17%.
    r = evaluate_global_risk(cfg, -100.0, 0.1234 / 2);
    EXPECT_EQ(r.reason, "整机回撤 10.00% 超过阈值 6.17%");
}

// The only document is stale, so total equity is 0 and the drawdown from the stored 500 is (500 -
// 0) / 500 = 1.0, above 0.99.
TEST_F(ReporterTest, NoReporterOnlineIsAFullDrawdown) {
    add_account(1);
    write_doc(1, figures(500, 450, 0), 16);
    set_peak_file("500.0");
    RiskEvaluation r = evaluate_global_risk(cfg, std::nullopt, 0.99);
    EXPECT_EQ(r.summary.total_equity, 0.0);
    EXPECT_EQ(r.summary.online_count, 0);
    EXPECT_EQ(r.summary.current_drawdown, 1.0);
    EXPECT_TRUE(r.triggered);
    EXPECT_EQ(r.reason, "整机回撤 100.00% 超过阈值 99.00%");
}

TEST_F(ReporterTest, TheStoredPeakNeverFalls) {
    add_account(1);
    write_doc(1, figures(500, 450, 0));
    set_peak_file("600.0");
    // a caller's lower peak counts for this evaluation but does not lower the file
    RiskEvaluation r = evaluate_global_risk(cfg, std::nullopt, std::nullopt, 400.0);
    EXPECT_EQ(r.summary.peak, 450.0);
    EXPECT_EQ(r.summary.current_drawdown, 0.0);
    EXPECT_EQ(peak_file(), "600.0");
    set_peak_file("300.0");
    // The stored 300 is below the equity 450, so the file is raised to 450 even though a peak was
    // given.
    evaluate_global_risk(cfg, std::nullopt, std::nullopt, 400.0);
    EXPECT_EQ(peak_file(), "450.0");  // raised, also with a given peak
    // Drawdown against the given 900 is (900 - 450) / 900 = 0.5; the file keeps 450 because only
    // the equity can raise it.
    r = evaluate_global_risk(cfg, std::nullopt, std::nullopt, 900.0);
    EXPECT_EQ(r.summary.peak, 900.0);
    EXPECT_DOUBLE_EQ(r.summary.current_drawdown, 0.5);
    EXPECT_EQ(peak_file(), "450.0");
}

// Terminal 1 is online and enabled, 2 is stale, 3 is disabled and 4 is online but cannot take its
// command.
TEST_F(ReporterTest, TheActionReachesEveryOnlineEnabledReporter) {
    add_account(1);
    add_account(2);
    add_account(3, false);
    add_account(4);
    write_doc(1, "{}");
    write_doc(2, "{}", 16);
    write_doc(3, "{}");
    write_doc(4, "{}");
    machine.mkdir(cmd_path(4));  // a folder in the command's place: that write fails

    // The map holds one entry per online enabled terminal with whether its command was written;
    // the default action disables trading only.
    EXPECT_EQ(trigger_global_risk_action(cfg), (std::map<int, bool>{{1, true}, {4, false}}));
    EXPECT_EQ(
        machine.read(cmd_path(1)),
        R"({"disable_all_autotrade": true, "close_all_by_magic": false, "target_magic": -1})");
    EXPECT_FALSE(platform::path_exists(cmd_path(2)));
    EXPECT_FALSE(platform::path_exists(cmd_path(3)));

    // The arguments are passed on to the command: no disabling, and closing by magic 0.
    trigger_global_risk_action(cfg, false, 0);
    EXPECT_EQ(machine.read(cmd_path(1)),
              R"({"disable_all_autotrade": false, "close_all_by_magic": true, "target_magic": 0})");
}

}  // namespace
}  // namespace kvo
