// The history of every account's figures: kvo_history.sqlite in the
// application folder (SQLite, WAL journal), the user's alone (0600; an ACL of
// the user alone on Windows), never a password in it.
//
// Three tiers, each keyed by account (the login: a login change on a
// terminal starts a new series) and time:
// - samples: one per pass and account (UTC seconds, terminal number, balance,
//   equity, floating, day result, where the figures came from), kept
//   HISTORY_RAW_DAYS;
// - buckets: 5 minutes of an account (open, lowest, highest and last equity,
//   last balance), kept HISTORY_BUCKET_DAYS;
// - days: one row per account and day (start and end balance and equity,
//   lowest and highest equity, the day's result, the deepest drawdown of the
//   day from equity lows), kept for ever;
// and per terminal and day the time it was seen online, offline and stale and
// the watchdog's restarts, and the days whose report went out.
//
// The fleet has a series of its own in every tier (the account of
// FLEET_LOGIN): with each pass, the sum of the figures of every account on
// the ledger's terminals, an account whose terminal is offline or stale
// counted at its latest sample (its balance, equity and, on the same day,
// day result; 0 on a later day). The fleet's lows and drawdowns are so its
// own, never a sum of the accounts' (which need not fall at one time). A
// fleet sample's terminal number is how many accounts it sums.
// Buckets keep the deepest fall inside them, so that raw samples, buckets and
// days give one maximum drawdown for an account and for the fleet.
//
// Samples and buckets of past UTC days are packed into one blob per account
// and day (history_blocks.h); today's stay rows, written with every pass.
//
// Buckets and days are upserted with every sample, in its transaction: their
// open and start values are those of the earliest time, the last and end
// values those of the latest, lows and highs the extremes. Money is kept to
// the cent.
//
// Time never runs backwards in the history: a pass whose time is not after
// the newest stored sample (the clock set back, by hand or by a time
// server) is stored after it, by the time that went by since the pass
// before, and so are the passes after it until the clock is past what is
// stored again; what was stored is never rewritten (a day's opening equity,
// its drawdown), and problems() says the clock is behind. (A sample written
// before a stored one by other means has its bucket and day worked out
// again from the raw samples.)
//
// HistoryStore is the writer: one per process that records (the holder of
// the watchdog's lock), used from one thread (the recorder's). Failures are
// handled here: a file that is not a database or is damaged is moved aside
// under a dated name and a new one started; a file another program holds
// locked (a backup, a viewer) is waited for, however long, and never set
// aside (the recorder keeps the passes meanwhile); a full disk drops samples
// until writes succeed again. Each is said through problems() while it lasts.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_settings.h"

namespace kvo {

class SqliteDb;

inline constexpr std::string_view HISTORY_FILE = "kvo_history.sqlite";
// The fleet's own series is kept as an account of this login (no terminal's).
inline constexpr std::string_view FLEET_LOGIN = "";
// Path of the history in the application folder.
std::string history_path();
// What stands at the history's path when it is not a file the history can
// be (a folder, a link, a FIFO, a device), said the same way by every
// command (Chinese); none for a regular file or nothing.
std::optional<std::string> history_path_problem(const std::string& path);

// Where an account's figures came from.
enum class FigureSource { ea = 1, package = 2 };

// One account's figures in one pass.
struct HistorySample {
    std::string login;
    int term_index = 0;
    std::optional<double> balance;
    double equity = 0;
    std::optional<double> floating, day_pnl;
    FigureSource source = FigureSource::ea;
};

// How a ledger terminal stood in one pass.
enum class Presence { online, offline, stale };
struct TerminalNote {
    int term_index = 0;
    std::string login;
    Presence presence = Presence::offline;
    bool restarted = false;  // the watchdog started it in this pass
};

// What one pass leaves in the history.
struct HistoryBatch {
    std::int64_t t = 0;   // the pass's wall time, UTC seconds
    double covers_s = 0;  // seconds since the last recorded pass (for the terminals' times)
    std::vector<HistorySample> samples;
    std::vector<TerminalNote> terminals;
};

// How a write went.
enum class WriteOutcome {
    written,
    dropped,  // not written (full disk, a damaged or just replaced file); the next may be
    busy,     // not written: another program holds the file; the same batch may be, later
};

class HistoryStore {
  public:
    struct Options {
        int busy_timeout_ms = 2000;
        // SQLite's page limit for this connection (tests: a full database); 0: none.
        std::int64_t max_pages = 0;
    };

    // The store at path (history_path()); opened at the first write.
    HistoryStore(std::string path, HistorySettings settings, Options options);
    explicit HistoryStore(std::string path = history_path(), HistorySettings settings = {})
        : HistoryStore(std::move(path), std::move(settings), Options{}) {}
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // The kept lengths and the day's start from now on.
    void use_settings(const HistorySettings& settings) { settings_ = settings; }
    const HistorySettings& settings() const { return settings_; }

    // Writes one pass in one transaction. Never throws.
    WriteOutcome write(const HistoryBatch& batch);
    // Deletes samples and buckets older than their tier keeps (from now_s),
    // in steps of at most max_rows rows per transaction, and packs the rows of
    // one UTC day before now_s's into blocks (history_blocks.h), so that a
    // recording never waits long; then gives back free pages to the disk.
    // Packed days go whole once the kept length has passed their end. True
    // when all that was due is done.
    bool prune(double now_s, int max_rows = 20000);

    // Whether day's report is recorded as sent; marks it (false when another
    // process marked it first). Both under the database's own lock, so that
    // two processes never both send.
    bool report_sent(int day);
    bool mark_report_sent(int day, double now_s, bool late);

    // What keeps the history from being kept as it should, now (Chinese): a
    // file moved aside (said for the rest of the run), a full disk (while it
    // lasts), a file that cannot be opened.
    std::vector<std::string> problems() const;

    // Whether the database is open now.
    bool is_open() const { return db_ != nullptr; }

  private:
    bool ensure_open();
    void open_now();
    void restrict_access();
    void move_aside(const std::string& why);
    void note_failure(const class SqliteError& e);
    void write_sample(std::int64_t t, const HistorySample& s);
    void write_row(std::int64_t id, std::int64_t t, const HistorySample& s);
    void write_fleet(const HistoryBatch& batch, std::int64_t t);
    std::int64_t stored_time(const HistoryBatch& batch);
    std::int64_t account_id(const std::string& login);
    void load_accounts();
    void forget();
    void rework(std::int64_t account, std::int64_t t);
    void write_terminals(const HistoryBatch& batch, std::int64_t t);

    std::string path_;
    HistorySettings settings_;
    Options options_;
    std::unique_ptr<SqliteDb> db_;
    std::string moved_aside_;                  // the message of the last move, kept for the run
    std::string full_;                         // while the disk is full
    std::string busy_;                         // while another program holds the file
    std::string cannot_open_;                  // while the file cannot be opened and not moved
    std::string access_;                       // while the files cannot be made the user's alone
    std::string clock_;                        // while the clock is behind what is stored
    std::int64_t ahead_s_ = 0;                 // how far passes are stored after the clock's time
    int moves_ = 0;                            // files moved aside in this run
    std::optional<double> busy_since_;         // monotonic seconds the file was first found locked
    std::map<std::string, std::int64_t> ids_;  // login: account id
    // An account's latest sample (money in cents), carried in the fleet's
    // series while its terminal is offline.
    struct Latest {
        std::int64_t t = INT64_MIN;
        int day = 0;
        std::optional<std::int64_t> balance;
        std::int64_t equity = 0;
        std::optional<std::int64_t> floating, day_pnl;
    };
    std::map<std::int64_t, Latest> latest_;  // account id (the fleet's too): its latest sample
};

}  // namespace kvo
