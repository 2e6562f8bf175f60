// The file service where only Windows (and Wine) can show it: the system's
// own normalisation of paths, file IDs, and the atomic writer's temporaries.
#include <windows.h>

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "text.h"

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

}  // namespace
}  // namespace kvo
