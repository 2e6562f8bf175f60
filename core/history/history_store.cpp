#include "history/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "base/text.h"
#include "history/history_blocks.h"
#include "history/sqlite_db.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo {
namespace {

// Keyed by time first: a pass writes its rows side by side at the end of
// each table (a few pages per pass, however many accounts), where keys by
// account first would touch a page per account and table. An account's
// series is read by a range of time.
constexpr const char* SCHEMA = R"(
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY,
  login TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS samples(
  account INTEGER NOT NULL,
  t INTEGER NOT NULL,
  term INTEGER NOT NULL,
  balance INTEGER, equity INTEGER NOT NULL, floating INTEGER, day_pnl INTEGER,
  source INTEGER NOT NULL,
  PRIMARY KEY(t, account)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS buckets(
  account INTEGER NOT NULL,
  start INTEGER NOT NULL,
  first_t INTEGER NOT NULL, last_t INTEGER NOT NULL,
  open INTEGER NOT NULL, low INTEGER NOT NULL, high INTEGER NOT NULL, last INTEGER NOT NULL,
  balance INTEGER,
  drawdown INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(start, account)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS days(
  account INTEGER NOT NULL,
  day INTEGER NOT NULL,
  first_t INTEGER NOT NULL, last_t INTEGER NOT NULL,
  start_balance INTEGER, start_equity INTEGER NOT NULL,
  end_balance INTEGER, end_equity INTEGER NOT NULL,
  low_equity INTEGER NOT NULL, high_equity INTEGER NOT NULL,
  day_pnl INTEGER, max_drawdown INTEGER NOT NULL,
  PRIMARY KEY(day, account)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS terminal_days(
  day INTEGER NOT NULL,
  term INTEGER NOT NULL,
  login TEXT NOT NULL,
  online_s INTEGER NOT NULL, offline_s INTEGER NOT NULL, stale_s INTEGER NOT NULL,
  restarts INTEGER NOT NULL,
  PRIMARY KEY(day, term)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS reports_sent(
  day INTEGER PRIMARY KEY,
  sent_at INTEGER NOT NULL,
  late INTEGER NOT NULL);
)";

constexpr const char* INSERT_SAMPLE =
    "INSERT OR REPLACE INTO samples(account, t, term, balance, equity, floating, day_pnl, source)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// open and first values from the earliest time, last values from the latest:
// the order the samples come in does not change the row (SET reads the old
// row); the fall inside the bucket grows from its high so far, as the day's
// (a sample before the latest has its bucket worked out again: rework)
constexpr const char* UPSERT_BUCKET = R"(
INSERT INTO buckets(account, start, first_t, last_t, open, low, high, last, balance, drawdown)
VALUES(?1, ?2, ?3, ?3, ?4, ?4, ?4, ?4, ?5, 0)
ON CONFLICT(start, account) DO UPDATE SET
  drawdown = CASE WHEN excluded.last_t >= last_t
                  THEN max(drawdown, max(high, excluded.high) - excluded.low)
                  ELSE drawdown END,
  open = CASE WHEN excluded.first_t < first_t THEN excluded.open ELSE open END,
  low = min(low, excluded.low),
  high = max(high, excluded.high),
  last = CASE WHEN excluded.last_t >= last_t THEN excluded.last ELSE last END,
  balance = CASE WHEN excluded.last_t >= last_t THEN excluded.balance ELSE balance END,
  first_t = min(first_t, excluded.first_t),
  last_t = max(last_t, excluded.last_t))";

// the drawdown grows from the day's peak so far; a sample before the latest
// has its day worked out again from the samples (rework)
constexpr const char* UPSERT_DAY = R"(
INSERT INTO days(account, day, first_t, last_t, start_balance, start_equity, end_balance,
                 end_equity, low_equity, high_equity, day_pnl, max_drawdown)
VALUES(?1, ?2, ?3, ?3, ?4, ?5, ?4, ?5, ?5, ?5, ?6, 0)
ON CONFLICT(day, account) DO UPDATE SET
  start_balance = CASE WHEN excluded.first_t < first_t THEN excluded.start_balance ELSE start_balance END,
  start_equity = CASE WHEN excluded.first_t < first_t THEN excluded.start_equity ELSE start_equity END,
  end_balance = CASE WHEN excluded.last_t >= last_t THEN excluded.end_balance ELSE end_balance END,
  end_equity = CASE WHEN excluded.last_t >= last_t THEN excluded.end_equity ELSE end_equity END,
  day_pnl = CASE WHEN excluded.last_t >= last_t THEN excluded.day_pnl ELSE day_pnl END,
  max_drawdown = CASE WHEN excluded.last_t >= last_t
                      THEN max(max_drawdown, max(high_equity, excluded.high_equity) - excluded.low_equity)
                      ELSE max_drawdown END,
  low_equity = min(low_equity, excluded.low_equity),
  high_equity = max(high_equity, excluded.high_equity),
  first_t = min(first_t, excluded.first_t),
  last_t = max(last_t, excluded.last_t))";

constexpr const char* UPSERT_TERMINAL_DAY = R"(
INSERT INTO terminal_days(day, term, login, online_s, offline_s, stale_s, restarts)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)
ON CONFLICT(day, term) DO UPDATE SET
  login = CASE WHEN excluded.login <> '' THEN excluded.login ELSE login END,
  online_s = online_s + excluded.online_s,
  offline_s = offline_s + excluded.offline_s,
  stale_s = stale_s + excluded.stale_s,
  restarts = restarts + excluded.restarts)";

std::int64_t cents(double v) {
    return std::llround(v * 100.0);
}

void bind_money(SqliteStatement& s, int i, const std::optional<double>& v) {
    if (v && std::isfinite(*v))
        s.bind(i, cents(*v));
    else
        s.bind_null(i);
}

// "20240315-101500" of a wall-clock reading, for the name of a file moved aside.
std::string stamp(double wall_s) {
    std::string out;
    for (char c : platform::local_time_text(wall_s))
        if (c >= '0' && c <= '9')
            out += c;
        else if (c == ' ')
            out += '-';
    return out;
}

}  // namespace

std::string history_path() {
    return path_join(platform::app_dir(), HISTORY_FILE);
}

std::optional<std::string> history_path_problem(const std::string& path) {
    const std::string name(path_basename(path));
    switch (platform::path_kind(path)) {
        case platform::PathKind::none:
        case platform::PathKind::file:
            return std::nullopt;
        case platform::PathKind::dir:
            return name + " 是一个文件夹，不是历史数据库文件";
        case platform::PathKind::link:
            return name + " 是一个链接：历史数据库不跟随链接，请换成文件本身";
        case platform::PathKind::other:
            break;
    }
    return name + " 是一个特殊文件（管道、设备或套接字），不是历史数据库文件";
}

HistoryStore::HistoryStore(std::string path, HistorySettings settings, Options options)
    : path_(std::move(path)), settings_(std::move(settings)), options_(options) {}

HistoryStore::~HistoryStore() = default;

void HistoryStore::forget() {
    // a transaction that did not commit may have given ids and times: read them again
    if (db_) {
        try {
            load_accounts();
            return;
        } catch (const std::exception&) {
        }
    }
    ids_.clear();
    latest_.clear();
}

void HistoryStore::open_now() {
    ids_.clear();
    latest_.clear();
    // the one place the history is opened for writing; SQLite creates the
    // file when it is missing. Something else in its place is said and kept.
    if (auto what = history_path_problem(path_)) throw std::runtime_error(*what);
    db_ = std::make_unique<SqliteDb>(platform::to_host(path_), false);
    // the user's alone, set by path before the journal files are made (SQLite
    // gives them the file's own mode): a descriptor of the file opened and
    // closed beside SQLite's would drop every lock this process holds on it,
    // and the next reader would take itself for the last connection and
    // remove the journal under the recorder
    restrict_access();
    sqlite3_busy_timeout(db_->handle(), options_.busy_timeout_ms);
    // before the first table: a new file gives back freed pages on request
    db_->exec("PRAGMA auto_vacuum = INCREMENTAL");
    db_->exec("PRAGMA journal_mode = WAL");
    db_->exec("PRAGMA synchronous = NORMAL");
    db_->exec("PRAGMA journal_size_limit = 8388608");
    if (options_.max_pages > 0) {
        // a number of the program's own, never text from outside
        const std::string limit = "PRAGMA max_page_count = " + std::to_string(options_.max_pages);
        db_->exec(limit.c_str());
    }
    if (db_->value("PRAGMA quick_check") != "ok") throw SqliteError(SQLITE_CORRUPT, "quick_check");
    db_->exec(SCHEMA);
    add_bucket_drawdown(*db_);
    create_block_tables(*db_);
    load_accounts();
    restrict_access();  // the journal files as they are now (Windows does not copy the ACL)
}

void HistoryStore::restrict_access() {
    bool done = platform::make_owner_only(path_);
    for (const char* journal : {"-wal", "-shm"})
        if (platform::path_exists(path_ + journal))
            done = platform::make_owner_only(path_ + journal) && done;
    if (done)
        access_.clear();
    else
        access_ = "历史数据库 " + std::string(HISTORY_FILE) + " 无法设为仅本用户可读写";
}

bool HistoryStore::ensure_open() {
    if (db_) return true;
    // a file moved aside at the first try gets a new one in its place at the second
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int moves = moves_;
        try {
            open_now();
            cannot_open_.clear();
            return true;
        } catch (const SqliteError& e) {
            db_.reset();
            note_failure(e);
        } catch (const std::exception& e) {
            db_.reset();
            cannot_open_ = "历史数据库无法打开：" + std::string(e.what()) + "；历史记录已暂停";
        }
        if (moves_ == moves) return false;
    }
    return false;
}

void HistoryStore::move_aside(const std::string& why) {
    db_.reset();
    ids_.clear();
    latest_.clear();
    const std::string aside = path_ + ".bad-" + stamp(platform::wall_time_s());
    // the journal goes with its file: left behind it would be read into the new one
    bool moved = platform::rename_replace(path_, aside);
    for (const char* journal : {"-wal", "-shm"}) {
        const std::string j = path_ + journal;
        if (platform::path_exists(j) && !platform::rename_replace(j, aside + journal))
            moved = moved && platform::remove_file(j);
    }
    if (!moved) {
        cannot_open_ = "历史数据库 " + std::string(HISTORY_FILE) + " 无法使用（" + why +
                       "），也无法移开；历史记录已暂停";
        return;
    }
    // the file set aside stays the user's alone (it was, unless it was never ours)
    if (!platform::make_owner_only(aside))
        access_ =
            "已另存的历史数据库 " + std::string(path_basename(aside)) + " 无法设为仅本用户可读写";
    ++moves_;
    moved_aside_ = "历史数据库 " + std::string(HISTORY_FILE) + " 无法使用（" + why +
                   "），已另存为 " + std::string(path_basename(aside)) + "，并新建了一个";
}

void HistoryStore::note_failure(const SqliteError& e) {
    forget();
    if (!e.busy()) {
        busy_since_.reset();
        busy_.clear();
    }
    if (e.full()) {
        full_ = "磁盘已满：历史记录已暂停，腾出空间后自动继续";
        return;
    }
    if (e.busy()) {
        // a lock is not damage: the file is waited for, never set aside
        const double now = platform::monotonic_s();
        if (!busy_since_) busy_since_ = now;
        busy_ = "历史数据库 " + std::string(HISTORY_FILE) + " 被另一个程序锁住（已等待 " +
                std::to_string(std::lround((now - *busy_since_) / 60)) +
                " 分钟）：历史记录暂停，解锁后自动继续";
        return;
    }
    if (e.damaged()) {
        move_aside(e.code() == SQLITE_NOTADB ? "不是数据库文件" : "文件已损坏");
        return;
    }
    cannot_open_ = "历史数据库 " + std::string(HISTORY_FILE) + " 写入失败：" + e.what();
}

void HistoryStore::load_accounts() {
    ids_.clear();
    latest_.clear();
    SqliteStatement& all = db_->statement("SELECT id, login FROM accounts");
    while (all.step()) ids_[all.text(1)] = all.int64(0);
    // the latest sample of each account lies in its latest day; a clock set
    // back further than these 40 days is not looked for
    SqliteStatement& latest = db_->statement(
        "SELECT account, day, last_t, end_balance, end_equity, day_pnl FROM days"
        " WHERE day >= ?1 ORDER BY day");
    latest.bind(1, add_days(history_day(platform::wall_time_s(), settings_), -40));
    auto opt = [&](int column) {
        return latest.is_null(column) ? std::nullopt : std::optional(latest.int64(column));
    };
    while (latest.step()) {
        Latest& l = latest_[latest.int64(0)];
        if (latest.int64(2) < l.t) continue;
        l = {latest.int64(2), static_cast<int>(latest.int64(1)),
             opt(3),          latest.int64(4),
             std::nullopt,    opt(5)};
    }
}

std::int64_t HistoryStore::account_id(const std::string& login) {
    if (auto it = ids_.find(login); it != ids_.end()) return it->second;
    db_->statement("INSERT INTO accounts(login) VALUES(?1)").bind(1, login).run();
    const std::int64_t id = sqlite3_last_insert_rowid(db_->handle());
    ids_[login] = id;
    return id;
}

void HistoryStore::write_sample(std::int64_t t, const HistorySample& s) {
    if (!std::isfinite(s.equity) || s.login.empty()) return;
    write_row(account_id(s.login), t, s);
}

void HistoryStore::write_fleet(const HistoryBatch& batch, std::int64_t t) {
    if (batch.samples.empty()) return;
    // the accounts on the ledger's terminals (without notes: every account known)
    std::vector<std::int64_t> members;
    const std::int64_t fleet = account_id(std::string(FLEET_LOGIN));
    auto add = [&](const std::string& login) {
        if (login.empty()) return;
        const auto it = ids_.find(login);
        if (it != ids_.end()) members.push_back(it->second);
    };
    for (const HistorySample& s : batch.samples) add(s.login);
    for (const TerminalNote& n : batch.terminals) add(n.login);
    if (batch.terminals.empty())
        for (const auto& [id, latest] : latest_)
            if (id != fleet) members.push_back(id);
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());

    const int day = history_day(static_cast<double>(t), settings_);
    std::int64_t balance = 0, equity = 0, floating = 0, day_pnl = 0;
    int counted = 0;
    bool balances = false, floatings = false, day_pnls = false;
    for (std::int64_t id : members) {
        const auto it = latest_.find(id);
        if (it == latest_.end() || it->second.t == INT64_MIN) continue;
        const Latest& l = it->second;
        ++counted;
        equity += l.equity;
        if (l.balance) balance += *l.balance, balances = true;
        if (l.floating) floating += *l.floating, floatings = true;
        // a day result belongs to its day: an account not seen since an earlier day made none today
        if (l.day_pnl && l.day == day) day_pnl += *l.day_pnl;
        day_pnls = day_pnls || l.day_pnl.has_value();
    }
    if (counted == 0) return;
    HistorySample sum;
    sum.login = std::string(FLEET_LOGIN);
    sum.term_index = counted;  // the fleet's samples keep how many accounts they sum
    sum.equity = static_cast<double>(equity) / 100.0;
    if (balances) sum.balance = static_cast<double>(balance) / 100.0;
    if (floatings) sum.floating = static_cast<double>(floating) / 100.0;
    if (day_pnls) sum.day_pnl = static_cast<double>(day_pnl) / 100.0;
    write_row(fleet, t, sum);
}

void HistoryStore::write_row(std::int64_t id, std::int64_t t, const HistorySample& s) {
    const auto known = latest_.try_emplace(id).first;
    const std::int64_t known_t = known->second.t;
    if (t >= known_t) {
        auto opt_cents = [](const std::optional<double>& v) {
            return v && std::isfinite(*v) ? std::optional(cents(*v)) : std::nullopt;
        };
        known->second = {t,
                         history_day(static_cast<double>(t), settings_),
                         opt_cents(s.balance),
                         cents(s.equity),
                         opt_cents(s.floating),
                         opt_cents(s.day_pnl)};
    }
    SqliteStatement& ins = db_->statement(INSERT_SAMPLE);
    ins.bind(1, id).bind(2, t).bind(3, s.term_index);
    bind_money(ins, 4, s.balance);
    ins.bind(5, cents(s.equity));
    bind_money(ins, 6, s.floating);
    bind_money(ins, 7, s.day_pnl);
    ins.bind(8, static_cast<int>(s.source));
    ins.run();

    const std::int64_t start = t - ((t % HISTORY_BUCKET_S) + HISTORY_BUCKET_S) % HISTORY_BUCKET_S;
    SqliteStatement& bucket = db_->statement(UPSERT_BUCKET);
    bucket.bind(1, id).bind(2, start).bind(3, t).bind(4, cents(s.equity));
    bind_money(bucket, 5, s.balance);
    bucket.run();

    SqliteStatement& day = db_->statement(UPSERT_DAY);
    day.bind(1, id).bind(2, history_day(static_cast<double>(t), settings_)).bind(3, t);
    bind_money(day, 4, s.balance);
    day.bind(5, cents(s.equity));
    bind_money(day, 6, s.day_pnl);
    day.run();

    if (t <= known_t) rework(id, t);
}

void HistoryStore::rework(std::int64_t account, std::int64_t t) {
    auto rows = [&](std::int64_t from, std::int64_t to) {
        auto all = read_samples(*db_, {account}, from, to);
        return std::move(all[account]);
    };
    auto bind_opt = [](SqliteStatement& s, int i, const std::optional<std::int64_t>& v) {
        if (v)
            s.bind(i, *v);
        else
            s.bind_null(i);
    };

    const std::int64_t start = t - ((t % HISTORY_BUCKET_S) + HISTORY_BUCKET_S) % HISTORY_BUCKET_S;
    if (const auto in = rows(start, start + HISTORY_BUCKET_S); !in.empty()) {
        BucketRow b{start,
                    in.front().t,
                    in.back().t,
                    in.front().equity,
                    in.front().equity,
                    in.front().equity,
                    in.back().equity,
                    in.back().balance,
                    0};
        for (const SampleRow& r : in) {
            b.low = std::min(b.low, r.equity), b.high = std::max(b.high, r.equity);
            b.drawdown = std::max(b.drawdown, b.high - r.equity);
        }
        if (replace_packed_bucket(*db_, account, b)) {
            db_->statement("DELETE FROM buckets WHERE start = ?1 AND account = ?2")
                .bind(1, start)
                .bind(2, account)
                .run();
        } else {
            SqliteStatement& w = db_->statement(
                "INSERT OR REPLACE INTO buckets(account, start, first_t, last_t, open, low, high,"
                " last, balance, drawdown) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
            w.bind(1, account).bind(2, start).bind(3, b.first_t).bind(4, b.last_t);
            w.bind(5, b.open).bind(6, b.low).bind(7, b.high).bind(8, b.last);
            bind_opt(w, 9, b.balance);
            w.bind(10, b.drawdown);
            w.run();
        }
    }

    const int day = history_day(static_cast<double>(t), settings_);
    const DaySpan span = history_day_span(day, settings_);
    const auto in = rows(static_cast<std::int64_t>(std::ceil(span.begin_s)),
                         static_cast<std::int64_t>(std::ceil(span.end_s)));
    if (in.empty()) return;
    std::int64_t low = in.front().equity, peak = low, deepest = 0;
    for (const SampleRow& r : in) {
        peak = std::max(peak, r.equity);
        low = std::min(low, r.equity);
        deepest = std::max(deepest, peak - r.equity);
    }
    SqliteStatement& w = db_->statement(
        "INSERT OR REPLACE INTO days(account, day, first_t, last_t, start_balance, start_equity,"
        " end_balance, end_equity, low_equity, high_equity, day_pnl, max_drawdown)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    w.bind(1, account).bind(2, day).bind(3, in.front().t).bind(4, in.back().t);
    bind_opt(w, 5, in.front().balance);
    w.bind(6, in.front().equity);
    bind_opt(w, 7, in.back().balance);
    w.bind(8, in.back().equity).bind(9, low).bind(10, peak);
    bind_opt(w, 11, in.back().day_pnl);
    w.bind(12, deepest);
    w.run();
}

std::int64_t HistoryStore::stored_time(const HistoryBatch& batch) {
    std::int64_t newest = INT64_MIN;
    for (const auto& [id, latest] : latest_) newest = std::max(newest, latest.t);
    if (batch.t > newest) {
        // the clock is past all that is stored: its own time again
        ahead_s_ = 0;
        clock_.clear();
        return batch.t;
    }
    // the clock went back: what is stored stays as it is, and the passes go
    // on after it by the time that went by (the offset kept while the clock
    // stays behind)
    if (batch.t + ahead_s_ <= newest)
        ahead_s_ = newest + std::max<std::int64_t>(1, std::llround(batch.covers_s)) - batch.t;
    clock_ = "系统时间早于已记录的历史 " + std::to_string((ahead_s_ + 59) / 60) +
             " 分钟：新的记录接在已记录的之后，已记录的不改";
    return batch.t + ahead_s_;
}

void HistoryStore::write_terminals(const HistoryBatch& batch, std::int64_t t) {
    const int day = history_day(static_cast<double>(t), settings_);
    const std::int64_t covers = std::llround(std::max(0.0, batch.covers_s));
    for (const TerminalNote& n : batch.terminals) {
        SqliteStatement& w = db_->statement(UPSERT_TERMINAL_DAY);
        w.bind(1, day).bind(2, n.term_index).bind(3, n.login);
        w.bind(4, n.presence == Presence::online ? covers : 0);
        w.bind(5, n.presence == Presence::offline ? covers : 0);
        w.bind(6, n.presence == Presence::stale ? covers : 0);
        w.bind(7, n.restarted ? 1 : 0);
        w.run();
    }
}

WriteOutcome HistoryStore::write(const HistoryBatch& batch) {
    if (!ensure_open()) return busy_since_ ? WriteOutcome::busy : WriteOutcome::dropped;
    try {
        const std::int64_t t = stored_time(batch);
        SqliteDb::Transaction tx(*db_);
        for (const HistorySample& s : batch.samples) write_sample(t, s);
        write_fleet(batch, t);
        write_terminals(batch, t);
        tx.commit();
        full_.clear();
        busy_since_.reset();
        busy_.clear();
        return WriteOutcome::written;
    } catch (const SqliteError& e) {
        note_failure(e);
        if (e.busy()) return WriteOutcome::busy;
    } catch (const std::exception& e) {
        forget();
        cannot_open_ = "历史数据库 " + std::string(HISTORY_FILE) + " 写入失败：" + e.what();
    }
    return WriteOutcome::dropped;
}

bool HistoryStore::prune(double now_s, int max_rows) {
    if (!ensure_open()) return false;
    try {
        const auto now = static_cast<std::int64_t>(now_s);
        const std::int64_t raw_cut = now - settings_.raw_days * 86400LL;
        const std::int64_t bucket_cut = now - settings_.bucket_days * 86400LL;
        bool done = true;
        // the oldest rows first, at most max_rows per statement: each its own short transaction
        auto cut = [&](const char* sql, std::int64_t before) {
            SqliteStatement& d = db_->statement(sql);
            d.bind(1, before).bind(2, max_rows);
            d.run();
            if (db_->changes() >= max_rows) done = false;
        };
        cut("DELETE FROM samples WHERE t < ?1 AND t <= coalesce("
            "(SELECT t FROM samples ORDER BY t LIMIT 1 OFFSET ?2 - 1), ?1)",
            raw_cut);
        cut("DELETE FROM buckets WHERE start < ?1 AND start <= coalesce("
            "(SELECT start FROM buckets ORDER BY start LIMIT 1 OFFSET ?2 - 1), ?1)",
            bucket_cut);
        // the days before today packed, one day of each per step
        if (done) {
            SqliteDb::Transaction tx(*db_);
            const bool samples = pack_oldest_sample_day(*db_, now);
            const bool buckets = pack_oldest_bucket_day(*db_, now);
            tx.commit();
            done = !samples && !buckets;
        }
        // packed days go whole, once the cut has passed their end; found in
        // the key's index, where a look at every row would read each day's blob
        db_->statement(
               "DELETE FROM sample_blocks WHERE rowid IN"
               " (SELECT rowid FROM sample_blocks WHERE block < ?1)")
            .bind(1, block_of(raw_cut))
            .run();
        db_->statement(
               "DELETE FROM bucket_blocks WHERE rowid IN"
               " (SELECT rowid FROM bucket_blocks WHERE block < ?1)")
            .bind(1, block_of(bucket_cut))
            .run();
        db_->exec("PRAGMA incremental_vacuum(4096)");
        return done;
    } catch (const SqliteError& e) {
        note_failure(e);
        return false;
    }
}

bool HistoryStore::report_sent(int day) {
    if (!ensure_open()) return false;
    try {
        SqliteStatement& q = db_->statement("SELECT 1 FROM reports_sent WHERE day = ?1");
        q.bind(1, day);
        const bool sent = q.step();
        q.reset();
        return sent;
    } catch (const SqliteError& e) {
        note_failure(e);
        return false;
    }
}

bool HistoryStore::mark_report_sent(int day, double now_s, bool late) {
    if (!ensure_open()) return false;
    try {
        db_->statement("INSERT OR IGNORE INTO reports_sent(day, sent_at, late) VALUES(?1, ?2, ?3)")
            .bind(1, day)
            .bind(2, static_cast<std::int64_t>(now_s))
            .bind(3, late ? 1 : 0)
            .run();
        return db_->changes() == 1;
    } catch (const SqliteError& e) {
        note_failure(e);
        return false;
    }
}

std::vector<std::string> HistoryStore::problems() const {
    std::vector<std::string> out;
    for (const std::string* p : {&moved_aside_, &full_, &busy_, &cannot_open_, &access_, &clock_})
        if (!p->empty()) out.push_back(*p);
    return out;
}

}  // namespace kvo
