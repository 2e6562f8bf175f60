// Window lookup, focus, bulk show states, the three layouts and the saved
// rectangles, on a desktop in memory (960 x 540) over a fake machine.
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "base/text.h"
#include "fake_desktop.h"
#include "fake_machine.h"
#include "machine/processes.h"
#include "machine/terminal_windows.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {
namespace {

using platform::WindowHandle;
using test::FakeDesktop;

// A title in the form the login rule reads: the login, then " - " and the rest.
constexpr const char* MT5_TITLE = "5001 - Demo-1: Demo Account - Hedge - MetaTrader 5";

// A fake desktop and a fake machine, with a process table fed from two members, so each test
// decides which processes run and which program each pid has.
class WindowsTest : public testing::Test {
  protected:
    // Emplaced in SetUp and reset in TearDown, so each test starts a fresh fake clock that
    // clock->advance moves.
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    void SetUp() override {
        clock.emplace(1.7e9, 1000.0);
        // term_exe and term_dir_path derive from this root, so every derived program and folder
        // lies on the fake machine's D:.
        cfg.term_root = machine.drive_root('D');
    }

    void TearDown() override { clock.reset(); }

    // A ledger terminal with a login; its program is D:\MT5-{n}\terminal64.exe.
    Account& account(int n, const std::string& login = "") {
        // term_index ties the entry to the number that find_windows and the layouts take.
        Account a;
        a.term_index = n;
        a.login = login;
        cfg.accounts.push_back(a);
        // The reference points into cfg.accounts, so it is good only until the next account is
        // added.
        return cfg.accounts.back();
    }

    // A running terminal process of terminal n (command line with its program).
    void process_of(int n, int pid) {
        // The command line names the program; the images entry below is the program path the
        // checks compare.
        processes.push_back({pid, "terminal64.exe", {term_exe(cfg, n), "/portable"}});
        images[pid] = term_exe(cfg, n);
    }

    // A terminal with a login, a process and one main window titled with the login.
    WindowHandle running(int n, int pid) {
        account(n, std::to_string(5000 + n));
        process_of(n, pid);
        // The window belongs to pid, and its title starts with the account's login, so the login
        // rule takes it.
        return desktop.add(std::to_string(5000 + n) + " - Demo-1: Demo Account - MetaTrader 5",
                           pid);
    }

    std::string ini_path(int n) const {
        // term_dir_path honours an account's own term_dir, as the last test shows, so this path
        // follows the ledger.
        return path_join(term_dir_path(cfg, n), "Config\\terminal.ini");
    }

    // Calls of one kind, e.g. every "move".
    std::vector<std::string> calls_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        // rfind at position 0 is a prefix test: "s" matches both "show" and "set_foreground".
        for (const std::string& c : desktop.calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

    test::FakeMachine machine;
    FakeDesktop desktop;
    Config cfg{Config::Defaults{}};
    std::vector<platform::ProcessInfo> processes;
    std::map<int, std::string> images;
    // Counts walks of the process list, to show when a lookup reuses its snapshot.
    int proc_walks = 0;
    // the processes and their program paths are the two above
    ProcessTable table{[this] {
                           // Each call of the lister is one walk; it hands back the test's current
                           // process vector.
                           ++proc_walks;
                           return processes;
                       },
                       [this](int pid) -> std::optional<std::string> {
                           auto it = images.find(pid);
                           // A pid with no entry has no readable program path.
                           if (it == images.end()) return std::nullopt;
                           return it->second;
                       }};
    // Declared after table, since members are built in declaration order; from here the code under
    // test reads processes through table, as proc_walks shows.
    detail::UseProcessTable use_table{table};
};

// ---- lookup ----

struct LoginCase {
    const char* ledger_login;
    const char* title;
    // Whether find_windows must return the window.
    bool taken;
};

TEST_F(WindowsTest, LoginRuleTakesAnExactFirstSegment) {
    const LoginCase cases[] = {
        {"5001", MT5_TITLE, true},
        {"5001", "5001", true},              // the whole title is the login
        {" 5001\t ", MT5_TITLE, true},       // the ledger login is trimmed
        {"5001", "  5001  - Demo-1", true},  // so is the segment
        {"500", MT5_TITLE, false},           // one digit fewer is not the login
        {"50011", MT5_TITLE, false},
        {"5001", "5001-Demo-1", false},  // the separator is blank hyphen blank
        {"abc", "ABC - Demo-1", false},  // case counts
        {"5001", "Demo - 5001 - MetaTrader 5", false},
    };
    // Each case starts from an empty ledger and desktop, so only its own window can be found.
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(std::string(c.ledger_login) + " / " + c.title);
        cfg.accounts.clear();
        desktop.windows.clear();
        account(3, c.ledger_login);
        // Pid 4242 has neither a process nor an image, and an unreadable program never rejects a
        // login match.
        WindowHandle w = desktop.add(c.title, 4242);  // no process known: not rejected
        const std::vector<WindowHandle> expected =
            c.taken ? std::vector<WindowHandle>{w} : std::vector<WindowHandle>{};
        EXPECT_EQ(find_windows(cfg, 3), expected);
    }
}

TEST_F(WindowsTest, LoginMatchOfAnotherProgramIsRejected) {
    account(3, "5001");
    process_of(3, 100);
    // a login title whose process runs another program file, although its
    // title says MetaTrader and its command line even names the right program
    WindowHandle other = desktop.add(MT5_TITLE, 200);
    // The command line names terminal 3's program, but the image path, which is what counts, is
    // another file.
    processes.push_back({200, "terminal64.exe", {"D:\\Other\\terminal64.exe", term_exe(cfg, 3)}});
    images[200] = "D:\\Other\\terminal64.exe";
    WindowHandle unknown = desktop.add("5001 - Demo-1", 300);  // path unreadable: taken
    WindowHandle same = desktop.add("5001", 400);
    std::string upper = term_exe(cfg, 3);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Case and surrounding blanks of the image path are ignored, so this still counts as terminal
    // 3's program.
    images[400] = "  " + upper + " ";  // compared trimmed, in lower case
    // Results keep desktop order: other is dropped, while unknown and same are kept.
    EXPECT_EQ(find_windows(cfg, 3), (std::vector<WindowHandle>{unknown, same}));
    (void)other;
}

TEST_F(WindowsTest, ProgramRuleFindsATerminalWithoutLogin) {
    account(3);
    process_of(3, 100);
    process_of(4, 101);
    // For the program rule a window's process must be in the snapshot and run terminal 3's
    // program, and its title must contain "metatrader" in any case.
    WindowHandle main = desktop.add("MetaTrader 5", 100);
    desktop.add("metatrader 5", 101);  // another terminal's process
    desktop.add("Navigator", 100);     // no "metatrader" in the title
    desktop.add("MetaTrader 5", 555);  // a process the snapshot lacks
    WindowHandle second = desktop.add("Strategy Tester - METATRADER", 100);
    desktop.add("", 100);  // empty titles are skipped
    // Only main and second pass; each is reported with the program rule.
    std::vector<FoundWindow> found = find_windows_by_rule(cfg, 3);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].handle, main);
    EXPECT_EQ(found[0].rule, WindowRule::program);
    EXPECT_EQ(found[1].handle, second);
}

TEST_F(WindowsTest, BothRulesInOneWalkInWalkOrder) {
    account(3, "5003");
    process_of(3, 100);
    // Walk order decides the result order, whichever rule took each window.
    WindowHandle program_first = desktop.add("MetaTrader 5 - connecting", 100);
    WindowHandle by_login = desktop.add("5003 - Demo-1: MetaTrader 5", 100);
    WindowHandle again = desktop.add("5003", 100);  // a second window of the same process
    std::vector<FoundWindow> found = find_windows_by_rule(cfg, 3);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].handle, program_first);
    EXPECT_EQ(found[0].rule, WindowRule::program);
    EXPECT_EQ(found[1].handle, by_login);
    EXPECT_EQ(found[1].rule, WindowRule::login);
    EXPECT_EQ(found[2].handle, again);
    // Both rules are served by a single walk over the desktop's windows.
    EXPECT_EQ(desktop.walks, 1);
}

TEST_F(WindowsTest, AWindowListedTwiceIsReturnedOnce) {
    WindowHandle w = running(3, 100);
    // Adds a second entry with the same handle to the desktop's list.
    desktop.windows.push_back(desktop.window(w));
    EXPECT_EQ(find_windows(cfg, 3), std::vector<WindowHandle>{w});
}

TEST_F(WindowsTest, LookupsShareOneProcessWalkFor2Seconds) {
    for (int n = 1; n <= 20; ++n) {
        account(n);
        process_of(n, 100 + n);
        desktop.add("MetaTrader 5", 100 + n);
    }
    // All twenty lookups share the first snapshot.
    for (int n = 1; n <= 20; ++n) EXPECT_EQ(find_windows(cfg, n).size(), 1u);
    EXPECT_EQ(proc_walks, 1);
    // At 1.9 s the snapshot is still reused; after another 0.2 s, at 2.1 s, a new walk is made.
    clock->advance(1.9);
    find_windows(cfg, 1);
    EXPECT_EQ(proc_walks, 1);
    clock->advance(0.2);
    find_windows(cfg, 1);
    EXPECT_EQ(proc_walks, 2);
}

TEST_F(WindowsTest, WithoutTerminalProcessesALookupWalksOnce) {
    // an empty snapshot is not reused, but one lookup asks for it only once
    account(3);
    // These titles call for the program check; the empty snapshot it gets is walked only once
    // within the lookup.
    for (int i = 0; i < 5; ++i) desktop.add("MetaTrader 5 download page", 900 + i);
    EXPECT_TRUE(find_windows(cfg, 3).empty());
    EXPECT_EQ(proc_walks, 1);
}

TEST_F(WindowsTest, ATerminalStartedWithinTheSnapshotsAgeIsFoundAfterIt) {
    account(3);
    account(4);
    process_of(3, 100);
    desktop.add("MetaTrader 5", 100);
    EXPECT_EQ(find_windows(cfg, 3).size(), 1u);
    process_of(4, 200);  // starts after the snapshot was taken
    WindowHandle late = desktop.add("MetaTrader 5", 200);
    // The snapshot still in use lacks pid 200, so the window is missed until the snapshot ages
    // out.
    EXPECT_TRUE(find_windows(cfg, 4).empty());
    // At exactly 2.0 s the old snapshot no longer counts, so the lookup walks again and finds the
    // late window.
    clock->advance(2.0);
    EXPECT_EQ(find_windows(cfg, 4), std::vector<WindowHandle>{late});
}

TEST_F(WindowsTest, LoginRuleAndPlainTitlesNeedNoProcessWalk) {
    running(3, 100);
    desktop.add("Calculator", 9);
    // The login match and a title without "metatrader" need no process list, so proc_walks stays
    // 0.
    EXPECT_EQ(find_windows(cfg, 3).size(), 1u);
    EXPECT_EQ(proc_walks, 0);
}

TEST_F(WindowsTest, UnknownNumberFindsOnlyByProgram) {
    // no ledger entry: no login, but the derived program file still finds a window
    process_of(7, 100);
    WindowHandle w = desktop.add("MetaTrader 5", 100);
    // Number 7 has no ledger login, so this title is not taken, while "MetaTrader 5" of a process
    // running the derived program is.
    desktop.add("5007 - Demo", 100);
    EXPECT_EQ(find_windows(cfg, 7), std::vector<WindowHandle>{w});
}

// ---- minimise, restore, focus ----

TEST_F(WindowsTest, MinimizeAllCountsEveryWindowOfEveryTerminal) {
    EXPECT_EQ(minimize_all(cfg), 0);  // empty ledger
    WindowHandle a = running(1, 100);
    WindowHandle b = running(2, 200);
    // A second window of terminal 2's process counts as well.
    WindowHandle b2 = desktop.add("5002", 200);
    account(3, "5003");  // no window
    // Three windows in all; the account without a window adds nothing.
    EXPECT_EQ(minimize_all(cfg), 3);
    EXPECT_TRUE(desktop.window(a).iconic);
    EXPECT_TRUE(desktop.window(b).iconic);
    EXPECT_TRUE(desktop.window(b2).iconic);
}

TEST_F(WindowsTest, MinimizeAllCountsAWindowOfTwoTerminalsTwice) {
    // installed terminals share one program: both take the same window
    const std::string installed = "C:\\Program Files\\MetaTrader 5\\terminal64.exe";
    for (int n : {1, 2}) {
        Account& a = account(n);
        a.term_exe = installed;
        a.portable = false;
    }
    processes.push_back({100, "terminal64.exe", {installed}});
    desktop.add("MetaTrader 5", 100);
    EXPECT_EQ(minimize_all(cfg), 2);
    // One window found by two terminals is minimised once for each terminal and counted each time.
    EXPECT_EQ(calls_starting("show 6").size(), 2u);
}

TEST_F(WindowsTest, RestoreAllCountsEveryWindowOfEveryTerminal) {
    EXPECT_EQ(restore_all(cfg), 0);  // empty ledger
    WindowHandle a = running(1, 100);
    WindowHandle b = running(2, 200);
    WindowHandle b2 = desktop.add("5002", 200);
    account(3, "5003");  // no window
    for (WindowHandle w : {a, b, b2}) desktop.window(w).iconic = true;
    EXPECT_EQ(restore_all(cfg), 3);
    for (WindowHandle w : {a, b, b2}) EXPECT_FALSE(desktop.window(w).iconic) << w;
    // Windows are restored in ledger order and then desktop order, each with one "show 9".
    EXPECT_EQ(calls_starting("show"), (std::vector<std::string>{"show 9 #" + std::to_string(a),
                                                                "show 9 #" + std::to_string(b),
                                                                "show 9 #" + std::to_string(b2)}));
}

TEST_F(WindowsTest, RaiseAndFocusActOnEveryWindowOfOneTerminalOnly) {
    WindowHandle a = running(1, 100);
    WindowHandle b = running(2, 200);
    WindowHandle b2 = desktop.add("5002", 200);
    desktop.window(a).iconic = true;
    desktop.window(b2).iconic = true;
    const std::string tb = " #" + std::to_string(b), tb2 = " #" + std::to_string(b2);

    raise_terminal(cfg, 2);  // restored, then the plain request to come forward
    // Each window of terminal 2 in turn gets "show 9" then set_foreground, so the last one, b2,
    // ends in front.
    EXPECT_EQ(calls_starting("s"),
              (std::vector<std::string>{"show 9" + tb, "set_foreground" + tb, "show 9" + tb2,
                                        "set_foreground" + tb2}));
    EXPECT_FALSE(desktop.window(b2).iconic);
    EXPECT_EQ(desktop.foreground, b2);

    desktop.calls.clear();
    desktop.window(b).iconic = true;
    desktop.refuse_foreground = true;  // the foreground lock: forced in front all the same
    focus_terminal(cfg, 2);
    // The focus path makes each window of the terminal topmost and brings it to the top, although
    // set_foreground is refused.
    EXPECT_EQ(calls_starting("topmost"),
              (std::vector<std::string>{"topmost" + tb, "topmost" + tb2}));
    EXPECT_EQ(calls_starting("bring_to_top"),
              (std::vector<std::string>{"bring_to_top" + tb, "bring_to_top" + tb2}));
    EXPECT_FALSE(desktop.window(b).iconic);
    EXPECT_TRUE(desktop.window(a).iconic);  // another terminal's window is left alone
}

TEST_F(WindowsTest, RestoreOnlyMainShowsTerminalOneAndMinimisesTheRest) {
    WindowHandle main = running(1, 100);
    WindowHandle other = running(2, 200);
    desktop.window(main).iconic = true;
    EXPECT_TRUE(restore_only_main(cfg));
    EXPECT_FALSE(desktop.window(main).iconic);
    EXPECT_TRUE(desktop.window(other).iconic);
    // Terminal 1's window gets "show 9" and every other terminal's window "show 6", in that order.
    EXPECT_EQ(calls_starting("show"),
              (std::vector<std::string>{"show 9 #" + std::to_string(main),
                                        "show 6 #" + std::to_string(other)}));
}

TEST_F(WindowsTest, ForceForegroundRunsTheRecipeInOrder) {
    // The third number passed to desktop.add appears in the attach calls: 51 for the window in
    // front, 61 for the target.
    WindowHandle fg = desktop.add("Other program", 50, 51);
    WindowHandle target = desktop.add(MT5_TITLE, 60, 61);
    desktop.window(target).iconic = true;
    desktop.foreground = fg;
    desktop.refuse_foreground = true;  // the foreground lock says no: the undoing still happens
    const std::string t = " #" + std::to_string(target);
    force_foreground(target);
    // The target is shown, restored only because it is minimised, then made topmost; input is
    // attached to the front window's thread and the target's, the front calls run, and the threads
    // are detached in reverse order and topmost removed even though the foreground was refused.
    EXPECT_EQ(desktop.calls,
              (std::vector<std::string>{"show 5" + t, "is_iconic" + t, "show 9" + t, "topmost" + t,
                                        "get_foreground", "attach 7 51", "attach 7 61",
                                        "bring_to_top" + t, "set_foreground" + t, "set_active" + t,
                                        "detach 7 61", "detach 7 51", "notopmost" + t}));
    EXPECT_FALSE(desktop.window(target).topmost);
}

TEST_F(WindowsTest, ForceForegroundWithoutForegroundWindowAttachesOnlyTheTarget) {
    WindowHandle target = desktop.add(MT5_TITLE, 60, 61);
    const std::string t = " #" + std::to_string(target);
    force_foreground(target);
    // With no window in front only the target's thread is attached, and a window that is not
    // minimised gets no "show 9".
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{
                                 "show 5" + t, "is_iconic" + t, "topmost" + t, "get_foreground",
                                 "attach 7 61", "bring_to_top" + t, "set_foreground" + t,
                                 "set_active" + t, "detach 7 61", "notopmost" + t}));
    EXPECT_EQ(desktop.foreground, target);
}

TEST_F(WindowsTest, ForceForegroundOfAWindowInFrontLeavesItInFrontNotTopmost) {
    WindowHandle target = desktop.add(MT5_TITLE, 60, 61);
    desktop.foreground = target;
    force_foreground(target);
    EXPECT_EQ(desktop.foreground, target);
    EXPECT_FALSE(desktop.window(target).topmost);
    force_foreground(987654);  // a window that is gone: nothing reaches the caller
}

// ---- layouts ----

// The rectangle a window was moved to last, as "x y w h".
std::string rect_of(FakeDesktop& d, WindowHandle w) {
    const FakeDesktop::Window& win = d.window(w);
    return std::to_string(win.x) + " " + std::to_string(win.y) + " " + std::to_string(win.w) + " " +
           std::to_string(win.h);
}

TEST_F(WindowsTest, SetWindowSizeMovesEveryWindowToTheCorner) {
    account(3, "5003");
    // With no window the call fails with its not-found message.
    EXPECT_EQ(set_window_size(cfg, 3, 900, 700), std::make_pair(false, std::string("未找到窗口")));
    process_of(3, 100);
    WindowHandle a = desktop.add("5003 - Demo", 100);
    WindowHandle b = desktop.add("5003", 100);
    desktop.window(a).iconic = true;
    machine.write(ini_path(3), "[Window]\r\nLeft=1\r\n");
    EXPECT_EQ(set_window_size(cfg, 3, 900, 700),
              std::make_pair(true, std::string("已调整 2 个窗口")));
    EXPECT_EQ(rect_of(desktop, a), "0 0 900 700");
    EXPECT_EQ(rect_of(desktop, b), "0 0 900 700");
    // Minimised windows are restored before they are sized.
    EXPECT_FALSE(desktop.window(a).iconic);
    // Resizing leaves terminal.ini as it was.
    EXPECT_EQ(machine.read(ini_path(3)), "[Window]\r\nLeft=1\r\n");
}

struct GridCase {
    int requested;                 // terminals 1..requested
    std::vector<int> with_window;  // those that show a window
    int cols;                      // 0: automatic
    bool stagger;
    std::string message;
    std::vector<std::string> rects;  // of the windows, in request order
};

TEST_F(WindowsTest, GridAndStaggerGeometryOn960x540) {
    // The work area is 492 high (540 less 48). Rows come from the number of terminals requested;
    // columns from the request, or automatically at 0 or below: 1, 3 and 4 requested give 2
    // columns, 5 and 10 give 3. Cells are filled in order by the windows found, so with 10
    // requested windows 2, 5 and 9 take the first three cells of a 3 by 4 grid, each 320 by 492 /
    // 4 = 123. Staggered heights go by column c as height * (4 - c) / 4, never below 1.
    const GridCase cases[] = {
        {1, {1}, 0, false, "已按 2 列排列 1 个窗口", {"0 0 480 492"}},
        {5,
         {1, 2, 3, 4, 5},
         0,
         false,
         "已按 3 列排列 5 个窗口",
         {"0 0 320 246", "320 0 320 246", "640 0 320 246", "0 246 320 246", "320 246 320 246"}},
        {10,
         {2, 5, 9},
         0,
         false,
         "已按 3 列排列 3 个窗口",
         {"0 0 320 123", "320 0 320 123", "640 0 320 123"}},
        {4,
         {1, 2, 3},
         3,
         false,
         "已按 3 列排列 3 个窗口",
         {"0 0 320 246", "320 0 320 246", "640 0 320 246"}},
        {2, {2}, 3, false, "已按 3 列排列 1 个窗口", {"0 0 320 492"}},
        {3,
         {1, 2, 3},
         2,
         false,
         "已按 2 列排列 3 个窗口",
         {"0 0 480 246", "480 0 480 246", "0 246 480 246"}},
        {3,
         {1, 2, 3},
         -2,
         false,
         "已按 2 列排列 3 个窗口",  // a negative count is no count
         {"0 0 480 246", "480 0 480 246", "0 246 480 246"}},
        {5,
         {1, 2, 3, 4, 5},
         0,
         true,
         "已错落排列 5 个窗口",
         {"0 0 320 246", "320 0 320 184", "640 0 320 123", "0 246 320 246", "320 246 320 184"}},
        {4,
         {1, 2, 3, 4},
         0,
         true,
         "已错落排列 4 个窗口",
         {"0 0 480 246", "480 0 480 184", "0 246 480 246", "480 246 480 184"}},
        // five columns and more: what would have no height keeps one pixel row
        {6,
         {1, 2, 3, 4, 5, 6},
         6,
         true,
         "已错落排列 6 个窗口",
         {"0 0 160 492", "160 0 160 369", "320 0 160 246", "480 0 160 123", "640 0 160 1",
          "800 0 160 1"}},
    };
    // Each case clears the ledger, the desktop and the processes, so nothing carries over.
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.message + " cols " + std::to_string(c.cols));
        cfg.accounts.clear();
        desktop.windows.clear();
        processes.clear();
        std::vector<int> idxs;
        std::vector<WindowHandle> windows;
        for (int n = 1; n <= c.requested; ++n) {
            idxs.push_back(n);
            // Terminals without a window still join the request and the ledger, which sizes the
            // grid but takes no cell.
            if (std::find(c.with_window.begin(), c.with_window.end(), n) != c.with_window.end()) {
                windows.push_back(running(n, 100 + n));
            } else {
                account(n, std::to_string(5000 + n));
            }
        }
        auto result =
            c.stagger ? arrange_stagger(cfg, idxs, c.cols) : arrange_windows(cfg, idxs, c.cols);
        EXPECT_EQ(result, std::make_pair(true, c.message));
        ASSERT_EQ(windows.size(), c.rects.size());
        for (size_t i = 0; i < windows.size(); ++i)
            EXPECT_EQ(rect_of(desktop, windows[i]), c.rects[i]);
    }
}

TEST_F(WindowsTest, EmptyRequestsOfTheGrids) {
    // An empty request fails; a request whose terminals show no window succeeds with zero windows
    // and 2 columns.
    EXPECT_EQ(arrange_windows(cfg, {}), std::make_pair(false, std::string("无窗口")));
    EXPECT_EQ(arrange_stagger(cfg, {}), std::make_pair(false, std::string("无窗口")));
    EXPECT_EQ(arrange_windows(cfg, {4, 5}),
              std::make_pair(true, std::string("已按 2 列排列 0 个窗口")));
}

TEST_F(WindowsTest, GridMovesAndSavesOnlyTheFirstWindowOfATerminal) {
    WindowHandle first = running(1, 100);
    WindowHandle second = desktop.add("5001", 100);
    desktop.window(first).iconic = true;
    machine.write(ini_path(1), "[Window]\nLeft=5\nTop=5\nRight=6\nBottom=6\n");
    arrange_windows(cfg, {1});
    // Only the first window of terminal 1 is moved; the second stays at the fake desktop's
    // starting 0 0 100 100.
    EXPECT_EQ(calls_starting("move"),
              std::vector<std::string>{"move 0 0 480 492 #" + std::to_string(first)});
    EXPECT_FALSE(desktop.window(first).iconic);
    EXPECT_EQ(rect_of(desktop, second), "0 0 100 100");
    // The saved file keeps its LF endings and holds right and bottom as x + w and y + h: 480 and
    // 492.
    EXPECT_EQ(machine.read(ini_path(1)), "[Window]\nLeft=0\nTop=0\nRight=480\nBottom=492\n");
}

TEST_F(WindowsTest, AFailedMoveIsNotSavedButUsesUpItsCell) {
    WindowHandle a = running(1, 100);
    WindowHandle b = running(2, 200);
    // Moving a is refused: its file is left alone, yet b still takes the second cell.
    desktop.refuse_moves = {a};
    const std::string before = "[Window]\r\nLeft=1\r\nTop=2\r\nRight=3\r\nBottom=4\r\n";
    machine.write(ini_path(1), before);
    machine.write(ini_path(2), before);
    EXPECT_EQ(arrange_stagger(cfg, {1, 2}),
              std::make_pair(true, std::string("已错落排列 2 个窗口")));
    EXPECT_EQ(machine.read(ini_path(1)), before);
    // Second of two columns: x 480, and height 492 * 3 / 4 = 369.
    EXPECT_EQ(rect_of(desktop, b), "480 0 480 369");
    EXPECT_EQ(machine.read(ini_path(2)),
              "[Window]\r\nLeft=480\r\nTop=0\r\nRight=960\r\nBottom=369\r\n");
}

TEST_F(WindowsTest, CascadeWrapsAndSavesNothing) {
    std::vector<WindowHandle> windows;
    for (int n = 1; n <= 12; ++n) {
        windows.push_back(running(n, 100 + n));
        machine.write(ini_path(n), "[Window]\r\nLeft=7\r\n");
    }
    account(13, "5013");  // no window: takes no step
    EXPECT_EQ(cascade_windows(cfg), std::make_pair(true, std::string("已层叠 12 个窗口")));
    // On 960 by 540 each window is 72%: 691 by 388. Steps of 30 wrap modulo 960 - 691 = 269 across
    // and 540 - 388 = 152 down; step 11 gives 330 mod 269 = 61 and 330 mod 152 = 26.
    EXPECT_EQ(rect_of(desktop, windows[0]), "0 0 691 388");
    EXPECT_EQ(rect_of(desktop, windows[1]), "30 30 691 388");
    EXPECT_EQ(rect_of(desktop, windows[5]), "150 150 691 388");
    EXPECT_EQ(rect_of(desktop, windows[6]), "180 28 691 388");  // y wraps at 152
    EXPECT_EQ(rect_of(desktop, windows[11]), "61 26 691 388");  // x wraps at 269
    // No terminal.ini is rewritten.
    for (int n = 1; n <= 12; ++n) EXPECT_EQ(machine.read(ini_path(n)), "[Window]\r\nLeft=7\r\n");
    // raised in cascade order, so that each window's title bar lies above the one before
    std::vector<std::string> raised;
    for (WindowHandle w : windows) raised.push_back("bring_to_top #" + std::to_string(w));
    EXPECT_EQ(calls_starting("bring_to_top"), raised);

    desktop.calls.clear();
    // With an explicit list, the steps follow its order: 12 takes 0 0 and 1 takes the next step.
    EXPECT_EQ(cascade_windows(cfg, std::vector<int>{12, 1}),
              std::make_pair(true, std::string("已层叠 2 个窗口")));
    EXPECT_EQ(rect_of(desktop, windows[11]), "0 0 691 388");
    EXPECT_EQ(rect_of(desktop, windows[0]), "30 30 691 388");
    // An explicit empty list still succeeds, with zero windows, unlike the empty grid requests.
    EXPECT_EQ(cascade_windows(cfg, std::vector<int>{}),
              std::make_pair(true, std::string("已层叠 0 个窗口")));
}

// ---- saved rectangles ----

std::string utf16(std::string_view text) {
    return encode(text, Encoding::utf16le);
}

struct IniCase {
    const char* name;
    std::string before;
    std::string after;
};

TEST_F(WindowsTest, SavedRectangleRewritesOnlyTheEightKeys) {
    const std::string window_crlf =
        "[Common]\r\nLeft=1\r\n[Window]\r\nLeft=1\r\nTop=2\r\nRight=3\r\nBottom=4\r\nLSave=1\r\n"
        "TSave=2\r\nRSave=3\r\nBSave=4\r\nMaximized=0\r\n";
    const std::string window_crlf_after =
        "[Common]\r\nLeft=1\r\n[Window]\r\nLeft=10\r\nTop=20\r\nRight=330\r\nBottom=266\r\n"
        "LSave=10\r\nTSave=20\r\nRSave=330\r\nBSave=266\r\nMaximized=0\r\n";
    // Each case writes the before text, saves 10 20 330 266 as left, top, right and bottom, and
    // expects the after text byte for byte. Key names match with case, section names without case
    // and around blanks; a rewritten line loses its blanks and anything after the value, while
    // line endings and encoding marks are kept.
    const IniCase cases[] = {
        {"UTF-16 LE with mark and CR LF", utf16(window_crlf), utf16(window_crlf_after)},
        {"UTF-16 LE with non-ASCII text", utf16("[Window]\r\nTitle=终端\r\nTop=1"),
         utf16("[Window]\r\nTitle=终端\r\nTop=20")},
        {"LF", "[Window]\nLeft=1\nBottom=4\n", "[Window]\nLeft=10\nBottom=266\n"},
        {"UTF-8 with mark", "\xEF\xBB\xBF[Window]\r\nRight=1\r\n",
         "\xEF\xBB\xBF[Window]\r\nRight=330\r\n"},
        {"no final line ending", "[Window]\r\nTop=2", "[Window]\r\nTop=20"},
        {"lower-case keys stay", "[Window]\nleft=1\nTOP=2\nRSave=3\n",
         "[Window]\nleft=1\nTOP=2\nRSave=330\n"},
        {"[WINDOW] and a padded header", "[WINDOW]\nLeft=1\n [window] \nTop=2\n",
         "[WINDOW]\nLeft=10\n [window] \nTop=20\n"},
        {"blanks around key and value", "[Window]\n  Left = 1 \n\tBSave\t=4\n",
         "[Window]\nLeft=10\nBSave=266\n"},
        {"every [Window] section, no other",
         "Left=1\n[Window]\nLeft=1\n[Charts]\nLeft=1\n[Window]\nTop=1\n",
         "Left=1\n[Window]\nLeft=10\n[Charts]\nLeft=1\n[Window]\nTop=20\n"},
        {"missing keys are not added", "[Window]\nMaximized=1\n", "[Window]\nMaximized=1\n"},
        {"no section is not created", "[Common]\nLogin=1\n", "[Common]\nLogin=1\n"},
        {"value with more text", "[Window]\nLeft=1=2 ; x\n", "[Window]\nLeft=10\n"},
        {"mixed endings lose no line", "[Window]\r\nLeft=1\nTop=2\r\nRight=3\n",
         "[Window]\r\nLeft=10\nTop=20\r\nRight=330\n"},
        {"empty file", "", ""},
        // left untouched
        {"FE FF", std::string("\xFE\xFF\0[\0W", 6), std::string("\xFE\xFF\0[\0W", 6)},
        {"no mark, not UTF-8", "[Window]\nLeft=1\nName=\xE9t\xE9\n",
         "[Window]\nLeft=1\nName=\xE9t\xE9\n"},
        {"UTF-16 of odd length", std::string("\xFF\xFE[\0W\0i", 7),
         std::string("\xFF\xFE[\0W\0i", 7)},
    };
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.name);
        machine.write(ini_path(3), c.before);
        save_window_rect_to_ini(cfg, 3, 10, 20, 330, 266);
        EXPECT_EQ(machine.read(ini_path(3)), c.after);
    }
}

TEST_F(WindowsTest, SavedRectangleNeverCreatesTheFile) {
    // Without a terminal.ini nothing is written: neither the file nor the terminal folder is
    // created.
    save_window_rect_to_ini(cfg, 3, 1, 2, 3, 4);
    EXPECT_FALSE(platform::path_exists(ini_path(3)));
    EXPECT_FALSE(platform::path_exists(term_dir_path(cfg, 3)));
}

TEST_F(WindowsTest, SavedRectangleOfTheLedgerFolder) {
    Account& a = account(3);
    a.term_dir = path_join(machine.drive_root('D'), "Elsewhere\\Terminal");
    machine.write(ini_path(3), "[Window]\r\nLeft=1\r\n");
    // Negative values are written as given, and only keys already in the file change, so only Left
    // does here.
    save_window_rect_to_ini(cfg, 3, -5, 0, 0, 0);
    EXPECT_EQ(machine.read(path_join(a.term_dir, "Config\\terminal.ini")),
              "[Window]\r\nLeft=-5\r\n");
}

}  // namespace
}  // namespace kvo

namespace kvo {
namespace {

// Layouts use the primary monitor, else the first, as Windows uses its primary screen.
TEST(LayoutMonitor, ThePrimaryElseTheFirst) {
    using platform::MonitorArea;
    struct Case {
        std::vector<MonitorArea> monitors;
        std::optional<int> chosen_x;  // none: no monitor
    };
    // A monitor of no size is passed over: the primary whose values are all zero yields to the
    // next monitor, and a single monitor of zero width leaves none.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{{0, 0, 1920, 1080, false}}, 0},
        {{{0, 0, 1920, 1080, false}, {1920, 0, 2560, 1440, true}}, 1920},
        {{{1920, 0, 2560, 1440, true}, {0, 0, 1920, 1080, false}}, 1920},
        {{{-1280, 0, 1280, 1024, false}, {0, 0, 1920, 1080, false}}, -1280},
        {{{0, 0, 0, 0, true}, {1920, 0, 1280, 1024, false}}, 1920},  // a primary of no size
        {{{0, 0, 0, 1080, false}}, std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::optional<MonitorArea> m = platform::layout_monitor(cases[i].monitors);
        // The choice is compared by its x alone, which is distinct among each case's monitors.
        EXPECT_EQ(m.has_value(), cases[i].chosen_x.has_value()) << "case " << i;
        if (m && cases[i].chosen_x) {
            EXPECT_EQ(m->x, *cases[i].chosen_x) << "case " << i;
        }
    }
}

}  // namespace
}  // namespace kvo
