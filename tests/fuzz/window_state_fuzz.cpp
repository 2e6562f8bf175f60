// kvo_window.txt: any bytes give either nothing (the window's default place) or
// the file's own hex text, trimmed, of whole bytes and bounded in size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/app_settings.h"
#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string hex = kvo::parse_window_geometry(bytes);
    if (hex.empty()) return 0;
    if (hex.size() % 2 != 0 || hex.size() > 65536) std::abort();
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) std::abort();
    if (kvo::trim(bytes) != hex) std::abort();  // nothing but blanks was dropped
    return 0;
}
