// SHA-256 and HMAC-SHA256 against the published test vectors (FIPS 180-2, RFC 4231).
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace kvo {
namespace {

// Turns each byte into two lowercase hex digits, high nibble first, so a 32-byte digest becomes 64
// characters comparable with the published strings.
std::string hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

// The cases run from the empty input through one and two 64-byte blocks up to a million bytes,
// which exercises the block loop and the length padding at several boundaries.
TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string input, digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits in the first block
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The input size is streamed on failure, since printing the million-byte input itself would be
    // useless.
    for (const Case& c : cases)
        EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.input.size() << " bytes";
}

// HMAC cases cover a short binary key, a short text key, binary key and message, and a key longer
// than the 64-byte block.
TEST(HmacSha256, Rfc4231Vectors) {
    struct Case {
        std::string key, message, mac;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        // a key longer than the block is hashed first
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    // The message is streamed on failure to tell the cases apart.
    for (const Case& c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.message)), c.mac) << c.message;
}

}  // namespace
}  // namespace kvo
