/*
 * Protects secrets with DPAPI under the current user's logon. It stores them as the "dpapi:"
 * prefix followed by base64 of the encrypted blob. unprotect_secret reverses both steps and zeroes
 * DPAPI's plaintext buffer before freeing it. keep_out_of_crash_dumps asks Windows Error Reporting
 * to leave the heap out unless KVO_CORE_DUMPS is "1". No key file is involved, so there are no key
 * warnings.
 */
#include "platform/secrets.h"

#include <windows.h>
#include <dpapi.h>

#include <cstdlib>

#include "base/text.h"
#include "platform/win32/wide.h"

namespace kvo::platform {
namespace {

constexpr std::string_view PREFIX = "dpapi:";

// werapi.h's WER_FAULT_REPORTING_FLAG_NOHEAP: no heap in the error report.
constexpr DWORD WER_NO_HEAP = 1;

}  // namespace

std::optional<std::string> protect_secret(std::string_view plain, bool /*may_create_key*/,
                                          std::string* why) {
    // DPAPI's key belongs to the user's logon: there is no key file to lose or to make
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    // With CRYPTPROTECT_UI_FORBIDDEN the call fails rather than prompting. "kvo" is stored in the
    // blob as its description.
    if (!CryptProtectData(&in, L"kvo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
        if (why) *why = "DPAPI 加密失败: " + win32::last_error_text();
        return std::nullopt;
    }
    // DPAPI's output is copied into the string, and its LocalAlloc buffer is freed with LocalFree.
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return std::string(PREFIX) + base64_encode(blob);
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
    // Both the prefix test and is_protected_secret must accept the text. Bad base64, or a blob
    // DPAPI cannot decrypt, such as one made under another user's logon, also gives nullopt.
    if (stored.substr(0, PREFIX.size()) != PREFIX || !is_protected_secret(stored))
        return std::nullopt;
    auto blob = base64_decode(stored.substr(PREFIX.size()));
    if (!blob) return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(blob->data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return std::nullopt;
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

void wipe_secret(std::string& text) {
    // An empty string is left alone; otherwise every byte is zeroed in place and the size is kept.
    if (!text.empty()) SecureZeroMemory(text.data(), text.size());
}

std::vector<std::string> secret_key_warnings() {
    return {};
}

bool keep_out_of_crash_dumps() {
    // Only the exact value "1" keeps the heap in crash reports.
    const char* keep = std::getenv("KVO_CORE_DUMPS");
    if (keep && std::string_view(keep) == "1") return false;
    // Windows Error Reporting then sends and keeps no heap memory of the process.
    using SetFlags = HRESULT(WINAPI*)(DWORD);
    // WerSetFlags is looked up at run time. The result is false when the export is missing or the
    // call fails.
    auto set_flags = reinterpret_cast<SetFlags>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WerSetFlags")));
    return set_flags && SUCCEEDED(set_flags(WER_NO_HEAP));
}

}  // namespace kvo::platform
