// risk_pct.txt: any bytes give the threshold text the alarm dialog shows,
// never empty and without blanks around it, and a threshold that is a number;
// parse_risk_threshold gives a finite magnitude of at most 1000 or none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/app_settings.h"
#include "base/text.h"
#include "ea/ea_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = kvo::parse_risk_pct(bytes);
    if (text.empty() || kvo::trim_space(text) != text || !kvo::is_valid_utf8(text)) std::abort();
    // the text as the user typed it, or the default when the file holds none
    auto decoded = kvo::decode_strict(bytes, kvo::Utf16Marks::le_only);
    const std::string_view typed = decoded ? kvo::trim_space(decoded->text) : std::string_view();
    if (text != (typed.empty() ? kvo::DEFAULT_RISK_PCT : typed)) std::abort();
    if (auto threshold = kvo::parse_figure(text); threshold && !std::isfinite(*threshold))
        std::abort();
    // the one reading of the threshold: a magnitude in range, or none
    if (auto pct = kvo::parse_risk_threshold(bytes);
        pct && (!std::isfinite(*pct) || *pct < 0 || *pct > 1000))
        std::abort();
    return 0;
}
