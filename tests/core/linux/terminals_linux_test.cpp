// The scan and the copy where only a POSIX file system can show it: real
// drive roots of the Wine prefix, links, names Windows cannot spell, FIFOs,
// and the freedesktop launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/text.h"
#include "fake_machine.h"
#include "machine/terminals.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo {
namespace {

namespace fs = platform;

class TerminalsLinuxTest : public testing::Test {
  protected:
    // The host path of the Wine prefix under the fake root, for direct POSIX calls.
    std::string prefix() { return machine.root_host() + "/prefix"; }

    // Creates the two things every terminal folder in these tests has: terminal64.exe and a Config
    // folder.
    void make_terminal(const std::string& dir) {
        machine.write(path_join(dir, "terminal64.exe"), "MZ");
        machine.mkdir(path_join(dir, "Config"));
    }

    // A drive letter mapped to a new folder of the prefix.
    void add_drive(char letter) {
        // For 'e' this makes prefix/drive_e and the relative link prefix/dosdevices/e: pointing to
        // ../drive_e.
        std::string dir = prefix() + "/drive_" + std::string(1, letter);
        machine.mkdir(dir);
        std::string link = prefix() + "/dosdevices/" + std::string(1, letter) + ":";
        ASSERT_EQ(symlink(("../drive_" + std::string(1, letter)).c_str(), link.c_str()), 0);
    }

    // The target is used as given, and a relative target is resolved by the OS from the link's own
    // folder; only the link's path is converted to a host path.
    void link(const std::string& target, const std::string& core_path) {
        ASSERT_EQ(symlink(target.c_str(), fs::to_host(core_path).c_str()), 0) << core_path;
    }

    // Keeps the order scan_terminals returned, so comparisons check the sorting too.
    std::vector<std::string> dirs(const std::vector<ScannedTerminal>& found) {
        std::vector<std::string> out;
        for (const auto& t : found) out.push_back(t.dir);
        return out;
    }

    test::FakeMachine machine;
};

TEST_F(TerminalsLinuxTest, ScanWalksEveryRootAndSortsByFolder) {
    add_drive('e');
    add_drive('h');  // not a scan root
    make_terminal("E:\\Trading\\Zeta");
    make_terminal("D:\\MT5-1");
    make_terminal("H:\\MT5-9");
    make_terminal("C:\\MT5_Instances\\Acc");
    make_terminal("C:\\users\\trader\\Desktop\\MT5-D");
    make_terminal("C:\\users\\trader\\Documents\\mt5-b");
    make_terminal("C:\\Other\\MT5-x");  // C:\ itself is no scan root
    // Sorted by folder, which puts every C: entry before D: and E:; H:\MT5-9 and C:\Other\MT5-x
    // are not reached.
    EXPECT_EQ(dirs(scan_terminals()),
              (std::vector<std::string>{
                  "C:\\MT5_Instances\\Acc", "C:\\users\\trader\\Desktop\\MT5-D",
                  "C:\\users\\trader\\Documents\\mt5-b", "D:\\MT5-1", "E:\\Trading\\Zeta"}));
    // Mapped drives come first, then the user folders, then C:\MT5_Instances; H: is mapped but is
    // not among them.
    EXPECT_EQ(scan_roots(),
              (std::vector<std::string>{"D:\\", "E:\\", "C:\\users\\trader\\Desktop",
                                        "C:\\users\\trader\\Documents",
                                        "C:\\users\\trader\\Downloads", "C:\\MT5_Instances"}));
}

TEST_F(TerminalsLinuxTest, LinksAreNeverFollowedAndLoopsEnd) {
    const std::string outside = machine.root_host() + "/outside";
    make_terminal(outside + "/MT5-out");
    make_terminal("D:\\Real\\MT5-1");
    link(".", "D:\\loop");  // D:\loop\loop\... would never end
    // A link to ".." from D:\Real also leads back up to D:\.
    link("..", "D:\\Real\\up");
    link(outside, "D:\\Outside");  // a terminal only reachable through a link
    link(outside + "/MT5-out", "D:\\Real\\MT5-link");
    link("/nowhere", "D:\\Dangling");
    // Only the folder reached without any link is found; the terminal outside, reachable only
    // through links, is not.
    EXPECT_EQ(dirs(scan_terminals()), (std::vector<std::string>{"D:\\Real\\MT5-1"}));
}

TEST_F(TerminalsLinuxTest, UserFoldersLinkedToOneHostFolderGiveOneTerminal) {
    // a fresh Wine prefix links Desktop, Documents and Downloads to the home folder
    const std::string home = machine.root_host() + "/home/trader";
    make_terminal(home + "/MT5-x");
    // Removes Desktop so a link can take its name.
    ASSERT_TRUE(fs::remove_tree("C:\\users\\trader\\Desktop"));
    for (const char* sub : {"Desktop", "Documents", "Downloads"})
        link(home, std::string("C:\\users\\trader\\") + sub);
    const std::vector<ScannedTerminal> found = scan_terminals();
    // The one host folder appears once, under the first root that reaches it.
    EXPECT_EQ(dirs(found), (std::vector<std::string>{"C:\\users\\trader\\Desktop\\MT5-x"}));
    // the host folder is listed once, not once per root: the home, MT5-x and its Config
    long long listed = 0;
    const std::vector<std::string> user_roots = {"C:\\users\\trader\\Desktop",
                                                 "C:\\users\\trader\\Documents",
                                                 "C:\\users\\trader\\Downloads"};
    // The callback overwrites listed on each report, so it ends with the last count.
    scan_portable(user_roots, [&](long long folders, const std::string&) { listed = folders; });
    // Three rather than nine: the later roots add no folder already listed.
    EXPECT_EQ(listed, 3);

    Config cfg{Config::Defaults{}};
    // The one scanned terminal yields one ledger account and one term index.
    sync_terminals(cfg, found);
    ASSERT_EQ(cfg.accounts.size(), 1u);
    EXPECT_EQ(load_term_indexes().size(), 1u);
}

TEST_F(TerminalsLinuxTest, AFolderOfTwoRootsIsWalkedAgainOnlyWhereItGoesDeeper) {
    // Desktop is a folder 6 levels below D:\, where D:'s walk stops one level further down
    const std::string deep = "D:\\L1\\L2\\L3\\L4\\L5\\L6";
    machine.mkdir(deep);
    make_terminal(path_join(deep, "MT5-y"));     // 7 below D:\ : D: finds it first
    make_terminal(path_join(deep, "a\\MT5-z"));  // 8 below D:\ : only Desktop reaches it
    ASSERT_TRUE(fs::remove_tree("C:\\users\\trader\\Desktop"));
    // Desktop now shows the deep folder, so a walk from Desktop starts six levels down from D:\.
    link(fs::to_host(deep), "C:\\users\\trader\\Desktop");
    // MT5-y is reported under its D: path because D: reaches it first; MT5-z, beyond D:'s depth,
    // is reported under the Desktop path.
    EXPECT_EQ(dirs(scan_portable(scan_roots())),
              (std::vector<std::string>{path_join(deep, "MT5-y"),
                                        "C:\\users\\trader\\Desktop\\a\\MT5-z"}));
}

TEST_F(TerminalsLinuxTest, NamesWindowsCannotSpellAreSkipped) {
    // One name holds a backslash and the other a raw byte; neither can become a Windows path.
    for (std::string name : {"a\\b", "bad\xFFname"}) {
        // made with POSIX calls: the file service would read the backslash as a separator
        std::string dir = prefix() + "/drive_d/" + name;
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir + "/Config").c_str(), 0755), 0);
        // An empty terminal64.exe is enough to make the folder look like a terminal.
        FILE* f = std::fopen((dir + "/terminal64.exe").c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    make_terminal("D:\\Good");
    EXPECT_EQ(dirs(scan_terminals()), (std::vector<std::string>{"D:\\Good"}));
}

TEST_F(TerminalsLinuxTest, DriveRootsAreTheLastResortWithDooFirst) {
    make_terminal("D:\\MT5-1");
    // The result is lower-cased.
    EXPECT_EQ(find_installed_dir(), "d:\\mt5-1");  // even a portable terminal, as a last resort
    machine.write("C:\\Zeta MT5\\terminal64.exe", "MZ");
    machine.write("D:\\DooTech MT5\\terminal64.exe", "MZ");
    // Of two drive-root finds, the one with "doo" in its path is chosen.
    EXPECT_EQ(find_installed_dir(), "d:\\dootech mt5");
    machine.write("C:\\Program Files\\MetaTrader 5\\terminal64.exe", "MZ");
    // A standard installation folder beats drive-root finds, doo or not.
    EXPECT_EQ(find_installed_dir(), "c:\\program files\\metatrader 5");
    // an installation with "doo" in its path wins on any drive
    add_drive('e');
    machine.write("E:\\Program Files (x86)\\Doo Prime\\terminal64.exe", "MZ");
    EXPECT_EQ(find_installed_dir(), "e:\\program files (x86)\\doo prime");
}

class DeployLinuxTest : public TerminalsLinuxTest {
  protected:
    void SetUp() override {
        machine.write("C:\\Program Files\\MetaTrader 5\\terminal64.exe", "MZ");
        data = "C:\\users\\trader\\AppData\\Roaming\\MetaQuotes\\Terminal\\ABC";
        machine.write(path_join(data, "origin.txt"), "C:\\Program Files\\MetaTrader 5");
        machine.write(path_join(data, "MQL5\\Files\\a.txt"), "a");
        machine.mkdir(path_join(data, "Config"));
        cfg.term_root = "D:\\";
        outside = machine.root_host() + "/outside";
        machine.write(outside + "/keep.txt", "keep");
    }

    std::string data, outside;
    Config cfg{Config::Defaults{}};
};

TEST_F(DeployLinuxTest, ALinkAtTheTargetIsRemovedNeverFollowed) {
    // The target itself is a link to the outside folder.
    link(outside, "D:\\MT5-7");
    ASSERT_TRUE(deploy_terminal(cfg, 7).first);
    EXPECT_EQ(machine.read(outside + "/keep.txt"), "keep");
    struct stat st;
    // lstat does not follow links, so S_ISDIR shows the link was replaced by a real folder.
    ASSERT_EQ(lstat(fs::to_host("D:\\MT5-7").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Nothing was copied through the link into the outside folder.
    EXPECT_FALSE(fs::path_exists(outside + "/terminal64.exe"));

    // a link inside a target being replaced goes as a link
    machine.mkdir("D:\\MT5-8");
    link(outside, "D:\\MT5-8\\escape");
    ASSERT_TRUE(deploy_terminal(cfg, 8).first);
    EXPECT_EQ(machine.read(outside + "/keep.txt"), "keep");
    EXPECT_FALSE(fs::path_exists("D:\\MT5-8\\escape"));

    // a target that is a link to a terminal is refused and left alone
    make_terminal(outside + "/MT5-x");
    link(outside + "/MT5-x", "D:\\MT5-9");
    // A linked target that holds a terminal counts as an existing folder, and its contents are
    // left untouched.
    EXPECT_EQ(deploy_terminal(cfg, 9).second, "目录已存在: D:\\MT5-9");
    EXPECT_TRUE(fs::is_file(outside + "/MT5-x/terminal64.exe"));
}

TEST_F(DeployLinuxTest, CopyTakesLinkedFilesButNoLinkedFoldersOrSpecialFiles) {
    machine.write(outside + "/shared.set", "settings");
    // A link to a folder outside the data folder is left out of the copy.
    link(outside, path_join(data, "MQL5\\Outside"));
    // A link back to MQL5 would make an endless copy if it were followed.
    link(fs::to_host(data) + "/MQL5", path_join(data, "MQL5\\Files\\loop"));
    // A linked file is copied as its content.
    link(outside + "/shared.set", path_join(data, "MQL5\\Files\\shared.set"));
    // A FIFO is a special file and is left out.
    ASSERT_EQ(mkfifo(fs::to_host(path_join(data, "MQL5\\Files\\pipe")).c_str(), 0600), 0);
    ASSERT_TRUE(deploy_terminal(cfg, 2).first);
    EXPECT_EQ(machine.read("D:\\MT5-2\\MQL5\\Files\\a.txt"), "a");
    EXPECT_EQ(machine.read("D:\\MT5-2\\MQL5\\Files\\shared.set"), "settings");
    struct stat st;
    // lstat confirms a regular file, not a link, was written.
    ASSERT_EQ(lstat(fs::to_host("D:\\MT5-2\\MQL5\\Files\\shared.set").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(fs::path_exists("D:\\MT5-2\\MQL5\\Outside"));
    EXPECT_FALSE(fs::path_exists("D:\\MT5-2\\MQL5\\Files\\loop"));
    EXPECT_FALSE(fs::path_exists("D:\\MT5-2\\MQL5\\Files\\pipe"));
}

TEST_F(DeployLinuxTest, UnreadableFilesAreLeftOutUnlistableFoldersFail) {
    // Root ignores mode 0, so the unreadable file would be read.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    machine.write(path_join(data, "MQL5\\Files\\secret.txt"), "s");
    chmod(fs::to_host(path_join(data, "MQL5\\Files\\secret.txt")).c_str(), 0);
    ASSERT_TRUE(deploy_terminal(cfg, 2).first);
    EXPECT_EQ(machine.read("D:\\MT5-2\\MQL5\\Files\\a.txt"), "a");
    EXPECT_FALSE(fs::path_exists("D:\\MT5-2\\MQL5\\Files\\secret.txt"));

    machine.mkdir(path_join(data, "MQL5\\Locked"));
    chmod(fs::to_host(path_join(data, "MQL5\\Locked")).c_str(), 0);
    auto result = deploy_terminal(cfg, 3);
    // Access is restored before any check, so a failing check does not leave the folder locked.
    chmod(fs::to_host(path_join(data, "MQL5\\Locked")).c_str(), 0700);
    EXPECT_FALSE(result.first);
    // An unlistable folder fails the whole deploy, and the message starts with this prefix.
    EXPECT_TRUE(result.second.starts_with("复制失败: ")) << result.second;
}

// ---- the launcher ----

// A desktop-entry string value read back.
std::string unescape_value(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // \s, \n, \t and \r become their characters, and any other escaped character stands for
        // itself; "a\sb\\c" gives "a b\c". A lone trailing backslash is kept.
        if (v[i] == '\\' && i + 1 < v.size()) {
            char c = v[++i];
            out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += v[i];
        }
    }
    return out;
}

// An Exec value split into arguments as a launcher does.
std::vector<std::string> split_exec(std::string_view exec) {
    std::vector<std::string> args;
    std::string cur;
    bool have = false;
    // Arguments are split on single spaces, and have marks an argument begun even when it is
    // empty, so "" still yields one argument.
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (c == ' ') {
            if (have) args.push_back(cur);
            cur.clear();
            have = false;
        } else if (c == '"') {
            have = true;
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size())
                    ++i;
                else if (exec[i] == '%')
                    ++i;
                cur += exec[i];
            }
        } else {
            have = true;
            // Outside quotes '%' also skips to the next character, so %% gives %.
            if (c == '%') ++i;
            cur += exec[i];
        }
    }
    if (have) args.push_back(cur);
    return args;
}

// Returns the value of the first "name=" that begins a line after the first, or "<missing>"; for
// "[Desktop Entry]\nType=Application\n" with Type, at lands after "\nType=" and yields
// Application. With no newline after it, the value runs to the end of the text.
std::string key(const std::string& text, const std::string& name) {
    size_t at = text.find("\n" + name + "=");
    if (at == std::string::npos) return "<missing>";
    at += name.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

TEST(Launcher, StartsTheTerminalThroughWineWithSafeQuoting) {
    test::FakeMachine m;
    Config cfg(Config::Defaults{});
    // The root holds a quote, $HOME, backticks, a percent sign and a trailing backslash; each must
    // reach wine unchanged once the Exec value is unescaped and split.
    cfg.term_root = "D:\\Kavo \"$HOME\" `id` 100% \\";
    EXPECT_TRUE(make_shortcut(cfg, 1));
    // The third argument asks for a minimised start, which adds /min to the command.
    EXPECT_TRUE(make_shortcut(cfg, 2, true));
    const std::string folder = desktop_folder();
    EXPECT_EQ(folder, "C:\\users\\trader\\Desktop\\KavoMT5多开");

    const std::string normal = m.read(path_join(folder, "MT5-1.desktop"));
    ASSERT_TRUE(normal.starts_with("[Desktop Entry]\n")) << normal;
    EXPECT_EQ(key(normal, "Type"), "Application");
    EXPECT_EQ(key(normal, "Name"), "MT5-1");
    EXPECT_EQ(key(normal, "Comment"), "Kavo终端 MT5-1");
    const std::string dir1 = term_dir_path(cfg, 1);
    // After desktop-entry unescaping and splitting, Exec must give exactly this argument list,
    // with no shell in between.
    EXPECT_EQ(
        split_exec(unescape_value(key(normal, "Exec"))),
        (std::vector<std::string>{"env", "WINEPREFIX=" + fs::wine_prefix(), "wine", "start", "/d",
                                  dir1, path_join(dir1, "terminal64.exe"), "/portable"}));
    EXPECT_EQ(unescape_value(key(normal, "Path")), fs::to_host(dir1));
    struct stat st;
    ASSERT_EQ(stat(fs::to_host(path_join(folder, "MT5-1.desktop")).c_str(), &st), 0);
    // The desktop entry is made executable at 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    const std::string minimised = m.read(path_join(folder, "MT5-2.desktop"));
    auto argv = split_exec(unescape_value(key(minimised, "Exec")));
    // Nine arguments: the eight above plus /min, which sits before the program path.
    ASSERT_EQ(argv.size(), 9u);
    EXPECT_EQ(argv[6], "/min");
    EXPECT_EQ(argv[7], path_join(term_dir_path(cfg, 2), "terminal64.exe"));

    // A root containing a line break gets no launcher: make_shortcut returns false.
    cfg.term_root = "D:\\line\nbreak";
    EXPECT_FALSE(make_shortcut(cfg, 3));
}

}  // namespace
}  // namespace kvo
