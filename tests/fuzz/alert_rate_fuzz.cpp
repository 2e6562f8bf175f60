// kvo_alert_rate.json: any bytes read as some last posts (or none), and what
// is read is written and read back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fleet/alert_rate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto last = kvo::parse_alert_rate(bytes);
    for (const auto& [key, t] : last)
        if (key.empty() || !std::isfinite(t)) std::abort();
    if (kvo::parse_alert_rate(kvo::alert_rate_text(last)) != last) std::abort();
    return 0;
}
