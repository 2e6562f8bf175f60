// Secrets service: protects a secret (an account password) for the current
// user, so that it is never stored in the clear. Windows: DPAPI, stored as
// "dpapi:" + Base64. Linux: libsodium secretbox with a per-user random key in
// $XDG_CONFIG_HOME/kvo-manager (mode 0600), stored as "sbox:" + Base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvo::platform {

// True when the stored value carries one of the known protection prefixes.
bool is_protected_secret(std::string_view stored);

// Protected form of a secret; none when protection is unavailable.
std::optional<std::string> protect_secret(std::string_view plain);

// The secret behind a protected value; none when it cannot be opened (another
// user's or machine's value, a lost key, damaged text).
std::optional<std::string> unprotect_secret(std::string_view stored);

}  // namespace kvo::platform
