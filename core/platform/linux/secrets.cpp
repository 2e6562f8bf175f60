/*
 * Encrypts short secrets with one per-user symmetric key through libsodium's secretbox and stores
 * each result as a text prefix followed by base64 of nonce, MAC and ciphertext. load_key finds the
 * key under the user's config directory and creates it only when the caller allows. It writes a
 * new key to a temporary file and links it into place, so concurrent creators end up sharing one
 * key. protect_secret and unprotect_secret each load the key, use it once and zero it, while
 * secret_key_warnings and keep_out_of_crash_dumps check the key file and turn off core dumps.
 */
#include "platform/secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.h"

namespace kvo::platform {
namespace {

// Marks encrypted stored values; unprotect_secret returns none for any text that does not start
// with it.
constexpr std::string_view PREFIX = "sbox:";

// XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME/.config is used, and "/" stands
// in for HOME when it is unset or empty.
std::string key_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/kvo-manager";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/") + "/.config/kvo-manager";
}

std::string key_path() {
    return key_dir() + "/secret.key";
}

// Loops over short reads; an error or end of file before n bytes returns false, so a truncated key
// is rejected.
bool read_exact(int fd, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// why may be null, as when unprotect_secret calls load_key with nullptr and drops the reason.
void say(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

// The per-user key. A missing key is made only when `create` is true; a key
// file that exists but cannot be read whole is unusable, never replaced.
bool load_key(unsigned char (&key)[crypto_secretbox_KEYBYTES], bool create, std::string* why) {
    if (sodium_init() < 0) {
        say(why, "加密库无法初始化");
        return false;
    }
    const std::string dir = key_dir();
    const std::string path = key_path();
    // O_NOFOLLOW refuses a symbolic link at the key path, and O_NONBLOCK keeps open from waiting
    // on something like a FIFO, which the S_ISREG check then rejects.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st;
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  st.st_size == static_cast<off_t>(sizeof key) && read_exact(fd, key, sizeof key);
        ::close(fd);
        if (!ok) say(why, "密钥文件 " + path + " 无法使用（不是 32 字节的普通文件）");
        return ok;
    }
    // Any open failure other than a missing file is reported rather than treated as absence, so an
    // unreadable existing key is never overwritten.
    if (errno != ENOENT) {
        say(why, "密钥文件 " + path + " 无法读取");
        return false;
    }
    if (!create) {
        say(why, "密钥文件 " + path +
                     " 不存在，而台账中有用密钥加密的密码：不新建密钥"
                     "（新密钥会让这些密码再也无法解密）");
        return false;
    }
    // Creates each ancestor in turn: for /home/u/.config/kvo-manager it tries /home, /home/u,
    // /home/u/.config, then the whole path. Existing ones fail and are ignored, and pos starts at
    // 1 to skip the leading slash.
    for (size_t pos = 1; pos <= dir.size(); ++pos)
        if (pos == dir.size() || dir[pos] == '/') ::mkdir(dir.substr(0, pos).c_str(), 0700);
    randombytes_buf(key, sizeof key);
    // The pid suffix together with O_EXCL keeps two processes from writing the same temporary
    // file.
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        say(why, "无法创建密钥文件 " + path);
        return false;
    }
    // fsync runs before link so the key bytes are on disk before the final name appears.
    bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && fsync(fd) == 0;
    ::close(fd);
    // link() never replaces: when another process made a key first, use that one
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        // Loads the key the other process linked first. create is false here, so this call can
        // recurse no further.
        return load_key(key, false, why);
    }
    ::unlink(tmp.c_str());
    if (!ok) say(why, "无法写入密钥文件 " + path);
    return ok;
}

}  // namespace

std::optional<std::string> protect_secret(std::string_view plain, bool may_create_key,
                                          std::string* why) {
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!load_key(key, may_create_key, why)) return std::nullopt;
    // The layout is nonce, then MAC, then ciphertext: a 5-byte secret gives 24 + 16 + 5 = 45 bytes
    // before base64.
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key);
    sodium_memzero(key, sizeof key);
    return std::string(PREFIX) + base64_encode(box);
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
    // The subtractions below need the decoded box to be at least nonce plus MAC bytes long.
    if (stored.substr(0, PREFIX.size()) != PREFIX || !is_protected_secret(stored))
        return std::nullopt;
    auto box = base64_decode(stored.substr(PREFIX.size()));
    unsigned char key[crypto_secretbox_KEYBYTES];
    // Decryption never creates a key, because a new key could not open existing boxes.
    if (!box || !load_key(key, false, nullptr)) return std::nullopt;
    auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
    size_t clen = box->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(clen - crypto_secretbox_MACBYTES, '\0');
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                        nonce + crypto_secretbox_NONCEBYTES, clen, nonce, key);
    sodium_memzero(key, sizeof key);
    // A wrong key or altered data fails authentication and gives none.
    if (rc != 0) return std::nullopt;
    return plain;
}

void wipe_secret(std::string& text) {
    if (sodium_init() >= 0 && !text.empty()) sodium_memzero(text.data(), text.size());
}

std::vector<std::string> secret_key_warnings() {
    std::vector<std::string> out;
    const std::string path = key_path();
    struct stat st;
    // lstat reports a symbolic link as not a regular file; a missing key gives no warnings, and
    // only the first problem found is listed.
    if (::lstat(path.c_str(), &st) != 0) return out;
    if (!S_ISREG(st.st_mode)) {
        out.push_back("密钥文件 " + path + " 不是普通文件");
    } else if (st.st_uid != ::geteuid()) {
        out.push_back("密钥文件 " + path + " 属于另一个用户");
    } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        // For example, mode 0644 prints as "0644".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        out.push_back("密钥文件 " + path + " 可被其他用户读取（权限 " + mode +
                      "），请执行 chmod 600 " + path);
    }
    return out;
}

bool keep_out_of_crash_dumps() {
    // KVO_CORE_DUMPS=1 leaves dumps enabled, and the function reports false.
    const char* keep = std::getenv("KVO_CORE_DUMPS");
    if (keep && std::string_view(keep) == "1") return false;
    // Not dumpable covers a core_pattern pipe (systemd-coredump), which ignores
    // a zero size limit; the limit covers plain core files.
    bool off = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_CORE, &limit) != 0) return false;
    limit.rlim_cur = 0;  // the hard limit stays: a debugging child may raise it again
    // True only when both the dumpable flag and the soft limit were changed.
    return ::setrlimit(RLIMIT_CORE, &limit) == 0 && off;
}

}  // namespace kvo::platform
