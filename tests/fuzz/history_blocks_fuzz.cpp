// A packed day read back from the history file: any bytes give rows or a
// damaged-file error, never a crash; and what unpacks packs again to the
// same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "history/history_blocks.h"
#include "history/sqlite_db.h"

namespace {

constexpr std::int64_t BLOCK = 19797;  // 2024-03-15

template <class Unpack, class Pack>
void check(std::string_view bytes, Unpack unpack, Pack pack) {
    try {
        const auto rows = unpack(BLOCK, bytes);
        if (unpack(BLOCK, pack(BLOCK, rows)) != rows) std::abort();
    } catch (const kvo::SqliteError& e) {
        if (!e.damaged()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes, kvo::unpack_samples, kvo::pack_samples);
    check(bytes, kvo::unpack_buckets, kvo::pack_buckets);
    return 0;
}
