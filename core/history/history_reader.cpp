/*
 * Reads the recorder's SQLite history over a connection of its own and turns it into series, daily
 * rows, terminals' days and the figures worked out from them. Each method here that reads the file
 * first calls open, which connects once and notes whether the file has the blocks' tables and the
 * buckets' drawdown column; account_ids, fleet_id and points assume that has succeeded. series
 * chooses between the asked accounts and the fleet's own account (the one with an empty login).
 * points reads samples or buckets merged from blocks and rows, or the days table. Several accounts
 * are summed through PointSum in time order, each account's last point carried forward.
 */
#include "history/history_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <queue>
#include <tuple>

#include "history/history_blocks.h"
#include "history/sqlite_db.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo {
namespace {

// A NULL column reads as 0; otherwise cents become units, e.g. 12345 gives 123.45.
double money(const SqliteStatement& q, int column) {
    return q.is_null(column) ? 0.0 : static_cast<double>(q.int64(column)) / 100.0;
}

// Sums the accounts' points per time as they come, by time: each account's
// last point carried over the times it has none once it has begun.
class PointSum {
  public:
    explicit PointSum(std::size_t accounts) : last_(accounts) {}

    // Points must arrive in nondecreasing time. A new time first flushes the sum of the previous
    // one, so every account's point of one time ends up in a single output point; a second point
    // of one slot at the same time replaces its first.
    void add(std::size_t slot, const HistoryPoint& p) {
        if (open_ && p.t != t_) flush();
        t_ = p.t;
        open_ = true;
        last_[slot] = p;
    }

    std::vector<HistoryPoint> take() {
        if (open_) flush();
        return std::move(out_);
    }

  private:
    // Sums every slot that has begun. A slot whose last point is older counts its equity for open,
    // low and high, and nothing for day_pnl and drawdown. Example: A's last point at 100 has
    // equity 10; B at 160 has open 18, low 17, high 21, equity 20. The point at 160 has open 28,
    // low 27, high 31, equity 30 and 2 accounts.
    void flush() {
        HistoryPoint sum;
        sum.t = t_;
        // The default is 1; reset here so only accounts that have begun are counted.
        sum.accounts = 0;
        for (const std::optional<HistoryPoint>& p : last_) {
            if (!p) continue;
            const bool now = p->t == t_;
            // The day comes from the last slot in order that has a point at this time.
            if (now) sum.day = p->day;
            sum.balance += p->balance;
            sum.equity += p->equity;
            // an account without a point here stood at its last value all along
            sum.equity_open += now ? p->equity_open : p->equity;
            sum.equity_low += now ? p->equity_low : p->equity;
            sum.equity_high += now ? p->equity_high : p->equity;
            sum.day_pnl += now ? p->day_pnl : 0.0;
            sum.max_drawdown += now ? p->max_drawdown : 0.0;
            ++sum.accounts;
        }
        out_.push_back(sum);
        open_ = false;
    }

    // A slot stays empty until its account's first point, so an account is not summed before it
    // begins.
    std::vector<std::optional<HistoryPoint>> last_;  // by slot
    std::vector<HistoryPoint> out_;
    std::int64_t t_ = 0;
    bool open_ = false;
};

// The days in a range as points (columns: day, end balance, start, low,
// high and end equity, day result, deepest drawdown, account), by day and
// then account as the table is keyed; ?3: one account only. (Literals: the
// connection keeps its statements by their text's address.)
const char* days_query(bool one_account) {
    // ORDER BY day, account brings one day's rows together, so PointSum flushes once per day.
    return one_account
               ? "SELECT day, end_balance, start_equity, low_equity, high_equity, end_equity,"
                 " day_pnl, max_drawdown, account FROM days"
                 " WHERE day >= ?1 AND day <= ?2 AND account = ?3 ORDER BY day"
               : "SELECT day, end_balance, start_equity, low_equity, high_equity, end_equity,"
                 " day_pnl, max_drawdown, account FROM days"
                 " WHERE day >= ?1 AND day <= ?2 ORDER BY day, account";
}

double cents(std::int64_t v) {
    return static_cast<double>(v) / 100.0;
}

// A missing balance or day result reads as 0. Open, low and high all equal the equity, and
// max_drawdown stays 0.
HistoryPoint point_of(const SampleRow& r) {
    HistoryPoint p;
    p.t = r.t;
    p.balance = cents(r.balance.value_or(0));
    p.equity = p.equity_open = p.equity_low = p.equity_high = cents(r.equity);
    p.day_pnl = cents(r.day_pnl.value_or(0));
    return p;
}

// Keyed by the bucket's start. day_pnl stays 0, because a bucket does not keep it.
HistoryPoint point_of(const BucketRow& r) {
    HistoryPoint p;
    p.t = r.start;
    p.balance = cents(r.balance.value_or(0));
    p.equity_open = cents(r.open);
    p.equity_low = cents(r.low);
    p.equity_high = cents(r.high);
    p.equity = cents(r.last);
    p.max_drawdown = cents(r.drawdown);
    return p;
}

// The accounts' rows (each ascending by time, by slot) as points: one
// account's as they are, more summed in time order.
template <class Row>
std::vector<HistoryPoint> points_of(std::vector<std::vector<Row>>& by_slot, bool alone) {
    // The alone path needs at least one slot. Otherwise this is a k-way merge: a min-heap of
    // (time, slot) yields the earliest next row, and at equal times the lower slot comes first.
    // Example: slot 0 has times 0 and 300, slot 1 has 300. The pops are 0/s0, 300/s0, 300/s1, and
    // PointSum folds the last two into one point at 300.
    std::vector<HistoryPoint> out;
    if (alone) {
        out.reserve(by_slot.front().size());
        for (const Row& r : by_slot.front()) out.push_back(point_of(r));
        return out;
    }
    // the next row of each account, the earliest first
    using Next = std::pair<std::int64_t, std::size_t>;  // time, slot
    std::priority_queue<Next, std::vector<Next>, std::greater<>> next;
    // The index of each slot's next unread row.
    std::vector<std::size_t> at(by_slot.size(), 0);
    for (std::size_t slot = 0; slot < by_slot.size(); ++slot)
        if (!by_slot[slot].empty()) next.emplace(point_of(by_slot[slot][0]).t, slot);
    PointSum sum(by_slot.size());
    while (!next.empty()) {
        const std::size_t slot = next.top().second;
        next.pop();
        sum.add(slot, point_of(by_slot[slot][at[slot]]));
        if (++at[slot] < by_slot[slot].size())
            next.emplace(point_of(by_slot[slot][at[slot]]).t, slot);
    }
    return sum.take();
}

}  // namespace

// The days case falls through to the return below, so any value other than raw or buckets also
// names "days".
const char* tier_name(HistoryTier tier) {
    switch (tier) {
        case HistoryTier::raw:
            return "raw";
        case HistoryTier::buckets:
            return "buckets";
        case HistoryTier::days:
            break;
    }
    return "days";
}

// The peak starts at the first open. A point's open raises the peak before its low is measured.
// Its high raises the peak only afterwards, because the order of high and low inside a point is
// not known. Example: (open 100, low 90, high 110) gives a fall of 10 (10%). A next point (open
// 105, low 95) then falls 15 from the peak of 110, about 13.6%, with peak_t at the first point.
Drawdown drawdown_of(const std::vector<HistoryPoint>& points) {
    Drawdown d;
    if (points.empty()) return d;
    double peak = points.front().equity_open;
    std::int64_t peak_t = points.front().t;
    for (const HistoryPoint& p : points) {
        if (p.equity_open > peak) peak = p.equity_open, peak_t = p.t;
        const double fall = std::max(peak - p.equity_low, p.max_drawdown);
        if (fall > d.deepest) {
            d.deepest = fall;
            // A peak of 0 or below gives 0% rather than a division by it.
            d.deepest_pct = peak > 0 ? fall / peak * 100.0 : 0.0;
            d.peak_t = peak_t;
            d.low_t = p.t;
        }
        if (p.equity_high > peak) peak = p.equity_high, peak_t = p.t;
    }
    d.peak = peak;
    // Equity above the peak yields 0, never a negative current drawdown.
    d.current = std::max(0.0, peak - points.back().equity);
    d.current_pct = peak > 0 ? d.current / peak * 100.0 : 0.0;
    return d;
}

// A day_pnl of exactly 0 counts as missing and falls back to end minus start equity. Results
// within half a cent of zero count as flat.
DayCounts day_counts(const std::vector<HistoryDay>& days) {
    DayCounts c;
    for (const HistoryDay& d : days) {
        const double result = d.day_pnl != 0 ? d.day_pnl : d.end_equity - d.start_equity;
        if (result > 0.005)
            ++c.profit;
        else if (result < -0.005)
            ++c.loss;
        else
            ++c.flat;
    }
    return c;
}

HistoryReader::HistoryReader(std::string path) : path_(std::move(path)) {}
HistoryReader::~HistoryReader() = default;

bool HistoryReader::exists() const {
    return platform::path_kind(path_) != platform::PathKind::none;
}

// Opens at most once: later calls return at once. A failed check leaves db_ empty, so the next
// call tries again.
bool HistoryReader::open() {
    if (db_) return true;
    if (!exists()) return false;
    // a folder, a link or a FIFO there cannot be read: said, never taken for no history
    if (auto what = history_path_problem(path_)) throw SqliteError(SQLITE_CANTOPEN, *what);
    // read and write without creating: a reader of a WAL file needs its shared memory
    db_ = std::make_unique<SqliteDb>(platform::to_host(path_), false);
    // Reads wait up to 2 s on the recorder's locks instead of failing at once. query_only then
    // keeps this read-write connection from writing.
    db_->exec("PRAGMA busy_timeout = 2000");
    db_->exec("PRAGMA query_only = 1");
    // a file the recorder has not yet given its tables reads as empty
    if (db_->value("SELECT count(*) FROM sqlite_master WHERE name = 'days'") != "1") {
        db_.reset();
        return false;
    }
    // Both are checked once per connection; every later read passes them on to read_samples and
    // read_buckets.
    blocks_ = has_block_tables(*db_);
    bucket_drawdown_ = has_bucket_drawdown(*db_);
    return true;
}

// An account without days keeps first_t and last_t at 0. The fleet's account, with its empty
// login, is left out.
std::vector<HistoryAccount> HistoryReader::accounts() {
    std::vector<HistoryAccount> out;
    if (!open()) return out;
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> spans;
    SqliteStatement& days =
        db_->statement("SELECT account, min(first_t), max(last_t) FROM days GROUP BY account");
    while (days.step()) spans[days.int64(0)] = {days.int64(1), days.int64(2)};
    // the terminal each login was last seen on
    std::map<std::string, int> terminal;
    // Ordered by day so that a later day overwrites the map entry, leaving the last terminal seen.
    SqliteStatement& terms =
        db_->statement("SELECT login, term FROM terminal_days WHERE login <> '' ORDER BY day");
    while (terms.step()) terminal[terms.text(0)] = static_cast<int>(terms.int64(1));
    SqliteStatement& q =
        db_->statement("SELECT id, login FROM accounts WHERE login <> '' ORDER BY login");
    while (q.step()) {
        HistoryAccount a;
        a.login = q.text(1);
        if (auto it = terminal.find(a.login); it != terminal.end()) a.term_index = it->second;
        if (auto it = spans.find(q.int64(0)); it != spans.end())
            std::tie(a.first_t, a.last_t) = it->second;
        out.push_back(std::move(a));
    }
    return out;
}

// No logins gives every non-fleet account, ordered by login. Otherwise the ids follow the logins'
// order: unknown logins are skipped and repeated ones repeat.
std::vector<std::int64_t> HistoryReader::account_ids(const std::vector<std::string>& logins) {
    std::vector<std::int64_t> ids;
    if (logins.empty()) {
        SqliteStatement& q =
            db_->statement("SELECT id FROM accounts WHERE login <> '' ORDER BY login");
        while (q.step()) ids.push_back(q.int64(0));
        return ids;
    }
    for (const std::string& login : logins) {
        SqliteStatement& q = db_->statement("SELECT id FROM accounts WHERE login = ?1");
        q.bind(1, login);
        if (q.step()) ids.push_back(q.int64(0));
        // Reset so the cached statement can be bound again for the next login.
        q.reset();
    }
    return ids;
}

// Age is measured from the range's start. Example: with raw_days 7, a 2-day range that began 1 day
// ago reads raw. A 30-day range reads as buckets when its start is within bucket_days, and as days
// otherwise.
HistoryTier HistoryReader::tier_for(std::int64_t from_t, std::int64_t to_t, double now_s,
                                    const HistorySettings& s) {
    const double span = static_cast<double>(to_t - from_t);
    const double age = now_s - static_cast<double>(from_t);
    if (span <= 3 * 86400.0 && age <= s.raw_days * 86400.0) return HistoryTier::raw;
    if (span <= 92 * 86400.0 && age <= s.bucket_days * 86400.0) return HistoryTier::buckets;
    return HistoryTier::days;
}

std::optional<std::int64_t> HistoryReader::fleet_id() {
    SqliteStatement& q = db_->statement("SELECT id FROM accounts WHERE login = ''");
    std::optional<std::int64_t> id;
    if (q.step()) id = q.int64(0);
    // Reset so the next call's step runs the query afresh.
    q.reset();
    return id;
}

HistorySeries HistoryReader::series(const std::vector<std::string>& logins, std::int64_t from_t,
                                    std::int64_t to_t, HistoryTier tier,
                                    const HistorySettings& settings) {
    HistorySeries out;
    out.tier = tier;
    if (!open()) return out;
    if (!logins.empty()) {
        std::vector<std::int64_t> ids = account_ids(logins);
        if (ids.empty()) return out;
        // points finds each account's slot by binary search, so the ids must ascend.
        std::sort(ids.begin(), ids.end());
        out.points = points(ids, ids.size() == 1, from_t, to_t, tier, settings);
        return out;
    }
    // the fleet's own series; before it began (a history of an older
    // version), the accounts' summed
    std::vector<HistoryPoint> own;
    if (const auto fleet = fleet_id()) {
        if (tier == HistoryTier::raw) {
            // a fleet sample's terminal column holds how many accounts it sums
            auto rows = read_samples(*db_, {*fleet}, from_t, to_t, blocks_);
            for (const SampleRow& r : rows[*fleet]) {
                own.push_back(point_of(r));
                own.back().accounts = r.term;
            }
        } else {
            own = points({*fleet}, true, from_t, to_t, tier, settings);
            // a bucket or a day does not keep it: the accounts the history knows
            const int known = static_cast<int>(account_ids({}).size());
            for (HistoryPoint& p : own) p.accounts = known;
        }
    }
    // Without any fleet points, the whole range comes from the accounts.
    const std::int64_t own_from = own.empty() ? to_t : own.front().t;
    if (own_from > from_t) {
        std::vector<std::int64_t> ids = account_ids({});
        std::sort(ids.begin(), ids.end());
        if (!ids.empty()) {
            // The accounts are summed only up to the fleet series' first time, so the two parts
            // join without overlap.
            out.points = points(ids, false, from_t, own_from, tier, settings);
            // a day the fleet's series began in is its own
            while (!out.points.empty() && out.points.back().t >= own_from) out.points.pop_back();
        }
    }
    out.points.insert(out.points.end(), own.begin(), own.end());
    return out;
}

std::vector<HistoryPoint> HistoryReader::points(const std::vector<std::int64_t>& ids, bool alone,
                                                std::int64_t from_t, std::int64_t to_t,
                                                HistoryTier tier, const HistorySettings& settings) {
    HistorySeries out;
    // one account asked for is read alone; more are read in one pass over
    // the range and summed (one query per account scanned the range each time)
    if (tier != HistoryTier::days) {
        // past days packed per account, today's rows in one pass over the range
        auto by_slot = [&](auto&& rows) {
            // Each account's rows go to the slot of its id in the sorted ids. An account with no
            // rows keeps an empty vector.
            std::vector<std::decay_t<decltype(rows.begin()->second)>> slots(ids.size());
            for (auto& [id, r] : rows)
                slots[static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), id) -
                                               ids.begin())] = std::move(r);
            return slots;
        };
        if (tier == HistoryTier::raw) {
            auto rows = by_slot(read_samples(*db_, ids, from_t, to_t, blocks_));
            return points_of(rows, alone);
        }
        auto rows = by_slot(read_buckets(*db_, ids, from_t, to_t, blocks_, bucket_drawdown_));
        return points_of(rows, alone);
    }
    SqliteStatement& q = db_->statement(days_query(alone));
    // to_t is exclusive, so the last day asked for is the one holding to_t - 1.
    q.bind(1, history_day(static_cast<double>(from_t), settings))
        .bind(2, history_day(static_cast<double>(to_t - 1), settings));
    if (alone) q.bind(3, ids.front());
    PointSum sum(ids.size());
    // Each day's begin is worked out once per call, and all of that day's accounts share it.
    std::map<int, std::int64_t> day_begins;  // working a day's begin out is slow
    while (q.step()) {
        const auto at = std::lower_bound(ids.begin(), ids.end(), q.int64(8));
        // The query for several accounts returns every account's rows, including the fleet's, so
        // rows of ids not asked for are skipped.
        if (at == ids.end() || *at != q.int64(8)) continue;
        HistoryPoint p;
        p.day = static_cast<int>(q.int64(0));
        auto [begin, fresh] = day_begins.try_emplace(p.day);
        if (fresh)
            begin->second = static_cast<std::int64_t>(history_day_span(p.day, settings).begin_s);
        p.t = begin->second;
        p.balance = money(q, 1);
        p.equity_open = money(q, 2);
        p.equity_low = money(q, 3);
        p.equity_high = money(q, 4);
        p.equity = money(q, 5);
        p.day_pnl = money(q, 6);
        p.max_drawdown = money(q, 7);
        if (alone)
            out.points.push_back(p);
        else
            sum.add(static_cast<std::size_t>(at - ids.begin()), p);
    }
    if (!alone) out.points = sum.take();
    return std::move(out.points);
}

// One query per account, bound again each time. The stable sort then orders the rows by login and
// day whatever order the logins were given in.
std::vector<HistoryDay> HistoryReader::days(const std::vector<std::string>& logins, int from_day,
                                            int to_day) {
    std::vector<HistoryDay> out;
    if (!open()) return out;
    for (std::int64_t id : account_ids(logins)) {
        SqliteStatement& q = db_->statement(
            "SELECT a.login, d.day, d.start_balance, d.start_equity, d.end_balance, d.end_equity,"
            " d.low_equity, d.high_equity, d.day_pnl, d.max_drawdown"
            " FROM days d JOIN accounts a ON a.id = d.account"
            " WHERE d.account = ?1 AND d.day >= ?2 AND d.day <= ?3 ORDER BY d.day");
        q.bind(1, id).bind(2, from_day).bind(3, to_day);
        while (q.step()) {
            HistoryDay d;
            d.login = q.text(0);
            d.day = static_cast<int>(q.int64(1));
            d.start_balance = money(q, 2);
            d.start_equity = money(q, 3);
            d.end_balance = money(q, 4);
            d.end_equity = money(q, 5);
            d.low_equity = money(q, 6);
            d.high_equity = money(q, 7);
            d.day_pnl = money(q, 8);
            d.max_drawdown = money(q, 9);
            out.push_back(std::move(d));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const HistoryDay& a, const HistoryDay& b) {
        return a.login != b.login ? a.login < b.login : a.day < b.day;
    });
    return out;
}

std::vector<HistoryDay> HistoryReader::fleet_days(int from_day, int to_day) {
    std::map<int, HistoryDay> by_day;
    if (!open()) return {};
    // The accounts' summed days come first; a day the fleet's own row covers is replaced by that
    // row below.
    for (HistoryDay& d : sum_days(days({}, from_day, to_day))) by_day[d.day] = std::move(d);
    if (const auto fleet = fleet_id()) {
        SqliteStatement& q = db_->statement(
            "SELECT day, start_balance, start_equity, end_balance, end_equity, low_equity,"
            " high_equity, day_pnl, max_drawdown FROM days"
            " WHERE account = ?1 AND day >= ?2 AND day <= ?3 ORDER BY day");
        q.bind(1, *fleet).bind(2, from_day).bind(3, to_day);
        while (q.step()) {
            HistoryDay& d = by_day[static_cast<int>(q.int64(0))];
            // The fleet row keeps the summed entry's account count. A day with no account rows is
            // created with the default count of 1.
            const int accounts = d.accounts;
            d = HistoryDay{};
            d.day = static_cast<int>(q.int64(0));
            d.start_balance = money(q, 1);
            d.start_equity = money(q, 2);
            d.end_balance = money(q, 3);
            d.end_equity = money(q, 4);
            d.low_equity = money(q, 5);
            d.high_equity = money(q, 6);
            d.day_pnl = money(q, 7);
            d.max_drawdown = money(q, 8);
            d.accounts = accounts;
        }
    }
    std::vector<HistoryDay> out;
    for (auto& [day, d] : by_day) out.push_back(std::move(d));
    return out;
}

// A day's first row is copied with its login cleared and a count of 1, and later rows of that day
// are added. Example: two accounts ending at 100 and 50 give end_equity 150 and 2 accounts.
std::vector<HistoryDay> HistoryReader::sum_days(const std::vector<HistoryDay>& days) {
    std::map<int, HistoryDay> by_day;
    for (const HistoryDay& d : days) {
        auto [it, fresh] = by_day.try_emplace(d.day);
        HistoryDay& s = it->second;
        if (fresh) {
            s = d;
            s.login.clear();
            s.accounts = 1;
            continue;
        }
        s.start_balance += d.start_balance;
        s.start_equity += d.start_equity;
        s.end_balance += d.end_balance;
        s.end_equity += d.end_equity;
        s.low_equity += d.low_equity;
        s.high_equity += d.high_equity;
        s.day_pnl += d.day_pnl;
        s.max_drawdown += d.max_drawdown;
        ++s.accounts;
    }
    std::vector<HistoryDay> out;
    for (auto& [day, d] : by_day) out.push_back(std::move(d));
    return out;
}

std::vector<TerminalDay> HistoryReader::terminal_days(int day) {
    std::vector<TerminalDay> out;
    if (!open()) return out;
    // Ordered by terminal index; each row maps field by field onto TerminalDay.
    SqliteStatement& q = db_->statement(
        "SELECT term, login, online_s, offline_s, stale_s, restarts FROM terminal_days"
        " WHERE day = ?1 ORDER BY term");
    q.bind(1, day);
    while (q.step())
        out.push_back({static_cast<int>(q.int64(0)), q.text(1), q.int64(2), q.int64(3), q.int64(4),
                       static_cast<int>(q.int64(5))});
    return out;
}

bool HistoryReader::report_sent(int day) {
    if (!open()) return false;
    SqliteStatement& q = db_->statement("SELECT 1 FROM reports_sent WHERE day = ?1");
    q.bind(1, day);
    const bool sent = q.step();
    // Reset so the cached statement can be bound to another day.
    q.reset();
    return sent;
}

}  // namespace kvo
