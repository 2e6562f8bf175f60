// What only Windows shows: .lnk shortcuts read back through the shell's own
// object, and files another process holds without sharing.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "fake_machine.h"
#include "machine/terminals.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace kvo {
namespace {

namespace fs = platform;

// The four texts read back from a shortcut; each stays empty if loading the shortcut fails.
struct Lnk {
    std::string target, arguments, working_dir, description;
};

Lnk read_lnk(const std::string& path) {
    Lnk out;
    // A failed initialisation still lets the calls below be tried; CoUninitialize runs only when
    // CoInitializeEx succeeded, S_FALSE included, so the counts stay balanced.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    wchar_t buf[2048];
    // The chain stops at the first failed step, and the Release calls below free whichever
    // interfaces were obtained, in reverse order.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(fs::win32::widen(path).c_str(), STGM_READ))) {
        // SLGP_RAWPATH gives the target as stored, without expanding environment variables.
        if (SUCCEEDED(link->GetPath(buf, 2048, nullptr, SLGP_RAWPATH)))
            out.target = fs::win32::narrow(buf);
        if (SUCCEEDED(link->GetArguments(buf, 2048))) out.arguments = fs::win32::narrow(buf);
        if (SUCCEEDED(link->GetWorkingDirectory(buf, 2048)))
            out.working_dir = fs::win32::narrow(buf);
        if (SUCCEEDED(link->GetDescription(buf, 2048))) out.description = fs::win32::narrow(buf);
    }
    if (file) file->Release();
    if (link) link->Release();
    if (SUCCEEDED(init)) CoUninitialize();
    return out;
}

TEST(ShortcutWin32, LnkStartsThePortableTerminal) {
    test::FakeMachine m;
    Config cfg(Config::Defaults{});
    cfg.term_root = m.drive_root('d');
    for (int n : {1, 2}) m.write(term_exe(cfg, n), "MZ");
    ASSERT_TRUE(make_shortcut(cfg, 1));
    ASSERT_TRUE(make_shortcut(cfg, 2, true));
    // Making the same shortcut again must succeed and replace the file rather than fail on it.
    ASSERT_TRUE(make_shortcut(cfg, 2, true));  // an existing one is overwritten
    EXPECT_EQ(desktop_folder(), path_join(m.home(), "Desktop\\KavoMT5多开"));

    for (int n : {1, 2}) {
        const std::string path = path_join(desktop_folder(), "MT5-" + std::to_string(n) + ".lnk");
        ASSERT_TRUE(fs::is_file(path)) << path;
        Lnk lnk = read_lnk(path);
        // Paths are compared without case: the target against the program, the working folder
        // against the terminal folder.
        EXPECT_TRUE(iequals(lnk.target, term_exe(cfg, n))) << lnk.target;
        EXPECT_EQ(lnk.arguments, "/portable");
        EXPECT_TRUE(iequals(lnk.working_dir, term_dir_path(cfg, n))) << lnk.working_dir;
        EXPECT_EQ(lnk.description, "Kavo终端 MT5-" + std::to_string(n));
        // the show state as stored: ShowCommand, a 32-bit value at offset 0x3C
        // of the link header (Wine's reader does not give it back)
        std::string bytes = m.read(path);
        // The header must reach 0x40 bytes so that the four bytes at 0x3C exist.
        ASSERT_GE(bytes.size(), 0x40u);
        // Shortcut 1 must store 1 and shortcut 2, made with the true flag, 7, each as a
        // little-endian 32-bit value: one byte, then three zero bytes.
        EXPECT_EQ(bytes.substr(0x3C, 4),
                  std::string(n == 1 ? "\x01" : "\x07") + std::string(3, '\0'));
    }
}

TEST(ProvisionWin32, AFileHeldWithoutSharingIsLeftOut) {
    test::FakeMachine m;
    const std::string program = path_join(m.program_files(), "MetaTrader 5");
    const std::string data = path_join(m.appdata(), "MetaQuotes\\Terminal\\ABC");
    m.write(path_join(program, "terminal64.exe"), "MZ");
    // origin.txt holds the program folder, which ties this data folder to the installation under
    // Program Files.
    m.write(path_join(data, "origin.txt"), program);
    m.write(path_join(data, "MQL5\\Files\\free.txt"), "free");
    m.write(path_join(data, "MQL5\\Files\\held.txt"), "held");
    m.mkdir(path_join(data, "Config"));
    // Share mode 0 makes every other open of held.txt fail until the handle is closed after
    // deploy_terminal.
    HANDLE held = CreateFileW(
        fs::win32::host_path(path_join(data, "MQL5\\Files\\held.txt")).c_str(),
        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Config cfg(Config::Defaults{});
    cfg.term_root = m.drive_root('d');
    auto result = deploy_terminal(cfg, 2);
    CloseHandle(held);
    // The held file must not make deployment fail: the copy succeeds, free.txt arrives and
    // held.txt is left out.
    EXPECT_TRUE(result.first) << result.second;
    const std::string files = path_join(term_dir_path(cfg, 2), "MQL5\\Files");
    EXPECT_EQ(m.read(path_join(files, "free.txt")), "free");
    EXPECT_FALSE(fs::path_exists(path_join(files, "held.txt")));
}

}  // namespace
}  // namespace kvo
