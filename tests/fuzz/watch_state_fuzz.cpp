// kvo_watch_state.json: any bytes read as some terminals' tries (or none),
// and what is read is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fleet/watchdog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto state = kvo::parse_watch_state(bytes);
    for (const auto& [n, saved] : state)
        if (n < 1 || saved.failures < 0) std::abort();
    if (kvo::parse_watch_state(kvo::watch_state_text(state)) != state) std::abort();
    return 0;
}
