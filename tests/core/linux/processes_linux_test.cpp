// The process service on Linux: command lines in Windows form, the held-file
// test without Wine's share modes, and a folder that refuses deletion.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../processes_fixture.h"
#include "terminals.h"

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

TEST_F(ProcessesTest, TerminalInADriveRootOnlyLeavesTheLedger) {
    // the scan can record D:\ itself when it holds a terminal; removing it must not wipe the drive
    const std::string root = machine.drive_root('D');
    machine.write(path_join(root, "terminal64.exe"), "MZ");
    machine.mkdir(path_join(root, "Config"));
    add_account(1, path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABC"), false);
    add_account(4, root);
    EXPECT_EQ(remove_terminal(cfg, 4),
              std::make_pair(true, std::string("已删除终端 4（仅移除台账，安装版数据目录保留）")));
    EXPECT_TRUE(platform::is_file(path_join(root, "terminal64.exe")));
    EXPECT_TRUE(platform::is_dir(cfg.term_root));
}

TEST_F(ProcessesTest, ReadOnlyFileCountsAsLocked) {
    const std::string file = path_join(machine.drive_root('D'), "readonly.log");
    machine.write(file, "x");
    ASSERT_EQ(chmod(platform::to_host(file).c_str(), 0444), 0);
    EXPECT_TRUE(_file_locked(file));
}

TEST_F(ProcessesTest, FileOpenForReadingOnlyIsNotLocked) {
    const std::string folder = portable_terminal(3);
    const std::string log = path_join(folder, "MQL5\\logs\\old.log");
    machine.write(log, "x");
    int fd = ::open(platform::to_host(log).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(_file_locked(log));  // this test's process is no terminal either
    ::close(fd);
}

TEST_F(ProcessesTest, RemovalRetriesThenReportsAFolderThatWillNotGo) {
    const std::string folder = portable_terminal(3);
    add_account(1, path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABC"), false);
    add_account(3);
    const std::string shortcut = path_join(desktop_folder(), shortcut_file_name(3));
    machine.write(shortcut, "x");
    machine.write(_index_file(), "D:\\MT5-3 = 3\r\n");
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

}  // namespace
}  // namespace kvo::test
