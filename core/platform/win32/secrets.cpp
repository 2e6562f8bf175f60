#include "platform/secrets.h"

#include <windows.h>
#include <dpapi.h>

#include "text.h"

namespace kvo::platform {
namespace {

constexpr std::string_view kPrefix = "dpapi:";
constexpr std::string_view kSodiumPrefix = "sbox:";

}  // namespace

bool is_protected_secret(std::string_view stored) {
    return stored.substr(0, kPrefix.size()) == kPrefix ||
           stored.substr(0, kSodiumPrefix.size()) == kSodiumPrefix;
}

std::optional<std::string> protect_secret(std::string_view plain) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"kvo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return std::string(kPrefix) + base64_encode(blob);
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
    if (stored.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    auto blob = base64_decode(stored.substr(kPrefix.size()));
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

}  // namespace kvo::platform
