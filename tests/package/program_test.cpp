// The Windows programs as Windows sees them: subsystem, application manifest,
// version resource and icon of kvo_manager.exe and kvoctl.exe, and kvoctl's
// Chinese text on a console of a Chinese system and through a pipe.
#include <windows.h>
#include <gtest/gtest.h>
// after windows.h
#include <shellapi.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "platform/win32/wide.h"

namespace {

using kvo::platform::win32::widen;

// One executable under test: the subsystem its PE header must name, the parts its embedded
// manifest must contain, and byte strings that must appear nowhere in the whole file.
struct Program {
    const char* path;
    WORD subsystem;
    std::vector<std::string> manifest_holds;
    std::vector<std::string> never_holds;  // in the whole file
};

const std::string WIN10_ID = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";
const std::string UTF8_CODE_PAGE = ">UTF-8</activeCodePage>";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string: subsystem_of
// then returns 0, and every never_holds check passes.
std::string file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Finds the NT headers through the DOS header's e_lfanew and reads them in their 64-bit layout. It
// returns 0 when the image is shorter than the 64-byte DOS header, lacks the MZ or PE signature,
// or ends before the NT headers do.
WORD subsystem_of(const std::string& image) {
    if (image.size() < 0x40) return 0;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE ||
        image.size() < static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64))
        return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt->OptionalHeader.Subsystem : 0;
}

class ProgramTest : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramTest, SubsystemManifestVersionAndIcon) {
    const Program& p = GetParam();
    const std::string bytes = file_bytes(p.path);
    EXPECT_EQ(subsystem_of(bytes), p.subsystem);
    for (const std::string& part : p.never_holds)
        EXPECT_EQ(bytes.find(part), std::string::npos) << part << " in " << p.path;

    // Loading it only as a data file and resource image means none of its code runs, yet its
    // resources can still be looked up by type and id.
    HMODULE image = LoadLibraryExW(widen(p.path).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << p.path;
    // Type 24 is RT_MANIFEST, and id 1 is the manifest a process is created with. The manifest is
    // then searched as raw text.
    HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr) << "no application manifest in " << p.path;
    const std::string text(static_cast<const char*>(LockResource(LoadResource(image, manifest))),
                           SizeofResource(image, manifest));
    for (const std::string& part : p.manifest_holds)
        EXPECT_NE(text.find(part), std::string::npos) << part << " missing in\n" << text;
    // Type 14 is RT_GROUP_ICON, and the icon group must have id 1.
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr)
        << "no icon in " << p.path;
    FreeLibrary(image);
    // With index -1 and no output arrays, ExtractIconExW returns the number of icons in the file,
    // so exactly one is required.
    EXPECT_EQ(ExtractIconExW(widen(p.path).c_str(), -1, nullptr, nullptr, 0), 1u);

    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(widen(p.path).c_str(), &unused);
    ASSERT_GT(size, 0u) << "no version resource in " << p.path;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(widen(p.path).c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    // The fixed version packs major and minor into the high DWORD and patch into the high half of
    // the low DWORD. For example, 1.2.3 gives 0x00010002 and 0x00030000, so the fourth part must
    // be 0.
    EXPECT_EQ(fixed->dwFileVersionMS,
              static_cast<DWORD>((KVO_VERSION_MAJOR << 16) | KVO_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(KVO_VERSION_PATCH << 16));
    wchar_t* product = nullptr;
    // Both string values come from this one string-table key. If the key is missing, the ASSERT
    // stops the test before product is used.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\080404b0\\ProductName",
                               reinterpret_cast<void**>(&product), &len));
    EXPECT_EQ(std::wstring(product), L"KavoMT5多开管理器");
    wchar_t* version = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\080404b0\\FileVersion",
                               reinterpret_cast<void**>(&version), &len));
    EXPECT_EQ(std::wstring(version), widen(KVO_VERSION));
}

// Both manifest forms are required: the newer dpiAwareness element and the older dpiAware value,
// which systems that do not read dpiAwareness fall back on.
const std::vector<std::string> DPI_AWARE = {
    "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
    "PerMonitorV2</dpiAwareness>",
    "true/pm</dpiAware>"};

// Takes a by value, so each instantiation gets its own copy of DPI_AWARE with b appended.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Both move terminal windows and write their rectangles: physical pixels on a
// scaled display. Both take their arguments and environment in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Windows, ProgramTest,
    ::testing::Values(
        Program{KVO_MANAGER_EXE,
                IMAGE_SUBSYSTEM_WINDOWS_GUI,
                plus(DPI_AWARE, {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                                 WIN10_ID, UTF8_CODE_PAGE}),
                // the shipped window loads no test driver, named by the environment or otherwise
                {"KVO_E2E_DRIVER", "kvo_e2e_drive"}},
        Program{KVOCTL_EXE,
                IMAGE_SUBSYSTEM_WINDOWS_CUI,
                plus(DPI_AWARE, {WIN10_ID, UTF8_CODE_PAGE}),
                {}}));

// Runs kvoctl with these arguments on an empty machine, its standard handles
// inherited (or, with none given, the console's), and waits for it.
DWORD run_kvoctl(const std::wstring& args, HANDLE output = nullptr) {
    // The program path is quoted so that a folder with spaces stays one argument.
    std::wstring command = L"\"" + widen(KVOCTL_EXE) + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // When an output handle is given, input stays the test's own and both output and error go to
    // that one handle. Without it, the child writes to the test's console.
    if (output) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = output;
        si.hStdError = output;
    }
    PROCESS_INFORMATION pi{};
    // Handles are inherited only when some are passed.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, output != nullptr, 0, nullptr,
                        nullptr, &si, &pi))
        return 0xFFFFFFFF;
    // The wait gives up after 30 seconds. A child still running then reports STILL_ACTIVE, which
    // is nonzero and fails the caller's check.
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// On a console set to the code page of a Chinese Windows (936), kvoctl's
// Chinese text reaches the screen as characters, and the console keeps its
// code page after kvoctl ends.
TEST(KvoctlConsole, ChineseOnAConsoleOfCodePage936) {
    kvo::test::FakeMachine machine;
    // The test gets a fresh console of its own, so the screen buffer read back holds only what
    // kvoctl writes here.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    // CONOUT$ opens the console's active screen buffer directly, whatever the process's standard
    // handles point at.
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    if (!SetConsoleOutputCP(936) || !SetConsoleCP(936)) {
        FreeConsole();
        GTEST_SKIP() << "this system has no code page 936";
    }
    EXPECT_EQ(run_kvoctl(L"ledger"), 0u);
    CONSOLE_SCREEN_BUFFER_INFO buffer{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &buffer));
    // The buffer is read whole, dwSize.X by dwSize.Y cells, then cut to the count actually read.
    std::wstring shown(static_cast<size_t>(buffer.dwSize.X) * buffer.dwSize.Y, L' ');
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &read));
    shown.resize(read);
    EXPECT_NE(shown.find(L"台账为空。"), std::wstring::npos)
        << kvo::platform::win32::narrow(shown.substr(0, 400));
    // The console must still be on 936 after kvoctl has exited.
    EXPECT_EQ(GetConsoleOutputCP(), 936u);
    EXPECT_EQ(GetConsoleCP(), 936u);
    CloseHandle(screen);
    FreeConsole();
}

// Through a pipe (a script, PowerShell capturing it) the text is UTF-8.
TEST(KvoctlConsole, Utf8ThroughAPipe) {
    kvo::test::FakeMachine machine;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 1 << 16));
    // Only the write end is passed down to kvoctl; the read end stays the test's alone.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    // run_kvoctl has already waited for kvoctl to end before anything is read here.
    EXPECT_EQ(run_kvoctl(L"ledger", write_end), 0u);
    // The parent's copy of the write end is closed so that ReadFile fails once kvoctl's copies are
    // gone, which ends the loop instead of blocking.
    CloseHandle(write_end);
    std::string out;
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(read_end, chunk, sizeof chunk, &n, nullptr) && n > 0) out.append(chunk, n);
    CloseHandle(read_end);
    EXPECT_NE(out.find("台账为空。"), std::string::npos) << out;
}

}  // namespace
