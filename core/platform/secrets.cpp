// The form of a protected value, shared by both systems: a ledger moved from
// one system to the other keeps the other's values as they are.
#include "platform/secrets.h"

#include <array>

#include "text.h"

namespace kvo::platform {
namespace {

constexpr std::string_view SODIUM_PREFIX = "sbox:";
constexpr std::string_view DPAPI_PREFIX = "dpapi:";

// A secretbox: 24 bytes of nonce and a 16-byte tag before the sealed bytes.
constexpr size_t SODIUM_OVERHEAD = 24 + 16;

// A DPAPI blob begins with its version (1) and the provider's GUID
// {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}, in the blob's byte order.
constexpr std::array<unsigned char, 20> DPAPI_HEADER = {0x01, 0x00, 0x00, 0x00, 0xD0, 0x8C, 0x9D,
                                                        0xDF, 0x01, 0x15, 0xD1, 0x11, 0x8C, 0x7A,
                                                        0x00, 0xC0, 0x4F, 0xC2, 0x97, 0xEB};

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
        return blob && blob->size() > DPAPI_HEADER.size() &&
               std::string_view(*blob).substr(0, DPAPI_HEADER.size()) ==
                   std::string_view(reinterpret_cast<const char*>(DPAPI_HEADER.data()),
                                    DPAPI_HEADER.size());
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
