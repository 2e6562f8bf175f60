#include "platform/secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "text.h"

namespace kvo::platform {
namespace {

constexpr std::string_view kPrefix = "sbox:";
constexpr std::string_view kDpapiPrefix = "dpapi:";

std::string key_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/kvo-manager";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/") + "/.config/kvo-manager";
}

bool read_exact(int fd, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The per-user key, made on first use. When `create` is false a missing key
// is a failure: opening a value never invents a new key.
bool load_key(unsigned char (&key)[crypto_secretbox_KEYBYTES], bool create) {
    if (sodium_init() < 0) return false;
    std::string dir = key_dir();
    std::string path = dir + "/secret.key";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        bool ok = read_exact(fd, key, sizeof key);
        ::close(fd);
        return ok;
    }
    if (!create) return false;
    for (size_t pos = 1; pos <= dir.size(); ++pos)
        if (pos == dir.size() || dir[pos] == '/') ::mkdir(dir.substr(0, pos).c_str(), 0700);
    randombytes_buf(key, sizeof key);
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && fsync(fd) == 0;
    ::close(fd);
    // link() never replaces: when another process made a key first, use that one
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return load_key(key, false);
    }
    ::unlink(tmp.c_str());
    return ok;
}

}  // namespace

bool is_protected_secret(std::string_view stored) {
    return stored.substr(0, kPrefix.size()) == kPrefix ||
           stored.substr(0, kDpapiPrefix.size()) == kDpapiPrefix;
}

std::optional<std::string> protect_secret(std::string_view plain) {
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!load_key(key, true)) return std::nullopt;
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key);
    sodium_memzero(key, sizeof key);
    return std::string(kPrefix) + base64_encode(box);
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
    if (stored.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    auto box = base64_decode(stored.substr(kPrefix.size()));
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!load_key(key, false)) return std::nullopt;
    auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
    size_t clen = box->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(clen - crypto_secretbox_MACBYTES, '\0');
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                        nonce + crypto_secretbox_NONCEBYTES, clen, nonce, key);
    sodium_memzero(key, sizeof key);
    if (rc != 0) return std::nullopt;
    return plain;
}

}  // namespace kvo::platform
