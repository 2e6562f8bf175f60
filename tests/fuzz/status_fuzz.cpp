// The EA's status file: any bytes give a map or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ea/ea_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto status = kvo::parse_status(bytes);
    if (status) {
        // every key and value is a piece of the decoded text: none can be longer than the input
        for (const auto& [key, value] : *status)
            if (key.size() + value.size() > 2 * size) std::abort();
    }
    return 0;
}
