// Removing a terminal on Linux never reaches beyond its own folder: a bind
// mount inside it (of a folder elsewhere on the same file system, or of the
// home folder) is neither followed nor deleted.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "../processes_fixture.h"

namespace kvo::test {
namespace {

// A bind mount that is taken down however the test ends.
class BindMount {
  public:
    BindMount(const std::string& from, const std::string& onto) : onto_(platform::to_host(onto)) {
        if (::mount(platform::to_host(from).c_str(), onto_.c_str(), nullptr, MS_BIND, nullptr) == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    ~BindMount() { take_down(); }
    void take_down() {
        if (mounted_) ::umount2(onto_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::string onto_, error_;
    bool mounted_ = false;
};

class RemoveMountTest : public ProcessesTest {};

TEST_F(RemoveMountTest, ABindMountInsideATerminalIsLeftWithEverythingItShows) {
    struct Case {
        const char* name;
        std::string inside;  // where the mount lies in the terminal's folder
    };
    const Case cases[] = {{"a folder elsewhere", "mnt"}, {"the home folder", "MQL5\\Files\\home"}};
    int n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = portable_terminal(n);
        add_account(n);
        const std::string outside =
            path_join(machine.drive_root('D'), "outside-" + std::to_string(n));
        machine.write(path_join(outside, "keep.txt"), "x");
        machine.write(path_join(outside, "sub\\deep.txt"), "y");
        const std::string mount_point = path_join(folder, c.inside);
        machine.mkdir(mount_point);
        BindMount bind(outside, mount_point);
        if (!bind.mounted()) GTEST_SKIP() << "no bind mount here: " << bind.error();

        const auto [ok, message] = remove_terminal(cfg, n);
        EXPECT_FALSE(ok);
        EXPECT_NE(message.find("挂载点"), std::string::npos) << message;
        EXPECT_TRUE(platform::is_file(path_join(outside, "keep.txt")));
        EXPECT_TRUE(platform::is_file(path_join(outside, "sub\\deep.txt")));
        EXPECT_NE(acct_by_index(cfg, n), nullptr);  // still in the ledger
        // the terminal's own files went
        EXPECT_FALSE(platform::is_file(path_join(folder, "terminal64.exe")));

        // once the mount is gone, the terminal (no program left in its folder) leaves the ledger
        bind.take_down();
        EXPECT_TRUE(remove_terminal(cfg, n).first);
        EXPECT_EQ(acct_by_index(cfg, n), nullptr);
        EXPECT_TRUE(platform::is_file(path_join(outside, "sub\\deep.txt")));
        ++n;
    }
}

TEST_F(RemoveMountTest, ATerminalFolderThatIsItselfAMountIsRefusedBeforeAnythingGoes) {
    const std::string outside = path_join(machine.drive_root('D'), "elsewhere");
    install(outside, "ea=0\n");  // what the mount shows looks like a terminal, files and all
    machine.mkdir(path_join(outside, "Config"));
    machine.write(path_join(outside, "MQL5\\Files\\keep.txt"), "x");
    const std::string folder = path_join(cfg.term_root, "MT5-5");  // the entry's own folder
    machine.mkdir(folder);
    add_account(5);
    BindMount bind(outside, folder);
    if (!bind.mounted()) GTEST_SKIP() << "no bind mount here: " << bind.error();
    ASSERT_TRUE(launch_terminal(cfg, 5).first);
    ASSERT_TRUE(wait_started(folder));

    const auto [ok, message] = remove_terminal(cfg, 5);
    EXPECT_FALSE(ok);
    EXPECT_NE(message.find("挂载点"), std::string::npos) << message;
    EXPECT_NE(message.find(folder), std::string::npos) << message;
    EXPECT_TRUE(platform::is_file(path_join(outside, "terminal64.exe")));
    EXPECT_TRUE(platform::is_file(path_join(outside, "MQL5\\Files\\keep.txt")));
    EXPECT_NE(acct_by_index(cfg, 5), nullptr);  // still in the ledger
    EXPECT_EQ(processes_naming(folder), 1);     // and nothing stopped
    EXPECT_EQ(kill_terminal(cfg, 5), 1);
    EXPECT_TRUE(wait_for([&] { return processes_naming(folder) == 0; }));
}

}  // namespace
}  // namespace kvo::test
