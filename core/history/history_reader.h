// Reading the history (history_store.h) for the views and kvoctl: an
// account's or the whole fleet's series over a range at the tier that fits
// it, the daily rows, the terminals' days, and the drawdown and day counts
// worked out from them. A reader has a connection of its own beside the
// recorder's (SQLite's WAL lets both run); reads may take a moment over a
// year, so a window calls them off its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_settings.h"
#include "history/history_store.h"

namespace kvo {

enum class HistoryTier { raw, buckets, days };
// "raw", "buckets", "days".
const char* tier_name(HistoryTier tier);

// One point of a series. Raw: one sample (open = low = high = equity).
// Buckets: 5 minutes from t. Days: the day `day`, from t (its begin).
struct HistoryPoint {
    std::int64_t t = 0;
    int day = 0;  // days: the day (yyyymmdd); 0 otherwise
    double balance = 0;
    double equity = 0;  // the last value of the point
    double equity_open = 0, equity_low = 0, equity_high = 0;
    double day_pnl = 0;       // raw and days: the day's result as reported
    double max_drawdown = 0;  // days: the deepest drawdown inside the day
    int accounts = 1;         // how many accounts the point sums
};

struct HistorySeries {
    HistoryTier tier = HistoryTier::raw;
    std::vector<HistoryPoint> points;  // ascending by t
};

// An account the history knows.
struct HistoryAccount {
    std::string login;
    int term_index = 0;  // the terminal it was last seen on (0 when none is known)
    std::int64_t first_t = 0, last_t = 0;
};

// One account's (or, with an empty login, the fleet's summed) day.
struct HistoryDay {
    std::string login;
    int day = 0;
    double start_balance = 0, start_equity = 0, end_balance = 0, end_equity = 0;
    double low_equity = 0, high_equity = 0;
    double day_pnl = 0;
    double max_drawdown = 0;
    int accounts = 1;
};

// A terminal's day: how long it was seen online, offline and stale, and how
// often the watchdog started it.
struct TerminalDay {
    int term_index = 0;
    std::string login;
    std::int64_t online_s = 0, offline_s = 0, stale_s = 0;
    int restarts = 0;
};

// Drawdown from equity lows: the deepest fall from a peak to a later low
// (a point's low counted against the peaks before it and its own open, so
// that a low inside a bucket counts, not only its last value; a day's own
// deepest drawdown counted too), and the fall from the peak to the last value.
struct Drawdown {
    double deepest = 0;
    double deepest_pct = 0;  // of its peak, 0 .. 100
    std::int64_t peak_t = 0, low_t = 0;
    double peak = 0;  // the highest equity of the series
    double current = 0;
    double current_pct = 0;
};
Drawdown drawdown_of(const std::vector<HistoryPoint>& points);

struct DayCounts {
    int profit = 0, loss = 0, flat = 0;
};
// Days by their result (day_pnl; a day without one by end minus start equity).
DayCounts day_counts(const std::vector<HistoryDay>& days);

class HistoryReader {
  public:
    // The history at path; nothing is created. Every read throws SqliteError
    // when the file is there and cannot be read; without a file they give nothing.
    explicit HistoryReader(std::string path = history_path());
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    // Whether anything is at the history's path (what is not a file makes
    // every read throw, saying what is there).
    bool exists() const;

    std::vector<HistoryAccount> accounts();

    // The tier a range is best read at: raw up to 3 days (while kept), 5-minute
    // buckets up to 92 days (while kept), days beyond.
    static HistoryTier tier_for(std::int64_t from_t, std::int64_t to_t, double now_s,
                                const HistorySettings& settings);

    // The series of the accounts from from_t up to to_t (exclusive); more
    // than one summed, each account's last value carried over the times it
    // has none once it has begun. Empty: the fleet's own series (before it
    // began, every account's summed). Days are those whose begin lies in the range.
    HistorySeries series(const std::vector<std::string>& logins, std::int64_t from_t,
                         std::int64_t to_t, HistoryTier tier, const HistorySettings& settings);

    // Each account's days from from_day to to_day (both included), by login then day.
    std::vector<HistoryDay> days(const std::vector<std::string>& logins, int from_day, int to_day);
    // The fleet's days (login empty; accounts: how many accounts had the
    // day): its own series' days, and before that began (a history of an
    // older version) the accounts' days summed.
    std::vector<HistoryDay> fleet_days(int from_day, int to_day);
    // The same days summed per day (login empty; the deepest drawdown summed
    // is a bound: the accounts' lows need not fall at one time).
    static std::vector<HistoryDay> sum_days(const std::vector<HistoryDay>& days);

    // The terminals' presence on a day.
    std::vector<TerminalDay> terminal_days(int day);
    // Whether the day's report is recorded as sent.
    bool report_sent(int day);

  private:
    bool open();
    std::vector<std::int64_t> account_ids(const std::vector<std::string>& logins);
    std::optional<std::int64_t> fleet_id();
    // The points of the accounts (ascending ids): one's alone, more summed.
    std::vector<HistoryPoint> points(const std::vector<std::int64_t>& ids, bool alone,
                                     std::int64_t from_t, std::int64_t to_t, HistoryTier tier,
                                     const HistorySettings& settings);

    std::string path_;
    std::unique_ptr<SqliteDb> db_;
    bool blocks_ = false;           // the file has packed days' tables
    bool bucket_drawdown_ = false;  // its buckets keep their inner fall
};

}  // namespace kvo
