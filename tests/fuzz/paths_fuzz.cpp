// The two comparison forms of a path and the key of terminals.ini: normalising
// what is already normal changes nothing, so a folder compares equal however
// often it went through them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text.h"
#include "ledger/ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const std::string normal = kvo::norm_path(path);
    if (kvo::norm_path(normal) != normal) std::abort();
    const std::string lower = kvo::to_lower(path);
    if (kvo::to_lower(lower) != lower) std::abort();
    const std::string cased = kvo::norm_case(path);
    if (kvo::norm_case(cased) != cased || cased.find('/') != std::string::npos) std::abort();
    const std::string key = kvo::term_index_key(path);
    if (kvo::term_index_key(key) != key) std::abort();
    return 0;
}
