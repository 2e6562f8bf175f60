// The account ledger: one Account per managed terminal, kept with a few
// settings in config.json in the application folder; the paths of a terminal
// derived from its fixed number; the fixed numbers in terminals.ini and the
// reconciliation of the ledger with a machine scan.
//
// This is the core's main header: a reader starts here, with the ledger every
// operation takes. How the core reports failure, for every header of kvo_core:
// an operation the user sees returns its result as it always has, a pair
// (ok, message) whose message is the text shown (launch_terminal,
// deploy_terminal, close_positions, arrange_windows, ...), or a bool, with the
// reason in an optional `std::string* error` where the caller shows one
// (make_shortcut, platform::write_file_atomic); a lookup returns std::optional (or an empty
// text or list where the header says so) and never throws. Only three kinds
// of operation throw, and they return no error besides: Config::save and
// Account::from_record (the ledger's file cannot be written or holds a wrong
// element), copytree_clean (a folder cannot be listed or made), and the
// MetaTrader 5 package behind Mt5Api (Mt5Error, Mt5Lost; mt5_api.h), whose
// callers in the core turn them into figures or none. No operation both
// returns a failure and throws one.
#pragma once

#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvo {

inline constexpr std::string_view APP_NAME = "KavoMT5多开管理器";
inline constexpr std::string_view DEFAULT_TERM_ROOT = "D:\\";

// Files of a MetaTrader 5 terminal.
inline constexpr std::string_view TERM_EXE = "terminal64.exe";
inline constexpr std::string_view EDITOR_EXE = "MetaEditor64.exe";
inline constexpr std::string_view TESTER_EXE = "metatester64.exe";
inline constexpr std::string_view PORTABLE_SWITCH = "/portable";

// The trading EA and its file channel in MQL5\Files.
inline constexpr std::string_view EA_NAME = "KavoVIP6.1";
inline constexpr std::string_view EA_FILE = "KavoVIP6.1客户.ex5";
inline constexpr std::string_view SECOND_EA_NAME = "TolvaVIP6.1";
inline constexpr std::string_view CMD_FILE = "kvo_cmd.txt";
inline constexpr std::string_view STATUS_FILE = "kvo_status.txt";
inline constexpr std::string_view SECOND_STATUS_FILE = "qx_status.txt";
inline constexpr int STATUS_ONLINE_MAX_AGE_S = 60;  // younger: the terminal runs
inline constexpr int STATUS_EA_MAX_AGE_S = 600;     // at most this old: the EA runs

inline constexpr std::string_view DEFAULT_SERVER = "DooTechnology-Demo";
inline constexpr std::string_view DEFAULT_SYMBOL = "XAUUSD.c";

// Folder of the running executable (KVO_APP_DIR overrides it).
std::string app_dir();
// The application folder joined with "config.json".
std::string config_file();
// The application folder joined with "master".
std::string default_master();

// One managed terminal. Fields in their stored order.
struct Account {
    std::string name;
    std::string login;
    // The password as config.json stores it, also in memory: protected ("sbox:"
    // or "dpapi:" and the sealed bytes), kept as read even when it cannot be
    // opened here; or, only when it could not be protected, the text the file
    // held. Nothing opens it: a crash dump holds no password in the clear.
    std::string stored_password;
    std::string server{DEFAULT_SERVER};
    std::string symbol{DEFAULT_SYMBOL};
    std::string term_dir;  // empty: derived from the number
    std::string term_exe;  // empty: derived from the data folder
    bool portable = true;
    int term_index = 0;  // 0: none; 1: the main terminal
    bool enabled = true;

    bool has_password() const { return !stored_password.empty(); }
    // True when the stored password is in a protected form (openable here or not).
    bool password_protected() const;

    // An entry from one element of the file's accounts array, the password as
    // stored. A missing key, or a value of the wrong type, takes the default; a
    // number in `login` becomes its decimal text. Throws std::invalid_argument
    // when the element is neither an object nor null.
    static Account from_record(const nlohmann::ordered_json& record);

    // The ten keys in the file's order, the password as stored.
    nlohmann::ordered_json to_dict() const;
};

// What `kvoctl ledger` may say about a password.
enum class PasswordState {
    none,        // no password
    saved,       // protected, and this user on this machine can open it
    unreadable,  // protected for another user, machine or key: kept, but unusable here
    plain,       // could not be protected: stored as the file held it
};
// Opens the protected value only to tell whether it can be opened, and wipes it at once.
PasswordState password_state(const Account& a);

struct Config {
    std::string master = default_master();  // never read from or written to the file
    std::string term_root{DEFAULT_TERM_ROOT};
    std::vector<Account> accounts;
    int term_width = 512;
    int term_height = 456;
    std::string layout = "grid";
    std::string tree_header;
    std::string mgmt_header;
    int header_ver = 0;

    // Defaults, then load().
    Config();
    struct Defaults {};
    explicit Config(Defaults) {}

    // Reads config_file. A missing file keeps the defaults. On a failure it
    // writes "配置读取失败: <reason>" to `console` (standard output unless
    // given), the reason telling where the file broke (line and column) but
    // never its text; keeps what was read before it; keeps a copy of the
    // file, readable by the user alone, as config.json.bad (when its bytes
    // could be read at all); and problem() says so: until a load succeeds,
    // save() refuses to write over the user's file.
    // A plain password in the file is protected at once (it reaches the file
    // protected at the next save); one that cannot be protected stays as it is,
    // and each such case, like a protection key readable by other users, adds a
    // line to `notes`, also written to `console`.
    void load(std::ostream& console);
    void load();

    // Writes the whole config_file atomically. Throws std::runtime_error on
    // failure, and with problem() as its text when the last load failed.
    void save() const;

    // What the last load() found worth telling the user (in Chinese), one line each.
    std::vector<std::string> notes;

    // Why the file that exists could not be loaded (Chinese, naming the file,
    // never its text); empty when it loaded or is missing.
    const std::string& problem() const { return problem_; }
    bool loaded() const { return problem_.empty(); }

    // The file's text for the current fields (what save() writes).
    std::string to_json_text() const;

  private:
    void protect_plain_passwords();
    std::string problem_;
};

// First entry with this number, or nullptr.
const Account* acct_by_index(const Config& cfg, int term_index);
Account* acct_by_index(Config& cfg, int term_index);

std::string term_dir_path(const Config& cfg, int term_index);  // the data folder
std::string term_exe(const Config& cfg, int term_index);       // the program file
std::string chart_dir(const Config& cfg, int term_index);      // MQL5\Profiles\Charts
std::string files_dir(const Config& cfg, int term_index);      // MQL5\Files

// How every text names terminal term_index, so that the trader opens the right folder:
// "MT5-4（账号 50012004）" when its folder is named "MT5-4" (any case), else
// "终端 4（D:\MT5-3，账号 50012003）" with the folder as term_dir_path gives it;
// without a login "MT5-4" and "终端 4（D:\MT5-3）".
std::string terminal_label(const Config& cfg, int term_index);

// Map from a folder path in normalised case to its fixed number, in insertion order.
class TermIndexMap {
  public:
    using Entry = std::pair<std::string, int>;

    std::optional<int> get(std::string_view key) const;
    // Sets a key's number; a key already present keeps its place.
    void set(std::string_view key, int number);
    // Removes every entry with this number; returns how many went.
    size_t erase_number(int number);
    // Removes the entry of this key; false when there was none.
    bool erase_key(std::string_view key);
    bool has_number(int number) const;
    const std::vector<Entry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }

  private:
    std::vector<Entry> entries_;
};

// One terminal found by the machine scan.
struct ScannedTerminal {
    std::string dir;  // data folder as found
    std::string exe;  // program file; empty when none
    std::optional<std::string> login;
    std::optional<std::string> server;
    bool has_accounts = false;
    std::string kind;  // "portable" or "installed"
};

std::string index_file();  // the application folder joined with "terminals.ini"

// The map in terminals.ini; empty when the file is missing or unreadable.
TermIndexMap load_term_indexes();
// The same, telling a file that exists and cannot be read (unreadable, not a
// regular file, over the size bound, not UTF-8) from a missing one: then none,
// with the reason (Chinese, naming the file) in `problem`.
std::optional<TermIndexMap> read_term_indexes(std::string* problem);
// Writes terminals.ini whole and atomically; false on any failure, and
// without writing when the file exists and cannot be read (its numbers are
// the user's until it can).
bool save_term_indexes(const TermIndexMap& mapping);
// The key of a folder in terminals.ini: without white space at either end
// (any Unicode white space, as a full-width blank typed by an input method),
// in normalised case. What is written under a key reads back as that key.
std::string term_index_key(std::string_view folder);
// Parses / formats the text of terminals.ini.
TermIndexMap parse_term_indexes(std::string_view text);
std::string format_term_indexes(const TermIndexMap& mapping);

// Smallest whole number from 1 upward that no entry of the map holds.
int next_free_index_from(const TermIndexMap& mapping);

// Reserves the number and folder for a terminal about to be created: the
// lowest number not used by the map, a "MT5-<n>" name in the terminal root or
// a ledger entry. The map gains the folder at once.
std::pair<int, std::string> alloc_new_index(const Config& cfg);

// Rebuilds the ledger from a machine scan: numbers from terminals.ini (new
// folders get the lowest free ones), name, password (as stored) and symbol
// carried by number; saves terminals.ini and config.json (the latter's failure
// is passed on). Throws std::runtime_error, before
// anything is written, when config.json or terminals.ini exists and did not load. An entry whose
// folder was not found waits in kept_accounts.json; while that file does not load, the entry stays
// in the ledger instead. Returns what the user must hear (Chinese): the file that did not load and
// the entries it made stay; empty when nothing.
std::vector<std::string> sync_terminals(Config& cfg, const std::vector<ScannedTerminal>& terms);

}  // namespace kvo
