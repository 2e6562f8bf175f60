// The file service where only Windows (and Wine) can show it: the system's
// own normalisation of paths, file IDs, and the atomic writer's temporaries.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/text.h"
#include "fake_machine.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace kvo {
namespace {

namespace fs = platform;

TEST(FilesWin32, AtomicWriteRemovesOnlyItsOwnStaleTemporaries) {
    test::FakeMachine m;
    const std::string dir = path_join(m.app_dir(), "data");
    const std::string file = path_join(dir, "config.json");
    const double old = fs::wall_time_s() - 120, fresh = fs::wall_time_s() - 10;
    struct Case {
        const char* name;
        double modified;
        bool removed;
    };
    const Case cases[] = {
        {"config.json.tmp.4242.123456789", old, true},  // a write killed before its rename
        {"config.json.tmp.1.2", old, true},
        {"config.json.tmp.4242.123456790", fresh, false},  // maybe another process writing now
        {"config.json.tmp.4242", old, false},              // not the pattern
        {"config.json.tmp.42a.1", old, false},
        {"config.json.tmp.4242.1.2", old, false},
        {"config.json.tmp", old, false},
        {"terminals.ini.tmp.4242.1", old, false},  // another file's
    };
    for (const Case& c : cases) {
        m.write(path_join(dir, c.name), "x");
        ASSERT_TRUE(fs::set_modified_time(path_join(dir, c.name), c.modified)) << c.name;
    }
    ASSERT_TRUE(fs::write_file_atomic(file, "{}"));
    for (const Case& c : cases)
        EXPECT_EQ(fs::path_exists(path_join(dir, c.name)), !c.removed) << c.name;
    EXPECT_EQ(m.read(file), "{}");
}

// An exporter reads kvo.prom while the manager replaces it: the reader's
// handle, without delete sharing, makes the rename fail until it closes, and
// the writer's retries carry the replacement through.
TEST(FilesWin32, AtomicWriteReplacesAFileAReaderHoldsForAMoment) {
    test::FakeMachine m;
    const std::string file = path_join(m.app_dir(), "kvo.prom");
    ASSERT_TRUE(fs::write_file_atomic(file, "old\n"));
    HANDLE reader = CreateFileW(fs::win32::host_path(file).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // while it is held, a replacing rename is refused: what the retries are for
    const std::string other = path_join(m.app_dir(), "other.txt");
    m.write(other, "x");
    EXPECT_FALSE(MoveFileExW(fs::win32::host_path(other).c_str(),
                             fs::win32::host_path(file).c_str(), MOVEFILE_REPLACE_EXISTING));
    const DWORD refused = GetLastError();
    EXPECT_TRUE(refused == ERROR_SHARING_VIOLATION || refused == ERROR_ACCESS_DENIED) << refused;
    std::thread closer([reader] {
        Sleep(100);
        CloseHandle(reader);
    });
    std::string error;
    const bool written = fs::write_file_atomic(file, "new\n", &error);
    closer.join();
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(m.read(file), "new\n");
    // no temporary left beside it for a collector to find
    const auto entries = fs::list_dir(m.app_dir());
    ASSERT_TRUE(entries);
    for (const fs::DirEntry& e : *entries)
        EXPECT_EQ(e.name.find("kvo.prom.tmp"), std::string::npos) << e.name;
}

TEST(FilesWin32, ResolvedPathsFollowTheSystemsNormalisation) {
    test::FakeMachine m;
    const std::string home = m.home();
    const fs::ResolvedPath plain = fs::resolve_path(home);
    ASSERT_TRUE(plain.exists);
    EXPECT_FALSE(plain.is_link);
    EXPECT_EQ(plain.key.find('\\'), std::string::npos) << plain.key;
    EXPECT_EQ(plain.key, to_lower(plain.key));
    // every spelling the system takes for the same folder
    for (const std::string& spelling :
         {home + ".", home + " ", home + ". .", home + "\\", "\\\\?\\" + home,
          path_join(home, "Desktop\\.."), path_join(home, "Desktop\\..\\."), to_lower(home)}) {
        const fs::ResolvedPath r = fs::resolve_path(spelling);
        EXPECT_TRUE(r.exists) << spelling;
        EXPECT_EQ(r.key, plain.key) << spelling;
        EXPECT_EQ(fs::file_id(spelling), fs::file_id(home)) << spelling;
    }
    // after \\?\ Windows takes the name literally ("trader." is another, missing,
    // folder); Wine's file system still opens "trader": either way the key is
    // the folder the system reaches
    const fs::ResolvedPath literal = fs::resolve_path("\\\\?\\" + home + ".");
    if (literal.exists) {
        EXPECT_EQ(literal.key, plain.key);
    }
    EXPECT_NE(fs::resolve_path(path_join(home, "Desktop")).key, plain.key);

    auto folder = fs::Folder::open(home);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->id(), fs::file_id(home));
    EXPECT_NE(fs::file_id(path_join(home, "Desktop")), fs::file_id(home));
    EXPECT_FALSE(fs::file_id(path_join(home, "nothing")));
}

// A junction: a folder whose reparse point names `target`. False when the
// system refuses.
bool make_junction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + target, print = target;
    // REPARSE_DATA_BUFFER's mount point form, laid out by hand
    std::vector<char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
    auto put16 = [&](size_t at, size_t v) {
        const auto w = static_cast<WORD>(v);
        std::memcpy(buffer.data() + at, &w, 2);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    put16(4, buffer.size() - 8);                           // ReparseDataLength
    put16(8, 0);                                           // SubstituteNameOffset
    put16(10, substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
    put16(14, print.size() * sizeof(wchar_t));             // PrintNameLength
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(h);
    if (!ok) RemoveDirectoryW(link.c_str());
    return ok;
}

// A link inside a folder that is deleted goes as a link: what it leads to stays.
TEST(FilesWin32, ATreeIsDeletedWithoutFollowingJunctionsOrLinks) {
    test::FakeMachine m;
    const std::string outside = path_join(m.drive_root('D'), "outside");
    m.write(path_join(outside, "keep.txt"), "x");
    m.write(path_join(outside, "sub\\deep.txt"), "y");
    const std::wstring target = platform::win32::widen(platform::to_host(outside));
    int made = 0;
    for (const char* kind : {"junction", "symbolic link"}) {
        SCOPED_TRACE(kind);
        const std::string folder = path_join(m.drive_root('D'), std::string("MT5-2 ") + kind);
        m.write(path_join(folder, "terminal64.exe"), "MZ");
        const std::wstring link =
            platform::win32::widen(platform::to_host(path_join(folder, "MQL5\\Files\\home")));
        m.mkdir(path_join(folder, "MQL5\\Files"));
        const bool linked =
            std::string(kind) == "junction"
                ? make_junction(link, target)
                : CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY |
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
        // a link the system made but does not follow (Wine's folder links) leads nowhere to delete
        if (!linked || !fs::is_file(path_join(folder, "MQL5\\Files\\home\\keep.txt"))) continue;
        ++made;
        EXPECT_TRUE(fs::remove_tree(folder));
        EXPECT_FALSE(fs::path_exists(folder));
        EXPECT_TRUE(fs::is_file(path_join(outside, "keep.txt")));
        EXPECT_TRUE(fs::is_file(path_join(outside, "sub\\deep.txt")));
    }
    if (made == 0) GTEST_SKIP() << "this system makes neither junctions nor folder links";
}

}  // namespace
}  // namespace kvo
