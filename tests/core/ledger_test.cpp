/*
 * Exercises the ledger on a fake machine, across three files. config.json holds the settings and
 * account entries, and terminals.ini maps each normalised terminal folder to a fixed number.
 * sync_terminals reconciles a scan of terminal folders with both files and parks the user's data
 * for vanished folders in the kept-accounts file. Paths for a number come from its account entry
 * when there is one, otherwise from term_root and the number. A file that fails to load is copied
 * beside itself with a .bad suffix, and saves, allocations and scans refuse to write it until it
 * loads again.
 */
#include "ledger/ledger.h"

#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text.h"
#include "fake_machine.h"
#include "ledger/kept_accounts.h"
#include "machine/terminals.h"
#include "platform/files.h"
#include "platform/secrets.h"

namespace kvo {
namespace {

using nlohmann::ordered_json;

// Captures what a block writes to standard output.
class CaptureStdout {
  public:
    // buffer_ is declared before old_, so it is constructed first and exists when cout is pointed
    // at it. The previous buffer is saved to be put back.
    CaptureStdout() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // Restoring matters: otherwise cout would keep writing into a stream destroyed with this
    // object.
    ~CaptureStdout() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

  private:
    std::stringstream buffer_;
    std::streambuf* old_;
};

// Each test gets its own FakeMachine. The helpers go through the config, index and kept-accounts
// paths that it provides.
class LedgerTest : public testing::Test {
  protected:
    void write_config(std::string_view text) { machine.write(config_file(), text); }
    std::string config_text() { return machine.read(config_file()); }
    std::string index_text() { return machine.read(index_file()); }
    // ordered_json keeps the file's key order, which later checks compare after saves.
    ordered_json config_json() { return ordered_json::parse(config_text()); }

    // Builds a scanned portable terminal whose executable sits in the folder itself. Login and
    // server stay empty unless given, and the flag that the installed entry sets true stays false.
    ScannedTerminal portable(std::string dir, std::optional<std::string> login = {},
                             std::optional<std::string> server = {}) {
        return {dir, path_join(dir, TERM_EXE), login, server, false, "portable"};
    }

    test::FakeMachine machine;
};

// ---- paths and lookups ----

TEST_F(LedgerTest, PathsDeriveFromTheNumberWithoutAFile) {
    // A default-constructed Config reads config.json; with no file here it keeps every default.
    Config cfg;
    EXPECT_EQ(cfg.term_root, "D:\\");
    EXPECT_TRUE(cfg.accounts.empty());
    // With no entry for the number, the folder is term_root joined with MT5- and the number.
    EXPECT_EQ(term_dir_path(cfg, 4), "D:\\MT5-4");
    EXPECT_EQ(term_exe(cfg, 4), "D:\\MT5-4\\terminal64.exe");
    EXPECT_EQ(chart_dir(cfg, 4), "D:\\MT5-4\\MQL5\\Profiles\\Charts");
    EXPECT_EQ(files_dir(cfg, 4), "D:\\MT5-4\\MQL5\\Files");
    // Number 0 has no entry, so nothing is returned.
    EXPECT_EQ(acct_by_index(cfg, 0), nullptr);
    EXPECT_EQ(cfg.master, path_join(machine.app_dir(), "master"));
    EXPECT_FALSE(platform::path_exists(config_file()));  // loading never writes

    // Derived paths follow term_root when it changes, and path_join supplies the separator that
    // E:\\Terminals lacks.
    cfg.term_root = "E:\\Terminals";
    EXPECT_EQ(term_dir_path(cfg, 12), "E:\\Terminals\\MT5-12");
}

TEST_F(LedgerTest, PathsPreferTheEntrysOwnFolders) {
    // The Defaults form fills in defaults without reading any file, since load() is never called
    // on it here.
    Config cfg(Config::Defaults{});
    Account installed;
    installed.term_index = 1;
    installed.portable = false;
    installed.term_dir = "C:\\users\\trader\\AppData\\Roaming\\MetaQuotes\\Terminal\\ABC";
    installed.term_exe = "C:\\Program Files\\MetaTrader 5\\terminal64.exe";
    Account data_only;
    data_only.term_index = 2;
    data_only.term_dir = "E:\\Other";
    // A second entry with the same number 2 but another folder shows which entry lookups take.
    Account duplicate = data_only;
    duplicate.term_dir = "E:\\Second";
    cfg.accounts = {installed, data_only, duplicate};

    EXPECT_EQ(term_dir_path(cfg, 1), installed.term_dir);
    EXPECT_EQ(term_exe(cfg, 1), installed.term_exe);
    // This entry's term_exe is empty, so the executable is derived from its own term_dir.
    EXPECT_EQ(term_exe(cfg, 2), "E:\\Other\\terminal64.exe");  // looked up separately
    EXPECT_EQ(acct_by_index(cfg, 2)->term_dir, "E:\\Other");   // the first of two
    EXPECT_EQ(acct_by_index(cfg, 9), nullptr);
    // A number outside the ledger falls back to the derived folder.
    EXPECT_EQ(term_dir_path(cfg, 9), "D:\\MT5-9");
}

// The short label MT5-n is used when the entry's folder is empty or equals the derived one,
// ignoring letter case and a trailing separator. Any other folder, MT5-40 for terminal 4 or a
// full-width spelling included, is shown in full. A login is appended in either form.
TEST_F(LedgerTest, ATerminalIsNamedByItsFolderWhenTheFolderCarriesAnotherName) {
    struct Case {
        std::string term_root;
        std::string term_dir;  // empty: derived from the number
        std::string login;
        int n;
        std::string label;
    };
    const Case cases[] = {
        {"D:\\", "", "", 4, "MT5-4"},
        {"D:\\", "", "50012004", 4, "MT5-4（账号 50012004）"},
        {"D:\\", "D:\\MT5-4", "50012004", 4, "MT5-4（账号 50012004）"},
        {"D:\\", "d:\\mt5-4\\", "50012004", 4, "MT5-4（账号 50012004）"},
        {"E:\\Terminals", "", "7", 7, "MT5-7（账号 7）"},
        {"D:\\", "D:\\MT5-3", "50012003", 4, "终端 4（D:\\MT5-3，账号 50012003）"},
        {"D:\\", "D:\\MT5-3", "", 4, "终端 4（D:\\MT5-3）"},
        {"D:\\", "D:\\MT5-40", "1", 4, "终端 4（D:\\MT5-40，账号 1）"},
        {"D:\\", "D:\\ＭＴ５-４", "", 4, "终端 4（D:\\ＭＴ５-４）"},
        {"D:\\", "C:\\users\\trader\\AppData\\Roaming\\MetaQuotes\\Terminal\\ABC", "5001", 1,
         "终端 1（C:\\users\\trader\\AppData\\Roaming\\MetaQuotes\\Terminal\\ABC，账号 5001）"},
    };
    for (const Case& c : cases) {
        Config cfg(Config::Defaults{});
        cfg.term_root = c.term_root;
        Account a;
        a.term_index = c.n;
        a.term_dir = c.term_dir;
        a.login = c.login;
        cfg.accounts.push_back(a);
        EXPECT_EQ(terminal_label(cfg, c.n), c.label) << c.term_dir << " " << c.n;
    }
    EXPECT_EQ(terminal_label(Config(Config::Defaults{}), 9), "MT5-9");  // not in the ledger
}

// ---- config.json ----

TEST_F(LedgerTest, SavesTheExactFileFormat) {
    // The saved text is fixed: two-space indent, CRLF line ends, keys in this order, backslashes
    // escaped and non-ASCII written as itself. There is no line end after the last brace, and
    // unset account fields are written with their defaults.
    Config cfg(Config::Defaults{});
    cfg.tree_header = "00ff";
    cfg.header_ver = 13;
    Account a;
    a.name = "黄金一号";
    a.login = "5012345";
    a.term_dir = "D:\\MT5-1";
    a.term_index = 1;
    cfg.accounts = {a};
    cfg.save();
    const std::string expected =
        "{\r\n"
        "  \"term_root\": \"D:\\\\\",\r\n"
        "  \"term_width\": 512,\r\n"
        "  \"term_height\": 456,\r\n"
        "  \"layout\": \"grid\",\r\n"
        "  \"tree_header\": \"00ff\",\r\n"
        "  \"mgmt_header\": \"\",\r\n"
        "  \"header_ver\": 13,\r\n"
        "  \"accounts\": [\r\n"
        "    {\r\n"
        "      \"name\": \"黄金一号\",\r\n"
        "      \"login\": \"5012345\",\r\n"
        "      \"password\": \"\",\r\n"
        "      \"server\": \"DooTechnology-Demo\",\r\n"
        "      \"symbol\": \"XAUUSD.c\",\r\n"
        "      \"term_dir\": \"D:\\\\MT5-1\",\r\n"
        "      \"term_exe\": \"\",\r\n"
        "      \"portable\": true,\r\n"
        "      \"term_index\": 1,\r\n"
        "      \"enabled\": true\r\n"
        "    }\r\n"
        "  ]\r\n"
        "}";
    EXPECT_EQ(config_text(), expected);

    // An empty list is written as [] on the accounts line itself.
    cfg.accounts.clear();
    cfg.save();
    const std::string text = config_text();
    EXPECT_NE(text.find("  \"accounts\": []\r\n}"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
}

TEST_F(LedgerTest, SaveAndLoadGiveBackEveryField) {
    Config cfg(Config::Defaults{});
    cfg.term_root = "E:\\终端";
    cfg.term_width = 800;
    cfg.term_height = 600;
    cfg.layout = "cascade";
    cfg.tree_header = "abcd";
    cfg.mgmt_header = "0123";
    cfg.header_ver = 13;
    // master is set only to check that saving leaves it out.
    cfg.master = "X:\\elsewhere";
    Account a;
    a.name = "名字 \"quoted\" \\ tab\t";
    a.login = "123";
    a.stored_password = *platform::protect_secret("pw-1");
    a.server = "Broker-Live";
    a.symbol = "EURUSD";
    a.term_dir = "E:\\终端\\MT5-7";
    a.term_exe = "E:\\终端\\MT5-7\\terminal64.exe";
    a.portable = false;
    a.term_index = 7;
    a.enabled = false;
    // A default Account is saved too, so its defaults must come back.
    cfg.accounts = {a, Account{}};
    cfg.save();

    // Constructing a Config reads back what save wrote.
    Config back;
    EXPECT_EQ(back.term_root, cfg.term_root);
    EXPECT_EQ(back.term_width, 800);
    EXPECT_EQ(back.term_height, 600);
    EXPECT_EQ(back.layout, "cascade");
    EXPECT_EQ(back.tree_header, "abcd");
    EXPECT_EQ(back.mgmt_header, "0123");
    EXPECT_EQ(back.header_ver, 13);
    EXPECT_EQ(back.master, default_master());  // never stored
    ASSERT_EQ(back.accounts.size(), 2u);
    const Account& b = back.accounts[0];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.login, a.login);
    EXPECT_EQ(b.stored_password, a.stored_password);  // as stored, never opened
    EXPECT_EQ(b.server, a.server);
    EXPECT_EQ(b.symbol, a.symbol);
    EXPECT_EQ(b.term_dir, a.term_dir);
    EXPECT_EQ(b.term_exe, a.term_exe);
    EXPECT_EQ(b.portable, a.portable);
    EXPECT_EQ(b.term_index, a.term_index);
    EXPECT_EQ(b.enabled, a.enabled);
    EXPECT_EQ(back.accounts[1].server, "DooTechnology-Demo");
    // non-ASCII text is written as itself
    EXPECT_NE(config_text().find("E:\\\\终端"), std::string::npos);
}

TEST_F(LedgerTest, RecordsFillMissingKeysWithDefaults) {
    // The first record lacks most keys, the second gives login as a number, and the third is null.
    write_config(R"({"accounts": [{"term_index": 3}, {"login": 5012345, "term_index": 4}, null]})");
    CaptureStdout out;
    Config cfg;
    // Missing keys are no problem, so nothing is printed.
    EXPECT_EQ(out.text(), "");
    ASSERT_EQ(cfg.accounts.size(), 3u);
    const Account& a = cfg.accounts[0];
    EXPECT_EQ(a.term_index, 3);
    EXPECT_EQ(a.name, "");
    EXPECT_EQ(a.login, "");
    EXPECT_EQ(a.server, "DooTechnology-Demo");
    EXPECT_EQ(a.symbol, "XAUUSD.c");
    EXPECT_TRUE(a.portable);
    EXPECT_TRUE(a.enabled);
    // A numeric login is read as its decimal text.
    EXPECT_EQ(cfg.accounts[1].login, "5012345");
    EXPECT_EQ(cfg.accounts[2].term_index, 0);  // null: all defaults
    EXPECT_EQ(cfg.term_width, 512);

    cfg.save();
    EXPECT_EQ(config_json()["accounts"][1]["login"], "5012345");  // a string from now on
}

TEST_F(LedgerTest, ValuesOfTheWrongTypeTakeTheirDefaults) {
    // Each wrong-typed value is dropped for its default, except that term_height 300.0 is taken as
    // 300. The string "2" is not turned into a number, and 0 is not taken as false.
    write_config(R"({"term_root": 5, "term_width": "wide", "term_height": 300.0, "layout": null,
        "header_ver": 13, "unknown": 1, "accounts": [{"name": 7, "portable": "no",
        "term_index": "2", "enabled": 0, "server": "S"}]})");
    CaptureStdout out;
    Config cfg;
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(cfg.term_root, "D:\\");
    EXPECT_EQ(cfg.term_width, 512);
    EXPECT_EQ(cfg.term_height, 300);
    EXPECT_EQ(cfg.layout, "grid");
    EXPECT_EQ(cfg.header_ver, 13);
    ASSERT_EQ(cfg.accounts.size(), 1u);
    EXPECT_EQ(cfg.accounts[0].name, "");
    EXPECT_TRUE(cfg.accounts[0].portable);
    EXPECT_EQ(cfg.accounts[0].term_index, 0);
    EXPECT_TRUE(cfg.accounts[0].enabled);
    // A record's well-typed values still load alongside the dropped ones.
    EXPECT_EQ(cfg.accounts[0].server, "S");
    cfg.save();
    EXPECT_FALSE(config_json().contains("unknown"));  // not written back
}

TEST_F(LedgerTest, ABadElementKeepsEarlierSettingsAndTheFileAside) {
    // The accounts list holds one good record followed by a string, and layout comes after the
    // list in the text.
    const std::string original =
        R"({"term_root": "E:\\T", "term_width": 640, "accounts": [{"name": "keep me", "term_index": 1}, "oops"], "layout": "cascade"})";
    write_config(original);
    CaptureStdout out;
    Config cfg;
    // The message starts with the load-failure prefix and ends with a line end.
    EXPECT_EQ(out.text().rfind("配置读取失败: ", 0), 0u) << out.text();
    EXPECT_EQ(out.text().back(), '\n');
    EXPECT_EQ(cfg.term_root, "E:\\T");
    EXPECT_EQ(cfg.term_width, 640);
    // One bad element drops the whole list, not just that element.
    EXPECT_TRUE(cfg.accounts.empty());
    EXPECT_EQ(cfg.layout, "cascade");  // settings are taken before the accounts
    // the user's text is kept aside, and nothing writes over the file until it loads
    EXPECT_EQ(machine.read(path_join(machine.app_dir(), "config.json.bad")), original);
    EXPECT_FALSE(cfg.loaded());
    EXPECT_EQ(cfg.problem().rfind("配置读取失败: ", 0), 0u) << cfg.problem();
    // Saving a ledger that did not load throws and leaves both the file and its copy as they were.
    EXPECT_THROW(cfg.save(), std::runtime_error);
    EXPECT_EQ(config_text(), original);
    EXPECT_EQ(machine.read(path_join(machine.app_dir(), "config.json.bad")), original);
}

TEST_F(LedgerTest, ALedgerThatDidNotLoadIsNeverWrittenOver) {
    struct Case {
        const char* what;
        std::string text;  // what config.json holds; empty: a folder in its place
        bool kept_aside;   // a .bad copy of its bytes
    };
    const Case cases[] = {
        {"not JSON", "{\"accounts\": [{\"password\": \"hunter2\"", true},
        {"empty", "", true},
        {"a folder in its place", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = config_file();
        // remove_tree clears whatever the previous case left there, whether a file or a folder.
        platform::remove_tree(path);
        platform::remove_file(path + ".bad");
        if (c.kept_aside)
            write_config(c.text);
        else
            machine.mkdir(path);
        std::ostringstream said;
        Config cfg(Config::Defaults{});
        // load() reports to the given stream, and the same text is kept in problem().
        cfg.load(said);
        EXPECT_FALSE(cfg.loaded());
        EXPECT_NE(said.str().find(cfg.problem()), std::string::npos) << said.str();
        if (!c.kept_aside) {
            // With no bytes to keep aside, the problem names the folder's path instead.
            EXPECT_NE(cfg.problem().find(path), std::string::npos) << cfg.problem();
        }
        // no save, no scan and no removal writes the file
        EXPECT_THROW(cfg.save(), std::runtime_error);
        // Both calls that would write the ledger refuse. sync_terminals throws before scanning, so
        // no index file appears.
        EXPECT_THROW(sync_terminals(cfg, {}), std::runtime_error);
        // An entry for number 2 exists, so remove_terminal has something to remove, yet it still
        // reports failure in its first member.
        cfg.accounts.push_back(Account{});
        cfg.accounts.back().term_index = 2;
        EXPECT_FALSE(remove_terminal(cfg, 2).first);
        if (c.kept_aside) {
            EXPECT_EQ(config_text(), c.text);
            EXPECT_EQ(machine.read(path + ".bad"), c.text);
        } else {
            EXPECT_TRUE(platform::is_dir(path));
        }
        EXPECT_FALSE(platform::path_exists(index_file())) << "a scan went ahead";
    }
    // mended, it loads and saves again
    platform::remove_tree(config_file());
    // Once the folder is replaced by a valid file, a fresh Config loads it and saving works.
    write_config(R"({"accounts": []})");
    Config cfg;
    EXPECT_TRUE(cfg.loaded());
    EXPECT_NO_THROW(cfg.save());
}

TEST_F(LedgerTest, UnparsableFileKeepsTheDefaults) {
    // Each text fails to load, even the top-level array, which parses but is refused. Each
    // iteration writes over the previous file, and each text is copied to config.json.bad.
    for (std::string text : {"{not json", "[1, 2]", "\xFF\xFE{}", "{\"name\": \"\xE9\"}"}) {
        write_config(text);
        CaptureStdout out;
        Config cfg;
        EXPECT_EQ(out.text().rfind("配置读取失败: ", 0), 0u) << text;
        EXPECT_EQ(cfg.term_root, "D:\\");
        EXPECT_TRUE(cfg.accounts.empty());
        EXPECT_EQ(machine.read(path_join(machine.app_dir(), "config.json.bad")), text);
    }
}

TEST_F(LedgerTest, PasswordsAreNeverStoredInTheClear) {
    // a plain password written by hand is protected as it is loaded, and
    // reaches the file protected at the next save
    write_config(R"({"accounts": [{"password": "hunter2", "term_index": 1}]})");
    Config cfg;
    ASSERT_EQ(cfg.accounts.size(), 1u);
    const std::string sealed = cfg.accounts[0].stored_password;
    // The plain value is replaced in memory by a protected one that opens to the same text.
    EXPECT_TRUE(platform::is_protected_secret(sealed)) << sealed;
    EXPECT_EQ(platform::unprotect_secret(sealed), "hunter2");
    EXPECT_EQ(password_state(cfg.accounts[0]), PasswordState::saved);
    // Protecting a hand-written password adds no note.
    EXPECT_TRUE(cfg.notes.empty());
    cfg.save();
    EXPECT_EQ(config_text().find("hunter2"), std::string::npos);
    EXPECT_EQ(config_json()["accounts"][0]["password"], sealed);
    // a protected value is kept in memory as it is stored
    EXPECT_EQ(Config().accounts[0].stored_password, sealed);

    // a protected value that cannot be opened here is kept as it is
    const std::string foreign =
        "dpapi:AQAAANCMnd8BFdERjHoAwE/"
        "Cl+sBAAAAq0Gq7+8Cj0Sy3J1s4Qx9YAQAAAACAAAAAAAQZgAAAAEAACAAAAA=";
    // The checks that follow need this value to be recognised as protected, so that it is kept
    // rather than protected again.
    ASSERT_TRUE(platform::is_protected_secret(foreign));
    write_config(R"({"accounts": [{"password": ")" + foreign + R"(", "term_index": 1}]})");
    Config other;
    EXPECT_EQ(other.accounts[0].stored_password, foreign);
    // The value is recognised but cannot be opened here. It is reported as unreadable, and the
    // next save writes it unchanged.
    EXPECT_EQ(password_state(other.accounts[0]), PasswordState::unreadable);
    other.save();
    EXPECT_EQ(config_json()["accounts"][0]["password"], foreign);
    // An account with no stored password is in the none state.
    EXPECT_EQ(password_state(Account{}), PasswordState::none);
}

TEST_F(LedgerTest, APlainPasswordThatLooksProtectedIsProtected) {
    // the prefix alone once made these stay in the clear for good
    // Base64 of 40 bytes whose unused last bits are not zero: decodes, but was never encoded
    std::string non_canonical_box = "sbox:" + base64_encode(std::string(40, 'x'));
    // Forty bytes leave one byte in the last group, written as two characters and two padding
    // signs. The character three from the end is the second of these, whose low four bits are
    // unused. B sets one of those bits where A leaves them zero.
    non_canonical_box[non_canonical_box.size() - 3] = 'B';
    const std::string lookalikes[] = {
        "sbox:",
        "sbox:hunter2",
        "dpapi:",
        "dpapi:hunter2",
        "sbox:" + base64_encode(std::string(39, 'x')),         // shorter than nonce and tag
        "dpapi:" + base64_encode(std::string(40, 'x')),        // no DPAPI blob header
        "sbox:" + base64_encode(std::string(48, 'x')) + "\n",  // not Base64 as written
        non_canonical_box,
        "SBOX:" + base64_encode(std::string(48, 'x')),
    };
    for (const std::string& plain : lookalikes) {
        // Writing through the JSON library keeps the quoting and the trailing line end as part of
        // the value.
        ordered_json doc = {{"accounts", {{{"password", plain}, {"term_index", 1}}}}};
        write_config(doc.dump());
        Config cfg;
        const std::string& stored = cfg.accounts.at(0).stored_password;
        // Whatever its prefix, a value that is not a valid protected form is taken as plain text
        // and protected.
        EXPECT_NE(stored, plain);
        EXPECT_TRUE(platform::is_protected_secret(stored)) << plain;
        EXPECT_EQ(platform::unprotect_secret(stored), plain);
    }
}

TEST_F(LedgerTest, AFileThatDoesNotParseShowsWhereNotWhat) {
    const std::pair<std::string, std::string> cases[] = {
        // the parser's own message quoted "last read: '\"Pl41n-Tr4der\\P'"
        {"{\r\n  \"accounts\": [\r\n    {\"password\": \"Pl41n-Tr4der\\P\"}\r\n  ]\r\n}",
         "第 3 行第 32 列"},
        {"{\"accounts\": [{\"name\": \"密码Pl41n-Tr4der\", \"password\": Pl41n-Tr4der}]}",
         "第 1 行第 54 列"},
        // a number too large for a double: the parser's message quoted it whole
        {"{\"password\": 271828182845904523536e333}", "第 1 行第 38 列"},
        {"{\r\n\"accounts\": [{\"password\": -271828182845904523536E+333}]}", "第 2 行第 53 列"},
        {"{\"password\": \"Pl41n-Tr4der\xFF\"}", "第 1 行第 27 列"},
        {"{\"password\": \"Pl41n-Tr4der", "第 1 行第 27 列"},
        // nested a million deep: refused where it goes past the bound (64 levels)
        {"{\"accounts\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}",
         "第 1 行第 76 列"},
    };
    for (const auto& [text, where] : cases) {
        write_config(text);
        CaptureStdout out;
        Config cfg;
        EXPECT_NE(out.text().find("配置读取失败: " + where), std::string::npos) << out.text();
        // Only the position follows the prefix; no part of the password or of the over-long number
        // is echoed.
        EXPECT_EQ(out.text().find("Pl41n"), std::string::npos) << out.text();
        EXPECT_EQ(out.text().find("Tr4der"), std::string::npos) << out.text();
        EXPECT_EQ(out.text().find("2718281828"), std::string::npos) << out.text();
    }
    // the message can go elsewhere (kvoctl keeps it off standard output)
    std::ostringstream elsewhere;
    CaptureStdout out;
    Config cfg(Config::Defaults{});
    // Given a stream, load() sends the message there and nothing to standard output.
    cfg.load(elsewhere);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(elsewhere.str().rfind("配置读取失败: 第 1 行", 0), 0u) << elsewhere.str();
}

TEST_F(LedgerTest, SaveFailureIsPassedOn) {
    Config cfg(Config::Defaults{});
    // make_dirs at the file's own path leaves a folder where save must write.
    platform::make_dirs(config_file());  // a folder where the file should be
    EXPECT_THROW(cfg.save(), std::runtime_error);
}

// ---- terminals.ini ----

TEST_F(LedgerTest, HandEditedIndexFileIsReadLeniently) {
    // Lines are trimmed and CRLF is accepted. Comments, blank lines, lines without = or with an
    // empty path, and values that are not whole numbers are skipped. Paths are lower-cased, with /
    // turned into a backslash.
    machine.write(index_file(),
                  "# my own comment\n"
                  "D:\\MT5-9=9\n"
                  "  D:/MT5-2 =  2  \r\n"
                  "\n"
                  "no equals sign\n"
                  " = 4\n"
                  "D:\\MT5-5 = five\n"
                  "D:\\MT5-6 = 6.0\n"
                  "d:\\mt5-9 = 11\n"
                  "D:\\Neg = -3\n"
                  "D:\\Plus = +8\n"
                  "C:\\Users\\A=B\\x = 7");
    TermIndexMap map = load_term_indexes();
    // Four keys survive: mt5-9, mt5-2, neg and plus.
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map.get("d:\\mt5-9"), 11);  // a later line wins, in the first one's place
    EXPECT_EQ(map.entries()[0].first, "d:\\mt5-9");
    EXPECT_EQ(map.get("d:\\mt5-2"), 2);
    EXPECT_EQ(map.get("d:\\neg"), -3);
    EXPECT_EQ(map.get("d:\\plus"), 8);
    // The key becomes C:\\Users\\A and its value B\\x = 7 is not a number, so the line is dropped.
    EXPECT_EQ(map.get("c:\\users\\a"), std::nullopt);  // split at the first "="
    EXPECT_FALSE(map.get("d:\\mt5-5"));

    // Saving writes two header comment lines, then the entries sorted by number, with +8 written
    // as 8, each ending in CRLF.
    ASSERT_TRUE(save_term_indexes(map));
    EXPECT_EQ(index_text(),
              "# 终端固定编号映射：文件夹路径 = 编号 (1=主)\r\n"
              "# 编号只增/补空，永不重排\r\n"
              "d:\\neg = -3\r\n"
              "d:\\mt5-2 = 2\r\n"
              "d:\\plus = 8\r\n"
              "d:\\mt5-9 = 11\r\n");
}

// Sorting by number is stable: b and a, both 2, stay in the order they were set.
TEST_F(LedgerTest, EqualNumbersKeepTheirOrderWhenWritten) {
    TermIndexMap map;
    map.set("d:\\b", 2);
    map.set("d:\\a", 2);
    map.set("d:\\c", 1);
    // The text from the first d: on skips the header lines.
    EXPECT_EQ(format_term_indexes(map).substr(format_term_indexes(map).find("d:")),
              "d:\\c = 1\r\nd:\\b = 2\r\nd:\\a = 2\r\n");
}

TEST_F(LedgerTest, UnreadableIndexFileIsEmptyAndKept) {
    // A missing file reads as an empty map.
    EXPECT_EQ(load_term_indexes().size(), 0u);
    Config cfg(Config::Defaults{});
    cfg.term_root = machine.drive_root('d');
    // One string has a damaged line after a good one; the other is a good line encoded as UTF-16.
    const std::vector<std::string> damaged = {"d:\\mt5-1 = 1\n\xE9\n",
                                              encode("d:\\mt5-1 = 1\r\n", Encoding::utf16le)};
    for (const std::string& bytes : damaged) {
        machine.write(index_file(), bytes);
        EXPECT_EQ(load_term_indexes().size(), 0u);
        std::string problem;
        // read_term_indexes reports failure with a problem text that names the file, and the bytes
        // are copied to the .bad file.
        EXPECT_FALSE(read_term_indexes(&problem));
        EXPECT_NE(problem.find(index_file()), std::string::npos) << problem;
        EXPECT_EQ(machine.read(index_file() + ".bad"), bytes);
        // the numbers are the user's until the file reads again: nothing writes it
        TermIndexMap map;
        map.set("d:\\mt5-2", 2);
        // Until the file reads again, saving a map, allocating a number and scanning all refuse,
        // so the user's numbers stay as written.
        EXPECT_FALSE(save_term_indexes(map));
        EXPECT_THROW(alloc_new_index(cfg), std::runtime_error);
        EXPECT_THROW(sync_terminals(cfg, {}), std::runtime_error);
        EXPECT_EQ(index_text(), bytes);
    }
    platform::remove_file(index_file());
    machine.mkdir(index_file());  // a folder in its place
    std::string problem;
    EXPECT_FALSE(read_term_indexes(&problem));
    // A folder in the file's place is reported as a folder, and nothing replaces it.
    EXPECT_NE(problem.find("文件夹"), std::string::npos) << problem;
    EXPECT_FALSE(save_term_indexes(TermIndexMap{}));
    EXPECT_TRUE(platform::is_dir(index_file()));
}

TEST_F(LedgerTest, FreeNumbersFillGapsFirst) {
    TermIndexMap map;
    // An empty map gives the smallest number, 1.
    EXPECT_EQ(next_free_index_from(map), 1);
    map.set("d:\\x", 3);
    map.set("d:\\y", 7);
    // With 3 and 7 taken, each pass takes the lowest unused positive number: 1, then 2, then 4.
    int got[3];
    for (int& n : got) {
        n = next_free_index_from(map);
        map.set("d:\\new" + std::to_string(n), n);
    }
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(got[2], 4);
}

TEST_F(LedgerTest, AllocationAvoidsMapFoldersAndLedgerNumbers) {
    Config cfg(Config::Defaults{});
    // drive_root gives the fake machine's D: root, so folders made below it are seen by the
    // allocation.
    cfg.term_root = machine.drive_root('d');
    TermIndexMap map;
    map.set("d:\\a", 1);
    map.set("d:\\b", 2);
    ASSERT_TRUE(save_term_indexes(map));
    machine.mkdir(path_join(cfg.term_root, "MT5-3"));  // a folder the map does not know
    machine.mkdir(path_join(cfg.term_root, "mt5-6"));  // lower case does not count
    machine.write(path_join(cfg.term_root, "MT5-7x"), "");
    machine.write(path_join(cfg.term_root, "MT5-"), "");
    Account five;
    five.term_index = 5;
    cfg.accounts = {five};

    // 1 and 2 are in the map and MT5-3 exists, so 4 is the first free number. It is written to the
    // index under the folder's normalised path.
    auto [n, folder] = alloc_new_index(cfg);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(folder, path_join(cfg.term_root, "MT5-4"));
    EXPECT_NE(index_text().find(norm_case(folder) + " = 4\r\n"), std::string::npos);

    auto [n2, folder2] = alloc_new_index(cfg);
    EXPECT_EQ(n2, 6);  // 5 is the ledger's, mt5-6 counts for nothing
    EXPECT_EQ(folder2, path_join(cfg.term_root, "MT5-6"));

    machine.write(path_join(cfg.term_root, "MT5-7"), "a file counts too");
    // 6 was just taken and the MT5-7 file blocks 7, so the next number is 8.
    EXPECT_EQ(alloc_new_index(cfg).first, 8);
}

TEST_F(LedgerTest, RemovedNumberIsHandedOutAgain) {
    Config cfg(Config::Defaults{});
    cfg.term_root = machine.drive_root('d');
    // Three allocations take 1, 2 and 3.
    for (int i = 0; i < 3; ++i) alloc_new_index(cfg);
    TermIndexMap map = load_term_indexes();
    // erase_number returns how many entries held that number.
    EXPECT_EQ(map.erase_number(2), 1u);
    save_term_indexes(map);
    EXPECT_EQ(alloc_new_index(cfg).first, 2);

    map = load_term_indexes();
    map.erase_number(2);
    save_term_indexes(map);
    machine.mkdir(path_join(cfg.term_root, "MT5-2"));  // the old folder is still there
    // 2 is gone from the map, but its MT5-2 folder is present, so 2 is skipped. With 1 and 3
    // taken, the result is 4.
    EXPECT_EQ(alloc_new_index(cfg).first, 4);
}

// ---- reconciliation ----

TEST_F(LedgerTest, FirstScanNumbersInScanOrder) {
    // Config reads config.json, which is absent here, so the scan starts from an empty ledger.
    Config cfg;
    const std::string installed =
        "C:"
        "\\users\\trader\\AppData\\Roaming\\MetaQuotes\\Terminal\\D0E8209F77C8CF37AD8BF550E51FF075";
    std::vector<ScannedTerminal> scan{
        {installed, "C:\\Program Files\\MetaTrader 5\\terminal64.exe", "777", "Doo-Live", true,
         "installed"},
        portable("D:\\MT5-1", "5001"),
        portable("D:\\MT5-10"),
        portable("D:\\MT5-2", "", "Other-Demo"),
    };
    // Numbers follow scan order, not folder names: MT5-10 gets 3 and MT5-2 gets 4.
    sync_terminals(cfg, scan);
    ASSERT_EQ(cfg.accounts.size(), 4u);
    EXPECT_EQ(cfg.accounts[0].term_dir, installed);
    // The installed terminal keeps the scanned executable and is not portable; its login and
    // server come from the scan.
    EXPECT_FALSE(cfg.accounts[0].portable);
    EXPECT_EQ(cfg.accounts[0].term_exe, "C:\\Program Files\\MetaTrader 5\\terminal64.exe");
    EXPECT_EQ(cfg.accounts[0].login, "777");
    EXPECT_EQ(cfg.accounts[0].server, "Doo-Live");
    EXPECT_EQ(term_dir_path(cfg, 3), "D:\\MT5-10");
    EXPECT_EQ(term_dir_path(cfg, 4), "D:\\MT5-2");
    EXPECT_EQ(cfg.accounts[3].server, "Other-Demo");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cfg.accounts[i].term_index, i + 1);
        EXPECT_TRUE(cfg.accounts[i].enabled);
    }
    // both files written
    EXPECT_NE(index_text().find("d:\\mt5-10 = 3\r\n"), std::string::npos);
    // A fresh Config sees the four entries, so config.json was saved as well.
    EXPECT_EQ(Config().accounts.size(), 4u);
}

TEST_F(LedgerTest, NumbersStayWhenFoldersComeAndGo) {
    Config cfg;
    sync_terminals(cfg, {portable("D:\\MT5-1"), portable("D:\\MT5-2"), portable("D:\\MT5-3")});
    // MT5-2 vanishes, a new folder appears before the others in scan order
    sync_terminals(cfg, {portable("D:\\A-New"), portable("D:\\MT5-1"), portable("D:\\MT5-3")});
    ASSERT_EQ(cfg.accounts.size(), 3u);
    EXPECT_EQ(term_dir_path(cfg, 1), "D:\\MT5-1");
    EXPECT_EQ(term_dir_path(cfg, 3), "D:\\MT5-3");
    EXPECT_EQ(term_dir_path(cfg, 4), "D:\\A-New");  // 2 still belongs to the vanished folder
    EXPECT_EQ(cfg.accounts[2].term_index, 4);       // sorted by number

    // a scan that finds nothing empties the ledger but keeps every number
    sync_terminals(cfg, {});
    EXPECT_TRUE(cfg.accounts.empty());
    EXPECT_TRUE(Config().accounts.empty());
    // The index still holds all four folders, MT5-2 included, which is how it gets 2 back below.
    EXPECT_EQ(load_term_indexes().size(), 4u);
    sync_terminals(cfg, {portable("D:\\MT5-2")});
    EXPECT_EQ(cfg.accounts[0].term_index, 2);
}

TEST_F(LedgerTest, KeysThatLookTheSameMatch) {
    // typed by hand: a full-width blank from a Chinese input method, a no-break
    // space, full-width letters, Latin Extended-B, Vietnamese and Armenian capitals
    machine.write(index_file(),
                  "D:\\MT5-3\xE3\x80\x80= 3\r\n"
                  "\xC2\xA0"
                  "D:\\ＭＴ５-Ａ = 4\r\n"
                  "D:\\ǄƏ\xE2\x80\xAF=\xE3\x80\x80"
                  "5\r\n"
                  "D:\\ĐƯỜNG = 6\r\n"
                  "D:\\ԱՐԵՎ = 7\r\n");
    const std::pair<const char*, int> keys[] = {
        {"d:\\mt5-3", 3}, {"d:\\ｍｔ５-ａ", 4}, {"d:\\ǆə", 5}, {"d:\\đường", 6}, {"d:\\արեվ", 7}};
    TermIndexMap map = load_term_indexes();
    // Blanks are trimmed and letters lower-cased when the file is read, so these keys find their
    // numbers.
    for (auto [key, number] : keys) EXPECT_EQ(map.get(key), number) << key;

    Config cfg(Config::Defaults{});
    sync_terminals(cfg, {portable("D:\\MT5-3"), portable("D:\\ｍｔ５-ａ"), portable("D:\\ǆƏ"),
                         portable("D:\\Đường"), portable("D:\\Արեվ")});
    std::vector<int> numbers;
    for (const Account& a : cfg.accounts) numbers.push_back(a.term_index);
    EXPECT_EQ(numbers, (std::vector<int>{3, 4, 5, 6, 7}));  // no folder took a new number
    // The scan added no entries to the index.
    EXPECT_EQ(load_term_indexes().size(), 5u);

    // a folder whose name ends in such a blank keeps its number through the file
    Config again(Config::Defaults{});
    sync_terminals(again, {portable("D:\\MT5-9\xE3\x80\x80")});
    sync_terminals(again, {portable("D:\\MT5-9\xE3\x80\x80")});
    // The second scan finds the number the first one wrote, so the index grows by one entry, to
    // six.
    EXPECT_EQ(load_term_indexes().get("d:\\mt5-9"), again.accounts.at(0).term_index);
    EXPECT_EQ(load_term_indexes().size(), 6u);
}

TEST_F(LedgerTest, ReconciliationCarriesNamesAndPasswordsByNumber) {
    Config cfg;
    // Name, password, symbol and enabled are then set by hand and saved.
    sync_terminals(cfg, {portable("D:\\MT5-1", "5001", "Live-1"), portable("D:\\MT5-2")});
    cfg.accounts[0].name = "主账户";
    cfg.accounts[0].stored_password = *platform::protect_secret("pw");
    cfg.accounts[0].symbol = "EURUSD";
    cfg.accounts[0].enabled = false;
    // the old entry claims another folder: only the number matters
    cfg.accounts[0].term_dir = "D:\\Somewhere-Else";
    cfg.save();

    Config reloaded;
    // the same folder, now without a login: the old login and server are not kept
    sync_terminals(reloaded, {portable("d:\\mt5-1"), portable("D:\\MT5-2")});
    const Account* a = acct_by_index(reloaded, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->term_dir, "d:\\mt5-1");  // as found, not case-normalised
    EXPECT_EQ(a->name, "主账户");
    EXPECT_EQ(platform::unprotect_secret(a->stored_password), "pw");
    EXPECT_EQ(a->symbol, "EURUSD");
    EXPECT_EQ(a->login, "");
    EXPECT_EQ(a->server, "DooTechnology-Demo");
    // The scan sets enabled back to true, though it was saved as false.
    EXPECT_TRUE(a->enabled);
    // The password reaches the file only in protected form.
    EXPECT_EQ(config_text().find("\"pw\""), std::string::npos);
}

TEST_F(LedgerTest, ATerminalDroppedWhileItsDriveIsAwayGetsItsDataBack) {
    Config cfg;
    // Only terminal 2 gets user data below.
    sync_terminals(cfg, {portable("D:\\MT5-1"), portable("E:\\MT5-2"), portable("E:\\MT5-3")});
    Account& two = *acct_by_index(cfg, 2);
    two.name = "外接盘";
    two.stored_password = *platform::protect_secret("pw-2 secret");
    two.symbol = "EURUSD";
    cfg.save();

    // drive E: is unplugged: its terminals leave the ledger, as before
    sync_terminals(cfg, {portable("D:\\MT5-1")});
    ASSERT_EQ(cfg.accounts.size(), 1u);
    const std::string kept = machine.read(kept_accounts_file());
    EXPECT_NE(kept.find("\"e:\\\\mt5-2\""), std::string::npos) << kept;  // by normalised folder
    EXPECT_NE(kept.find("外接盘"), std::string::npos);
    EXPECT_EQ(kept.find("pw-2 secret"), std::string::npos) << "a password in the clear";
    EXPECT_EQ(kept.find("mt5-3"), std::string::npos) << "nothing of the user's to keep";
    // config.json keeps its format
    const ordered_json accounts = config_json()["accounts"];
    ASSERT_EQ(accounts.size(), 1u);
    std::vector<std::string> keys;
    for (auto it = accounts[0].begin(); it != accounts[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "login", "password", "server", "symbol", "term_dir",
                                        "term_exe", "portable", "term_index", "enabled"}));

    // further scans without the drive keep it waiting
    sync_terminals(cfg, {portable("D:\\MT5-1")});
    // The kept file is byte for byte the same after a scan that still lacks the drive.
    EXPECT_EQ(machine.read(kept_accounts_file()), kept);

    // the drive is back (its folder spelled in other letter case)
    Config reloaded;
    // Kept data is matched by normalised folder, so e:\\mt5-2 finds what was stored for E:\\MT5-2.
    sync_terminals(reloaded, {portable("D:\\MT5-1"), portable("e:\\mt5-2"), portable("E:\\MT5-3")});
    const Account* back = acct_by_index(reloaded, 2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name, "外接盘");
    EXPECT_EQ(back->symbol, "EURUSD");
    const std::string stored = config_json()["accounts"][1]["password"].get<std::string>();
    // The kept password returns to config.json still protected and opens to the original text.
    EXPECT_EQ(platform::unprotect_secret(stored), "pw-2 secret");
    EXPECT_EQ(acct_by_index(reloaded, 3)->name, "");
    // given back once: the file has nothing left
    EXPECT_FALSE(platform::path_exists(kept_accounts_file()));
}

TEST_F(LedgerTest, AKeptAccountsFileThatDoesNotLoadIsKeptAsideAndNeverWrittenOver) {
    struct Case {
        const char* what;
        std::string (*damage)(const std::string& good);  // none: a folder in its place
    };
    // Each case damages the kept-accounts file written by a good first drop, or puts a folder in
    // its place.
    const Case cases[] = {
        {"one byte more", [](const std::string& g) { return g + "x"; }},
        {"cut in half", [](const std::string& g) { return g.substr(0, g.size() / 2); }},
        {"UTF-16 without its mark",
         [](const std::string& g) {
             std::string out;
             // Puts a zero byte after each byte, with no byte order mark in front.
             for (char c : g) out += std::string{c, '\0'};
             return out;
         }},
        {"a record nested 80000 deep",
         [](const std::string&) {
             // This nesting goes far past the bound, so the file fails to load.
             return "{\"e:\\\\mt5-2\": {\"name\": " + std::string(80000, '[') +
                    std::string(80000, ']') + "}}";
         }},
        {"a folder", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts with no config, index, kept-accounts or .bad file.
        for (const std::string& f : {config_file(), index_file(), kept_accounts_file()})
            platform::remove_tree(f);
        platform::remove_file(kept_accounts_file() + ".bad");
        Config cfg;
        sync_terminals(cfg, {portable("D:\\MT5-1"), portable("E:\\MT5-2"), portable("E:\\MT5-3")});
        acct_by_index(cfg, 2)->name = "二号";
        acct_by_index(cfg, 3)->name = "三号";
        acct_by_index(cfg, 3)->stored_password = *platform::protect_secret("pw-3");
        cfg.save();
        // Dropping E:\\MT5-2 parks its name; sync_terminals returns its notes, and there are none
        // here.
        EXPECT_TRUE(sync_terminals(cfg, {portable("D:\\MT5-1"), portable("E:\\MT5-3")}).empty());
        const std::string good = machine.read(kept_accounts_file());
        ASSERT_NE(good.find("二号"), std::string::npos);

        std::string damaged;
        if (c.damage) {
            damaged = c.damage(good);
            machine.write(kept_accounts_file(), damaged);
        } else {
            platform::remove_file(kept_accounts_file());
            machine.mkdir(kept_accounts_file());
        }
        // terminal 3's folder goes away too: it stays in the ledger, name and password
        const auto notes = sync_terminals(cfg, {portable("D:\\MT5-1")});
        ASSERT_FALSE(notes.empty());
        // The first note names the kept-accounts file; for damaged bytes it also names the .bad
        // copy.
        EXPECT_NE(notes[0].find(kept_accounts_file()), std::string::npos) << notes[0];
        const Account* three = acct_by_index(cfg, 3);
        ASSERT_NE(three, nullptr);
        EXPECT_EQ(three->name, "三号");
        EXPECT_EQ(platform::unprotect_secret(three->stored_password), "pw-3");
        // Terminal 3's data could not be parked, so it stays in config.json.
        EXPECT_NE(config_text().find("三号"), std::string::npos);
        if (c.damage) {
            EXPECT_EQ(machine.read(kept_accounts_file()), damaged);  // never written over
            EXPECT_EQ(machine.read(kept_accounts_file() + ".bad"), damaged);
            EXPECT_NE(notes[0].find(kept_accounts_file() + ".bad"), std::string::npos);
        } else {
            EXPECT_TRUE(platform::is_dir(kept_accounts_file()));
        }
        // what a damaged file's text holds never reaches what is said
        for (const std::string& n : notes) EXPECT_EQ(n.find("sbox:"), std::string::npos) << n;
    }
}

TEST_F(LedgerTest, AKeptAccountsFileSavedAsUtf16WithItsMarkStillGivesItsDataBack) {
    Config cfg;
    sync_terminals(cfg, {portable("D:\\MT5-1"), portable("E:\\MT5-2")});
    acct_by_index(cfg, 2)->name = "外接盘";
    cfg.save();
    sync_terminals(cfg, {portable("D:\\MT5-1")});
    const std::string good = machine.read(kept_accounts_file());
    machine.write(kept_accounts_file(), encode(good, Encoding::utf16le));  // as Notepad saves it
    // KeptAccounts::load reads the marked UTF-16 file.
    EXPECT_TRUE(KeptAccounts::load().loaded());
    // Bringing E:\\MT5-2 back returns its name with no note.
    EXPECT_TRUE(sync_terminals(cfg, {portable("D:\\MT5-1"), portable("E:\\MT5-2")}).empty());
    ASSERT_NE(acct_by_index(cfg, 2), nullptr);
    EXPECT_EQ(acct_by_index(cfg, 2)->name, "外接盘");
}

TEST_F(LedgerTest, DuplicateFoldersAndNumbersFromAHandEditedFile) {
    // Two folders share number 5 in a hand-edited index.
    machine.write(index_file(), "D:\\MT5-1 = 5\r\nD:\\MT5-2 = 5\r\n");
    Config cfg;
    // the same folder twice (different case) is handled once
    sync_terminals(cfg, {portable("D:\\MT5-1"), portable("d:\\MT5-1"), portable("D:\\MT5-2")});
    ASSERT_EQ(cfg.accounts.size(), 2u);
    // Both folders keep the shared number; neither is renumbered.
    EXPECT_EQ(cfg.accounts[0].term_index, 5);
    EXPECT_EQ(cfg.accounts[1].term_index, 5);
    EXPECT_EQ(term_dir_path(cfg, 5), "D:\\MT5-1");  // lookups find the first
}

}  // namespace
}  // namespace kvo
