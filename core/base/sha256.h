// SHA-256 and HMAC-SHA256, for signing the messages of webhook robots that
// ask for a signature. Small and portable: the same code on every system.
#pragma once

#include <string>
#include <string_view>

namespace kvo {

// The 32-byte digest of the bytes.
std::string sha256(std::string_view bytes);

// The 32-byte HMAC-SHA256 of `message` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view message);

}  // namespace kvo
