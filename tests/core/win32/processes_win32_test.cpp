// The process service on Windows (and under Wine): share modes decide the
// held-file test, and a file held without delete sharing stops a removal.
#include <windows.h>

#include "../processes_fixture.h"
#include "platform/win32/wide.h"
#include "terminals.h"

namespace kvo::test {
namespace {

HANDLE open_exclusive(const std::string& path) {
    return CreateFileW(platform::win32::host_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(ProcessesTest, ReadOnlyFileCountsAsLocked) {
    const std::string file = path_join(machine.drive_root('D'), "readonly.log");
    machine.write(file, "x");
    ASSERT_TRUE(
        SetFileAttributesW(platform::win32::host_path(file).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(_file_locked(file));
}

TEST_F(ProcessesTest, FileOpenWithoutWriteSharingIsLocked) {
    const std::string file = path_join(machine.drive_root('D'), "held.log");
    machine.write(file, "x");
    HANDLE h = open_exclusive(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(_file_locked(file));
    CloseHandle(h);
    EXPECT_FALSE(_file_locked(file));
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
    HANDLE h = open_exclusive(stuck);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    auto [ok, message] = remove_terminal(cfg, 3);
    CloseHandle(h);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "数据文件夹删除失败（可能被占用，请先关闭该终端）: 无法删除 " + stuck +
                           " 路径 " + folder);
    EXPECT_TRUE(platform::path_exists(shortcut));
    EXPECT_TRUE(load_term_indexes().has_number(3));
    EXPECT_EQ(cfg.accounts.size(), 2u);
}

}  // namespace
}  // namespace kvo::test
