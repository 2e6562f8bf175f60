#include "machine/processes.h"

#include <gtest/gtest.h>

#include <memory>

#include "fleet/terminal_states.h"
#include "machine/terminals.h"
#include "platform/clock.h"
#include "processes_fixture.h"

namespace kvo::test {
namespace {

using platform::ProcessInfo;

// ---- the snapshot, with a process list of our own ----

class SnapshotTest : public ProcessesTest {
  protected:
    // From now on the processes are this list, in a table of their own.
    void serve(std::vector<ProcessInfo> list) {
        // The previous override is dropped first, while the table it refers to still exists;
        // replacing served_table first would leave it pointing at a destroyed table.
        served.reset();
        // The list is captured by value and every walk increments walks, so tests can count how
        // often the table really walked.
        served_table = std::make_unique<ProcessTable>([this, list] {
            ++walks;
            return list;
        });
        // From here on process_table() answers from this table, and the walk counts in the tests
        // rely on that.
        served = std::make_unique<detail::UseProcessTable>(*served_table);
    }
    // Uses the production maximum age unless a test passes 0 to force a new walk.
    static ProcessTable::Snapshot snapshot(double max_age = PROC_SNAPSHOT_MAX_AGE_S) {
        return process_table().snapshot(max_age);
    }
    int walks = 0;
    std::unique_ptr<ProcessTable> served_table;
    std::unique_ptr<detail::UseProcessTable> served;  // ends before its table
};

TEST_F(SnapshotTest, KeepsTerminalsByNameOrCommandLineInLowerCase) {
    // Four of these five processes are kept: 11 and 12 by their image name in any case, 13 because
    // one of its arguments names terminal64.exe, and 15 by its command line although it has no
    // name; explorer.exe names no terminal and is dropped.
    serve({
        {11, "terminal64.exe", {"D:\\MT5-3\\Terminal64.exe", "/portable"}},
        {12, "Terminal64.EXE", {}},  // command line unreadable
        {13, "launcher.exe", {"C:\\Tools\\launcher.exe", "D:\\MT5 4\\terminal64.exe"}},
        {14, "explorer.exe", {"C:\\Windows\\explorer.exe"}},
        {15, "", {"D:\\MT5-5\\TERMINAL64.exe"}},  // name unreadable
    });
    // The kept entries stay in walk order, so index 2 is pid 13 and index 3 is pid 15.
    const std::vector<ProcEntry>& list = *snapshot();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].pid, 11);
    EXPECT_EQ(list[0].name, "terminal64.exe");
    // cmdline is the lower-cased arguments joined by single blanks; args keeps them apart, also
    // lower-cased.
    EXPECT_EQ(list[0].cmdline, "d:\\mt5-3\\terminal64.exe /portable");
    EXPECT_EQ(list[0].args, (std::vector<std::string>{"d:\\mt5-3\\terminal64.exe", "/portable"}));
    EXPECT_TRUE(list[1].args.empty());
    EXPECT_EQ(list[1].name, "terminal64.exe");
    // With no arguments cmdline is empty, while the name is still lower-cased.
    EXPECT_EQ(list[1].cmdline, "");
    // The blank inside "mt5 4" stays within its argument; the join adds one blank between
    // arguments.
    EXPECT_EQ(list[2].cmdline, "c:\\tools\\launcher.exe d:\\mt5 4\\terminal64.exe");
    EXPECT_EQ(list[3].name, "");
    EXPECT_EQ(list[3].cmdline, "d:\\mt5-5\\terminal64.exe");
}

TEST_F(SnapshotTest, ReusedForTwoSecondsWhileTerminalsRun) {
    // From here on the fake clock is what the cache sees, and advance() moves it by the given
    // seconds.
    clock.emplace(1.7e9, 1000.0);
    serve({{11, "terminal64.exe", {"D:\\MT5-3\\terminal64.exe"}}});
    const ProcessTable::Snapshot first = snapshot();
    // A list 1.9 s old is still within the two-second limit, so the same shared list comes back
    // without a walk.
    clock->advance(1.9);
    EXPECT_EQ(snapshot(), first);  // the same list
    EXPECT_EQ(walks, 1);
    // At exactly 2.0 s the snapshot counts as too old.
    clock->advance(0.1);  // 2.0 s: too old
    const ProcessTable::Snapshot second = snapshot();
    EXPECT_EQ(walks, 2);
    EXPECT_NE(second, first);
    // The old snapshot is a shared list, and the new walk leaves it untouched.
    EXPECT_EQ(first->size(), 1u);  // a holder's list stays as it was
    // A maximum age of 0 walks at once; that result then serves the call one second later without
    // another walk.
    snapshot(0);                   // forced, and it is then reused
    EXPECT_EQ(walks, 3);
    clock->advance(1.0);
    snapshot();
    EXPECT_EQ(walks, 3);
    // The new clock reads earlier than the moment the snapshot was taken; that negative age forces
    // a walk, so walks goes from 3 to 4.
    clock.emplace(1.7e9, 500.0);  // a clock that went back
    snapshot();
    EXPECT_EQ(walks, 4);
}

TEST_F(SnapshotTest, AnEmptySnapshotIsReusedLikeAnyOtherUntilForgotten) {
    // a machine with no terminal running is walked no more often than a busy one
    clock.emplace(1.7e9, 1000.0);
    serve({{14, "explorer.exe", {"C:\\Windows\\explorer.exe"}}});
    // Only explorer.exe runs, so the kept list is empty, yet it is cached for 1.9 s like a full
    // one.
    EXPECT_TRUE(snapshot()->empty());
    clock->advance(1.9);
    EXPECT_TRUE(snapshot()->empty());
    EXPECT_EQ(walks, 1);
    // forget() drops the cached list, so the next call walks although the clock has not moved.
    process_table().forget();  // the program started or ended a terminal
    snapshot();
    EXPECT_EQ(walks, 2);
    // The list from that walk is then reused.
    snapshot();
    EXPECT_EQ(walks, 2);
}

TEST_F(SnapshotTest, OneWalkAnswersAWholeRunMap) {
    clock.emplace(1.7e9, 1000.0);
    // Only terminal 4 runs, under the program path that term_exe builds for it.
    serve({{21, "terminal64.exe", {term_exe(cfg, 4), "/portable"}}});
    // Nineteen ledger accounts, 2 to 20, all answered from the single walk.
    for (int n = 2; n <= 20; ++n) add_account(n);
    RunMap map = running_map(cfg);
    EXPECT_EQ(walks, 1);
    ASSERT_EQ(map.size(), 19u);
    EXPECT_EQ(map.online_count(), 1u);
    // A running terminal reads true, while one that is not running reads nullopt rather than
    // false; contains() still lists it.
    EXPECT_EQ(map.get(4), true);
    EXPECT_EQ(map.entries().front().first, 2);  // ledger order
    EXPECT_EQ(map.get(5), std::nullopt);
    EXPECT_TRUE(map.contains(5));
    // 21 is a pid here and not a ledger number, so the map has no entry for it.
    EXPECT_FALSE(map.contains(21));
}

TEST_F(SnapshotTest, AnUnreadableCommandLineNeverShowsAFolder) {
    // A terminal64.exe whose arguments could not be read.
    serve({{12, "terminal64.exe", {}}});
    add_account(3);
    // It stays in the snapshot by its name, but with no argument to match it is tied to no folder,
    // so terminal 3 is offline.
    EXPECT_EQ(snapshot()->size(), 1u);
    EXPECT_FALSE(terminal_online(cfg, 3));
}

TEST(ArgNamesFolder, TheWholeFolderOrAPathInsideIt) {
    struct Case {
        const char* arg;
        const char* folder;
        bool named;
    };
    const Case cases[] = {
        {"d:\\mt5-1\\terminal64.exe", "D:\\MT5-1", true},
        {"d:\\mt5-1", "D:\\MT5-1", true},
        {"d:/mt5-1/terminal64.exe", "D:\\MT5-1", true},
        {"d:\\mt5-1", "D:\\MT5-1\\", true},
        {"d:\\terminal64.exe", "D:\\", true},
        {"d:\\mt5-10\\terminal64.exe", "D:\\MT5-1", false},
        {"d:\\mt5-1 - 副本\\terminal64.exe", "D:\\MT5-1", false},
        {"d:\\mt5-1 - 副本\\terminal64.exe", "D:\\MT5-1 - 副本", true},
        {"d:\\ic markets 2\\terminal64.exe", "D:\\IC Markets", false},
        {"d:\\ic markets\\terminal64.exe", "D:\\IC Markets 2", false},
        {"d:\\ic", "D:\\IC Markets", false},  // a piece of a path split at its blank
        {"d:\\mt5-1\\..\\mt5-10\\terminal64.exe", "D:\\MT5-1", false},
        {"/portable", "D:\\MT5-1", false},
        {"", "D:\\MT5-1", false},
        {"d:\\mt5-1\\terminal64.exe", "", false},
    };
    // The streamed text names the failing case, because one loop line reports for all of them.
    for (const Case& c : cases)
        EXPECT_EQ(detail::arg_names_folder(c.arg, c.folder), c.named) << c.arg << " / " << c.folder;
}

// Folders whose names extend each other, running in every combination: each
// counts as online, and is stopped, only by its own process.
TEST_F(SnapshotTest, FoldersThatExtendEachOtherInEveryCombination) {
    // Each short name is the start of a longer one: MT5-1 of MT5-10 and of the copy, IC Markets of
    // IC Markets 2.
    const std::vector<std::string> names = {"MT5-1", "MT5-10", "MT5-1 - 副本", "IC Markets",
                                            "IC Markets 2"};
    // Names 0 to 4 become ledger numbers 2 to 6, each with its folder under term_root.
    for (size_t i = 0; i < names.size(); ++i)
        add_account(static_cast<int>(i) + 2, path_join(cfg.term_root, names[i]));
    // Runs all 32 subsets of the five folders; bit i set runs names[i] as pid 100+i, so mask 5
    // runs MT5-1 and MT5-1 - 副本 and nothing else.
    for (unsigned mask = 0; mask < (1u << names.size()); ++mask) {
        std::vector<ProcessInfo> running;
        for (size_t i = 0; i < names.size(); ++i)
            if (mask & (1u << i))
                running.push_back({static_cast<int>(100 + i),
                                   "terminal64.exe",
                                   {path_join(path_join(cfg.term_root, names[i]), "terminal64.exe"),
                                    "/portable"}});
        // Each combination gets a fresh table, so nothing walked for the previous mask is reused.
        serve(running);
        const RunMap map = running_map(cfg);
        const std::vector<ProcEntry> snapshot = *process_table().snapshot();
        for (size_t i = 0; i < names.size(); ++i) {
            const int n = static_cast<int>(i) + 2;
            const bool runs = mask & (1u << i);
            EXPECT_EQ(map.online(n), runs) << names[i] << " in combination " << mask;
            // terminal_processes must return exactly the folder's own pid, never the pid of a
            // folder whose name extends it.
            EXPECT_EQ(terminal_processes(cfg, n, snapshot),
                      runs ? std::vector<int>{static_cast<int>(100 + i)} : std::vector<int>{})
                << names[i] << " in combination " << mask;
        }
    }
}

// An entry hand-edited to the folder above other terminals stops only its own
// processes, never theirs.
TEST_F(SnapshotTest, AFolderAboveOtherTerminalsNeverTakesTheirProcesses) {
    // Account 2 names term_root itself, the folder that holds MT5-3 and MT5-4.
    add_account(2, cfg.term_root);
    add_account(3);
    add_account(4);
    serve({{12, "terminal64.exe", {path_join(cfg.term_root, "terminal64.exe"), "/portable"}},
           {13, "terminal64.exe", {term_exe(cfg, 3), "/portable"}},
           {14, "terminal64.exe", {term_exe(cfg, 4)}}});
    const std::vector<ProcEntry> snapshot = *process_table().snapshot();
    // Pids 13 and 14 also have programs inside term_root, yet terminal 2 gets only 12, whose
    // program lies directly in it.
    EXPECT_EQ(terminal_processes(cfg, 2, snapshot), std::vector<int>{12});
    EXPECT_EQ(terminal_processes(cfg, 3, snapshot), std::vector<int>{13});
    EXPECT_EQ(terminal_processes(cfg, 4, snapshot), std::vector<int>{14});
}

// ---- online evidence from files ----

TEST_F(SnapshotTest, StatusFileYoungerThanSixtySecondsMeansOnline) {
    portable_terminal(3);
    add_account(3, "", false);  // installed: no process test
    serve({{11, "terminal64.exe", {term_exe(cfg, 3)}}});
    // The file's time is pinned to 1.7e9, so each case's age is just the clock's distance from
    // that time.
    const std::string status = path_join(files_dir(cfg, 3), STATUS_FILE);
    machine.write(status, "login=503|balance=1.0");
    ASSERT_TRUE(platform::set_modified_time(status, 1.7e9));
    struct Case {
        double age_s;
        OnlineEvidence evidence;
    };
    // Ages below 60 s count and 60 s or more do not; a negative age, a file stamped 30 s in the
    // future, still counts.
    for (Case c : {Case{0, OnlineEvidence::status_file}, Case{59, OnlineEvidence::status_file},
                   Case{59.9, OnlineEvidence::status_file}, Case{60, OnlineEvidence::none},
                   Case{3600, OnlineEvidence::none}, Case{-30, OnlineEvidence::status_file}}) {
        // Replacing the clock puts now at the file's time plus the case's age.
        clock.emplace(1.7e9 + c.age_s, 5000.0);
        EXPECT_EQ(online_evidence(cfg, 3), c.evidence) << "age " << c.age_s;
        // is_running has a value exactly when some evidence is found.
        EXPECT_EQ(is_running(cfg, 3).has_value(), c.evidence != OnlineEvidence::none);
    }
}

// A terminal that is gone writes no status file: a fresh one counts only
// while a process that can be that terminal runs, unless nothing can tell.
TEST_F(SnapshotTest, AFreshStatusFileCountsOnlyWhileAProcessOfTheTerminalRuns) {
    const std::string installation = path_join(machine.program_files(), "MetaTrader 5");
    const std::string installed_program = path_join(installation, "terminal64.exe");
    machine.write(installed_program, "MZ");
    const std::string data = path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABCDEF");
    // Terminal 1 is an installation: its data folder lies under appdata and its program under
    // program files.
    add_account(1, data, false, installed_program);
    add_account(3, portable_terminal(3));
    add_account(4, portable_terminal(4));
    // Every terminal gets a status file written just now, so only the running processes tell the
    // cases apart.
    for (int n : {1, 3, 4}) machine.write(path_join(files_dir(cfg, n), STATUS_FILE), "login=1");
    const ProcessInfo other{20, "explorer.exe", {"C:\\Windows\\explorer.exe"}};
    // The installed program runs with no folder argument: it can be terminal 1, but not 3 or 4.
    const ProcessInfo installed{21, "terminal64.exe", {installed_program}};
    const ProcessInfo portable4{22, "terminal64.exe", {term_exe(cfg, 4), "/portable"}};
    struct Case {
        const char* name;
        std::vector<ProcessInfo> processes;
        bool online1, online3, online4;
    };
    // With explorer.exe alone no fresh file counts; the installed program makes 1 count; 4's own
    // process makes only 4 count; a list with no process at all is taken as unreadable, and then
    // every fresh file counts.
    const Case cases[] = {
        {"nothing runs", {other}, false, false, false},
        {"the installation runs", {other, installed}, true, false, false},
        {"terminal 4 runs", {other, portable4}, false, false, true},
        {"the process list cannot be read", {}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case serves its own table, so the cached walk of the previous case never answers.
        serve(c.processes);
        EXPECT_EQ(terminal_online(cfg, 1), c.online1);
        EXPECT_EQ(terminal_online(cfg, 3), c.online3);
        EXPECT_EQ(online_evidence(cfg, 4),
                  c.online4 ? OnlineEvidence::status_file : OnlineEvidence::none);
    }
}

TEST_F(SnapshotTest, OnlineOnlyByAStatusFileWrittenBeforeAMoment) {
    portable_terminal(3);
    add_account(3, "", false);  // installed: no process test
    serve({{11, "terminal64.exe", {term_exe(cfg, 3)}}});
    // With no status file the answer is false, whatever the moment.
    EXPECT_FALSE(online_by_status_before(cfg, 3, 1.7e9));  // no status file at all
    const std::string status = path_join(files_dir(cfg, 3), STATUS_FILE);
    machine.write(status, "login=503|balance=1.0");
    ASSERT_TRUE(platform::set_modified_time(status, 1.7e9));
    struct Case {
        double now_s;    // the clock, from the file's time
        double since_s;  // the moment asked about, from the file's time
        bool before;
    };
    // The answer is true when the file's time is at or before the moment asked about (since 5 and
    // since 0) and false when that moment is earlier (since -1); at now 60 the file is too old to
    // count at all.
    for (Case c : {Case{10, 5, true}, Case{10, 0, true}, Case{10, -1, false},
                   Case{60, 5, false}}) {  // too old to show it online at all
        clock.emplace(1.7e9 + c.now_s, 5000.0);
        EXPECT_EQ(online_by_status_before(cfg, 3, 1.7e9 + c.since_s), c.before)
            << "now " << c.now_s << ", since " << c.since_s;
    }
}

TEST_F(ProcessesTest, FileLockedOnlyWhenWritingIsRefused) {
    const std::string plain = path_join(machine.drive_root('D'), "plain.log");
    machine.write(plain, "x");
    // A file that exists and can be written is not locked, and neither is a missing file or a path
    // on a drive that does not exist.
    EXPECT_FALSE(file_locked(plain));
    EXPECT_FALSE(file_locked(path_join(machine.drive_root('D'), "missing.log")));
    EXPECT_FALSE(file_locked("Q:\\no\\such\\drive.log"));
}

TEST_F(ProcessesTest, EmptyLedgerGivesAnEmptyRunMap) {
    // With no accounts the map has no entries at all.
    EXPECT_TRUE(running_map(cfg).empty());
}

TEST_F(SnapshotTest, NumberOutsideTheLedgerUsesItsDefaultFolderWithoutTheProcessTest) {
    // Number 7 has no ledger entry, so its folder is the default portable one, MT5-7 under
    // term_root.
    const std::string folder = portable_terminal(7);
    const std::string status = path_join(folder, "MQL5\\Files\\kvo_status.txt");
    // No fake clock is set yet, so the status file's time is now by the real clock.
    machine.write(status, "login=507");
    serve({{11, "terminal64.exe", {term_exe(cfg, 7), "/portable"}}});
    EXPECT_EQ(online_evidence(cfg, 7), OnlineEvidence::status_file);
    // Two minutes later the same file is too old, and nothing else shows terminal 7 online, the
    // served process included.
    clock.emplace(platform::wall_time_s() + 120, 5000.0);
    EXPECT_EQ(online_evidence(cfg, 7), OnlineEvidence::none);
}

// ---- real stand-in terminals ----

TEST_F(ProcessesTest, HeldLogMakesATerminalOnline) {
    const std::string folder = portable_terminal(3);
    add_account(3, "", false);  // installed: only the log can tell
    // Offline before the start: no log is held, and this entry gets no process test.
    EXPECT_EQ(online_evidence(cfg, 3), OnlineEvidence::none);

    // Here and in every start below, a false result from start_process is taken as success.
    ASSERT_FALSE(platform::start_process(term_exe(cfg, 3), {"/portable"}, platform::SHOW_NORMAL));
    ASSERT_TRUE(wait_started(folder));
    // A fresh walk, so the snapshot holds the new process.
    process_table().snapshot(0);
    // Online by the held log, the only evidence this installed entry can have.
    EXPECT_EQ(online_evidence(cfg, 3), OnlineEvidence::log_lock);
    EXPECT_FALSE(
        platform::path_exists(path_join(folder, "MQL5\\Files\\kvo_status.txt")));  // no EA here

    // Exactly one process named the folder, and that one is ended.
    EXPECT_EQ(kill_terminal(cfg, 3), 1);
    EXPECT_TRUE(wait_for([&] { return processes_naming(folder) == 0; }));
    // The evidence clears only once the process has gone, so it is polled as well.
    EXPECT_TRUE(wait_for([&] { return online_evidence(cfg, 3) == OnlineEvidence::none; }));
}

// A terminal killed from outside leaves its EA's fresh status file behind:
// it is offline at the next question all the same, and starts again.
TEST_F(ProcessesTest, AKilledTerminalIsOfflineAtOnceThoughItsStatusFileIsFresh) {
    const std::string folder = portable_terminal(3, "");  // the EA plays
    add_account(3);
    const std::string status = path_join(files_dir(cfg, 3), STATUS_FILE);
    ASSERT_TRUE(launch_terminal(cfg, 3).first);
    ASSERT_TRUE(wait_for([&] { return platform::path_exists(status); }));
    // Ends the terminal from outside, without kill_terminal: each kept process whose first
    // argument names the folder is terminated.
    for (const ProcEntry& e : *process_table().snapshot(0))
        if (detail::arg_names_folder(e.args.empty() ? "" : e.args.front(), folder))
            platform::terminate_process(e.pid);
    ASSERT_TRUE(wait_for([&] { return processes_naming(folder) == 0; }));
    // Confirms that the file left behind is under 30 s old, so the offline answer below holds
    // despite a fresh file.
    ASSERT_LT(platform::wall_time_s() - platform::modified_time(status).value_or(0), 30);
    EXPECT_EQ(online_evidence(cfg, 3), OnlineEvidence::none);
    EXPECT_FALSE(running_map(cfg).online(3));

    // stopped, then started: running again
    ASSERT_TRUE(launch_terminal(cfg, 3).first);
    // After the relaunch it is online again, and again after a stop and a second relaunch.
    EXPECT_TRUE(wait_for([&] { return terminal_online(cfg, 3); }));
    // At least one process is counted as stopped.
    EXPECT_GE(kill_terminal(cfg, 3), 1);
    ASSERT_TRUE(wait_for([&] { return processes_naming(folder) == 0; }));
    EXPECT_FALSE(terminal_online(cfg, 3));
    ASSERT_TRUE(launch_terminal(cfg, 3).first);
    EXPECT_TRUE(wait_for([&] { return terminal_online(cfg, 3); }));
}

TEST_F(ProcessesTest, PortableProcessNamingItsFolderMakesItOnline) {
    // the stand-in keeps its log elsewhere, so that only its command line shows it
    const std::string elsewhere = path_join(machine.drive_root('D'), "elsewhere");
    const std::string folder = portable_terminal(3, "ea=0\ndata_dir=" + elsewhere + "\n");
    add_account(3);
    // Started without /portable, so only the program path names the folder.
    ASSERT_FALSE(platform::start_process(term_exe(cfg, 3), {}, platform::SHOW_NORMAL));
    ASSERT_TRUE(wait_started(elsewhere));
    process_table().snapshot(0);
    // The terminal's folder has no logs folder, which shows that the evidence below comes from the
    // process.
    EXPECT_FALSE(platform::is_dir(path_join(folder, "MQL5\\logs")));
    EXPECT_EQ(online_evidence(cfg, 3), OnlineEvidence::process);
    RunMap map = running_map(cfg);
    EXPECT_EQ(map.get(3), true);
}

TEST_F(ProcessesTest, Mt5OneIsNotOnlineOrStoppedBecauseMt5TenRuns) {
    const std::string elsewhere = path_join(machine.drive_root('D'), "elsewhere");
    portable_terminal(1, "ea=0\n");
    // MT5-10 logs to the elsewhere folder; MT5-1 never runs at all.
    const std::string ten = portable_terminal(10, "ea=0\ndata_dir=" + elsewhere + "\n");
    add_account(1);
    add_account(10);
    ASSERT_FALSE(platform::start_process(term_exe(cfg, 10), {}, platform::SHOW_NORMAL));
    ASSERT_TRUE(wait_started(elsewhere));
    process_table().snapshot(0);

    RunMap map = running_map(cfg);
    // MT5-1 is not online although MT5-10's program path starts with its folder's name, and
    // stopping MT5-1 ends nothing.
    EXPECT_EQ(map.get(1), std::nullopt);
    EXPECT_EQ(map.get(10), true);
    EXPECT_EQ(kill_terminal(cfg, 1), 0);
    // The MT5-10 process survived the stop of MT5-1.
    EXPECT_EQ(processes_naming(ten), 1);
    EXPECT_EQ(kill_terminal(cfg, 10), 1);
}

TEST_F(ProcessesTest, FoldersThatExtendEachOtherWithRealTerminals) {
    const std::vector<std::string> names = {"MT5-1", "MT5-10", "MT5-1 - 副本", "IC Markets",
                                            "IC Markets 2"};
    const std::string elsewhere = path_join(machine.drive_root('D'), "elsewhere");
    // data[i] is the log folder of names[i], where wait_started looks.
    std::vector<std::string> data;
    for (size_t i = 0; i < names.size(); ++i) {
        const int n = static_cast<int>(i) + 2;
        data.push_back(path_join(elsewhere, std::to_string(n)));
        // kept logs elsewhere: only the process names the folder
        const std::string folder = path_join(cfg.term_root, names[i]);
        install(folder, "ea=0\ndata_dir=" + data.back() + "\n");
        machine.mkdir(path_join(folder, "MQL5\\Files"));
        add_account(n, folder);
        ASSERT_FALSE(platform::start_process(term_exe(cfg, n), {}, platform::SHOW_NORMAL));
    }
    for (const std::string& d : data) ASSERT_TRUE(wait_started(d)) << d;
    // A forced walk once all five have started.
    process_table().snapshot(0);
    RunMap map = running_map(cfg);
    EXPECT_EQ(map.online_count(), names.size());

    // stopped one by one, the shortest names first: each stop ends its own terminal only
    for (size_t i = 0; i < names.size(); ++i) {
        const int n = static_cast<int>(i) + 2;
        // The shortest names come first, so a stop would also catch a longer name's process if
        // prefixes matched.
        EXPECT_EQ(kill_terminal(cfg, n), 1) << names[i];
        // Waits until the process has gone, then walks afresh, so the map below sees the stop.
        EXPECT_TRUE(wait_for([&] { return processes_naming(term_dir_path(cfg, n)) == 0; }));
        process_table().snapshot(0);
        map = running_map(cfg);
        // After names[i] is stopped, exactly the names after it are still online.
        for (size_t j = 0; j < names.size(); ++j)
            EXPECT_EQ(map.online(static_cast<int>(j) + 2), j > i)
                << names[j] << " after stopping " << names[i];
    }
}

TEST_F(ProcessesTest, ATerminalTheProgramStartsIsSeenAtTheNextQuestion) {
    // the clock stands still: only the program's own start or stop makes the
    // reused walk of a quiet machine out of date
    clock.emplace(1.7e9, 1000.0);
    const std::string folder = path_join(cfg.term_root, "MT5-2");
    install(folder, "ea=0\n");
    add_account(2, folder);
    // This first map caches a walk with no terminal in it, and the frozen clock never lets that
    // walk expire.
    EXPECT_FALSE(running_map(cfg).online(2));  // a walk with no terminal in it

    ASSERT_TRUE(launch_terminal(cfg, 2).first);
    ASSERT_TRUE(wait_started(folder));
    EXPECT_TRUE(wait_for([&] { return running_map(cfg).online(2); }));

    // Stopping it ends the one process it started.
    EXPECT_EQ(kill_terminal(cfg, 2), 1);
}

TEST_F(ProcessesTest, InstalledTerminalIsOfflineWhileOnlyItsProcessRuns) {
    const std::string install_dir = path_join(machine.program_files(), "MetaTrader 5");
    const std::string data = path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABC");
    const std::string elsewhere = path_join(machine.appdata(), "MetaQuotes\\Terminal\\OTHER");
    const std::string program = install(install_dir, "ea=0\ndata_dir=" + elsewhere + "\n");
    // The data folder's logs folder exists but stays empty.
    machine.mkdir(path_join(data, "MQL5\\logs"));
    add_account(1, data, false, program);

    auto [ok, message] = launch_terminal(cfg, 1);
    ASSERT_TRUE(ok) << message;
    // The exact success message is checked.
    EXPECT_EQ(message, "已启动");
    ASSERT_TRUE(wait_started(elsewhere));
    process_table().snapshot(0);
    // The process names the installation folder through its program path.
    EXPECT_EQ(processes_naming(install_dir), 1);
    // A running installed program alone does not make the entry online.
    EXPECT_EQ(online_evidence(cfg, 1), OnlineEvidence::none);
    EXPECT_NE(log_text(elsewhere).find("started: show="), std::string::npos);  // no /portable

    // stopping goes by the shared program file
    EXPECT_EQ(kill_terminal(cfg, 1), 1);
}

TEST_F(ProcessesTest, InstalledStandInKeepsItsDataWhereMetaTraderDoes) {
    // MetaTrader names an installation's data folder by the MD5 of the
    // installation path, upper case, in UTF-16 LE: a machine set up with that
    // name sees the started stand-in online, and only once
    if (machine.program_files() != "C:\\Program Files")
        GTEST_SKIP() << "the known name is that of C:\\Program Files\\MetaTrader 5";
    const std::string install_dir = path_join(machine.program_files(), "MetaTrader 5");
    const std::string data =
        path_join(machine.appdata(), "MetaQuotes\\Terminal\\D0E8209F77C8CF37AD8BF550E51FF075");
    const std::string program = install(install_dir, "ea=0\n");
    machine.mkdir(path_join(data, "MQL5\\logs"));
    add_account(1, data, false, program);

    ASSERT_TRUE(launch_terminal(cfg, 1).first);
    ASSERT_TRUE(wait_started(data));
    EXPECT_EQ(online_evidence(cfg, 1), OnlineEvidence::log_lock);
    EXPECT_EQ(decode_lenient(machine.read(path_join(data, "origin.txt"))).text, install_dir);
    EXPECT_EQ(kill_terminal(cfg, 1), 1);
}

TEST_F(ProcessesTest, LaunchPassesPortableUnlessInstalledAndTheShowState) {
    const std::string elsewhere = path_join(machine.drive_root('D'), "elsewhere");
    struct Case {
        int n;
        std::optional<bool> entry_portable;  // none: no ledger entry
        bool minimized;
        const char* logged;
    };
    // Portable entries and the missing entry log "/portable"; the minimized cases log show=6 in
    // place of show=1; installed entry 5 logs no /portable.
    const Case cases[] = {
        {2, true, false, "started: /portable show=1"},
        {3, std::nullopt, false, "started: /portable show=1"},
        {4, true, true, "started: /portable show=6"},
        {5, false, true, "started: show=6"},
    };
    for (const Case& c : cases) {
        const std::string data = path_join(elsewhere, std::to_string(c.n));
        const std::string folder = portable_terminal(c.n, "ea=0\ndata_dir=" + data + "\n");
        // Case 3 adds no entry, so the launch falls back to the default portable folder.
        if (c.entry_portable) add_account(c.n, "", *c.entry_portable);
        auto [ok, message] = launch_terminal(cfg, c.n, c.minimized);
        ASSERT_TRUE(ok) << message;
        // A portable start logs in its own folder and an installed one under data_dir, so the log
        // is sought where that start puts it.
        const std::string logged_in = c.entry_portable.value_or(true) ? folder : data;
        ASSERT_TRUE(wait_started(logged_in)) << c.n;
        EXPECT_NE(log_text(logged_in).find(c.logged), std::string::npos) << log_text(logged_in);
    }
}

TEST_F(ProcessesTest, LaunchWithoutAProgramFails) {
    add_account(3);
    // Account 3 has a ledger entry, but no program was installed in its folder.
    EXPECT_EQ(launch_terminal(cfg, 3), std::make_pair(false, std::string("终端程序不存在")));
    Account& empty = add_account(4, "", true, "");
    empty.term_dir = path_join(machine.drive_root('D'), "MT5-4");
    // A folder named terminal64.exe is not a program, so the launch fails with the same message.
    machine.mkdir(path_join(empty.term_dir, "terminal64.exe"));  // a folder is no program
    EXPECT_EQ(launch_terminal(cfg, 4).second, "终端程序不存在");
}

TEST_F(ProcessesTest, StopCountsTerminalsOnlyAndNeverALauncher) {
    const std::string folder = portable_terminal(3);
    add_account(3);
    // Nothing runs yet, so nothing is counted.
    EXPECT_EQ(kill_terminal(cfg, 3), 0);  // not running

    // a launcher whose command line names the terminal
    const std::string tools = path_join(machine.drive_root('D'), "tools");
    const std::string launcher =
        install(tools, "ea=0\ndata_dir=" + path_join(tools, "data") + "\n", "launcher.exe");
    // A launcher copy runs with the terminal's program path as its argument, so its command line
    // names the folder too.
    ASSERT_FALSE(platform::start_process(launcher, {term_exe(cfg, 3)}, platform::SHOW_NORMAL));
    ASSERT_TRUE(launch_terminal(cfg, 3).first);
    ASSERT_TRUE(wait_started(folder));
    ASSERT_TRUE(wait_started(path_join(tools, "data")));
    // Both the launcher and the terminal name the folder.
    EXPECT_EQ(processes_naming(folder), 2);

    // Only the terminal itself is counted and ended.
    EXPECT_EQ(kill_terminal(cfg, 3), 1);
    EXPECT_TRUE(wait_for([&] { return processes_naming(folder) == 1; }));
    bool launcher_alive = false;
    const ProcessTable::Snapshot live = process_table().snapshot(0);
    // A fresh walk still lists the launcher.
    for (const ProcEntry& e : *live) launcher_alive |= e.name == "launcher.exe";
    EXPECT_TRUE(launcher_alive);
}

// ---- removal ----

class RemoveTest : public ProcessesTest {
  protected:
    void SetUp() override {
        ProcessesTest::SetUp();
        // Every RemoveTest ledger starts with entry 1, an installation whose data folder exists.
        add_account(1, path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABC"), false,
                    path_join(machine.program_files(), "MetaTrader 5\\terminal64.exe"));
        machine.mkdir(term_dir_path(cfg, 1));
    }

    // Writes the number index file that numbers() reads back.
    void write_numbers(const std::string& text) { machine.write(index_file(), text); }
    std::vector<TermIndexMap::Entry> numbers() { return load_term_indexes().entries(); }
    using Numbers = std::vector<TermIndexMap::Entry>;
    std::string shortcut(int n) { return path_join(desktop_folder(), shortcut_file_name(n)); }
    // what a removal says of a folder it kept
    static std::string shared(const std::string& folder) {
        // The exact message text for a kept folder that another terminal also uses.
        return "（仅移除台账；数据文件夹 " + folder +
               " 属于另一个终端或与之重叠，文件夹及其中运行的终端均保留）";
    }
    static std::string kept(const std::string& folder) {
        return "（仅移除台账，数据文件夹 " + folder + " 不是可删除的终端文件夹，已保留）";
    }
    // The ledger's numbers, in ledger order.
    std::vector<int> ledger() {
        std::vector<int> out;
        for (const Account& a : cfg.accounts) out.push_back(a.term_index);
        return out;
    }
};

TEST_F(RemoveTest, PortableTerminalGoesWithFolderShortcutNumbersAndEntry) {
    const std::string folder = portable_terminal(3);
    portable_terminal(2);
    add_account(2);
    add_account(3);
    machine.write(shortcut(3), "[Desktop Entry]\n");
    machine.write(shortcut(2), "[Desktop Entry]\n");
    // Two index lines map to 3, one of them an old folder; both must go, and the kept line reads
    // back lower-cased.
    write_numbers("D:\\MT5-2 = 2\r\nD:\\MT5-3 = 3\r\nd:\\old\\mt5-3 = 3\r\n");
    ASSERT_TRUE(launch_terminal(cfg, 3).first);
    ASSERT_TRUE(wait_started(folder));

    // Removing a running portable terminal stops it, deletes its folder, its shortcut and its
    // index lines, and drops its entry.
    auto [ok, message] = remove_terminal(cfg, 3);
    EXPECT_TRUE(ok) << message;
    EXPECT_EQ(message, "已删除终端 3（含数据文件夹）");
    EXPECT_FALSE(platform::path_exists(folder));
    EXPECT_FALSE(platform::path_exists(shortcut(3)));
    EXPECT_TRUE(platform::path_exists(shortcut(2)));
    EXPECT_EQ(numbers(), (Numbers{{"d:\\mt5-2", 2}}));
    EXPECT_EQ(ledger(), (std::vector<int>{1, 2}));
    // No process names the deleted folder afterwards.
    EXPECT_EQ(processes_naming(folder), 0);
}

TEST_F(RemoveTest, MainTerminalIsRefusedAndNothingChanges) {
    // A ledger of its own whose only entry is 1 with default settings, so it is the portable MT5-1
    // under the test root.
    Config main_cfg{Config::Defaults{}};
    main_cfg.term_root = cfg.term_root;
    const std::string folder = portable_terminal(1);
    Account a;
    a.term_index = 1;
    main_cfg.accounts.push_back(a);
    write_numbers("D:\\MT5-1 = 1\r\n");
    ASSERT_TRUE(launch_terminal(main_cfg, 1).first);
    ASSERT_TRUE(wait_started(folder));

    // Number 1 is refused while it runs; its process, folder, entry and index line all stay.
    EXPECT_EQ(remove_terminal(main_cfg, 1),
              std::make_pair(false, std::string("主终端(1号)不能删除")));
    EXPECT_EQ(processes_naming(folder), 1);
    EXPECT_TRUE(platform::is_dir(folder));
    EXPECT_EQ(main_cfg.accounts.size(), 1u);
    EXPECT_EQ(numbers(), (Numbers{{"d:\\mt5-1", 1}}));
}

TEST_F(RemoveTest, UnknownNumberIsRefused) {
    // No ledger entry has number 9; the refusal leaves the ledger as it was.
    EXPECT_EQ(remove_terminal(cfg, 9), std::make_pair(false, std::string("找不到该终端")));
    EXPECT_EQ(ledger(), (std::vector<int>{1}));
}

TEST_F(RemoveTest, InstalledTerminalKeepsItsDataFolder) {
    const std::string install_dir = path_join(machine.program_files(), "MetaTrader 5");
    const std::string data = path_join(machine.appdata(), "MetaQuotes\\Terminal\\DEF");
    const std::string program = install(install_dir, "ea=0\ndata_dir=" + data + "\n");
    add_account(4, data, false, program);
    // The index line's path is unrelated to the terminal; it still goes because it maps to 4.
    write_numbers("c:\\x\\def = 4\r\n");
    ASSERT_TRUE(launch_terminal(cfg, 4).first);
    ASSERT_TRUE(wait_started(data));

    // Removing an installed entry stops its process and drops the entry, but keeps the data
    // folder.
    EXPECT_EQ(remove_terminal(cfg, 4),
              std::make_pair(true, std::string("已删除终端 4（仅移除台账，安装版数据目录保留）")));
    EXPECT_TRUE(platform::is_dir(data));
    EXPECT_EQ(processes_naming(install_dir), 0);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(ledger(), (std::vector<int>{1}));
}

TEST_F(RemoveTest, PortableTerminalWhoseFolderIsGoneLeavesTheLedger) {
    // No folder is made for 5 at all.
    add_account(5);
    machine.write(shortcut(5), "x");
    write_numbers("D:\\MT5-5 = 5\r\n");
    // The missing folder does not stop the removal; the shortcut and the index line go as well.
    EXPECT_EQ(remove_terminal(cfg, 5),
              std::make_pair(true, "已删除终端 5（仅移除台账，数据文件夹 " + term_dir_path(cfg, 5) +
                                       " 不存在）"));
    EXPECT_FALSE(platform::path_exists(shortcut(5)));
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(ledger(), (std::vector<int>{1}));
}

TEST_F(RemoveTest, ATerminalHoldingAnotherLedgerTerminalOnlyLeavesTheLedger) {
    // a backup copy inside MT5-2 that the scan recorded as a terminal of its own
    const std::string outer = portable_terminal(2);
    // copy lies inside outer, with a program and a Config folder of its own.
    const std::string copy = path_join(outer, "backup\\copy");
    install(copy);
    machine.mkdir(path_join(copy, "Config"));
    add_account(2);
    add_account(5, copy);
    add_account(6, outer);  // an entry naming MT5-2 itself, spelled as written
    // All three reach another entry's folder: 2 holds 5's, 5 lies inside 2's, and 6 names 2's own
    // folder.
    for (int n : {2, 5, 6}) {
        EXPECT_TRUE(reaches_other_terminal(cfg, *acct_by_index(cfg, n))) << n;
    }
    // 5 and 6 leave only the ledger; their folders and the copy's program stay.
    EXPECT_EQ(remove_terminal(cfg, 5), std::make_pair(true, "已删除终端 5" + shared(copy)));
    EXPECT_EQ(remove_terminal(cfg, 6), std::make_pair(true, "已删除终端 6" + shared(outer)));
    EXPECT_TRUE(platform::is_file(path_join(copy, "terminal64.exe")));
    // nothing else in the ledger reaches it now
    EXPECT_EQ(remove_terminal(cfg, 2),
              std::make_pair(true, std::string("已删除终端 2（含数据文件夹）")));
    // Once no other entry reaches MT5-2, removing 2 deletes its folder, with the copy inside it.
    EXPECT_FALSE(platform::path_exists(outer));
}

// An entry hand-edited to another terminal's folder, however it is spelled:
// that terminal keeps running, and the message says why the folder stays.
TEST_F(RemoveTest, AnEntryNamingAnotherTerminalsFolderStopsNothing) {
    // Terminals 2 to 4 are started for real.
    std::vector<std::string> folders;
    for (int n : {2, 3, 4}) {
        folders.push_back(portable_terminal(n));
        add_account(n);
        ASSERT_TRUE(launch_terminal(cfg, n).first);
        ASSERT_TRUE(wait_started(folders.back()));
    }
    const std::string three = folders[1];
    machine.mkdir(path_join(cfg.term_root, "MT5-5"));  // the folder ".." climbs out of
    // Three spellings of MT5-3's folder: lower-cased, through a ".." step, and with a trailing
    // separator.
    const std::string spellings[] = {
        to_lower(three),
        path_join(path_join(cfg.term_root, "MT5-5\\.."), "MT5-3"),
        three + "\\",
    };
    for (const std::string& spelled : spellings) {
        SCOPED_TRACE(spelled);
        // Entry 5 is added anew for each spelling and removed again.
        add_account(5, spelled);
        const auto [ok, message] = remove_terminal(cfg, 5);
        EXPECT_TRUE(ok) << message;
        // The message quotes the folder as the entry spells it.
        EXPECT_EQ(message, "已删除终端 5" + shared(spelled));
        EXPECT_EQ(acct_by_index(cfg, 5), nullptr);
        EXPECT_TRUE(platform::is_file(path_join(three, "terminal64.exe")));
        // All three terminals still run, MT5-3 included.
        for (const std::string& folder : folders) EXPECT_EQ(processes_naming(folder), 1) << folder;
    }
    // The test's own terminals are stopped before the fixture's teardown.
    for (int n : {2, 3, 4}) kill_terminal(cfg, n);
    for (const std::string& folder : folders)
        EXPECT_TRUE(wait_for([&] { return processes_naming(folder) == 0; })) << folder;
}

// An entry hand-edited to the installation's program folder never deletes the
// program another terminal runs from.
TEST_F(RemoveTest, AFolderHoldingAnotherTerminalsProgramOrTheInstallationOnlyLeavesTheLedger) {
    const std::string installation = path_join(machine.program_files(), "MetaTrader 5");
    machine.write(path_join(installation, "terminal64.exe"), "MZ");
    machine.mkdir(path_join(installation, "Config"));
    // The expected message quotes the installation folder.
    const std::string second = "已删除终端 2" + shared(installation);
    // Runs once with entry 1 running from the installation, then with entry 1 erased so that only
    // the program lies there.
    for (bool main_in_ledger : {true, false}) {
        SCOPED_TRACE(main_in_ledger ? "entry 1 runs from it" : "only the installation is there");
        if (!main_in_ledger) cfg.accounts.erase(cfg.accounts.begin());
        add_account(2, installation);
        // The folder holds a program, so it reaches another terminal in both runs.
        EXPECT_TRUE(reaches_other_terminal(cfg, *acct_by_index(cfg, 2)));
        EXPECT_EQ(remove_terminal(cfg, 2), std::make_pair(true, second));
        EXPECT_TRUE(platform::is_file(path_join(installation, "terminal64.exe")));
    }
}

TEST_F(RemoveTest, ProtectedFoldersAreNeverDeleted) {
    const std::string home = machine.home();
    const std::string desktop = path_join(home, "Desktop");
    const std::string app_parent(path_dirname(machine.app_dir()));
    // The test root, the home folder with its Desktop and Documents, the app folder and its
    // parent, and the appdata folder that holds installed terminals' data.
    const std::vector<std::string> folders = {
        cfg.term_root,
        desktop,
        path_join(home, "Documents"),
        home,
        app_parent,
        machine.app_dir(),
        path_join(machine.appdata(), "MetaQuotes\\Terminal"),
    };
    int n = 2;
    for (const std::string& folder : folders) {
        // Each folder is made to look like a terminal folder, with a program and a Config folder.
        machine.write(path_join(folder, "terminal64.exe"), "MZ");
        machine.mkdir(path_join(folder, "Config"));
        add_account(n, folder);
        auto [ok, message] = remove_terminal(cfg, n);
        EXPECT_TRUE(ok) << folder;
        // kept, as not a terminal's folder of its own or as holding another terminal's
        EXPECT_TRUE(message == "已删除终端 " + std::to_string(n) + kept(folder) ||
                    message == "已删除终端 " + std::to_string(n) + shared(folder))
            << message;
        EXPECT_TRUE(platform::is_file(path_join(folder, "terminal64.exe"))) << folder;
        EXPECT_TRUE(protected_folder(cfg, folder)) << folder;
        ++n;
    }
    // A terminal folder under the root or on the desktop may be deleted; drive roots in any
    // spelling, a network share, a relative path and an empty path may not.
    EXPECT_FALSE(protected_folder(cfg, path_join(cfg.term_root, "MT5-3")));
    EXPECT_FALSE(protected_folder(cfg, path_join(desktop, "MT5-copy")));
    EXPECT_TRUE(protected_folder(cfg, "D:"));
    EXPECT_TRUE(protected_folder(cfg, "d:\\"));
    EXPECT_TRUE(protected_folder(cfg, "C:\\.\\"));
    EXPECT_TRUE(protected_folder(cfg, "\\\\server\\share\\"));
    EXPECT_TRUE(protected_folder(cfg, "MT5-3"));  // relative: where it lies is unclear
    EXPECT_TRUE(protected_folder(cfg, ""));
}

}  // namespace
}  // namespace kvo::test

namespace kvo::test {
namespace {

// A started terminal seen online that ends a moment later failed its start,
// told at once: where the process walk is quick, a program that exits at
// once is seen running for a moment.
TEST_F(ProcessesTest, AStartSeenOnlineThatEndsAtOnceHasFailedAtOnce) {
    const std::string folder = portable_terminal(3);
    add_account(3, folder);
    // A local fake clock that starts at the real wall time and lasts only for this test.
    platform::FakeClockForTesting fake_clock(platform::wall_time_s(), 100);
    // Forgets the cached walk before each call, so every call walks afresh, then lets the states
    // adjust the map.
    auto run_map_now = [&](TerminalStates& states) {
        process_table().forget();
        return states.adjust(cfg, running_map(cfg));
    };

    TerminalStates states;
    states.started(3);
    // The fake machine's table now lists a terminal for the folder, with no process started.
    machine.pretend_running(folder);
    EXPECT_TRUE(run_map_now(states).online(3));
    // Online, but still within its start, so it stays watched.
    EXPECT_TRUE(states.any_starting());  // online, and still watched
    fake_clock.advance(1);
    // One second later it has gone.
    machine.pretend_running(folder, false);
    const RunMap run = run_map_now(states);
    EXPECT_FALSE(run.online(3));
    const std::vector<TerminalStates::FailedStart> failed = states.take_failed_starts(cfg, run);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].n, 3);
    // within_s is the 1 s between the start and the failure.
    EXPECT_EQ(failed[0].within_s, 1);
    EXPECT_EQ(states.state(3, false), TerminalStates::State::start_failed);

    // one that stays online through its first seconds is online, and no longer watched
    states.started(3);
    machine.pretend_running(folder);
    EXPECT_TRUE(run_map_now(states).online(3));
    // After START_PROVE_S online, the start counts as proven.
    fake_clock.advance(TerminalStates::START_PROVE_S);
    EXPECT_TRUE(run_map_now(states).online(3));
    EXPECT_FALSE(states.any_starting());
    // A proven start reports no failure.
    EXPECT_TRUE(states.take_failed_starts(cfg, run_map_now(states)).empty());
}

}  // namespace
}  // namespace kvo::test
