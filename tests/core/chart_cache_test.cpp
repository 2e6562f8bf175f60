/*
 * Tests that ChartCache, which keeps what it read from each terminal's chart files, gives the same
 * EA names and running EA as the uncached read_ea_names and detect_running_ea, while reading only
 * files that are new or changed. The fixture puts term_root on fake drive D, fixes the clock at
 * NOW and writes chart files with chosen modification times, because the cache judges a file
 * unchanged by its time and size. The tests count reads through files_read and check several
 * cases. Files too recent to trust are read again until SETTLE_S has passed. forget_unread drops
 * terminals not read since the sweep before. FleetMonitor identifies EAs through such a cache.
 */
#include "ea/chart_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "ea/ea_channel.h"
#include "fake_machine.h"
#include "fleet/fleet_monitor.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {
namespace {

// Fixed clock time: every chart's modification time is set relative to it, so each file's age in
// seconds is exact.
constexpr double NOW = 1'700'000'000;
using Names = std::vector<std::string>;

// The names without their order, which within a folder is the file system's.
Names sorted(Names names) {
    // Takes its argument by value, so the caller's vector keeps its order; used where only the set
    // of names matters.
    std::sort(names.begin(), names.end());
    return names;
}

// A minimal chart with one expert block whose name and path lines are what the name pattern reads,
// with CRLF line ends.
std::string chart_text(std::string_view name) {
    return "<chart>\r\nsymbol=XAUUSD\r\n<expert>\r\nname=" + std::string(name) +
           "\r\npath=Experts\\" + std::string(name) + ".ex5\r\n</expert>\r\n</chart>\r\n";
}

class ChartCacheTest : public testing::Test {
  protected:
    // Kept optional so a test can emplace it again to restart at NOW after advancing it.
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    ChartCacheTest() : cfg(Config::Defaults{}) {
        // Every terminal folder derived from cfg then lies inside the fake machine.
        cfg.term_root = machine.drive_root('D');
        clock.emplace(NOW, 5000);
    }
    ~ChartCacheTest() override { clock.reset(); }

    // The path under terminal n's Charts folder; n defaults to 3, the terminal most tests use.
    std::string chart(std::string_view rel, int n = 3) const {
        return path_join(chart_dir(cfg, n), rel);
    }
    // Writes a chart file whose last change lies age_s seconds before NOW.
    void write_chart(std::string_view rel, std::string_view bytes, double age_s = 3600, int n = 3) {
        machine.write(chart(rel, n), bytes);
        // Set after the write so that writing the bytes does not leave the time at the moment of
        // writing.
        ASSERT_TRUE(platform::set_modified_time(chart(rel, n), NOW - age_s));
    }

    test::FakeMachine machine;
    Config cfg;
};

// After each change the cache gives what reading every chart file gives, and
// that is what the change should show.
TEST_F(ChartCacheTest, EveryChangeShowsAtTheNextReadAsAFreshReadShowsIt) {
    // Holds .ex5 programs, not chart files; the second step checks that files there give no names.
    const std::string experts = path_join(term_dir_path(cfg, 3), "MQL5\\Experts");
    struct Step {
        const char* what;
        std::function<void()> change;
        Names names;
    };
    // The steps are cumulative, each change acting on what the steps before left. For example, in
    // "a file renamed to another chart's old name", c.bak (holding C) takes the name chart02.chr,
    // whose B was removed two steps earlier, so C shows again.
    const std::vector<Step> steps = {
        {"no Charts folder", [] {}, {}},
        {"only the Experts folder",
         [&] { machine.write(path_join(experts, "Folder.ex5"), "x"); },
         {}},
        {"profiles in walk order",
         [&] {
             write_chart("top.chr", chart_text("Top"));
             // UTF-16 LE checks that the cache decodes as the fresh read does; Sub\chart01 repeats
             // A, which the expected names hold once, and notes.txt is no chart.
             write_chart("Default\\chart01.chr", encode(chart_text("A"), Encoding::utf16le));
             write_chart("Default\\chart02.chr", chart_text("B"));
             write_chart("Default\\Sub\\chart01.chr", chart_text("A"));
             write_chart("Default\\notes.txt", chart_text("Txt"));
         },
         {"Top", "A", "B"}},
        {"a file edited (content and time)",
         [&] { write_chart("top.chr", chart_text("Top2"), 1800); },
         {"Top2", "A", "B"}},
        {"an edit of the same size, time changed",
         [&] { write_chart("top.chr", chart_text("Top3"), 1700); },
         {"Top3", "A", "B"}},
        {"a file added",
         [&] { write_chart("Default\\chart03.chr", chart_text("C")); },
         {"Top3", "A", "B", "C"}},
        {"a file removed",
         [&] { ASSERT_TRUE(platform::remove_file(chart("Default\\chart02.chr"))); },
         {"Top3", "A", "C"}},
        {"a file renamed away from the chart extension",
         [&] {
             ASSERT_TRUE(
                 platform::rename_replace(chart("Default\\chart03.chr"), chart("Default\\c.bak")));
         },
         {"Top3", "A"}},
        {"a file renamed to another chart's old name",
         [&] {
             ASSERT_TRUE(
                 platform::rename_replace(chart("Default\\c.bak"), chart("Default\\chart02.chr")));
         },
         {"Top3", "A", "C"}},
        {"a profile folder added",
         [&] { write_chart("Second\\chart01.chr", chart_text("D")); },
         {"Top3", "A", "C", "D"}},
        {"the first chart loses its EA",
         [&] { write_chart("top.chr", "<chart>\r\n</chart>\r\n", 1600); },
         {"A", "C", "D"}},
        {"the Charts folder removed",
         [&] { ASSERT_TRUE(platform::remove_tree(chart_dir(cfg, 3))); },
         {}},
    };
    // One cache across all steps, so each step tests updating from the previous step's state
    // rather than a first read.
    ChartCache cache;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const Names fresh_names = read_ea_names(cfg, 3);
        EXPECT_EQ(sorted(fresh_names), sorted(step.names));
        // The fresh read is the reference: names are compared as sets against the step, but the
        // cache must also give the fresh read's order.
        EXPECT_EQ(cache.read_ea_names(cfg, 3), fresh_names);  // in the same order
        const RunningEa fresh = detect_running_ea(cfg, 3);
        Names names_read;
        // names_read receives the chart names read along the way, which must equal the fresh
        // read's.
        const RunningEa cached = cache.detect_running_ea(cfg, 3, EA_FRESH_S, &names_read);
        EXPECT_EQ(cached.name, fresh.name);
        EXPECT_EQ(cached.source, fresh.source);
        EXPECT_EQ(names_read, fresh_names);
    }
}

TEST_F(ChartCacheTest, OnlyNewOrChangedFilesAreReadAgain) {
    write_chart("Default\\chart01.chr", chart_text("A"));
    write_chart("Default\\chart02.chr", chart_text("B"));
    write_chart("Other\\chart01.chr", chart_text("C"));
    ChartCache cache;
    EXPECT_EQ(sorted(cache.read_ea_names(cfg, 3)), (Names{"A", "B", "C"}));
    // The first call reads each of the three files once.
    EXPECT_EQ(cache.files_read(), 3u);
    EXPECT_EQ(sorted(cache.read_ea_names(cfg, 3)), (Names{"A", "B", "C"}));
    // A second call with nothing changed reads no file.
    EXPECT_EQ(cache.files_read(), 3u);

    // new content of the same size under the same time is not looked at: the
    // names of the last read stand, which shows that the file was not read
    write_chart("Default\\chart01.chr", chart_text("X"));
    EXPECT_EQ(sorted(cache.read_ea_names(cfg, 3)), (Names{"A", "B", "C"}));
    EXPECT_EQ(cache.files_read(), 3u);

    struct Change {
        const char* what;
        std::function<void()> change;
        Names names;
    };
    // Each change alters one file's time or size, or adds one file, and must cost exactly one
    // read. "the time alone" rewrites X at the same size but age 3000 instead of 3600; "the size
    // alone" makes the name one byte longer at the same age.
    const std::vector<Change> changes = {
        {"the time alone",
         [&] { write_chart("Default\\chart01.chr", chart_text("X"), 3000); },
         {"X", "B", "C"}},
        {"the size alone",
         [&] { write_chart("Default\\chart01.chr", chart_text("XY"), 3000); },
         {"XY", "B", "C"}},
        {"a file added",
         [&] { write_chart("Default\\chart03.chr", chart_text("D")); },
         {"XY", "B", "C", "D"}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const std::size_t before = cache.files_read();
        c.change();
        EXPECT_EQ(sorted(cache.read_ea_names(cfg, 3)), sorted(c.names));
        EXPECT_EQ(cache.files_read(), before + 1);  // that file alone
    }
}

// Ages 0.5 and -30 put the file's time within SETTLE_S of the clock or ahead of it, where time and
// size cannot be trusted, so B is found although both writes share size and time.
TEST_F(ChartCacheTest, AFileChangedMomentsAgoIsReadAgainUntilItsTimeIsPast) {
    // a second write within the file system's time step keeps the time and size
    for (double age_s : {0.5, -30.0}) {  // just now; ahead of the clock
        SCOPED_TRACE(age_s);
        write_chart("Default\\chart01.chr", chart_text("A"), age_s);
        ChartCache cache;
        EXPECT_EQ(cache.read_ea_names(cfg, 3), Names{"A"});
        write_chart("Default\\chart01.chr", chart_text("B"), age_s);
        EXPECT_EQ(cache.read_ea_names(cfg, 3), Names{"B"});
        EXPECT_EQ(cache.files_read(), 2u);
        // The extra 40 covers the file 30 s ahead of NOW: the clock ends at NOW + SETTLE_S + 40,
        // which is SETTLE_S + 10 past the file's time.
        clock->advance(ChartCache::SETTLE_S + 40);
        EXPECT_EQ(cache.read_ea_names(cfg, 3), Names{"B"});
        EXPECT_EQ(cache.read_ea_names(cfg, 3), Names{"B"});
        EXPECT_EQ(cache.files_read(), 3u);  // read once more, then kept
        // Puts the clock back at NOW before the next age is tried.
        clock.emplace(NOW, 5000);
    }
}

TEST_F(ChartCacheTest, FoldersNotReadSinceTheLastSweepAreForgotten) {
    // The same relative path in terminals 3 and 4, with different names, so each terminal's
    // entries are told apart.
    write_chart("Default\\chart01.chr", chart_text("A"), 3600, 3);
    write_chart("Default\\chart01.chr", chart_text("B"), 3600, 4);
    ChartCache cache;
    cache.read_ea_names(cfg, 3);
    cache.read_ea_names(cfg, 4);
    // Both terminals were read since the cache was made, so this sweep keeps both.
    cache.forget_unread();
    cache.read_ea_names(cfg, 3);
    cache.forget_unread();  // terminal 4 was not read: it went
    // Terminal 3's second read came from the cache, so the count is still 2.
    EXPECT_EQ(cache.files_read(), 2u);
    EXPECT_EQ(cache.read_ea_names(cfg, 3), Names{"A"});
    EXPECT_EQ(cache.read_ea_names(cfg, 4), Names{"B"});
    // Terminal 3 is still answered without reading; only terminal 4 is read again.
    EXPECT_EQ(cache.files_read(), 3u);
}

// The monitor's identification goes through its cache and shows what a fresh
// identification shows.
TEST_F(ChartCacheTest, TheMonitorIdentifiesThroughItsCache) {
    // Three accounts: terminals 3 and 4 have charts, terminal 5 only a status file.
    for (int n : {3, 4, 5}) {
        Account a;
        a.term_index = n;
        cfg.accounts.push_back(a);
    }
    write_chart("Default\\chart01.chr", chart_text("A"), 3600, 3);
    write_chart("Default\\chart02.chr", chart_text("B"), 3600, 3);
    write_chart("Default\\chart01.chr", chart_text("C"), 3600, 4);
    machine.write(path_join(files_dir(cfg, 5), STATUS_FILE), "balance=1");
    // A status file 100 s old is fresh enough that terminal 5 is shown as EA_NAME from the status,
    // without any chart.
    ASSERT_TRUE(platform::set_modified_time(path_join(files_dir(cfg, 5), STATUS_FILE), NOW - 100));

    FleetMonitor monitor(cfg);
    // When a row comes from charts it must also match a fresh read in order; the result is the
    // sorted names with their source, or a marker pair when the terminal has no row.
    auto shown = [&](int n) {
        const FleetRow* row = monitor.last().row(n);
        if (row && row->ea_source == EaSource::chart) {
            EXPECT_EQ(row->eas, read_ea_names(cfg, n));
        }
        return row ? std::make_pair(sorted(row->eas), row->ea_source)
                   : std::make_pair(Names{"(no row)"}, EaSource::none);
    };
    using Shown = std::pair<Names, EaSource>;
    monitor.pass();
    EXPECT_EQ(shown(3), Shown({"A", "B"}, EaSource::chart));
    EXPECT_EQ(shown(4), Shown({"C"}, EaSource::chart));
    EXPECT_EQ(shown(5), Shown({std::string(EA_NAME)}, EaSource::status));
    // Three chart files over terminals 3 and 4, each read once.
    EXPECT_EQ(monitor.chart_files_read(), 3u);

    // renew_eas comes before each later pass so that the pass identifies EAs again; with nothing
    // changed the cache answers without reading.
    monitor.renew_eas();
    monitor.pass();
    EXPECT_EQ(monitor.chart_files_read(), 3u);  // nothing changed: nothing read
    EXPECT_EQ(shown(3), Shown({"A", "B"}, EaSource::chart));

    ASSERT_TRUE(platform::remove_file(chart("Default\\chart01.chr", 3)));
    write_chart("Default\\chart01.chr", chart_text("D"), 1000, 4);
    write_chart("New\\chart01.chr", chart_text("E"), 3600, 4);
    monitor.renew_eas();
    monitor.pass();
    EXPECT_EQ(shown(3), Shown({"B"}, EaSource::chart));
    EXPECT_EQ(shown(4), Shown({"D", "E"}, EaSource::chart));
    // Removing terminal 3's chart01 costs no read; terminal 4's rewritten chart01 and the new
    // New\chart01 cost one each, so 3 + 2 = 5.
    EXPECT_EQ(monitor.chart_files_read(), 5u);
}

}  // namespace
}  // namespace kvo
