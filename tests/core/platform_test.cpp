/*
 * Checks the platform layer against a FakeMachine: atomic writes, appends, folder listings, copies
 * that keep modification times, tree removal, the app folder and sealed secrets. Each test builds
 * its own FakeMachine and puts its paths under that machine's folders, so tests never share files.
 * Most tests check the success path and also the refusal on a missing parent folder, a missing
 * file or a malformed sealed value.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.h"
#include "fake_machine.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/secrets.h"

namespace kvo {
namespace {

namespace fs = platform;

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    test::FakeMachine m;
    const std::string dir = path_join(m.app_dir(), "data");
    const std::string file = path_join(dir, "state.txt");
    m.mkdir(dir);
    // The second write is longer and ends in CRLF, so the read-back shows that the whole file was
    // replaced byte for byte and that the newline was not translated.
    ASSERT_TRUE(fs::write_file_atomic(file, "first"));
    ASSERT_TRUE(fs::write_file_atomic(file, "second, longer\r\n"));
    EXPECT_EQ(fs::read_file(file), "second, longer\r\n");
    // Exactly one entry after two writes means neither write left a temporary file in the folder.
    auto entries = fs::list_dir(dir);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "state.txt");

    std::string error;
    // The parent folder "missing" does not exist, so the write fails and must also fill the
    // optional error text.
    EXPECT_FALSE(fs::write_file_atomic(path_join(dir, "missing\\x.txt"), "x", &error));
    EXPECT_FALSE(error.empty());
}

TEST(Files, AppendCreatesAndAddsWholeLines) {
    test::FakeMachine m;
    const std::string file = path_join(m.app_dir(), "cmd.txt");
    // The file does not exist before the first append, so that append creates it; the second
    // append adds to its end.
    ASSERT_TRUE(fs::append_file(file, "pause\r\n"));
    ASSERT_TRUE(fs::append_file(file, "resume\r\n"));
    EXPECT_EQ(m.read(file), "pause\r\nresume\r\n");
    // Appending under folders that do not exist fails.
    EXPECT_FALSE(fs::append_file(path_join(m.app_dir(), "no\\such\\cmd.txt"), "x"));
}

TEST(Files, ListingTellsFoldersFromFiles) {
    test::FakeMachine m;
    const std::string dir = path_join(m.drive_root('d'), "MT5-1");
    m.write(path_join(dir, "terminal64.exe"), "MZ");
    m.mkdir(path_join(dir, "Config"));
    auto entries = fs::list_dir(dir);
    ASSERT_TRUE(entries);
    // Sorting by name makes the index checks below independent of the order the listing returns.
    std::sort(entries->begin(), entries->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "Config");
    EXPECT_TRUE((*entries)[0].is_dir());
    EXPECT_EQ((*entries)[1].type, fs::EntryType::file);
    // Listing a missing folder and reading a missing file both give empty results, tested false;
    // is_file is false for a folder.
    EXPECT_FALSE(fs::list_dir(path_join(dir, "nothing")));
    EXPECT_TRUE(fs::is_dir(dir));
    EXPECT_TRUE(fs::is_file(path_join(dir, "terminal64.exe")));
    EXPECT_FALSE(fs::is_file(dir));
    EXPECT_FALSE(fs::read_file(path_join(dir, "nothing.txt")));
}

TEST(Files, CopyKeepsModificationTime) {
    test::FakeMachine m;
    const std::string src = path_join(m.app_dir(), "a.bin");
    const std::string dst = path_join(m.app_dir(), "b.bin");
    m.write(src, std::string(100000, 'x'));
    // The time has a fractional part: 1600000000.5 must survive the copy to within 0.01 s.
    ASSERT_TRUE(fs::set_modified_time(src, 1600000000.5));
    ASSERT_TRUE(fs::copy_file(src, dst));
    EXPECT_EQ(m.read(dst).size(), 100000u);
    EXPECT_NEAR(*fs::modified_time(dst), 1600000000.5, 0.01);
    // modified_time of a missing file is empty.
    EXPECT_FALSE(fs::modified_time(path_join(m.app_dir(), "none")));
}

TEST(Files, RemoveTreeRemovesEverything) {
    test::FakeMachine m;
    const std::string dir = path_join(m.drive_root('d'), "MT5-2");
    m.write(path_join(dir, "MQL5\\Files\\kvo_status.txt"), "x");
    m.write(path_join(dir, "Config\\common.ini"), "y");
    // The tree holds folders nested two and three levels deep, each with a file.
    ASSERT_TRUE(fs::remove_tree(dir));
    EXPECT_FALSE(fs::path_exists(dir));
    EXPECT_TRUE(fs::remove_tree(dir));  // nothing left to remove is success
}

TEST(Paths, AppFolderComesFromTheOverride) {
    test::FakeMachine m;
    // Both sides go through norm_path, so only the folder counts and not how each side spells it.
    EXPECT_EQ(norm_path(fs::app_dir()), norm_path(m.app_dir()));
    EXPECT_FALSE(fs::temp_dir().empty());
}

TEST(Secrets, ProtectedValueOpensAndIsNotTheSecret) {
    test::FakeMachine m;
    // A secret with a blank and non-ASCII text checks that the round trip keeps every byte.
    auto sealed = fs::protect_secret("p@ss 密码");
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(fs::is_protected_secret(*sealed));
    EXPECT_EQ(sealed->find("p@ss"), std::string::npos);
    EXPECT_EQ(fs::unprotect_secret(*sealed), "p@ss 密码");
    EXPECT_FALSE(fs::is_protected_secret("p@ss"));
    EXPECT_FALSE(fs::unprotect_secret("p@ss"));
    // a value cut short (a hand edit gone wrong) opens to nothing
    std::string cut = sealed->substr(0, (sealed->size() / 2) / 4 * 4);
    EXPECT_FALSE(fs::unprotect_secret(cut));
}

TEST(Secrets, ProtectedValuesAreToldByTheirForm) {
    // the blob's provider: Windows' DPAPI GUID, or Wine's own name for it
    EXPECT_TRUE(fs::is_protected_secret(
        "dpapi:" + base64_encode(std::string("\x01\x00\x00\x00\xD0\x8C\x9D\xDF\x01\x15\xD1\x11"
                                             "\x8C\x7A\x00\xC0\x4F\xC2\x97\xEB\x01\x00",
                                             22))));
    EXPECT_TRUE(fs::is_protected_secret(
        "dpapi:" + base64_encode(std::string("\x01\x00\x00\x00Wine Crypt32 ok\0\x01", 21))));
    // These are the bytes of the case above except for the first one, and they are refused.
    EXPECT_FALSE(fs::is_protected_secret(
        "dpapi:" + base64_encode(std::string("\x02\x00\x00\x00Wine Crypt32 ok\0\x01", 21))));
    // Under sbox:, 40 decoded bytes pass, 39 fail, and a trailing newline makes the value fail.
    EXPECT_TRUE(fs::is_protected_secret("sbox:" + base64_encode(std::string(40, '\x07'))));
    EXPECT_FALSE(fs::is_protected_secret("sbox:" + base64_encode(std::string(39, '\x07'))));
    EXPECT_FALSE(fs::is_protected_secret("sbox:" + base64_encode(std::string(40, '\x07')) + "\n"));
    // The same 40 bytes fail under dpapi:, so each prefix is checked against its own form.
    EXPECT_FALSE(fs::is_protected_secret("dpapi:" + base64_encode(std::string(40, '\x07'))));
}

}  // namespace
}  // namespace kvo
