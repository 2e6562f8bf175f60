// The process service on Windows (and under Wine): share modes decide the
// held-file test, and a file held without delete sharing stops a removal.
#include <windows.h>

#include "../processes_fixture.h"
#include "machine/terminals.h"
#include "platform/win32/wide.h"

namespace kvo::test {
namespace {

// Opens the file for reading while sharing only reads, so any other open that asks for write or
// delete access fails for as long as the returned handle stays open. The caller must close it and
// must check it against INVALID_HANDLE_VALUE.
HANDLE open_exclusive(const std::string& path) {
    return CreateFileW(platform::win32::host_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(ProcessesTest, ReadOnlyFileCountsAsLocked) {
    const std::string file = path_join(machine.drive_root('D'), "readonly.log");
    machine.write(file, "x");
    // Only the read-only attribute is set here and no handle is open, so this check shows that the
    // attribute alone makes file_locked report the file as held.
    ASSERT_TRUE(
        SetFileAttributesW(platform::win32::host_path(file).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(file_locked(file));
}

TEST_F(ProcessesTest, FileOpenWithoutWriteSharingIsLocked) {
    const std::string file = path_join(machine.drive_root('D'), "held.log");
    machine.write(file, "x");
    HANDLE h = open_exclusive(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(file_locked(file));
    // Closing the handle ends the share conflict, so the same check on the same file must now
    // report it free.
    CloseHandle(h);
    EXPECT_FALSE(file_locked(file));
}

TEST_F(ProcessesTest, RemovalRetriesThenReportsAFolderThatWillNotGo) {
    const std::string folder = portable_terminal(3);
    add_account(1, path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABC"), false);
    add_account(3);
    const std::string shortcut = path_join(desktop_folder(), shortcut_file_name(3));
    machine.write(shortcut, "x");
    // Terminal 3 gets an entry in the terminal index, so the checks below can see that a failed
    // removal leaves that entry in place.
    machine.write(index_file(), "D:\\MT5-3 = 3\r\n");
    const std::string stuck = path_join(folder, "MQL5\\logs\\stuck.log");
    machine.write(stuck, "x");
    HANDLE h = open_exclusive(stuck);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // The handle is closed only after remove_terminal returns, so every attempt it makes at
    // deleting the folder meets the held file.
    auto [ok, message] = remove_terminal(cfg, 3);
    CloseHandle(h);
    EXPECT_FALSE(ok);
    // The message names both the file that would not go and the folder that holds it.
    EXPECT_EQ(message, "数据文件夹删除失败（可能被占用，请先关闭该终端）: 无法删除 " + stuck +
                           " 路径 " + folder);
    // A failed folder deletion undoes nothing: the shortcut, the index entry and both ledger
    // accounts stay as they were.
    EXPECT_TRUE(platform::path_exists(shortcut));
    EXPECT_TRUE(load_term_indexes().has_number(3));
    EXPECT_EQ(cfg.accounts.size(), 2u);
}

TEST_F(ProcessesTest, HandEditedPathsNeverReachTheHomeOrApplicationFolder) {
    add_account(1, path_join(machine.appdata(), "MetaQuotes\\Terminal\\ABC"), false);
    // Makes a folder look like a terminal folder (a program and a Config folder) and plants
    // survivor.txt in it, so only the path checks in remove_terminal keep the folder from being
    // deleted.
    auto terminal_at = [&](const std::string& dir) {
        machine.write(path_join(dir, "terminal64.exe"), "MZ");
        machine.mkdir(path_join(dir, "Config"));
        machine.write(path_join(dir, "survivor.txt"), "still here");
    };
    const std::string home = machine.home(), app = machine.app_dir();
    // what the removal says: the folder holds the main terminal (the home
    // folder holds its data folder: shared), or it is no terminal folder of its own (kept)
    enum Said { kept, shared };
    struct Case {
        std::string text;
        std::string survivor;
        Said said;
    };
    const std::vector<Case> cases = {
        {"\\\\?\\" + home, home, shared},
        {home + ".", home, shared},
        {home + " ", home, shared},
        {home + ". .", home, shared},
        {path_join(home, "Desktop\\.."), home, shared},
        {app + ".", app, kept},
        {"\\\\?\\" + app, app, kept},
        {path_join(cfg.term_root, "MT5-3\\.."), cfg.term_root, kept},
        {"\\\\?\\" + cfg.term_root, cfg.term_root, kept},
    };
    // Each case takes its own account number, starting at 2 because account 1 is the main
    // terminal.
    int n = 2;
    for (const Case& c : cases) {
        terminal_at(c.survivor);
        add_account(n, c.text);
        const std::string folder = term_dir_path(cfg, n);
        const std::string told =
            c.said == shared
                ? "（仅移除台账；数据文件夹 " + folder +
                      " 属于另一个终端或与之重叠，文件夹及其中运行的终端均保留）"
                : "（仅移除台账，数据文件夹 " + folder + " 不是可删除的终端文件夹，已保留）";
        EXPECT_EQ(remove_terminal(cfg, n),
                  std::make_pair(true, "已删除终端 " + std::to_string(n) + told))
            << c.text;
        EXPECT_EQ(machine.read(path_join(c.survivor, "survivor.txt")), "still here") << c.text;
        ++n;
    }
    // an ordinary terminal still goes with its folder, also when spelled with a trailing dot
    const std::string folder = portable_terminal(7);
    // The trailing dot must not stop an ordinary terminal folder from being found and deleted with
    // its account.
    add_account(7, folder + ".");
    EXPECT_EQ(remove_terminal(cfg, 7),
              std::make_pair(true, std::string("已删除终端 7（含数据文件夹）")));
    EXPECT_FALSE(platform::path_exists(folder));
}

}  // namespace
}  // namespace kvo::test
