/*
 * Tests for finding terminals and creating new ones, all run on a FakeMachine owned by the
 * fixture. The walk tests check how scan_portable descends from its roots: depth limits, excluded
 * words, exact program names and duplicates reached twice. Other tests read login and origin
 * files, locate the installed program and its data folder, and check how scan_terminals lists both
 * kinds. ProvisionTest builds an installation whose data folder holds files to drop, EA channel
 * files and files to keep, then checks that deploy_terminal clones it through a partial folder,
 * records the account and leaves nothing behind on failure. The last tests cover clear_login,
 * placing the EA file, mending shortcuts and the folder shown for a terminal.
 */
#include "machine/terminals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "base/text.h"
#include "fake_machine.h"
#include "ledger/kept_accounts.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/secrets.h"

namespace kvo {
namespace {

namespace fs = platform;

// The encoder output starts with the FF FE byte-order mark, as the comparison after clear_login
// below relies on.
std::string utf16le(std::string_view utf8) {
    return encode(utf8, Encoding::utf16le);
}

// Fixture whose helpers build folders on the fake machine; every path starts from the machine's
// drive, home or data roots.
class TerminalsTest : public testing::Test {
  protected:
    // A portable terminal: the program and the sub-folder that makes it one.
    void make_terminal(const std::string& dir, std::string_view sub = "Config") {
        // Two bytes are enough because the scan only checks the program's exact file name and the
        // sub-folder beside it.
        machine.write(path_join(dir, "terminal64.exe"), "MZ");
        machine.mkdir(path_join(dir, sub));
    }

    // Keeps only the folder of each record so whole result lists can be compared in order.
    std::vector<std::string> dirs(const std::vector<ScannedTerminal>& found) {
        std::vector<std::string> out;
        for (const auto& t : found) out.push_back(t.dir);
        return out;
    }

    // Folder `levels` below `root`: root\L1\L2...
    std::string below(const std::string& root, int levels) {
        // For example below(root, 2) gives root\L1\L2; levels 0 gives root itself.
        std::string p = root;
        for (int i = 1; i <= levels; ++i) p = path_join(p, "L" + std::to_string(i));
        return p;
    }

    // A drive root's text ends in a backslash, which is why depth counting treats it apart from a
    // folder root.
    std::string drive() { return machine.drive_root('d'); }
    std::string desktop() { return path_join(machine.home(), "Desktop"); }
    std::string terminal_data() { return path_join(machine.appdata(), "MetaQuotes\\Terminal"); }

    // An installation in Program Files and its data folder, whose origin file
    // names it.
    struct Install {
        std::string program_dir;
        std::string data_dir;
    };
    // Passing false leaves out the editor and tester programs, which deploy treats as optional.
    Install make_install(bool all_programs = true) {
        Install in{path_join(machine.program_files(), "MetaTrader 5"),
                   path_join(terminal_data(), "D0E8209F77C8CF37AD8BF550E51FF075")};
        machine.write(path_join(in.program_dir, "terminal64.exe"), "terminal program");
        if (all_programs) {
            machine.write(path_join(in.program_dir, "MetaEditor64.exe"), "editor");
            machine.write(path_join(in.program_dir, "metatester64.exe"), "tester");
        }
        // The origin file is written in UTF-16 so the lookups must decode it to match it to the
        // program folder.
        machine.write(path_join(in.data_dir, "origin.txt"), utf16le(in.program_dir));
        machine.mkdir(path_join(in.data_dir, "Config"));
        return in;
    }

    // deploy_terminal takes the EA from this resource file; without it no EA is copied and
    // resource_ex5 yields nothing.
    void write_ea(std::string_view bytes) {
        machine.write(path_join(path_join(machine.app_dir(), "resource"), EA_FILE), bytes);
    }

    test::FakeMachine machine;
};

// ---- the walk ----

TEST_F(TerminalsTest, DepthIsCountedFromTheRootsOwnText) {
    // a drive root's text ends in "\": 7 levels below it are examined, not 8
    make_terminal(below(drive(), 7));
    // The extra "Deep" folder puts this terminal one level past the limit, so it must not be
    // found.
    make_terminal(below(path_join(drive(), "Deep"), 7));  // 8 below the drive
    // a folder root: 6 levels, not 7
    make_terminal(below(desktop(), 6));
    make_terminal(below(path_join(desktop(), "Deep"), 6));
    // Only the two terminals lying exactly at the limit come back, in root order.
    auto found = scan_portable({drive(), desktop()});
    EXPECT_EQ(dirs(found), (std::vector<std::string>{below(drive(), 7), below(desktop(), 6)}));
}

// The callback gets a running count that rises by one per listed folder, together with that
// folder's path; the first folder reported is the root itself.
TEST_F(TerminalsTest, ProgressCountsEveryListedFolder) {
    make_terminal(path_join(drive(), "A\\MT5-1"));
    machine.mkdir(path_join(drive(), "B\\C"));
    long long last = 0;
    std::vector<std::string> seen;
    scan_portable({drive()}, [&](long long folders, const std::string& current) {
        EXPECT_EQ(folders, last + 1);
        last = folders;
        seen.push_back(current);
    });
    EXPECT_GE(last, 5);  // the root, A, A\MT5-1 and its sub-folders, B, B\C
    EXPECT_EQ(seen.front(), drive());
    EXPECT_NE(std::find(seen.begin(), seen.end(), path_join(drive(), "B\\C")), seen.end());
}

// Each of these folders holds a real terminal, so the only record found shows the words cut off
// the whole branch rather than failing the terminal check.
TEST_F(TerminalsTest, ExcludedWordsPruneWholeBranches) {
    const std::vector<std::string> excluded = {
        "master\\MT5-1",      "backup\\母版\\MT5-2",    "webmaster\\MT5-3",
        "Windows.old\\MT5",   "$Recycle.Bin\\S-1\\MT5", "Apps\\KavoMT5多开管理器\\MT5",
        "PROGRAM FILES\\MT5", "RideZO5ruzir\\MT5",      "System Volume Information\\MT5"};
    for (const std::string& rel : excluded) make_terminal(path_join(drive(), rel));
    make_terminal(path_join(drive(), "Terminals\\MT5-9"));
    EXPECT_EQ(dirs(scan_portable({drive()})),
              (std::vector<std::string>{path_join(drive(), "Terminals\\MT5-9")}));

    // excluded_path judges a path's text alone; upper case and forward slashes still match, and
    // the one allowed folder does not.
    for (const std::string& rel : excluded) EXPECT_TRUE(excluded_path("D:\\" + rel)) << rel;
    EXPECT_TRUE(excluded_path("C:/Users/MASTER/Desktop"));
    EXPECT_FALSE(excluded_path("D:\\Terminals\\MT5-9"));
}

// Exclusion is applied to the root too, not only to folders found below it.
TEST_F(TerminalsTest, RootWithAnExclusionWordGivesNothing) {
    // a home folder such as C:\Users\webmaster: nothing under its Desktop counts
    const std::string home_desktop = path_join(drive(), "Users\\webmaster\\Desktop");
    make_terminal(path_join(home_desktop, "MT5-1"));
    EXPECT_TRUE(scan_portable({home_desktop}).empty());
}

// The program name must match exactly, with a capital T it is ignored, while the sub-folder
// matches in any case; Config has to be a folder, and a program with neither Config nor MQL5
// beside it is no terminal.
TEST_F(TerminalsTest, OnlyTheExactProgramNameBesideConfigOrMql5Counts) {
    make_terminal(path_join(drive(), "WithConfig"), "Config");
    make_terminal(path_join(drive(), "WithMql5"), "MQL5");
    make_terminal(path_join(drive(), "LowerCase"), "config");
    machine.write(path_join(drive(), "Stray\\terminal64.exe"), "MZ");
    machine.mkdir(path_join(drive(), "Stray\\Other"));
    machine.write(path_join(drive(), "Capital\\Terminal64.exe"), "MZ");
    machine.mkdir(path_join(drive(), "Capital\\Config"));
    machine.write(path_join(drive(), "ConfigFile\\terminal64.exe"), "MZ");
    machine.write(path_join(drive(), "ConfigFile\\Config"), "a file, not a folder");
    auto found = dirs(scan_portable({drive()}));
    // The scan order is not under test here, so the list is sorted before comparing.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{path_join(drive(), "LowerCase"),
                                               path_join(drive(), "WithConfig"),
                                               path_join(drive(), "WithMql5")}));
    EXPECT_TRUE(is_term_dir(path_join(drive(), "WithMql5")));
    EXPECT_FALSE(is_term_dir(path_join(drive(), "Stray")));
    EXPECT_FALSE(is_term_dir(path_join(drive(), "ConfigFile")));
}

// The inner copy sits inside a terminal, so the scan keeps descending after it records one; outer
// comes first.
TEST_F(TerminalsTest, RecordsCarryLoginServerAndAccounts) {
    const std::string outer = path_join(drive(), "MT5-1");
    const std::string inner = path_join(outer, "Backup\\MT5-copy");  // a terminal is descended into
    make_terminal(outer);
    make_terminal(inner);
    machine.write(path_join(outer, "Config\\common.ini"),
                  utf16le("[Common]\r\nLogin=5012345\r\nServer=Doo-Demo\r\n"));
    machine.write(path_join(outer, "Config\\accounts.dat"), "x");
    auto found = scan_portable({drive()});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].dir, outer);
    EXPECT_EQ(found[0].exe, path_join(outer, "terminal64.exe"));
    EXPECT_EQ(found[0].login, "5012345");
    EXPECT_EQ(found[0].server, "Doo-Demo");
    EXPECT_TRUE(found[0].has_accounts);
    EXPECT_EQ(found[0].kind, "portable");
    EXPECT_EQ(found[1].dir, inner);
    // Without common.ini the login stays empty, and without accounts.dat has_accounts is false.
    EXPECT_FALSE(found[1].login);
    EXPECT_FALSE(found[1].has_accounts);
}

// Every lower-case b is raised to B, so the second root differs only in case; paths are compared
// case-insensitively and the terminal is recorded once, spelled as the first root reached it.
TEST_F(TerminalsTest, AFolderReachedByTwoRootsIsRecordedOnce) {
    // the home folder on a data drive: D:\ and its Desktop both reach the terminal
    const std::string home_desktop = path_join(drive(), "Users\\bob\\Desktop");
    make_terminal(path_join(home_desktop, "MT5-1"));
    std::string other_case = home_desktop;
    std::transform(other_case.begin(), other_case.end(), other_case.begin(),
                   [](char c) { return c == 'b' ? 'B' : c; });
    auto found = scan_portable({drive(), other_case});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].dir, path_join(home_desktop, "MT5-1"));
}

// Drive roots come first, each three characters such as "E:\", from D to G only, then four fixed
// folders end the list.
TEST_F(TerminalsTest, ScanRootsInTheirOrder) {
    auto roots = scan_roots();
    ASSERT_GE(roots.size(), 4u);
    const std::string home = machine.home();
    EXPECT_EQ(std::vector<std::string>(roots.end() - 4, roots.end()),
              (std::vector<std::string>{path_join(home, "Desktop"), path_join(home, "Documents"),
                                        path_join(home, "Downloads"), "C:\\MT5_Instances"}));
    for (size_t i = 0; i + 4 < roots.size(); ++i) {
        ASSERT_EQ(roots[i].size(), 3u);
        EXPECT_NE(std::string("DEFG").find(roots[i][0]), std::string::npos);
        EXPECT_EQ(roots[i].substr(1), ":\\");
    }
}

// ---- reading the terminal's files ----

TEST_F(TerminalsTest, LoginFileRules) {
    // An empty optional means the key never appeared; an empty string means it appeared with no
    // value.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> login, server;
    };
    // Keys match in any case but not with a blank before '=', values are trimmed and split only at
    // the first '=', later lines override earlier ones whatever their section, and undecodable
    // bytes are dropped from the value.
    const std::vector<Case> cases = {
        {"utf8", "[Common]\r\nLogin=123\r\nServer= Doo-Demo \r\n", "123", "Doo-Demo"},
        {"utf16", utf16le("[Common]\r\nLogin=77\r\nServer=X\r\n"), "77", "X"},
        {"capitals", "LOGIN=5\nSERVER=Y\n", "5", "Y"},
        {"blank before =", "Login =5\nServer =Y\n", std::nullopt, std::nullopt},
        {"later wins, sections ignored", "Login=1\n[Other]\n  login=2  \nServer=a=b\n", "2", "a=b"},
        {"empty value", "Login=\n", "", std::nullopt},
        {"bad bytes dropped",
         "Login=12\xFF"
         "34\n",
         "1234", std::nullopt},
    };
    // The same file is overwritten for each case, so no case sees another's content.
    for (const Case& c : cases) {
        const std::string path = path_join(machine.app_dir(), "common.ini");
        machine.write(path, c.bytes);
        auto [login, server] = read_login_file(path);
        EXPECT_EQ(login, c.login) << c.name;
        EXPECT_EQ(server, c.server) << c.name;
    }
    // A missing file gives neither value rather than an error.
    auto [login, server] = read_login_file(path_join(machine.app_dir(), "missing.ini"));
    EXPECT_FALSE(login);
    EXPECT_FALSE(server);
}

// Both files name one folder: UTF-16 with blanks, a trailing backslash and NULs, and UTF-8 with a
// BOM, forward slashes and CRLF, each normalised to lower case, backslashes and no trailing
// separator.
TEST_F(TerminalsTest, OriginInEitherEncodingGivesTheSameFolder) {
    const std::string a = path_join(machine.app_dir(), "a"), b = path_join(machine.app_dir(), "b");
    machine.write(path_join(a, "origin.txt"),
                  utf16le(" C:\\Program Files\\MetaTrader 5\\ ") + std::string(6, '\0'));
    machine.write(path_join(b, "origin.txt"),
                  "\xEF\xBB\xBF"
                  "C:/Program Files/MetaTrader 5\r\n");
    EXPECT_EQ(read_origin(a), "c:\\program files\\metatrader 5");
    EXPECT_EQ(read_origin(b), read_origin(a));
    // A missing file and one holding only blanks and a line break both give an empty string.
    EXPECT_EQ(read_origin(path_join(machine.app_dir(), "none")), "");
    machine.write(path_join(a, "origin.txt"), "  \r\n");
    EXPECT_EQ(read_origin(a), "");
}

// ---- the installed terminal ----

TEST_F(TerminalsTest, OriginFilesDecideBeforeProgramFiles) {
    // A second program folder in Program Files exists, but the data folder's origin file names the
    // first one, and that wins.
    Install in = make_install();
    machine.write(path_join(machine.program_files(), "Doo Prime MT5\\terminal64.exe"), "MZ");
    EXPECT_EQ(find_installed_dir(), norm_path(in.program_dir));
    EXPECT_EQ(find_installed_data_dir(), in.data_dir);
    // without Config\accounts.dat the scan leaves the data folder out
    for (const ScannedTerminal& t : scan_terminals()) EXPECT_NE(t.kind, "installed") << t.dir;
}

// One origin names a portable terminal and one a folder without the program, so neither identifies
// an installation and the search falls back to Program Files.
TEST_F(TerminalsTest, OriginsNamingPortableOrMissingProgramsAreSkipped) {
    const std::string portable = path_join(drive(), "MT5-1");
    make_terminal(portable, "MQL5");
    machine.write(path_join(terminal_data(), "AAA\\origin.txt"), portable);
    machine.write(path_join(terminal_data(), "BBB\\origin.txt"), path_join(drive(), "Nothing"));
    machine.write(path_join(terminal_data(), "not-a-folder"), "x");
    // nothing passes stage 1: Program Files decides, "doo" first whatever the order
    const std::string x86 = *fs::windows_env("PROGRAMFILES(X86)");
    machine.write(path_join(machine.program_files(), "MetaTrader 5\\terminal64.exe"), "MZ");
    machine.write(path_join(machine.program_files(), "Tools\\readme.txt"), "x");
    machine.write(path_join(x86, "Doo Prime MetaTrader 5\\terminal64.exe"), "MZ");
    // The x86 folder is chosen over the one in Program Files, matching the preference stated above
    // rather than the listing order.
    EXPECT_EQ(find_installed_dir(), norm_path(path_join(x86, "Doo Prime MetaTrader 5")));
    EXPECT_EQ(find_installed_data_dir(), "");  // no data folder names it
}

// The scan lists the data folder that has saved accounts, while the data folder lookup needs only
// Config.
TEST_F(TerminalsTest, DataFolderNeedsConfigButTheScanNeedsAccounts) {
    Install in = make_install();
    // a second data folder of the same installation, with saved accounts
    const std::string second = path_join(terminal_data(), "1111");
    // This origin is plain UTF-8 text, not UTF-16, and still matches the installation.
    machine.write(path_join(second, "origin.txt"), in.program_dir);
    machine.write(path_join(second, "Config\\accounts.dat"), "x");
    machine.write(path_join(second, "Config\\common.ini"), "Login=42\r\nServer=S\r\n");
    // a data folder of another installation
    machine.write(path_join(terminal_data(), "2222\\origin.txt"), "C:\\Elsewhere");
    machine.write(path_join(terminal_data(), "2222\\Config\\accounts.dat"), "x");
    const std::string portable = path_join(desktop(), "MT5-Desk");
    make_terminal(portable);

    // the scan lists the one with accounts; the data folder lookup takes the first with Config
    auto found = scan_terminals();
    // Keeps only records under the home folder so terminals found from other roots cannot change
    // the count.
    const std::string home = norm_case(machine.home());
    std::erase_if(found,
                  [&](const ScannedTerminal& t) { return !norm_case(t.dir).starts_with(home); });
    ASSERT_EQ(found.size(), 2u);
    // sorted by dir in lower case: AppData\... before Desktop\...
    EXPECT_EQ(found[0].dir, second);
    // An installed record runs the program from the installation folder, not from its data folder.
    EXPECT_EQ(found[0].exe, path_join(norm_path(in.program_dir), "terminal64.exe"));
    EXPECT_EQ(found[0].login, "42");
    EXPECT_TRUE(found[0].has_accounts);
    EXPECT_EQ(found[0].kind, "installed");
    EXPECT_EQ(found[1].dir, portable);
    EXPECT_EQ(found[1].kind, "portable");
    auto data = find_installed_data_dir();
    EXPECT_TRUE(data == in.data_dir || data == second) << data;  // listing order decides
}

// ---- provisioning ----

class ProvisionTest : public TerminalsTest {
  protected:
    // Builds an installation whose data folder holds three groups: files the clone must drop, EA
    // channel files it must drop, and files it must keep; fixed modification times let the copy
    // show that it preserves them.
    void SetUp() override {
        in = make_install();
        const std::string& d = in.data_dir;
        for (const char* rel :
             {"Config\\common.ini", "Config\\accounts.dat", "Config\\servers.dat",
              "Config\\terminal.ini", "Config\\bt_run.ini", "Config\\Learn_x.INI",
              "Config\\rerun_1.ini", "logs\\20240101.log", "MQL5\\Logs\\20240101.log",
              "MQL5\\Tester\\cache.tst", "Tester\\agent.log",
              "MQL5\\Profiles\\Charts\\Default\\chart01.chr", "bases\\Doo\\history\\XAUUSD.hcc",
              "MQL5\\Files\\Sub\\logs\\x.log", "Temp\\x.tmp", "MQL5\\Files\\servers.dat",
              "community.ini",
              // what killed writes left: an arrange's, another program's
              "Config\\terminal.ini.tmp.Xy12Zw", "Config\\settings.ini.tmp.4242.99",
              "MQL5\\Experts\\Robot.ex5.tmp.Ab12Cd"})
            machine.write(path_join(d, rel), "left out");
        // Every channel file gets the same content so any one that leaks into the clone is plain
        // to see.
        for (const char* rel : CHANNEL)
            machine.write(path_join(d, rel), "the installed terminal's");
        // Each kept file holds its own relative path, so a file copied to the wrong place is
        // caught.
        for (const char* rel : KEPT) machine.write(path_join(d, rel), std::string("kept: ") + rel);
        machine.mkdir(path_join(d, "MQL5\\Scripts"));
        // The two times differ so the check cannot pass by copying one time everywhere.
        ASSERT_TRUE(fs::set_modified_time(path_join(d, "MQL5\\Experts\\Robot.ex5"), 1500000000.0));
        ASSERT_TRUE(
            fs::set_modified_time(path_join(in.program_dir, "terminal64.exe"), 1600000000.0));
        // New terminals go under the fake drive, as target() assumes.
        cfg.term_root = drive();
    }

    // For example target(3) is the drive root joined with "MT5-3".
    std::string target(int n) { return path_join(drive(), "MT5-" + std::to_string(n)); }

    // Both EA file channels with their temporaries: a new terminal gets none of them.
    static constexpr const char* CHANNEL[] = {"MQL5\\Files\\kvo_cmd.txt",
                                              "MQL5\\Files\\kvo_status.txt",
                                              "MQL5\\Files\\qx_status.txt",
                                              "MQL5\\Files\\mt_status.json",
                                              "MQL5\\Files\\control_command.json",
                                              "MQL5\\Files\\control_command.json.tmp.Ab12Cd",
                                              "MQL5\\Files\\control_command.json.tmp",
                                              "MQL5\\Files\\Mt_Status.tmp",
                                              "MQL5\\Files\\KVO_CMD.TXT.tmp.77.123"};
    // Close neighbours of dropped names that must survive: a .bak of a channel file, a .tmp not
    // named like a channel, bt_run.ini under Files while Config\bt_run.ini is dropped, and a
    // sub-folder of Files.
    static constexpr const char* KEPT[] = {
        "Config\\mybt.ini",           "Config\\settings.ini",         "MQL5\\Experts\\Robot.ex5",
        "MQL5\\Include\\lib.mqh",     "MQL5\\Files\\bt_run.ini",      "MQL5\\Files\\data.csv",
        "MQL5\\Files\\Sub\\deep.txt", "MQL5\\Files\\kvo_cmd.txt.bak", "MQL5\\Files\\my_status.tmp"};

    // Filled by SetUp before each test.
    Install in;
    Config cfg{Config::Defaults{}};
};

TEST_F(ProvisionTest, ClonesACleanTerminalAndEntersIt) {
    write_ea("EA bytes");
    std::vector<CopyProgress> seen;
    auto result = deploy_terminal(cfg, 3, [&](const CopyProgress& p) { seen.push_back(p); });
    EXPECT_EQ(result, (std::pair<bool, std::string>{true, "部署完成"}));
    const std::string t = target(3);

    for (const char* rel : {"terminal64.exe", "MetaEditor64.exe", "metatester64.exe"})
        EXPECT_TRUE(fs::is_file(path_join(t, rel))) << rel;
    // Modification times are copied, to within 0.01 s.
    EXPECT_NEAR(*fs::modified_time(path_join(t, "terminal64.exe")), 1600000000.0, 0.01);
    EXPECT_NEAR(*fs::modified_time(path_join(t, "MQL5\\Experts\\Robot.ex5")), 1500000000.0, 0.01);
    for (const char* rel : KEPT)
        EXPECT_EQ(machine.read(path_join(t, rel)), std::string("kept: ") + rel);
    for (const char* rel : CHANNEL) EXPECT_FALSE(fs::path_exists(path_join(t, rel))) << rel;
    // Empty folders are recreated even though they hold no file to copy.
    EXPECT_TRUE(fs::is_dir(path_join(t, "MQL5\\Scripts")));
    // Logs, caches, history, login settings, write leftovers with a .tmp. suffix and the origin
    // file all stay out; without origin.txt the clone reads as portable.
    for (const char* rel : {"Config\\common.ini",
                            "Config\\accounts.dat",
                            "Config\\servers.dat",
                            "Config\\terminal.ini",
                            "Config\\bt_run.ini",
                            "Config\\Learn_x.INI",
                            "Config\\rerun_1.ini",
                            "logs",
                            "MQL5\\Logs",
                            "MQL5\\Tester",
                            "Tester",
                            "MQL5\\Profiles",
                            "bases",
                            "MQL5\\Files\\Sub\\logs",
                            "Temp",
                            "MQL5\\Files\\servers.dat",
                            "community.ini",
                            "origin.txt",
                            "Config\\terminal.ini.tmp.Xy12Zw",
                            "Config\\settings.ini.tmp.4242.99",
                            "MQL5\\Experts\\Robot.ex5.tmp.Ab12Cd"})
        EXPECT_FALSE(fs::path_exists(path_join(t, rel))) << rel;
    // The EA from the resource is written into Experts under its fixed file name.
    EXPECT_EQ(machine.read(path_join(t, "MQL5\\Experts\\KavoVIP6.1客户.ex5")), "EA bytes");

    // Creating a terminal adds one account with its index, folder, program, the portable flag and
    // the default server.
    ASSERT_EQ(cfg.accounts.size(), 1u);
    const Account& a = cfg.accounts[0];
    EXPECT_EQ(a.term_index, 3);
    EXPECT_EQ(a.term_dir, t);
    EXPECT_EQ(a.term_exe, path_join(t, "terminal64.exe"));
    EXPECT_TRUE(a.portable);
    EXPECT_EQ(a.server, DEFAULT_SERVER);

    // progress: totals known from the first report, counts only grow, the last is complete
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().files_done, 0u);
    // 3 programs plus 9 kept files make 12: only copied files count, not dropped files or empty
    // folders.
    EXPECT_EQ(seen.front().files_total, 3u + std::size(KEPT));  // the programs and the kept files
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].bytes_done, seen[i - 1].bytes_done);
        // Each report after the first adds exactly one file, while the byte total never changes.
        EXPECT_EQ(seen[i].files_done, seen[i - 1].files_done + 1);
        EXPECT_EQ(seen[i].bytes_total, seen[0].bytes_total);
    }
    // The last report shows every file and byte done.
    EXPECT_EQ(seen.back().files_done, seen.back().files_total);
    EXPECT_EQ(seen.back().bytes_done, seen.back().bytes_total);
}

// An entry with the same term_index is updated in place: folder and portable flag are set again
// while name and login stay.
TEST_F(ProvisionTest, UpdatesAnExistingEntryAndKeepsItsOtherFields) {
    Account other, mine;
    other.term_index = 2;
    mine.term_index = 5;
    mine.name = "黄金";
    mine.login = "777";
    mine.portable = false;
    cfg.accounts = {other, mine};
    ASSERT_TRUE(deploy_terminal(cfg, 5).first);
    ASSERT_EQ(cfg.accounts.size(), 2u);
    EXPECT_EQ(cfg.accounts[1].name, "黄金");
    EXPECT_EQ(cfg.accounts[1].login, "777");
    EXPECT_TRUE(cfg.accounts[1].portable);
    EXPECT_EQ(cfg.accounts[1].term_dir, target(5));
    // No EA resource was written in this test, so the clone has no EA, yet the deploy still
    // succeeds.
    EXPECT_FALSE(fs::path_exists(path_join(target(5), "MQL5\\Experts\\KavoVIP6.1客户.ex5")));
}

// Removing the data folder leaves the program in Program Files, but with no data folder to copy
// deploy fails without creating anything.
TEST_F(ProvisionTest, WithoutAnInstallationNothingIsMade) {
    ASSERT_TRUE(fs::remove_tree(in.data_dir));
    auto result = deploy_terminal(cfg, 2);
    EXPECT_EQ(result, (std::pair<bool, std::string>{
                          false, "未识别到本机 MT5 安装版（请先安装/启动一次 MT5 再新建终端）"}));
    EXPECT_FALSE(fs::path_exists(target(2)));
    EXPECT_TRUE(cfg.accounts.empty());
}

// A target holding the program is refused and left untouched, and no account is added.
TEST_F(ProvisionTest, ATargetWithTheProgramIsRefusedOneWithoutIsReplaced) {
    machine.write(path_join(target(2), "terminal64.exe"), "mine");
    machine.write(path_join(target(2), "notes.txt"), "mine");
    EXPECT_EQ(deploy_terminal(cfg, 2),
              (std::pair<bool, std::string>{false, "目录已存在: " + target(2)}));
    EXPECT_EQ(machine.read(path_join(target(2), "notes.txt")), "mine");
    EXPECT_TRUE(cfg.accounts.empty());

    // A target without the program is replaced whole, so the half-made folder disappears.
    machine.write(path_join(target(4), "half\\made.txt"), "left over");
    EXPECT_TRUE(deploy_terminal(cfg, 4).first);
    EXPECT_FALSE(fs::path_exists(path_join(target(4), "half")));
    EXPECT_TRUE(fs::is_file(path_join(target(4), "terminal64.exe")));
}

// The editor and tester programs are copied only when present.
TEST_F(ProvisionTest, OptionalProgramsMayBeMissing) {
    ASSERT_TRUE(fs::remove_file(path_join(in.program_dir, "MetaEditor64.exe")));
    ASSERT_TRUE(fs::remove_file(path_join(in.program_dir, "metatester64.exe")));
    EXPECT_TRUE(deploy_terminal(cfg, 6).first);
    EXPECT_TRUE(fs::is_file(path_join(target(6), "terminal64.exe")));
    EXPECT_FALSE(fs::path_exists(path_join(target(6), "MetaEditor64.exe")));
    EXPECT_FALSE(fs::path_exists(path_join(target(6), "metatester64.exe")));
}

// The partial copies lying in the terminal root, by name.
std::vector<std::string> partial_copies(const std::string& root) {
    std::vector<std::string> out;
    for (const fs::DirEntry& e : fs::list_dir(root).value_or(std::vector<fs::DirEntry>{}))
        if (is_partial_copy_name(e.name)) out.push_back(e.name);
    return out;
}

// At every report the target name does not yet exist, exactly one partial folder named
// partial_copy_name(3) does, and it holds terminal64.exe only at the last report; the folder is
// renamed into place afterwards.
TEST_F(ProvisionTest, TheTerminalAppearsOnlyCompleteWithItsProgramLast) {
    std::vector<std::string> problems;
    size_t reports = 0;
    auto watch = [&](const CopyProgress& p) {
        ++reports;
        if (fs::path_exists(target(3))) problems.push_back("MT5-3 exists during the copy");
        const std::vector<std::string> partial = partial_copies(drive());
        if (partial.size() != 1) {
            problems.push_back(std::to_string(partial.size()) + " partial folders");
            return;
        }
        EXPECT_EQ(partial[0], partial_copy_name(3));
        const bool program =
            fs::path_exists(path_join(path_join(drive(), partial[0]), "terminal64.exe"));
        if (program != (p.files_done == p.files_total))
            problems.push_back("terminal64.exe " + std::string(program ? "present" : "missing") +
                               " after " + std::to_string(p.files_done) + " of " +
                               std::to_string(p.files_total) + " files");
    };
    ASSERT_EQ(deploy_terminal(cfg, 3, watch), (std::pair<bool, std::string>{true, "部署完成"}));
    // More than three reports mean the copy was watched at several stages, not only at its end.
    EXPECT_GT(reports, 3u);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_TRUE(fs::is_file(path_join(target(3), "terminal64.exe")));
    EXPECT_TRUE(partial_copies(drive()).empty());
}

// Throwing from the progress callback interrupts the copy after three files; the message reaches
// the result behind its prefix, the partial folder is removed and no account is added.
TEST_F(ProvisionTest, AFailedCopyLeavesNothingBehind) {
    // the copy breaks off after a few files, as a full disk would make it
    auto fail_midway = [](const CopyProgress& p) {
        if (p.files_done == 3) throw std::runtime_error("disk full");
    };
    EXPECT_EQ(deploy_terminal(cfg, 3, fail_midway),
              (std::pair<bool, std::string>{false, "复制失败: disk full"}));
    EXPECT_FALSE(fs::path_exists(target(3)));
    EXPECT_TRUE(partial_copies(drive()).empty());
    EXPECT_TRUE(cfg.accounts.empty());
}

TEST_F(ProvisionTest, LeftoversOfKilledCreatesAreSkippedThenRemoved) {
    // what a create killed in the middle of its copy leaves: a folder with the
    // program, of a process that has gone (or of this one, from an earlier attempt)
    const std::string gone = path_join(drive(), "MT5-7.kvo-partial-999999999");
    // A partial folder named as this process would name it for terminal 8.
    const std::string own = path_join(drive(), partial_copy_name(8));
    for (const std::string& dir : {gone, own}) {
        machine.write(path_join(dir, "terminal64.exe"), "half");
        machine.mkdir(path_join(dir, "Config"));
    }
    make_terminal(target(5));
    // Partial folders look like terminals but the scan leaves them out.
    EXPECT_EQ(dirs(scan_portable({drive()})), std::vector<std::string>{target(5)});

    // A later deploy for another number removes both leftovers and leaves the real terminal alone.
    ASSERT_TRUE(deploy_terminal(cfg, 3).first);
    EXPECT_FALSE(fs::path_exists(gone));
    EXPECT_FALSE(fs::path_exists(own));
    EXPECT_TRUE(fs::is_dir(target(5)));
}

TEST_F(ProvisionTest, ADriveThatDoesNotExistIsNeverMade) {
    // A drive root absent from the fake machine.
    cfg.term_root = "Q:\\";
    EXPECT_EQ(deploy_terminal(cfg, 2),
              (std::pair<bool, std::string>{false, "复制失败: cannot create folder Q:\\MT5-2"}));
    EXPECT_FALSE(fs::path_exists("Q:\\"));
    // make_dirs refuses too, so no folder chain can create the drive.
    EXPECT_FALSE(fs::make_dirs("Q:\\MT5-2\\Config"));
    EXPECT_FALSE(fs::path_exists("Q:\\"));
    EXPECT_TRUE(cfg.accounts.empty());
}

// Both folders have a kept account; deploying terminal 3 drops only the one kept for its own
// folder.
TEST_F(ProvisionTest, ANewTerminalGetsNothingKeptForItsFolder) {
    Account old;
    old.term_index = 3;
    old.name = "旧账户";
    old.stored_password = *platform::protect_secret("old secret");
    KeptAccounts kept;
    kept.keep(target(3), old);
    kept.keep(target(4), old);
    ASSERT_TRUE(kept.save());

    ASSERT_TRUE(deploy_terminal(cfg, 3).first);
    KeptAccounts after = KeptAccounts::load();
    // take yields nothing once the entry is gone.
    EXPECT_FALSE(after.take(target(3)));
    EXPECT_TRUE(after.take(target(4)));
}

// A file stands where the copy needs the MQL5 folder, so copytree_clean throws and names that
// path.
TEST_F(ProvisionTest, AFolderThatCannotBeMadeFailsTheCopy) {
    // the destination already holds a file where the copy needs a folder
    const std::string dst = path_join(machine.app_dir(), "dst");
    machine.write(path_join(dst, "MQL5"), "a file");
    try {
        copytree_clean(in.data_dir, dst);
        ADD_FAILURE() << "no failure passed on";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("MQL5"), std::string::npos) << e.what();
    }
    // A missing source throws as well.
    EXPECT_THROW(copytree_clean(path_join(machine.app_dir(), "none"), dst), std::runtime_error);
}

// Login and Server lines go whatever their case or leading blanks; the rest is rewritten in its
// own encoding with CRLF between lines and no final break.
TEST_F(ProvisionTest, ClearLoginKeepsTheEncodingAndOneMark) {
    const std::string folder = path_join(machine.app_dir(), "t");
    const std::string ini = path_join(folder, "Config\\common.ini");
    machine.write(ini,
                  utf16le("[Common]\r\nLogin=5012345\r\n  SERVER=Doo-Demo\nProxyEnable=0\r\n"));
    ASSERT_TRUE(clear_login(folder));
    std::string bytes = machine.read(ini);
    EXPECT_EQ(bytes, utf16le("[Common]\r\nProxyEnable=0"));
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE[\0", 4));  // exactly one mark

    // A UTF-8 file keeps its BOM and loses only the login line.
    machine.write(ini, "\xEF\xBB\xBF[Common]\nLogin=1\nNewsEnable=1\n");
    ASSERT_TRUE(clear_login(folder));
    EXPECT_EQ(machine.read(ini), "\xEF\xBB\xBF[Common]\r\nNewsEnable=1");

    // Text that is not valid UTF-8 makes clear_login return false and keep the file as it was; a
    // missing folder also gives false.
    const std::string broken = "[Common]\nLogin=1\n\xC3(\n";
    machine.write(ini, broken);
    EXPECT_FALSE(clear_login(folder));  // not rewritten without the bytes it cannot read
    EXPECT_EQ(machine.read(ini), broken);
    EXPECT_FALSE(clear_login(path_join(machine.app_dir(), "none")));
}

// Without the resource file nothing is written and resource_ex5 is empty.
TEST_F(ProvisionTest, EaFileGoesIntoTheInstalledTerminal) {
    EXPECT_EQ(deploy_ex5_to_installed(),
              (std::pair<bool, std::string>{false, "未找到内嵌的Kavo ex5"}));
    EXPECT_FALSE(fs::path_exists(path_join(in.data_dir, "MQL5\\Experts\\KavoVIP6.1客户.ex5")));
    EXPECT_FALSE(resource_ex5());

    // The bytes include a NUL, so a text-only copy would not reproduce all five.
    write_ea(std::string("\x00\x01new", 5));
    machine.write(path_join(in.data_dir, "MQL5\\Experts\\KavoVIP6.1客户.ex5"), "old");
    // An existing file is overwritten, and on success the message is the Experts folder.
    EXPECT_EQ(deploy_ex5_to_installed(),
              (std::pair<bool, std::string>{true, path_join(in.data_dir, "MQL5\\Experts")}));
    EXPECT_EQ(machine.read(path_join(in.data_dir, "MQL5\\Experts\\KavoVIP6.1客户.ex5")),
              std::string("\x00\x01new", 5));

    // a file where the Experts folder should be
    const std::string experts = path_join(in.data_dir, "MQL5\\Experts");
    ASSERT_TRUE(fs::remove_tree(experts));
    // A file where Experts must be makes the write fail with the folder's path.
    machine.write(experts, "not a folder");
    EXPECT_EQ(deploy_ex5_to_installed(),
              (std::pair<bool, std::string>{false, "写入失败: cannot create folder " + experts}));

    // Without the data folder no installation is recognised.
    ASSERT_TRUE(fs::remove_tree(in.data_dir));
    EXPECT_EQ(deploy_ex5_to_installed(),
              (std::pair<bool, std::string>{false, "未识别到本机 MT5 安装版"}));
}

// A create killed while it wrote the shortcut leaves the terminal without one
// and the writer's temporary behind: the next create or scan mends both. A
// shortcut the user deleted (nothing left behind) stays deleted.
TEST_F(ProvisionTest, AShortcutAKilledCreateLeftMissingIsMadeAndItsLeftoverRemoved) {
    // Two terminals are created; only terminal 3 gets a writer's leftover.
    ASSERT_TRUE(deploy_terminal(cfg, 3).first);
    ASSERT_TRUE(deploy_terminal(cfg, 4).first);
    machine.mkdir(desktop_folder());
    const std::string leftover = path_join(desktop_folder(), shortcut_file_name(3) + ".tmp.Ab12Cd");
    // A truncated shortcut temporary, backdated 120 seconds.
    machine.write(leftover, "[Desktop Entry]\nNa");
    ASSERT_TRUE(fs::set_modified_time(leftover, fs::wall_time_s() - 120));

    // Only terminal 3 is mended: its shortcut is made and the temporary removed, while terminal 4,
    // with no leftover, gets none; a second call finds nothing.
    EXPECT_EQ(mend_interrupted_shortcuts(cfg), std::vector<int>{3});
    EXPECT_TRUE(fs::is_file(path_join(desktop_folder(), shortcut_file_name(3))));
    EXPECT_FALSE(fs::path_exists(leftover));
    EXPECT_FALSE(fs::path_exists(path_join(desktop_folder(), shortcut_file_name(4))));
    EXPECT_TRUE(mend_interrupted_shortcuts(cfg).empty());  // once
}

// A file stands where the Desktop folder should be, so the shortcut cannot be written.
TEST_F(ProvisionTest, ShortcutFolderFailureIsPassedOn) {
    // a file where the Desktop folder should be
    ASSERT_TRUE(fs::remove_tree(desktop()));
    machine.write(desktop(), "not a folder");
    std::string error;
    // The reason is stored only when a string is passed.
    EXPECT_FALSE(make_shortcut(cfg, 2, false, &error));
    EXPECT_EQ(error, "cannot create folder " + desktop_folder());
    EXPECT_FALSE(make_shortcut(cfg, 2));  // without a place for the reason
}

// ---- the folder shown for a terminal ----

TEST_F(TerminalsTest, DataFolderOnHostIsTheExpertsFolderElseTheDataFolder) {
    Config cfg{Config::Defaults{}};
    cfg.term_root = drive();
    const std::string data = term_dir_path(cfg, 4);
    const std::string experts = path_join(data, "MQL5\\Experts");
    struct Case {
        const char* made;  // "", "data" or "experts"
        std::string path;
        bool exists;
    };
    for (const Case& c :
         {Case{"", data, false}, Case{"data", data, true}, Case{"experts", experts, true}}) {
        const std::string made = c.made;
        if (made == "data") machine.mkdir(data);
        if (made == "experts") machine.mkdir(experts);
        const TerminalFolder folder = terminal_data_dir_on_host(cfg, 4);
        EXPECT_EQ(folder.path, c.path) << made;
        EXPECT_EQ(folder.exists, c.exists) << made;
        // host_path is always the host form of the path chosen, whether or not it exists.
        EXPECT_EQ(folder.host_path, platform::to_host(c.path)) << made;
    }
}

}  // namespace
}  // namespace kvo
