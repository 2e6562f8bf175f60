// terminals.ini: any text parses, and what is written back reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ledger/ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kvo::TermIndexMap first = kvo::parse_term_indexes(text);
    std::string written = kvo::format_term_indexes(first);
    if (kvo::format_term_indexes(kvo::parse_term_indexes(written)) != written) std::abort();
    return 0;
}
