// Secrets service: protects a secret (an account password) for the current
// user, so that it is never stored in the clear. Windows: DPAPI, stored as
// "dpapi:" + Base64. Linux: libsodium secretbox with a per-user random key in
// $XDG_CONFIG_HOME/kvo-manager/secret.key (mode 0600), stored as "sbox:" + Base64.
// Both forms are recognised on both systems, so a value of the other system is
// kept as it is, never taken for a plain password.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::platform {

// True when the stored value has the form of a protected one: a known prefix,
// then canonical Base64 of bytes shaped as that protection makes them (a
// secretbox's nonce and tag; a DPAPI blob's version and provider). A plain
// password that merely begins with a prefix is not one.
bool is_protected_secret(std::string_view stored);

// True when the value is protected with the Linux key file ("sbox:"): such
// values are lost with that key, so none may be made while they exist.
bool sealed_with_key_file(std::string_view stored);

// Protected form of a secret; none, with the reason in `why` (Chinese), when
// protection is unavailable: on Linux an unusable key, or no key while
// may_create_key is false. A caller that holds values protected with a key
// passes false, so that a lost key is never silently replaced by a second one.
std::optional<std::string> protect_secret(std::string_view plain, bool may_create_key = true,
                                          std::string* why = nullptr);

// The secret behind a protected value; none when it cannot be opened (another
// user's or machine's value, a lost key, damaged text). Never makes a key.
std::optional<std::string> unprotect_secret(std::string_view stored);

// True when unprotect_secret would succeed; the opened secret is wiped at once.
bool can_open_secret(std::string_view stored);

// Overwrites the text's bytes with zeros in a way the compiler keeps.
void wipe_secret(std::string& text);

// Warnings about the protection key (Chinese), e.g. a key file that other
// users can read; empty when there is nothing to say or no key file (Windows).
std::vector<std::string> secret_key_warnings();

// Keeps the process out of crash dumps, so that no secret it holds lands in
// one: Linux no core dump (not dumpable, core size limit 0); Windows no heap
// in the error report. KVO_CORE_DUMPS=1 leaves dumps as they are (debugging).
// True when dumps are now off.
bool keep_out_of_crash_dumps();

}  // namespace kvo::platform
