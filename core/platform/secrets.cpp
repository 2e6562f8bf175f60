// The form of a protected value, shared by both systems: a ledger moved from
// one system to the other keeps the other's values as they are.
#include "platform/secrets.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace kvo::platform {
namespace {

constexpr std::string_view SODIUM_PREFIX = "sbox:";
constexpr std::string_view DPAPI_PREFIX = "dpapi:";

// A secretbox: 24 bytes of nonce and a 16-byte tag before the sealed bytes.
constexpr size_t SODIUM_OVERHEAD = 24 + 16;

// A DPAPI blob begins with its version (1) and 16 bytes naming the provider:
// Windows' GUID {df9d8cd0-1501-11d1-8c7a-00c04fc297eb} in the blob's byte
// order, or Wine's "Wine Crypt32 ok" for a ledger protected under Wine.
constexpr std::string_view DPAPI_VERSION("\x01\x00\x00\x00", 4);
constexpr std::string_view DPAPI_PROVIDERS[] = {
    std::string_view("\xD0\x8C\x9D\xDF\x01\x15\xD1\x11\x8C\x7A\x00\xC0\x4F\xC2\x97\xEB", 16),
    std::string_view("Wine Crypt32 ok\0", 16),
};

// Bytes of canonical Base64 text: what encoding them gives back exactly.
std::optional<std::string> canonical_base64(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes || base64_encode(*bytes) != text) return std::nullopt;
    return bytes;
}

}  // namespace

bool is_protected_secret(std::string_view stored) {
    if (stored.substr(0, SODIUM_PREFIX.size()) == SODIUM_PREFIX) {
        auto box = canonical_base64(stored.substr(SODIUM_PREFIX.size()));
        return box && box->size() >= SODIUM_OVERHEAD;
    }
    if (stored.substr(0, DPAPI_PREFIX.size()) == DPAPI_PREFIX) {
        auto blob = canonical_base64(stored.substr(DPAPI_PREFIX.size()));
        if (!blob || blob->size() <= DPAPI_VERSION.size() + 16) return false;
        const std::string_view bytes(*blob);
        return bytes.substr(0, DPAPI_VERSION.size()) == DPAPI_VERSION &&
               std::find(std::begin(DPAPI_PROVIDERS), std::end(DPAPI_PROVIDERS),
                         bytes.substr(DPAPI_VERSION.size(), 16)) != std::end(DPAPI_PROVIDERS);
    }
    return false;
}

bool sealed_with_key_file(std::string_view stored) {
    return stored.substr(0, SODIUM_PREFIX.size()) == SODIUM_PREFIX && is_protected_secret(stored);
}

bool can_open_secret(std::string_view stored) {
    auto plain = unprotect_secret(stored);
    if (!plain) return false;
    wipe_secret(*plain);
    return true;
}

}  // namespace kvo::platform
