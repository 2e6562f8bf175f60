// origin.txt of a terminal's data folder: any bytes give a folder in
// normalised path form or nothing, and that form is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text.h"
#include "machine/terminals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string folder = kvo::parse_origin(bytes);
    if (folder.empty()) return 0;
    // compared with the installation's normalised path: normalising again changes nothing
    if (kvo::norm_path(folder) != folder) std::abort();
    if (folder.find('/') != std::string::npos) std::abort();
    return 0;
}
