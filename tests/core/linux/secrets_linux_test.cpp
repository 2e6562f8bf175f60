// Passwords on Linux: the key file's rules, the copy of a broken config.json,
// no opened password in memory, no core dumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "base/text.h"
#include "fake_machine.h"
#include "ledger/kept_accounts.h"
#include "ledger/ledger.h"
#include "platform/files.h"
#include "platform/secrets.h"

namespace kvo {
namespace {

using nlohmann::ordered_json;

class SecretsLinuxTest : public testing::Test {
  protected:
    std::string key_file() const { return machine.root_host() + "/config/kvo-manager/secret.key"; }
    void write_config(const ordered_json& doc) { machine.write(config_file(), doc.dump()); }
    ordered_json config_json() const { return ordered_json::parse(machine.read(config_file())); }
    static ordered_json ledger(std::initializer_list<std::pair<int, std::string>> passwords) {
        ordered_json accounts = ordered_json::array();
        for (const auto& [n, password] : passwords)
            accounts.push_back({{"password", password}, {"term_index", n}});
        return {{"accounts", accounts}};
    }
    static bool has_note(const Config& cfg, std::string_view words) {
        for (const std::string& note : cfg.notes)
            if (note.find(words) != std::string::npos) return true;
        return false;
    }

    test::FakeMachine machine;
};

// Deleting the key file fails the test at once unless protect_secret had just written it at
// key_file(), so the lost key is certain to be the one that sealed old_value.
TEST_F(SecretsLinuxTest, NoSecondKeyWhileValuesOfAnotherExist) {
    const std::string old_value = *platform::protect_secret("old-secret");
    ASSERT_EQ(::unlink(key_file().c_str()), 0);  // the key is lost
    write_config(ledger({{1, old_value}, {2, "newly-typed"}}));
    std::ostringstream console;
    // Built from defaults and then loaded explicitly so that what load prints lands in console;
    // the plain constructors used further down are checked straight after construction, so they
    // load on their own.
    Config cfg(Config::Defaults{});
    cfg.load(console);
    // no key was made: it could not open the old value, which would then need another
    EXPECT_FALSE(platform::path_exists(key_file()));
    EXPECT_EQ(cfg.accounts[0].stored_password, old_value);
    EXPECT_EQ(cfg.accounts[1].stored_password, "newly-typed");  // kept as the file held it
    EXPECT_TRUE(has_note(cfg, "终端 2 的密码无法加密")) << console.str();
    EXPECT_TRUE(has_note(cfg, "不新建密钥")) << console.str();
    EXPECT_NE(console.str().find("不新建密钥"), std::string::npos);
    // The plain password typed into config.json must never be echoed to the console, even while it
    // is being named as unprotectable.
    EXPECT_EQ(console.str().find("newly-typed"), std::string::npos);
    EXPECT_EQ(password_state(cfg.accounts[0]), PasswordState::unreadable);
    EXPECT_EQ(password_state(cfg.accounts[1]), PasswordState::plain);
    // With no key, the save writes both values back unchanged: the sealed one stays sealed and the
    // plain one stays plain.
    cfg.save();
    EXPECT_EQ(config_json()["accounts"][0]["password"], old_value);
    EXPECT_EQ(config_json()["accounts"][1]["password"], "newly-typed");

    // values waiting in kept_accounts.json are values of the key too
    Account dropped;
    dropped.term_index = 7;
    dropped.stored_password = old_value;
    // A sealed value parked in kept_accounts.json blocks a new key just as one in the ledger does.
    KeptAccounts kept;
    kept.keep("E:\\MT5-7", dropped);
    ASSERT_TRUE(kept.save());
    // The ledger now holds only the plain password, so the kept file is the last place a value of
    // the lost key lives.
    write_config(ledger({{2, "newly-typed"}}));
    Config waiting;
    EXPECT_FALSE(platform::path_exists(key_file()));
    EXPECT_TRUE(has_note(waiting, "不新建密钥"));
    ASSERT_TRUE(platform::remove_file(kept_accounts_file()));

    // without protected values of a key, a new key is made
    Config fresh;
    EXPECT_TRUE(platform::path_exists(key_file()));
    EXPECT_EQ(platform::unprotect_secret(fresh.accounts[0].stored_password), "newly-typed");
    EXPECT_TRUE(fresh.notes.empty());
}

TEST_F(SecretsLinuxTest, AKeyOthersCanReadIsNamed) {
    write_config(ledger({{1, *platform::protect_secret("pw")}}));
    // The key as protect_secret left it draws no note.
    EXPECT_TRUE(Config().notes.empty());
    // 0644 adds read rights for group and others, which must produce exactly one note naming the
    // mode and the chmod 600 remedy.
    ASSERT_EQ(::chmod(key_file().c_str(), 0644), 0);
    Config cfg;
    ASSERT_EQ(cfg.notes.size(), 1u);
    EXPECT_NE(cfg.notes[0].find("可被其他用户读取（权限 0644）"), std::string::npos)
        << cfg.notes[0];
    EXPECT_NE(cfg.notes[0].find("chmod 600"), std::string::npos);
    // The warnings are also available on their own, as the same list the config gathered.
    EXPECT_EQ(platform::secret_key_warnings(), cfg.notes);
    // a ledger without protected values has nothing to say about the key
    write_config(ledger({}));
    EXPECT_TRUE(Config().notes.empty());
}

TEST_F(SecretsLinuxTest, AnUnusableKeyKeepsThePasswordAndTheSave) {
    const std::string sealed = *platform::protect_secret("kept");
    {
        std::ofstream broken(key_file(), std::ios::trunc);
        broken << "short";
    }
    // One sealed, one plain and one empty password, so the save below meets a value it cannot seal
    // and one with nothing to seal.
    write_config(ledger({{1, sealed}, {2, "Pl41n-Tr4der"}, {3, ""}}));
    Config cfg;
    EXPECT_TRUE(has_note(cfg, "终端 2 的密码无法加密，仍按 config.json 中的原样保存"));
    EXPECT_TRUE(has_note(cfg, "无法使用"));
    // what the removal of a terminal does after deleting its folder: the save goes through
    cfg.accounts.erase(cfg.accounts.begin());
    // The save must not throw although the key cannot seal the plain password; each value is
    // written as config.json held it.
    EXPECT_NO_THROW(cfg.save());
    EXPECT_EQ(config_json()["accounts"][0]["password"], "Pl41n-Tr4der");
    EXPECT_EQ(config_json()["accounts"][1]["password"], "");
    EXPECT_EQ(machine.read(path_join(machine.root_host() + "/config/kvo-manager", "secret.key")),
              "short");  // never replaced
}

TEST_F(SecretsLinuxTest, TheCopyOfABrokenFileIsTheUsersAlone) {
    // Under umask 022 a newly created file would get at most 0644, so a 0600 result shows the mode
    // is set on purpose; the old mask is restored at the end.
    const mode_t old_mask = ::umask(022);
    write_config(ordered_json::parse(R"({"accounts": [{"password": "Pl41n-Tr4der"}]})"));
    // The second array element is a string, not an account object, so the text parses as JSON but
    // is not a usable ledger.
    machine.write(config_file(), "{\"accounts\": [{\"password\": \"Pl41n-Tr4der\"}, \"oops\"]}");
    const std::string bad = machine.app_dir() + "/config.json.bad";
    // an older copy readable by all becomes the user's alone too
    machine.write(bad, "old");
    ASSERT_EQ(::chmod(bad.c_str(), 0644), 0);
    std::ostringstream console;
    Config(Config::Defaults{}).load(console);
    struct stat st;
    ASSERT_EQ(::stat(bad.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The copy holds the broken file's text, password included, which is why it must be readable
    // only by the user.
    EXPECT_NE(machine.read(bad).find("Pl41n-Tr4der"), std::string::npos);
    ::umask(old_mask);
}

// True when the bytes are anywhere in this process's readable memory. The
// needle itself is held masked, so that the search cannot find its own copy.
bool in_memory(const std::string& masked, unsigned char mask) {
    // Each maps line starts "start-end perms" in hex, for example "7f00-7f10 r--p" for a 16-byte
    // region.
    std::ifstream maps("/proc/self/maps");
    // /proc/self/mem is read at offsets equal to virtual addresses, so a region is read with pread
    // at its start address.
    int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    // Without the mem file nothing can be searched, and the result is "not found".
    if (mem < 0) return false;
    std::vector<unsigned char> buf;
    bool found = false;
    for (std::string line; !found && std::getline(maps, line);) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        // Only regions with read permission are searched; [vvar] and [vsyscall] are skipped as
        // well.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
            line.find("[vvar]") != std::string::npos ||
            line.find("[vsyscall]") != std::string::npos)
            continue;
        // The buffer holds the whole region; for 7f00-7f10 that is 16 bytes.
        buf.resize(to - from);
        // A failed read returns -1, which keeps the scan loop below from running for that region.
        ssize_t got = ::pread(mem, buf.data(), buf.size(), static_cast<off_t>(from));
        for (ssize_t i = 0; got > 0 && i + static_cast<ssize_t>(masked.size()) <= got; ++i) {
            size_t k = 0;
            // Memory bytes are unmasked one at a time, so the clear value is never assembled here:
            // with mask 0x5A, a memory byte 'a' (0x61) gives 0x3B and matches a masked 'a'.
            while (k < masked.size() && static_cast<unsigned char>(buf[i + k] ^ mask) ==
                                            static_cast<unsigned char>(masked[k]))
                ++k;
            if (k == masked.size()) {
                found = true;
                break;
            }
        }
        // Zeroing the buffer after each region stops the copy just read from being found later,
        // when the heap region holding buf is itself searched.
        std::fill(buf.begin(), buf.end(), 0);
    }
    ::close(mem);
    return found;
}

TEST_F(SecretsLinuxTest, LoadingOpensNoPassword) {
    constexpr unsigned char MASK = 0x5A;
    std::mt19937 rng(std::random_device{}());
    std::string plain;
    plain.reserve(24);  // one buffer: growing would leave a copy behind
    // Random letters, so the value cannot be in memory by chance before the test makes it.
    for (int i = 0; i < 24; ++i) plain += static_cast<char>('a' + rng() % 26);
    std::string masked = plain;
    for (char& c : masked) c = static_cast<char>(c ^ MASK);
    ordered_json accounts = ordered_json::array();
    for (int n = 1; n <= 50; ++n)
        accounts.push_back({{"password", *platform::protect_secret(plain)}, {"term_index", n}});
    // Checking the wipe before loading means a later hit blames the config, not the test's own
    // copy.
    platform::wipe_secret(plain);
    ASSERT_FALSE(in_memory(masked, MASK)) << "the test's own copy was not wiped";
    write_config({{"accounts", accounts}});

    Config cfg;
    ASSERT_EQ(cfg.accounts.size(), 50u);
    EXPECT_FALSE(in_memory(masked, MASK)) << "a loaded ledger holds a password in the clear";
    cfg.save();
    EXPECT_FALSE(in_memory(masked, MASK)) << "a saved ledger holds a password in the clear";
    // the check can see one: an opened value is found
    auto opened = platform::unprotect_secret(cfg.accounts[0].stored_password);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(in_memory(masked, MASK));
    platform::wipe_secret(*opened);
}

// EXPECT_EXIT runs each block in a child process, so the environment, dumpable flag and core limit
// it changes never reach the test process.
TEST(CrashDumps, OffUnlessAskedFor) {
    EXPECT_EXIT(
        {
            unsetenv("KVO_CORE_DUMPS");
            struct rlimit limit;
            bool off = platform::keep_out_of_crash_dumps() && prctl(PR_GET_DUMPABLE) == 0 &&
                       getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0;
            std::_Exit(off ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // With KVO_CORE_DUMPS=1 the call reports that it did nothing, and the process stays dumpable.
    EXPECT_EXIT(
        {
            setenv("KVO_CORE_DUMPS", "1", 1);
            bool kept = !platform::keep_out_of_crash_dumps() && prctl(PR_GET_DUMPABLE) == 1;
            std::_Exit(kept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvo
