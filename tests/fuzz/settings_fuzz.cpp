// kvo_manager.ini: any bytes give each setting's value or none, and a line
// added below with that value written as the file writes it gives it back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/app_settings.h"
#include "base/text.h"
#include "history/history_settings.h"

namespace {

std::string escape(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kvo::SettingsText decoded = kvo::decode_settings(bytes);
    for (std::string_view key : {"SUPPORT_CONTACT", "NOTICE_URL", "NOTICE_FALLBACK"}) {
        auto value = kvo::parse_setting(bytes, key);
        if (!value) continue;
        if (!kvo::is_valid_utf8(*value) || value->find('\r') != std::string::npos) std::abort();
        // the last line of a key wins
        const std::string added =
            decoded.text + "\n" + std::string(key) + " = " + escape(*value) + "\n";
        if (kvo::parse_setting(added, key) != value) std::abort();
    }
    // the history's settings: any bytes give values in their ranges, a clock
    // time as "HH:MM" gives itself back
    const kvo::HistorySettings history = kvo::parse_history_settings(bytes);
    if (history.raw_days < 1 || history.raw_days > 3660) std::abort();
    if (history.bucket_days < 1 || history.bucket_days > 36600) std::abort();
    if (history.day_start_min < 0 || history.day_start_min > 1439) std::abort();
    if (history.report_time_min &&
        (*history.report_time_min < 0 || *history.report_time_min > 1439))
        std::abort();
    if (auto minutes = kvo::parse_clock_minutes(bytes)) {
        char text[8];
        std::snprintf(text, sizeof text, "%02d:%02d", *minutes / 60, *minutes % 60);
        if (kvo::parse_clock_minutes(text) != minutes) std::abort();
    }
    return 0;
}
