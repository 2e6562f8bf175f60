/*
 * Packs each account's history into one blob per block of HISTORY_BLOCK_S seconds, in
 * sample_blocks and bucket_blocks, and reads it back merged with the loose rows still in samples
 * and buckets. A blob is a version byte followed by one delta-coded record per row, written as
 * varints and zigzag varints against the previous row. SampleKind and BucketKind give the shared
 * templates each kind's queries and codecs. pack_oldest_day moves the oldest block of loose rows
 * into blobs, and a damaged blob throws SqliteError with SQLITE_CORRUPT.
 */
#include "history/history_blocks.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

#include "history/history_settings.h"
#include "history/sqlite_db.h"

namespace kvo {
namespace {

// First byte of every sample blob, and unpack_samples rejects any other. Bucket blobs written as
// version 1 carry no drawdown field.
constexpr char BLOCK_VERSION = 1;
// Buckets since they keep their inner fall (version 1's read with none).
constexpr char BUCKET_VERSION = 2;

// Sample flags: the source in the low two bits, then which values follow.
constexpr unsigned SOURCE_MASK = 0x03;
// Each of these bits says the matching optional value follows in the record. NEW_TERM says a
// terminal number follows because it differs from the previous row's; the first row is compared
// with 0.
constexpr unsigned HAS_BALANCE = 0x04;
constexpr unsigned HAS_FLOATING = 0x08;
constexpr unsigned HAS_DAY_PNL = 0x10;
constexpr unsigned NEW_TERM = 0x20;

// Differences wrap instead of overflowing: packing and unpacking take the
// same way round, so any two values come back exactly.
std::int64_t minus(std::int64_t a, std::int64_t b) {
    // Unsigned arithmetic wraps modulo 2^64, so minus(INT64_MIN, 1) gives INT64_MAX and
    // plus(INT64_MAX, 1) gives INT64_MIN back.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t plus(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

class Writer {
  public:
    void byte(unsigned b) { out_ += static_cast<char>(b); }
    // Seven bits per byte, lowest group first, with the high bit set on every byte but the last.
    // So 300 becomes 0xAC 0x02, and values below 128 take one byte.
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            out_ += static_cast<char>((v & 0x7f) | 0x80);
            v >>= 7;
        }
        out_ += static_cast<char>(v);
    }
    // Folds the sign into the low bit so small magnitudes stay short: 0, -1, 1 and -2 become 0, 1,
    // 2 and 3. For a negative v, v >> 63 is all ones.
    void zigzag(std::int64_t v) {
        varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool done() const { return at_ == data_.size(); }
    unsigned byte() {
        if (done()) bad();
        return static_cast<unsigned char>(data_[at_++]);
    }
    std::uint64_t varint() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const unsigned b = byte();
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
        bad();
    }
    std::int64_t zigzag() {
        const std::uint64_t z = varint();
        // ~(z & 1) + 1 is 0 for an even z and all ones for an odd one. So z = 3 gives 1 ^ ~0 = -2,
        // undoing Writer::zigzag.
        return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
    }
    [[noreturn]] static void bad() { throw SqliteError(SQLITE_CORRUPT, "damaged history block"); }

  private:
    std::string_view data_;
    std::size_t at_ = 0;
};

void check_version(Reader& in) {
    if (in.byte() != static_cast<unsigned char>(BLOCK_VERSION)) Reader::bad();
}

std::optional<std::int64_t> opt(const SqliteStatement& q, int column) {
    return q.is_null(column) ? std::nullopt : std::optional(q.int64(column));
}

// Reads the columns in SELECT_ROWS order from first on. Callers pass 1 because column 0 is the
// account.
SampleRow sample_row(const SqliteStatement& q, int first) {
    SampleRow r;
    r.t = q.int64(first);
    r.term = static_cast<int>(q.int64(first + 1));
    r.balance = opt(q, first + 2);
    r.equity = q.int64(first + 3);
    r.floating = opt(q, first + 4);
    r.day_pnl = opt(q, first + 5);
    r.source = static_cast<int>(q.int64(first + 6));
    return r;
}

BucketRow bucket_row(const SqliteStatement& q, int first) {
    BucketRow r;
    r.start = q.int64(first);
    r.first_t = q.int64(first + 1);
    r.last_t = q.int64(first + 2);
    r.open = q.int64(first + 3);
    r.low = q.int64(first + 4);
    r.high = q.int64(first + 5);
    r.last = q.int64(first + 6);
    r.balance = opt(q, first + 7);
    r.drawdown = q.int64(first + 8);
    return r;
}

// Both ascending by time: the rows' sample wins over the packed one of the same second.
void merge_into(std::vector<SampleRow>& packed, const std::vector<SampleRow>& rows) {
    // Packed times 10, 20, 30 and rows 20, 40 give 10, the row's 20, 30, 40. The result stays
    // ascending, which later merges need.
    std::vector<SampleRow> out;
    out.reserve(packed.size() + rows.size());
    auto p = packed.begin();
    for (const SampleRow& r : rows) {
        while (p != packed.end() && p->t < r.t) out.push_back(*p++);
        if (p != packed.end() && p->t == r.t) ++p;
        out.push_back(r);
    }
    out.insert(out.end(), p, packed.end());
    packed = std::move(out);
}

// Buckets with the same start are combined with merge_bucket rather than replaced, so open,
// extremes and last draw on the samples of both.
void merge_into(std::vector<BucketRow>& packed, const std::vector<BucketRow>& rows) {
    std::vector<BucketRow> out;
    out.reserve(packed.size() + rows.size());
    auto p = packed.begin();
    for (const BucketRow& r : rows) {
        while (p != packed.end() && p->start < r.start) out.push_back(*p++);
        if (p != packed.end() && p->start == r.start) {
            BucketRow both = *p++;
            merge_bucket(both, r);
            out.push_back(both);
        } else {
            out.push_back(r);
        }
    }
    out.insert(out.end(), p, packed.end());
    packed = std::move(out);
}

// What differs between the two kinds of block.
struct SampleKind {
    using Row = SampleRow;
    // Block numbers are inclusive at both ends. read_both asks up to the block of to_t - 1 because
    // to_t itself is excluded.
    static constexpr const char* SELECT_BLOCKS =
        "SELECT block, data FROM sample_blocks WHERE account = ?1 AND block >= ?2 AND block <= ?3"
        " ORDER BY block";
    static constexpr const char* SELECT_BLOCK =
        "SELECT data FROM sample_blocks WHERE account = ?1 AND block = ?2";
    static constexpr const char* WRITE_BLOCK =
        "INSERT OR REPLACE INTO sample_blocks(account, block, data) VALUES(?1, ?2, ?3)";
    static constexpr const char* SELECT_ROWS =
        "SELECT account, t, term, balance, equity, floating, day_pnl, source FROM samples"
        " WHERE t >= ?1 AND t < ?2 ORDER BY t";
    static constexpr const char* OLDEST_ROW = "SELECT min(t) FROM samples";
    static constexpr const char* DELETE_ROWS = "DELETE FROM samples WHERE t >= ?1 AND t < ?2";
    static std::int64_t time(const Row& r) { return r.t; }
    static Row row(const SqliteStatement& q) { return sample_row(q, 1); }
    static std::vector<Row> unpack(std::int64_t block, std::string_view data) {
        return unpack_samples(block, data);
    }
    static std::string pack(std::int64_t block, const std::vector<Row>& rows) {
        return pack_samples(block, rows);
    }
};

struct BucketKind {
    using Row = BucketRow;
    static constexpr const char* SELECT_BLOCKS =
        "SELECT block, data FROM bucket_blocks WHERE account = ?1 AND block >= ?2 AND block <= ?3"
        " ORDER BY block";
    static constexpr const char* SELECT_BLOCK =
        "SELECT data FROM bucket_blocks WHERE account = ?1 AND block = ?2";
    static constexpr const char* WRITE_BLOCK =
        "INSERT OR REPLACE INTO bucket_blocks(account, block, data) VALUES(?1, ?2, ?3)";
    static constexpr const char* SELECT_ROWS =
        "SELECT account, start, first_t, last_t, open, low, high, last, balance, drawdown"
        " FROM buckets WHERE start >= ?1 AND start < ?2 ORDER BY start";
    // Puts a literal 0 where drawdown goes, for a buckets table that has not had the column added,
    // so bucket_row still reads the same columns.
    static constexpr const char* SELECT_ROWS_WITHOUT_DRAWDOWN =
        "SELECT account, start, first_t, last_t, open, low, high, last, balance, 0"
        " FROM buckets WHERE start >= ?1 AND start < ?2 ORDER BY start";
    static constexpr const char* OLDEST_ROW = "SELECT min(start) FROM buckets";
    static constexpr const char* DELETE_ROWS =
        "DELETE FROM buckets WHERE start >= ?1 AND start < ?2";
    static std::int64_t time(const Row& r) { return r.start; }
    static Row row(const SqliteStatement& q) { return bucket_row(q, 1); }
    static std::vector<Row> unpack(std::int64_t block, std::string_view data) {
        return unpack_buckets(block, data);
    }
    static std::string pack(std::int64_t block, const std::vector<Row>& rows) {
        return pack_buckets(block, rows);
    }
};

// Every asked-for account gets an entry, possibly empty; an empty range instead returns an empty
// map. Packed rows come first, in block order and so ascending, and the loose rows of the range
// are merged into them.
template <class Kind>
std::map<std::int64_t, std::vector<typename Kind::Row>> read_both(
    SqliteDb& db, const std::vector<std::int64_t>& accounts, std::int64_t from_t, std::int64_t to_t,
    bool with_blocks, const char* select_rows = Kind::SELECT_ROWS) {
    using Row = typename Kind::Row;
    std::map<std::int64_t, std::vector<Row>> out;
    if (to_t <= from_t) return out;
    for (std::int64_t id : accounts) {
        std::vector<Row>& rows = out[id];
        if (!with_blocks) continue;
        SqliteStatement& q = db.statement(Kind::SELECT_BLOCKS);
        q.bind(1, id).bind(2, block_of(from_t)).bind(3, block_of(to_t - 1));
        while (q.step())
            for (Row& r : Kind::unpack(q.int64(0), q.blob(1)))
                if (Kind::time(r) >= from_t && Kind::time(r) < to_t) rows.push_back(std::move(r));
    }
    // the rows in one pass over the range (they are keyed by time first)
    const std::unordered_set<std::int64_t> wanted(accounts.begin(), accounts.end());
    std::map<std::int64_t, std::vector<Row>> newer;
    SqliteStatement& q = db.statement(select_rows);
    q.bind(1, from_t).bind(2, to_t);
    while (q.step())
        if (const std::int64_t id = q.int64(0); wanted.count(id)) newer[id].push_back(Kind::row(q));
    for (auto& [id, rows] : newer) merge_into(out[id], rows);
    return out;
}

// Moves at most one block per call: the block of the oldest loose row, if it lies before
// before_t's block. It returns true when it moved one, so a caller can repeat until it gets false.
template <class Kind>
bool pack_oldest_day(SqliteDb& db, std::int64_t before_t) {
    using Row = typename Kind::Row;
    SqliteStatement& oldest = db.statement(Kind::OLDEST_ROW);
    const bool any = oldest.step() && !oldest.is_null(0);
    const std::int64_t block = any ? block_of(oldest.int64(0)) : 0;
    oldest.reset();
    // The block holding before_t and any later block stay loose, so an oldest row in that same
    // block returns false.
    if (!any || block >= block_of(before_t)) return false;
    const std::int64_t from = block * HISTORY_BLOCK_S, to = from + HISTORY_BLOCK_S;

    std::map<std::int64_t, std::vector<Row>> rows;
    SqliteStatement& q = db.statement(Kind::SELECT_ROWS);
    q.bind(1, from).bind(2, to);
    while (q.step()) rows[q.int64(0)].push_back(Kind::row(q));
    for (auto& [id, newer] : rows) {
        std::vector<Row> packed;
        SqliteStatement& old = db.statement(Kind::SELECT_BLOCK);
        old.bind(1, id).bind(2, block);
        // A blob already written for this account and block is unpacked first, so the rewrite
        // keeps its rows.
        if (old.step()) packed = Kind::unpack(block, old.blob(0));
        old.reset();
        merge_into(packed, newer);
        db.statement(Kind::WRITE_BLOCK)
            .bind(1, id)
            .bind(2, block)
            .bind_blob(3, Kind::pack(block, packed))
            .run();
    }
    // The block's loose rows are deleted only after every account's blob has been written.
    db.statement(Kind::DELETE_ROWS).bind(1, from).bind(2, to).run();
    return true;
}

}  // namespace

// Combines two summaries of one slot. Open comes from whichever began earlier; last and balance
// come from whichever ended later, with ties going to other. first_t and last_t are widened last
// because the tests above compare against into's old times: into 5..50 with other 0..40 takes
// other's open and keeps into's last.
void merge_bucket(BucketRow& into, const BucketRow& other) {
    if (other.first_t < into.first_t) into.open = other.open;
    if (other.last_t >= into.last_t) {
        into.last = other.last;
        into.balance = other.balance;
    }
    into.drawdown = std::max(into.drawdown, other.drawdown);
    into.low = std::min(into.low, other.low);
    into.high = std::max(into.high, other.high);
    into.first_t = std::min(into.first_t, other.first_t);
    into.last_t = std::max(into.last_t, other.last_t);
}

// Rows must be ascending, distinct in time and inside the block, because unpack_samples rejects
// anything else. The first time counts from the block start, so rows at start + 5 and start + 7
// store 5 and 2. Absent values carry the last present one forward for the deltas.
std::string pack_samples(std::int64_t block, const std::vector<SampleRow>& rows) {
    Writer out;
    out.byte(static_cast<unsigned char>(BLOCK_VERSION));
    std::int64_t t = block * HISTORY_BLOCK_S, equity = 0, balance = 0, floating = 0, day_pnl = 0;
    int term = 0;
    for (const SampleRow& r : rows) {
        // Only the low two bits of source survive.
        unsigned flags = static_cast<unsigned>(r.source) & SOURCE_MASK;
        if (r.balance) flags |= HAS_BALANCE;
        if (r.floating) flags |= HAS_FLOATING;
        if (r.day_pnl) flags |= HAS_DAY_PNL;
        // The running term starts at 0, so a row of terminal 0 stores none and the first row of
        // terminal 3 stores 3.
        if (r.term != term) flags |= NEW_TERM;
        out.varint(static_cast<std::uint64_t>(minus(r.t, t)));
        out.byte(flags);
        if (flags & NEW_TERM) out.zigzag(r.term);
        out.zigzag(minus(r.equity, equity));
        if (r.balance) out.zigzag(minus(*r.balance, balance));
        // floating is mostly equity less balance: only what differs from that is kept
        const std::int64_t expected = r.balance ? minus(r.equity, *r.balance) : floating;
        if (r.floating) out.zigzag(minus(*r.floating, expected));
        if (r.day_pnl) out.zigzag(minus(*r.day_pnl, day_pnl));
        t = r.t;
        term = r.term;
        equity = r.equity;
        balance = r.balance.value_or(balance);
        floating = r.floating.value_or(floating);
        day_pnl = r.day_pnl.value_or(day_pnl);
    }
    return out.take();
}

std::vector<SampleRow> unpack_samples(std::int64_t block, std::string_view data) {
    Reader in(data);
    check_version(in);
    std::vector<SampleRow> rows;
    rows.reserve(data.size() / 6);
    const std::int64_t begin = block * HISTORY_BLOCK_S, end = begin + HISTORY_BLOCK_S;
    std::int64_t t = begin, equity = 0, balance = 0, floating = 0, day_pnl = 0;
    int term = 0;
    while (!in.done()) {
        SampleRow r;
        const std::uint64_t dt = in.varint();
        // dt must keep the row before the block end, and after the first row it must be positive.
        // A repeated time is damage, and once a row sits at end - 1 no further row is accepted.
        if (dt >= static_cast<std::uint64_t>(end - t) || (!rows.empty() && dt == 0)) Reader::bad();
        r.t = t + static_cast<std::int64_t>(dt);
        const unsigned flags = in.byte();
        if (flags & ~(SOURCE_MASK | HAS_BALANCE | HAS_FLOATING | HAS_DAY_PNL | NEW_TERM))
            Reader::bad();
        r.source = static_cast<int>(flags & SOURCE_MASK);
        r.term = (flags & NEW_TERM) ? static_cast<int>(in.zigzag()) : term;
        r.equity = plus(equity, in.zigzag());
        if (flags & HAS_BALANCE) r.balance = plus(balance, in.zigzag());
        const std::int64_t expected = r.balance ? minus(r.equity, *r.balance) : floating;
        if (flags & HAS_FLOATING) r.floating = plus(expected, in.zigzag());
        if (flags & HAS_DAY_PNL) r.day_pnl = plus(day_pnl, in.zigzag());
        t = r.t;
        term = r.term;
        equity = r.equity;
        balance = r.balance.value_or(balance);
        floating = r.floating.value_or(floating);
        day_pnl = r.day_pnl.value_or(day_pnl);
        rows.push_back(r);
    }
    return rows;
}

// Each bucket: its slot in the day (as the gap since the last one, doubled,
// plus whether a balance follows), where its first and last samples fall,
// then open against the last bucket's last value, last against open, and
// the low and high beyond them, and the fall inside it.
std::string pack_buckets(std::int64_t block, const std::vector<BucketRow>& rows) {
    // The first bucket, in slot 0, follows slot -1 with gap 0. A bucket in slot 3 after slot 0 has
    // gap 2, and if it has a balance its head is 2 << 1 | 1 = 5.
    Writer out;
    out.byte(static_cast<unsigned char>(BUCKET_VERSION));
    const std::int64_t begin = block * HISTORY_BLOCK_S;
    std::int64_t slot = -1, last = 0, balance = 0;
    for (const BucketRow& r : rows) {
        const std::int64_t here = (r.start - begin) / HISTORY_BUCKET_S;
        out.varint(static_cast<std::uint64_t>(here - slot - 1) << 1 | (r.balance ? 1 : 0));
        out.zigzag(minus(r.first_t, r.start));
        // last_t counts back from the bucket's last second, so a bucket sampled up to its end
        // stores 0.
        out.zigzag(minus(r.start + HISTORY_BUCKET_S - 1, r.last_t));
        out.zigzag(minus(r.open, last));
        out.zigzag(minus(r.last, r.open));
        // Low and high are stored as distances beyond open and last, which are not negative when
        // the extremes bound them.
        out.zigzag(minus(std::min(r.open, r.last), r.low));
        out.zigzag(minus(r.high, std::max(r.open, r.last)));
        out.zigzag(r.drawdown);
        if (r.balance) out.zigzag(minus(*r.balance, balance));
        slot = here;
        last = r.last;
        balance = r.balance.value_or(balance);
    }
    return out.take();
}

// Reads both versions. A version 1 blob has no drawdown, so that field stays at BucketRow's
// default.
std::vector<BucketRow> unpack_buckets(std::int64_t block, std::string_view data) {
    Reader in(data);
    const unsigned version = in.byte();
    if (version != static_cast<unsigned char>(BLOCK_VERSION) &&
        version != static_cast<unsigned char>(BUCKET_VERSION))
        Reader::bad();
    std::vector<BucketRow> rows;
    const std::int64_t begin = block * HISTORY_BLOCK_S;
    constexpr std::int64_t SLOTS = HISTORY_BLOCK_S / HISTORY_BUCKET_S;
    std::int64_t slot = -1, last = 0, balance = 0;
    while (!in.done()) {
        BucketRow r;
        const std::uint64_t head = in.varint();
        const std::uint64_t gap = head >> 1;
        // SLOTS - slot - 1 is how many slots remain after the current one. A larger gap would
        // place the bucket at or past the block's end.
        if (gap >= static_cast<std::uint64_t>(SLOTS - slot - 1)) Reader::bad();
        slot += static_cast<std::int64_t>(gap) + 1;
        r.start = begin + slot * HISTORY_BUCKET_S;
        r.first_t = plus(r.start, in.zigzag());
        r.last_t = minus(r.start + HISTORY_BUCKET_S - 1, in.zigzag());
        r.open = plus(last, in.zigzag());
        r.last = plus(r.open, in.zigzag());
        r.low = minus(std::min(r.open, r.last), in.zigzag());
        r.high = plus(std::max(r.open, r.last), in.zigzag());
        if (version == static_cast<unsigned char>(BUCKET_VERSION)) r.drawdown = in.zigzag();
        if (head & 1) r.balance = plus(balance, in.zigzag());
        last = r.last;
        balance = r.balance.value_or(balance);
        rows.push_back(r);
    }
    return rows;
}

// Tables with row ids: their pages hold a blob of up to a page in place and
// fill the overflow pages of a longer one, where a table without row ids
// keeps only a quarter of a page in place and leaves most of an overflow
// page empty behind a day of buckets.
void create_block_tables(SqliteDb& db) {
    // IF NOT EXISTS lets this run again without harm. The (account, block) key gives one blob per
    // account and block, which WRITE_BLOCK's INSERT OR REPLACE relies on.
    db.exec(R"(
CREATE TABLE IF NOT EXISTS sample_blocks(
  account INTEGER NOT NULL,
  block INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(account, block));
CREATE TABLE IF NOT EXISTS bucket_blocks(
  account INTEGER NOT NULL,
  block INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(account, block));
)");
}

std::map<std::int64_t, std::vector<SampleRow>> read_samples(
    SqliteDb& db, const std::vector<std::int64_t>& accounts, std::int64_t from_t, std::int64_t to_t,
    bool with_blocks) {
    return read_both<SampleKind>(db, accounts, from_t, to_t, with_blocks);
}

std::map<std::int64_t, std::vector<BucketRow>> read_buckets(
    SqliteDb& db, const std::vector<std::int64_t>& accounts, std::int64_t from_t, std::int64_t to_t,
    bool with_blocks, bool with_drawdown) {
    // Without with_drawdown the buckets read 0 as their fall, for a table not yet given the
    // column.
    return read_both<BucketKind>(
        db, accounts, from_t, to_t, with_blocks,
        with_drawdown ? BucketKind::SELECT_ROWS : BucketKind::SELECT_ROWS_WITHOUT_DRAWDOWN);
}

bool has_bucket_drawdown(SqliteDb& db) {
    return db.value("SELECT count(*) FROM pragma_table_info('buckets') WHERE name = 'drawdown'") ==
           "1";
}

void add_bucket_drawdown(SqliteDb& db) {
    // The check keeps a second call from failing on a duplicate column, and existing rows get 0.
    if (!has_bucket_drawdown(db))
        db.exec("ALTER TABLE buckets ADD COLUMN drawdown INTEGER NOT NULL DEFAULT 0");
}

bool has_block_tables(SqliteDb& db) {
    return db.value(
               "SELECT count(*) FROM sqlite_master"
               " WHERE name IN ('sample_blocks', 'bucket_blocks')") == "2";
}

// Only edits a blob that exists; with none it returns false and writes nothing. The bucket
// replaces the one with the same start or is inserted in order, and the whole blob is repacked as
// BUCKET_VERSION, so a version 1 blob comes back with drawdowns.
bool replace_packed_bucket(SqliteDb& db, std::int64_t account, const BucketRow& bucket) {
    const std::int64_t block = block_of(bucket.start);
    SqliteStatement& old = db.statement(BucketKind::SELECT_BLOCK);
    old.bind(1, account).bind(2, block);
    if (!old.step()) return false;
    std::vector<BucketRow> packed = unpack_buckets(block, old.blob(0));
    old.reset();
    auto at =
        std::lower_bound(packed.begin(), packed.end(), bucket.start,
                         [](const BucketRow& r, std::int64_t start) { return r.start < start; });
    if (at != packed.end() && at->start == bucket.start)
        *at = bucket;
    else
        packed.insert(at, bucket);
    db.statement(BucketKind::WRITE_BLOCK)
        .bind(1, account)
        .bind(2, block)
        .bind_blob(3, pack_buckets(block, packed))
        .run();
    return true;
}

bool pack_oldest_sample_day(SqliteDb& db, std::int64_t before_t) {
    return pack_oldest_day<SampleKind>(db, before_t);
}

bool pack_oldest_bucket_day(SqliteDb& db, std::int64_t before_t) {
    return pack_oldest_day<BucketKind>(db, before_t);
}

}  // namespace kvo
