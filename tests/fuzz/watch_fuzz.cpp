// kvo_watch.json: any bytes load or are refused without a crash, and a file
// that loads is written back to the same guards and stops, which load again
// as they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fleet/watch_file.h"

namespace {

bool same(const kvo::WatchBook& a, const kvo::WatchBook& b) {
    if (a.entries().size() != b.entries().size()) return false;
    for (std::size_t i = 0; i < a.entries().size(); ++i) {
        const kvo::WatchEntry &x = a.entries()[i], &y = b.entries()[i];
        if (x.term_index != y.term_index || x.guarded != y.guarded ||
            x.user_stop_at != y.user_stop_at)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto book = kvo::WatchBook::from_bytes(bytes);
    if (!book) {
        if (!kvo::WatchBook::parse(bytes).entries().empty()) std::abort();
        return 0;
    }
    for (const kvo::WatchEntry& e : book->entries())
        if (e.term_index < 1 || e.term_index > 1000000 || (!e.guarded && !e.user_stop_at))
            std::abort();
    const std::string text = book->to_json_text();
    const auto again = kvo::WatchBook::from_bytes(text);
    if (!again || !same(*book, *again) || again->to_json_text() != text) std::abort();
    return 0;
}
