// The Wine-prefix side of the path service, and what only a POSIX file
// system can show (links, modes).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "fake_machine.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/secrets.h"

namespace kvo {
namespace {

namespace fs = platform;

// FakeMachine keeps a Wine prefix at root_host()/prefix. to_host maps a drive letter to
// dosdevices/<lowercase letter>: and turns backslashes into slashes. A path that is already a host
// path only has its backslashes turned.
TEST(WinePrefix, DrivePathsMapIntoThePrefix) {
    test::FakeMachine m;
    const std::string prefix = m.root_host() + "/prefix";
    EXPECT_EQ(fs::to_host("D:\\MT5-1\\Config"), prefix + "/dosdevices/d:/MT5-1/Config");
    EXPECT_EQ(fs::to_host("d:/MT5-1"), prefix + "/dosdevices/d:/MT5-1");
    // A drive root maps to the drive link with no trailing slash.
    EXPECT_EQ(fs::to_host("D:\\"), prefix + "/dosdevices/d:");
    EXPECT_EQ(fs::to_host("/opt/app\\config.json"), "/opt/app/config.json");

    // each component found again ignoring case, as Wine does
    m.mkdir("D:\\Terminals\\MT5-Demo\\Config");
    // Components that exist are matched ignoring case and take their on-disk spelling. The last
    // component, which does not exist yet, is kept as given.
    EXPECT_EQ(fs::to_host("d:\\TERMINALS\\mt5-demo\\config\\new.ini"),
              prefix + "/dosdevices/d:/Terminals/MT5-Demo/Config/new.ini");
    m.write("D:\\TERMINALS\\mt5-demo\\config\\common.ini", "Login=1");
    // Reading through drive_d shows that the dosdevices/d: link leads there.
    EXPECT_EQ(m.read(prefix + "/drive_d/Terminals/MT5-Demo/Config/common.ini"), "Login=1");
}

// A message shows a host path with "/" between its parts, however the core joined it.
TEST(DisplayPath, HostPathsJoinTheLinuxWay) {
    const struct {
        const char *path, *shown;
    } cases[] = {
        {"/var/lib/node-exporter\\kvo.prom", "/var/lib/node-exporter/kvo.prom"},
        {"/opt/kvo\\metrics\\kvo.prom", "/opt/kvo/metrics/kvo.prom"},
        {"/already/fine", "/already/fine"},
        {"C:\\Program Files\\windows_exporter\\kvo.prom",
         "C:\\Program Files\\windows_exporter\\kvo.prom"},
        {"", ""},
    };
    // Only paths starting with "/" have backslashes turned into slashes. A Windows path is shown
    // as it is, and an empty path stays empty.
    for (const auto& c : cases) EXPECT_EQ(platform::display_path(c.path), c.shown) << c.path;
    EXPECT_EQ(platform::display_path(path_join("/ro", "kvo.prom")), "/ro/kvo.prom");
}

TEST(WinePrefix, HostPathsMapBackToTheLongestDrive) {
    test::FakeMachine m;
    const std::string prefix = m.root_host() + "/prefix";
    m.mkdir("D:\\MT5-1");
    // A path under drive_d and the same place reached through the d: link both map back to D:.
    EXPECT_EQ(fs::to_windows(prefix + "/drive_d/MT5-1"), "D:\\MT5-1");
    EXPECT_EQ(fs::to_windows(prefix + "/drive_d"), "D:\\");
    EXPECT_EQ(fs::to_windows(prefix + "/dosdevices/d:/MT5-1"), "D:\\MT5-1");  // through the link
    EXPECT_EQ(fs::to_windows(prefix + "/drive_c/users/trader"), "C:\\users\\trader");
    // A host path under no drive gives an empty result.
    EXPECT_FALSE(fs::to_windows("/nowhere/else"));

    // z: covers everything, but only where no other drive does
    ASSERT_EQ(symlink("/", (prefix + "/dosdevices/z:").c_str()), 0);
    EXPECT_EQ(fs::to_windows(prefix + "/drive_d/MT5-1"), "D:\\MT5-1");
    EXPECT_EQ(fs::to_windows("/nowhere/else"), "Z:\\nowhere\\else");
}

TEST(WinePrefix, EnvironmentDescribesThePrefix) {
    test::FakeMachine m;
    EXPECT_EQ(fs::windows_env("APPDATA"), "C:\\users\\trader\\AppData\\Roaming");
    EXPECT_EQ(fs::windows_env("PROGRAMFILES"), "C:\\Program Files");
    EXPECT_EQ(fs::windows_env("PROGRAMFILES(X86)"), "C:\\Program Files (x86)");
    EXPECT_EQ(fs::home_dir(), "C:\\users\\trader");
    EXPECT_EQ(fs::drive_letters(), (std::vector<char>{'C', 'D'}));
    EXPECT_TRUE(fs::is_dir(fs::home_dir() + "\\Desktop"));
    // a drive link whose target is gone is no drive
    ASSERT_EQ(symlink("../gone", (m.root_host() + "/prefix/dosdevices/e:").c_str()), 0);
    EXPECT_EQ(fs::drive_letters(), (std::vector<char>{'C', 'D'}));
}

TEST(Files, RemoveTreeNeverFollowsALinkOut) {
    test::FakeMachine m;
    m.write("C:\\keep\\precious.txt", "x");
    m.write("D:\\MT5-3\\Config\\common.ini", "y");
    const std::string dir = fs::to_host("D:\\MT5-3");
    ASSERT_EQ(symlink(fs::to_host("C:\\keep").c_str(), (dir + "/outside").c_str()), 0);
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/Config/loop").c_str()), 0);
    // The link that points outside and the loop link back to the folder are removed as links,
    // never followed, so C:\keep survives.
    ASSERT_TRUE(fs::remove_tree("D:\\MT5-3"));
    EXPECT_FALSE(fs::path_exists("D:\\MT5-3"));
    EXPECT_EQ(m.read("C:\\keep\\precious.txt"), "x");

    // a link given as the folder itself goes alone
    ASSERT_EQ(symlink(fs::to_host("C:\\keep").c_str(), fs::to_host("D:\\link").c_str()), 0);
    ASSERT_TRUE(fs::remove_tree("D:\\link"));
    EXPECT_EQ(m.read("C:\\keep\\precious.txt"), "x");
}

TEST(Files, ListingReportsLinksAsLinks) {
    test::FakeMachine m;
    m.mkdir("D:\\real");
    ASSERT_EQ(symlink("real", fs::to_host("D:\\alias").c_str()), 0);
    auto entries = fs::list_dir("D:\\");
    ASSERT_TRUE(entries);
    for (const auto& e : *entries)
        EXPECT_EQ(e.type, e.name == "alias" ? fs::EntryType::link : fs::EntryType::dir) << e.name;
}

TEST(Files, AtomicWriteKeepsTheFileMode) {
    test::FakeMachine m;
    const std::string file = path_join(m.app_dir(), "mode.txt");
    m.write(file, "a");
    ASSERT_EQ(chmod(fs::to_host(file).c_str(), 0640), 0);
    ASSERT_TRUE(fs::write_file_atomic(file, "b"));
    struct stat st;
    ASSERT_EQ(stat(fs::to_host(file).c_str(), &st), 0);
    // The replaced file keeps mode 0640 instead of taking the mode of a newly created temporary
    // file.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Files, AtomicWriteRemovesOnlyItsOwnStaleTemporaries) {
    test::FakeMachine m;
    const std::string dir = path_join(m.app_dir(), "data");
    const std::string file = path_join(dir, "config.json");
    // Files modified 120 s ago count as stale and are removed; those modified 10 s ago are kept.
    const double old = fs::wall_time_s() - 120, fresh = fs::wall_time_s() - 10;
    struct Case {
        const char* name;
        double modified;
        bool removed;
    };
    // Only regular files named exactly config.json.tmp. plus six letters or digits are removed,
    // with case mattering in the file name, and only when stale.
    const Case cases[] = {
        {"config.json.tmp.Ab3dE9", old, true},  // a write killed before its rename
        {"config.json.tmp.Zz0000", old, true},
        {"config.json.tmp.Ab3dE0", fresh, false},  // maybe another process writing now
        {"config.json.tmp.Ab3dE", old, false},     // not the pattern
        {"config.json.tmp.Ab3dE9x", old, false},
        {"config.json.tmp.Ab-dE9", old, false},
        {"config.json.tmp", old, false},
        {"config.json.bak", old, false},
        {"terminals.ini.tmp.Ab3dE9", old, false},  // another file's
        {"Config.json.tmp.Ab3dE9", old, false},
    };
    for (const Case& c : cases) {
        m.write(path_join(dir, c.name), "x");
        ASSERT_TRUE(fs::set_modified_time(path_join(dir, c.name), c.modified));
    }
    // A folder whose name fits the pattern is left alone even when old.
    m.mkdir(path_join(dir, "config.json.tmp.Folder"));  // a folder of the pattern stays
    ASSERT_TRUE(fs::set_modified_time(path_join(dir, "config.json.tmp.Folder"), old));
    ASSERT_TRUE(fs::write_file_atomic(file, "{}"));
    for (const Case& c : cases)
        EXPECT_EQ(fs::path_exists(path_join(dir, c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_dir(path_join(dir, "config.json.tmp.Folder")));
    EXPECT_EQ(m.read(file), "{}");
}

TEST(Files, NoDriveIsEverMadeInThePrefix) {
    test::FakeMachine m;
    const std::string dosdevices = m.root_host() + "/prefix/dosdevices";
    // make_dirs never creates a drive link for a letter that has none.
    EXPECT_FALSE(fs::make_dirs("Q:\\MT5-1\\Config"));
    EXPECT_FALSE(fs::make_dirs("q:"));
    EXPECT_NE(access((dosdevices + "/q:").c_str(), F_OK), 0);
    // a broken drive link stays broken
    ASSERT_EQ(symlink("../gone", (dosdevices + "/e:").c_str()), 0);
    // It also does not create the missing target (../gone) of a broken drive link.
    EXPECT_FALSE(fs::make_dirs("E:\\MT5-1"));
    EXPECT_NE(access((m.root_host() + "/prefix/gone").c_str(), F_OK), 0);
    EXPECT_TRUE(fs::make_dirs("D:\\MT5-1\\Config"));
}

TEST(Files, ResolvedPathsFollowTheKernelsWalk) {
    test::FakeMachine m;
    const std::string prefix = m.root_host() + "/prefix";
    m.mkdir("D:\\MT5-2");
    m.mkdir("C:\\outside\\inner\\x");
    ASSERT_EQ(
        symlink((prefix + "/drive_c/outside/inner").c_str(), fs::to_host("D:\\MT5-2\\sub").c_str()),
        0);
    struct Case {
        std::string path;
        std::string resolved;
        bool is_link;
    };
    // Resolution follows links the way the kernel does: ".." after the link sub goes to the parent
    // of its target, not back to MT5-2. "." after a link keeps is_link true.
    const std::vector<Case> cases = {
        {"D:\\MT5-2", prefix + "/drive_d/MT5-2", false},
        {"d:/mt5-2/", prefix + "/drive_d/MT5-2", false},
        {"D:\\MT5-2\\sub", prefix + "/drive_d/MT5-2/sub", true},  // the link itself
        {"D:\\MT5-2\\sub\\.\\", prefix + "/drive_d/MT5-2/sub", true},
        {"D:\\MT5-2\\sub\\..", prefix + "/drive_c/outside", false},
        {"D:\\MT5-2\\sub\\x\\..", prefix + "/drive_c/outside/inner", false},
        {"D:..", prefix, false},
        {"D:\\", prefix + "/dosdevices/d:", true},
    };
    for (const Case& c : cases) {
        const fs::ResolvedPath r = fs::resolve_path(c.path);
        EXPECT_TRUE(r.exists) << c.path;
        EXPECT_EQ(r.path, c.resolved) << c.path;
        EXPECT_EQ(r.is_link, c.is_link) << c.path;
        // key is the resolved path lowercased.
        EXPECT_EQ(r.key, to_lower(c.resolved)) << c.path;
    }
    EXPECT_EQ(fs::resolve_path("D:\\", true).path, prefix + "/drive_d");
    // sub resolves to outside/inner, and gone/.. cancels out to leave x. Because gone does not
    // exist, exists is false even though x does.
    const fs::ResolvedPath missing = fs::resolve_path("D:\\MT5-2\\sub\\gone\\..\\x");
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.path, prefix + "/drive_c/outside/inner/x");

    // one folder, two paths: one identity
    EXPECT_EQ(fs::file_id("D:\\MT5-2\\sub"), fs::file_id("C:\\outside\\inner"));
    EXPECT_NE(fs::file_id("D:\\MT5-2"), fs::file_id("C:\\outside\\inner"));
    EXPECT_FALSE(fs::file_id("D:\\nothing"));
}

TEST(Secrets, KeyIsPrivateAndALostKeyOpensNothing) {
    test::FakeMachine m;
    auto sealed = fs::protect_secret("secret");
    ASSERT_TRUE(sealed);
    // A sealed secret starts with "sbox:".
    EXPECT_EQ(sealed->rfind("sbox:", 0), 0u);
    const std::string key = m.root_host() + "/config/kvo-manager/secret.key";
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    // The key file is created with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(unlink(key.c_str()), 0);
    EXPECT_FALSE(fs::unprotect_secret(*sealed));
    // Once the key file is deleted, unprotect_secret fails and does not create a new key.
    EXPECT_NE(access(key.c_str(), F_OK), 0);  // opening never makes a new key
}

}  // namespace
}  // namespace kvo
