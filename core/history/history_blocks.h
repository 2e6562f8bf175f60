// Samples and buckets of past days, packed: one blob per account and UTC day
// (a "block"), its rows in time order, each value kept as the zigzag varint
// of its difference from the row before (money in cents). A 30 s sample takes
// about 7 bytes there and a 5-minute bucket about 12, where a table row takes
// 35 and 45 with SQLite's own overhead: a year of 50 accounts stays small.
//
// The recorder writes rows (the samples and buckets tables); pruning packs
// every UTC day before the current one into blocks. Readers merge both forms:
// a sample row inside a packed day (the clock set back) was written later
// and wins over the packed sample of the same second; a bucket row and a
// packed bucket of the same start merge as the recorder's upserts do.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

class SqliteDb;

// A block's length; the buckets' length divides it.
inline constexpr std::int64_t HISTORY_BLOCK_S = 86400;
// The block (UTC day number) of a time.
constexpr std::int64_t block_of(std::int64_t t) {
    return t >= 0 ? t / HISTORY_BLOCK_S : -((-t + HISTORY_BLOCK_S - 1) / HISTORY_BLOCK_S);
}

// One sample as stored (money in cents).
struct SampleRow {
    std::int64_t t = 0;
    int term = 0;
    std::optional<std::int64_t> balance;
    std::int64_t equity = 0;
    std::optional<std::int64_t> floating, day_pnl;
    int source = 1;  // FigureSource: 1 or 2
    bool operator==(const SampleRow&) const = default;
};

// One 5-minute bucket as stored (money in cents).
struct BucketRow {
    std::int64_t start = 0;
    std::int64_t first_t = 0, last_t = 0;  // its earliest and latest sample
    std::int64_t open = 0, low = 0, high = 0, last = 0;
    std::optional<std::int64_t> balance;  // the latest sample's
    // The deepest fall inside the bucket (from a high to a later low of its
    // own samples): with the peak before it and its low, the drawdown over
    // buckets comes out as over the samples.
    std::int64_t drawdown = 0;
    bool operator==(const BucketRow&) const = default;
};

// Merges another record of the same bucket into it: the open of the
// earliest sample, the last values of the latest, the extremes of both, the
// deeper fall; the order of merging does not change the result. (Two records
// of one bucket come only from a history written before time was kept from
// running backwards; the recorder works a bucket out again from its samples.)
void merge_bucket(BucketRow& into, const BucketRow& other);

// A block's blob from its rows (ascending by time, each inside the block),
// and back. Unpacking throws SqliteError (SQLITE_CORRUPT) on bytes that are
// not a block of this kind and day.
std::string pack_samples(std::int64_t block, const std::vector<SampleRow>& rows);
std::vector<SampleRow> unpack_samples(std::int64_t block, std::string_view data);
std::string pack_buckets(std::int64_t block, const std::vector<BucketRow>& rows);
std::vector<BucketRow> unpack_buckets(std::int64_t block, std::string_view data);

// The tables of both forms, created when missing.
void create_block_tables(SqliteDb& db);

// The accounts' samples (buckets by their start) from from_t up to to_t
// (exclusive), from the blocks and the rows merged, ascending by time.
// Without blocks: a file no recorder of this version has opened yet.
std::map<std::int64_t, std::vector<SampleRow>> read_samples(
    SqliteDb& db, const std::vector<std::int64_t>& accounts, std::int64_t from_t, std::int64_t to_t,
    bool with_blocks = true);
// Without the buckets' drawdown column (a file no recorder of this version
// has opened yet) their falls read as 0.
std::map<std::int64_t, std::vector<BucketRow>> read_buckets(
    SqliteDb& db, const std::vector<std::int64_t>& accounts, std::int64_t from_t, std::int64_t to_t,
    bool with_blocks = true, bool with_drawdown = true);
// Whether the database has the blocks' tables.
bool has_block_tables(SqliteDb& db);
// Whether the buckets table has its drawdown column.
bool has_bucket_drawdown(SqliteDb& db);
// Gives an older file's buckets their drawdown column (0 in the rows there).
void add_bucket_drawdown(SqliteDb& db);

// Puts a bucket worked out again from all its samples in place of the
// packed one of its start, when its day of the account is packed (a merge
// would keep the values of a sample since written again). False when the
// day is not packed.
bool replace_packed_bucket(SqliteDb& db, std::int64_t account, const BucketRow& bucket);

// Packs the oldest UTC day of sample rows (of bucket rows) that ends by
// before_t's day into its blocks, merged with what they hold, and deletes
// those rows. Call inside a transaction. False when no such day is left.
bool pack_oldest_sample_day(SqliteDb& db, std::int64_t before_t);
bool pack_oldest_bucket_day(SqliteDb& db, std::int64_t before_t);

}  // namespace kvo
