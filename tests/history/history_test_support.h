// What the history's tests share: a fixed time zone, a store in a fake
// machine's application folder, batches of samples, and rows read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "fake_machine.h"
#include "history/history_store.h"
#include "history/sqlite_db.h"
#include "platform/paths.h"

namespace kvo::test {

// The machine's time zone for as long as it lives (POSIX TZ form).
class TimeZoneForTesting {
  public:
    explicit TimeZoneForTesting(const char* tz) {
        if (const char* old = std::getenv("TZ")) before_ = old;
        set(tz);
    }
    ~TimeZoneForTesting() {
        if (before_)
            set(before_->c_str());
        else
            unset();
    }

  private:
    static void set(const char* tz) {
#ifdef _WIN32
        _putenv_s("TZ", tz);
        _tzset();
#else
        setenv("TZ", tz, 1);
        tzset();
#endif
    }
    static void unset() {
#ifdef _WIN32
        _putenv_s("TZ", "");
        _tzset();
#else
        unsetenv("TZ");
        tzset();
#endif
    }
    std::optional<std::string> before_;
};

inline HistorySample sample(const std::string& login, int term, double equity,
                            std::optional<double> balance = std::nullopt,
                            std::optional<double> day_pnl = std::nullopt) {
    HistorySample s;
    s.login = login;
    s.term_index = term;
    s.equity = equity;
    s.balance = balance ? balance : std::optional<double>(equity);
    s.day_pnl = day_pnl;
    return s;
}

inline HistoryBatch batch_at(std::int64_t t, std::vector<HistorySample> samples,
                             std::vector<TerminalNote> notes = {}, double covers_s = 30) {
    HistoryBatch b;
    b.t = t;
    b.covers_s = covers_s;
    b.samples = std::move(samples);
    b.terminals = std::move(notes);
    return b;
}

// The one value of a query over the history file (its own connection), as text.
inline std::string value_of(const std::string& path, const char* sql) {
    SqliteDb db(platform::to_host(path), false);
    return db.value(sql);
}

// The accounts' own samples (the fleet's series beside them not counted).
inline const char* ACCOUNT_SAMPLES =
    "SELECT count(*) FROM samples s JOIN accounts a ON a.id = s.account WHERE a.login <> ''";

// Every bucket and every day, one text each, in key order: two stores hold
// the same rows when these are equal.
inline const char* BUCKET_ROWS =
    "SELECT group_concat(r, ';') FROM (SELECT a.login || '@' || b.start || ':' || b.first_t || '-' "
    "||"
    " b.last_t || ' ' || b.open || '/' || b.low || '/' || b.high || '/' || b.last || ' ' ||"
    " ifnull(b.balance, '-') AS r FROM buckets b JOIN accounts a ON a.id = b.account"
    " ORDER BY a.login, b.start)";
inline const char* DAY_ROWS =
    "SELECT group_concat(r, ';') FROM (SELECT a.login || '@' || d.day || ':' || d.first_t || '-' ||"
    " d.last_t || ' ' || ifnull(d.start_balance, '-') || '/' || d.start_equity || ' ' ||"
    " ifnull(d.end_balance, '-') || '/' || d.end_equity || ' ' || d.low_equity || '/' ||"
    " d.high_equity || ' ' || ifnull(d.day_pnl, '-') || ' ' || d.max_drawdown AS r"
    " FROM days d JOIN accounts a ON a.id = d.account ORDER BY a.login, d.day)";

}  // namespace kvo::test
