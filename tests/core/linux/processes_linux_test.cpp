// The process service on Linux: command lines in Windows form, the held-file
// test without Wine's share modes, and a folder that refuses deletion.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "../processes_fixture.h"
#include "machine/terminals.h"

namespace kvo::test {
namespace {

// Makes a file impossible to delete for as long as it lives: the immutable
// flag (the administrator ignores permissions), else a read-only folder.
class Undeletable {
  public:
    explicit Undeletable(const std::string& file) : host_(platform::to_host(file)) {
        int fd = ::open(host_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            int immutable = flags | FS_IMMUTABLE_FL;
            if (ioctl(fd, FS_IOC_SETFLAGS, &immutable) == 0) flag_set_ = true;
        }
        if (fd >= 0) ::close(fd);
        if (!flag_set_ && geteuid() != 0) {
            dir_ = host_.substr(0, host_.rfind('/'));
            chmod(dir_.c_str(), 0555);
        }
    }
    ~Undeletable() {
        if (flag_set_) {
            int fd = ::open(host_.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        if (!dir_.empty()) chmod(dir_.c_str(), 0755);
    }
    bool works() const { return flag_set_ || !dir_.empty(); }

  private:
    std::string host_, dir_;
    bool flag_set_ = false;
};

TEST_F(ProcessesTest, CommandLineCarriesTheWindowsPathOfTheProgram) {
    const std::string folder = portable_terminal(3);
    ASSERT_FALSE(platform::start_process(path_join(folder, "terminal64.exe"), {"/portable", "a b"},
                                         platform::SHOW_NORMAL));
    ASSERT_TRUE(wait_started(folder));
    const std::string program = path_join(folder, "terminal64.exe");
    ASSERT_EQ(program.rfind("D:\\", 0), 0u);
    bool found = false;
    for (const platform::ProcessInfo& p : platform::list_processes()) {
        if (p.args.empty() || p.args[0] != program) continue;
        found = true;
        EXPECT_EQ(p.name, "terminal64.exe");
        EXPECT_EQ(p.args, (std::vector<std::string>{program, "/portable", "a b"}));
        EXPECT_EQ(platform::process_image_path(p.pid), program);
    }
    EXPECT_TRUE(found);
}

TEST_F(ProcessesTest, ProgramOutsideEveryDriveKeepsItsHostPath) {
    bool self = false;
    for (const platform::ProcessInfo& p : platform::list_processes()) {
        if (p.pid != getpid()) continue;
        self = true;
        ASSERT_FALSE(p.args.empty());
        EXPECT_EQ(p.args[0].front(), '/');
        EXPECT_EQ(platform::process_image_path(p.pid), p.args[0]);
    }
    EXPECT_TRUE(self);
}

TEST_F(ProcessesTest, ATerminalInALinkedFolderIsSeenAndStoppedByItsProgramFile) {
    // Wine links Desktop to a host folder: the process's program path names
    // that host folder, never the Desktop path the ledger holds
    const std::string shared = machine.root_host() + "/shared";
    const std::string elsewhere = path_join(machine.drive_root('D'), "elsewhere");
    install(shared + "/MT5-x", "ea=0\ndata_dir=" + elsewhere + "\n");
    const std::string user = machine.root_host() + "/prefix/drive_c/users/trader";
    ASSERT_TRUE(platform::remove_tree(user + "/Desktop"));
    ASSERT_EQ(symlink(shared.c_str(), (user + "/Desktop").c_str()), 0);
    const std::string folder = "C:\\users\\trader\\Desktop\\MT5-x";
    add_account(3, folder);
    ASSERT_FALSE(platform::start_process(term_exe(cfg, 3), {}, platform::SHOW_NORMAL));
    ASSERT_TRUE(wait_started(elsewhere));
    process_table().snapshot(0);
    EXPECT_EQ(processes_naming(folder), 0);  // no argument names the ledger's folder
    EXPECT_EQ(online_evidence(cfg, 3), OnlineEvidence::process);
    EXPECT_EQ(kill_terminal(cfg, 3), 1);
    EXPECT_TRUE(wait_for([&] {
        process_table().snapshot(0);
        return online_evidence(cfg, 3) == OnlineEvidence::none;
    }));
}

TEST_F(ProcessesTest, TerminalInADriveRootOnlyLeavesTheLedger) {
    // the scan can record D:\ itself when it holds a terminal; removing it must not wipe the drive
    const std::string root = machine.drive_root('D');
    machine.write(path_join(root, "terminal64.exe"), "MZ");
    machine.mkdir(path_join(root, "Config"));
    add_account(1, path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABC"), false);
    add_account(4, root);
    EXPECT_EQ(remove_terminal(cfg, 4),
              std::make_pair(true, "已删除终端 4（仅移除台账，数据文件夹 " + root +
                                       " 不是可删除的终端文件夹，已保留）"));
    EXPECT_TRUE(platform::is_file(path_join(root, "terminal64.exe")));
    EXPECT_TRUE(platform::is_dir(cfg.term_root));
}

TEST_F(ProcessesTest, ReadOnlyFileCountsAsLocked) {
    const std::string file = path_join(machine.drive_root('D'), "readonly.log");
    machine.write(file, "x");
    ASSERT_EQ(chmod(platform::to_host(file).c_str(), 0444), 0);
    EXPECT_TRUE(file_locked(file));
}

TEST_F(ProcessesTest, FileOpenForReadingOnlyIsNotLocked) {
    const std::string folder = portable_terminal(3);
    const std::string log = path_join(folder, "MQL5\\logs\\old.log");
    machine.write(log, "x");
    int fd = ::open(platform::to_host(log).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(file_locked(log));  // this test's process is no terminal either
    ::close(fd);
}

TEST_F(ProcessesTest, RemovalRetriesThenReportsAFolderThatWillNotGo) {
    const std::string folder = portable_terminal(3);
    add_account(1, path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABC"), false);
    add_account(3);
    const std::string shortcut = path_join(desktop_folder(), shortcut_file_name(3));
    machine.write(shortcut, "x");
    machine.write(index_file(), "D:\\MT5-3 = 3\r\n");
    const std::string stuck = path_join(folder, "MQL5\\logs\\stuck.log");
    machine.write(stuck, "x");
    Undeletable hold(stuck);
    if (!hold.works()) GTEST_SKIP() << "this file system cannot make a file undeletable";

    auto [ok, message] = remove_terminal(cfg, 3);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "数据文件夹删除失败（可能被占用，请先关闭该终端）: 无法删除 " + stuck +
                           " 路径 " + folder);
    EXPECT_TRUE(platform::path_exists(shortcut));
    EXPECT_TRUE(load_term_indexes().has_number(3));
    EXPECT_EQ(cfg.accounts.size(), 2u);
}

// ---- removal decides on the folder the path resolves to ----

class RemoveHostileTest : public ProcessesTest {
  protected:
    void SetUp() override {
        ProcessesTest::SetUp();
        root = machine.root_host();
        prefix = root + "/prefix";
        // z: covers the whole fake machine, as Wine's z: covers the host
        ASSERT_EQ(symlink(root.c_str(), (prefix + "/dosdevices/z:").c_str()), 0);
        // the user's real home folder, in the fake machine
        home = root + "/home/trader";
        machine.mkdir(home);
        const char* old = std::getenv("HOME");
        saved_home = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("HOME", home.c_str(), 1);
        add_account(1, path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABC"), false);
    }
    void TearDown() override {
        if (saved_home) {
            setenv("HOME", saved_home->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        ProcessesTest::TearDown();
    }

    // Makes a host folder look like a terminal, with a file that must survive.
    void terminal_at(const std::string& host) {
        machine.write(host + "/terminal64.exe", "MZ");
        machine.mkdir(host + "/Config");
        machine.write(host + "/survivor.txt", "still here");
    }
    // The Windows form through z: of a host path of the fake machine, whose
    // root z: stands for ("Z:\\home\\trader" for <root>/home/trader).
    std::string z(const std::string& host) {
        EXPECT_EQ(host.rfind(root, 0), 0u) << host;
        std::string out = "Z:\\";
        for (char c : host.substr(std::min(root.size() + 1, host.size())))
            out += c == '/' ? '\\' : c;
        return out;
    }

    std::string root, prefix, home;
    std::optional<std::string> saved_home;
};

TEST_F(RemoveHostileTest, HandEditedPathsNeverReachBeyondATerminal) {
    const std::string term_root_host = platform::to_host(cfg.term_root);
    const std::string drive_d = prefix + "/drive_d";
    // D:\<root>\MT5-2\sub is a link; "..\" after it leads to the link target's parent
    terminal_at(root + "/outside");
    machine.mkdir(root + "/outside/inner");
    machine.mkdir(path_join(cfg.term_root, "MT5-2"));
    ASSERT_EQ(symlink((root + "/outside/inner").c_str(), (term_root_host + "/MT5-2/sub").c_str()),
              0);
    // a terminal folder that is itself a link to a terminal elsewhere
    terminal_at(root + "/linked");
    ASSERT_EQ(symlink((root + "/linked").c_str(), (term_root_host + "/MT5-9").c_str()), 0);
    machine.mkdir(home + "/Desktop");  // the folder "Desktop\.." climbs out of

    // what the removal says: the folder holds the main terminal (shared), or
    // it is no terminal folder of its own (kept)
    enum Said { kept, shared };
    struct Case {
        std::string text;      // the ledger's term_dir
        std::string survivor;  // host folder whose survivor.txt must stay
        Said said;
    };
    const std::vector<Case> cases = {
        {"D:..", prefix, shared},
        {"C:..", prefix, shared},
        {"d:\\.", drive_d, kept},
        {path_join(cfg.term_root, ".."), drive_d, kept},
        {path_join(cfg.term_root, "MT5-2\\sub\\.."), root + "/outside", kept},
        {z(home), home, kept},
        {home, home, kept},
        {z(home) + "\\Desktop\\..", home, kept},
        {z(prefix), prefix, shared},
        {prefix, prefix, shared},
        {z(drive_d), drive_d, kept},
        {prefix + "/dosdevices", prefix + "/dosdevices", kept},
        {"C:\\users\\trader\\..", prefix + "/drive_c/users", shared},
        {"C:\\users\\trader\\Desktop\\..", prefix + "/drive_c/users/trader", shared},
        {path_join(cfg.term_root, "MT5-9"), root + "/linked", kept},
        {z(root), root, shared},
    };
    int n = 2;
    for (const Case& c : cases) {
        terminal_at(c.survivor);
        add_account(n, c.text);
        const std::string folder = term_dir_path(cfg, n);
        auto [ok, message] = remove_terminal(cfg, n);
        EXPECT_TRUE(ok) << c.text;
        const std::string told =
            c.said == shared
                ? "（仅移除台账；数据文件夹 " + folder +
                      " 属于另一个终端或与之重叠，文件夹及其中运行的终端均保留）"
                : "（仅移除台账，数据文件夹 " + folder + " 不是可删除的终端文件夹，已保留）";
        EXPECT_EQ(message, "已删除终端 " + std::to_string(n) + told) << c.text;
        EXPECT_EQ(machine.read(c.survivor + "/survivor.txt"), "still here") << c.text;
        ++n;
    }
    // the link itself stays too, and the ledger is down to the main terminal
    EXPECT_TRUE(platform::is_file(path_join(cfg.term_root, "MT5-9\\terminal64.exe")));
    EXPECT_EQ(cfg.accounts.size(), 1u);

    // an ordinary terminal among them still goes with its folder
    const std::string folder = portable_terminal(7);
    add_account(7);
    EXPECT_EQ(remove_terminal(cfg, 7),
              std::make_pair(true, std::string("已删除终端 7（含数据文件夹）")));
    EXPECT_FALSE(platform::path_exists(folder));
}

TEST_F(RemoveHostileTest, AFolderAnotherEntryReachesByAnotherPathStays) {
    // Wine links Desktop and Documents to one host folder: two entries, one folder
    const std::string shared = root + "/shared";
    terminal_at(shared + "/MT5-x");
    const std::string user = prefix + "/drive_c/users/trader";
    ASSERT_TRUE(platform::remove_tree(user + "/Desktop"));
    ASSERT_EQ(symlink(shared.c_str(), (user + "/Desktop").c_str()), 0);
    ASSERT_EQ(symlink(shared.c_str(), (user + "/Documents").c_str()), 0);
    add_account(3, "C:\\users\\trader\\Desktop\\MT5-x");
    add_account(4, "C:\\users\\trader\\Documents\\MT5-x");
    EXPECT_TRUE(reaches_other_terminal(cfg, cfg.accounts.back()));
    EXPECT_EQ(remove_terminal(cfg, 4),
              std::make_pair(
                  true, std::string("已删除终端 4（仅移除台账；数据文件夹 "
                                    "C:\\users\\trader\\Documents\\MT5-x "
                                    "属于另一个终端或与之重叠，文件夹及其中运行的终端均保留）")));
    EXPECT_EQ(machine.read(shared + "/MT5-x/survivor.txt"), "still here");
    // alone in the ledger now, it is an ordinary terminal again
    EXPECT_EQ(remove_terminal(cfg, 3),
              std::make_pair(true, std::string("已删除终端 3（含数据文件夹）")));
    EXPECT_FALSE(platform::path_exists(shared + "/MT5-x"));
}

}  // namespace
}  // namespace kvo::test
