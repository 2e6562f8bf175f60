// Passwords on Windows: the copy of a broken config.json is the user's alone,
// and no heap goes into an error report.
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "base/text.h"
#include "fake_machine.h"
#include "ledger/ledger.h"
#include "platform/secrets.h"
#include "platform/win32/wide.h"

namespace kvo {
namespace {

// The current user's SID, in a buffer that owns it.
std::vector<BYTE> user_sid() {
    // Starts empty so that each failure path returns an empty buffer, which the test reads as a
    // failed lookup.
    HANDLE token = nullptr;
    std::vector<BYTE> user;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
    DWORD size = 0;
    // This first call passes no buffer; it only reports how many bytes a TOKEN_USER with its SID
    // needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    // The SID pointer inside TOKEN_USER points into this same buffer, so it can be used only while
    // the returned vector lives.
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
    CloseHandle(token);
    return user;
}

// Wine runs these tests on Linux; a few things it does not keep or report.
bool under_wine() {
    // Wine's ntdll exports wine_get_version, which the ntdll of Windows does not.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(SecretsWin32, TheCopyOfABrokenFileIsTheUsersAlone) {
    if (under_wine())
        GTEST_SKIP() << "Wine keeps no access list of a file: it shows one made from the Unix mode";
    test::FakeMachine machine;
    // The second array element is no account object, so loading fails and the file is set aside as
    // config.json.bad with the password still in it.
    machine.write(config_file(), "{\"accounts\": [{\"password\": \"Pl41n-Tr4der\"}, \"oops\"]}");
    std::ostringstream console;
    Config(Config::Defaults{}).load(console);
    const std::string bad = path_join(machine.app_dir(), "config.json.bad");
    ASSERT_NE(machine.read(bad).find("Pl41n-Tr4der"), std::string::npos);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // dacl points into descriptor, so descriptor is freed with LocalFree only after the last use
    // of the ACE.
    ASSERT_EQ(GetNamedSecurityInfoW(platform::win32::host_path(bad).c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                    &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);  // nothing inherited from the folder
    ASSERT_NE(dacl, nullptr);
    // A protected list with a single allowing ACE for the current user gives no other account or
    // group any access.
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    std::vector<BYTE> user = user_sid();
    ASSERT_FALSE(user.empty());
    EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
    LocalFree(descriptor);
}

TEST(SecretsWin32, NoHeapInAnErrorReport) {
    // Called before the Wine check, so keep_out_of_crash_dumps has to succeed under Wine as well.
    ASSERT_TRUE(platform::keep_out_of_crash_dumps());
    if (under_wine()) GTEST_SKIP() << "Wine's error reporting keeps no flags (WerGetFlags fails)";
    using GetFlags = HRESULT(WINAPI*)(HANDLE, PDWORD);
    // WerGetFlags is looked up at run time; the cast through void* turns the FARPROC into its
    // signature.
    auto get_flags = reinterpret_cast<GetFlags>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WerGetFlags")));
    ASSERT_NE(get_flags, nullptr);
    DWORD flags = 0;
    ASSERT_TRUE(SUCCEEDED(get_flags(GetCurrentProcess(), &flags)));
    EXPECT_TRUE(flags & 1) << flags;  // WER_FAULT_REPORTING_FLAG_NOHEAP
}

TEST(SecretsWin32, DpapiValuesHaveTheirForm) {
    // Sealing must succeed, give a value of the protected form that needs no key file, open back
    // to "pw" and be reported as openable.
    auto sealed = platform::protect_secret("pw");
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(platform::is_protected_secret(*sealed));
    EXPECT_FALSE(platform::sealed_with_key_file(*sealed));
    EXPECT_EQ(platform::unprotect_secret(*sealed), "pw");
    EXPECT_TRUE(platform::can_open_secret(*sealed));
}

}  // namespace
}  // namespace kvo
