// kvo_manager.ini in every encoding it may be saved in: the first byte picks
// how the rest is written (as it is, or its text as UTF-8 with the mark,
// UTF-16 LE, UTF-16 BE or GBK). Whatever the bytes, the text read is UTF-8
// and names only lines that exist as unreadable; a file rewritten with one
// setting changed keeps its encoding and the meaning of every other key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "base/app_settings.h"
#include "base/text.h"
#include "fleet/alerts.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string bytes(payload);
    switch (data[0] % 5) {
        case 1:
            bytes = kvo::encode(payload, kvo::Encoding::utf8_bom);
            break;
        case 2:
            bytes = kvo::encode(payload, kvo::Encoding::utf16le);
            break;
        case 3:
            bytes = kvo::encode(payload, kvo::Encoding::utf16be);
            break;
        case 4:
            if (auto gbk = kvo::platform::utf8_to_gbk(payload)) bytes = std::move(*gbk);
            break;
        default:
            break;
    }

    const kvo::SettingsText decoded = kvo::decode_settings(bytes);
    if (!kvo::is_valid_utf8(decoded.text)) std::abort();
    // an unreadable line keeps its break, which may join a CR before it into
    // one CR LF: every CR and LF is at most one line
    const auto breaks = static_cast<std::size_t>(std::count_if(
        decoded.text.begin(), decoded.text.end(), [](char c) { return c == '\r' || c == '\n'; }));
    int last = 0;
    for (int n : decoded.unreadable_lines) {
        if (n <= last || static_cast<std::size_t>(n) > breaks + 1) std::abort();
        last = n;
    }

    std::set<std::string> keys;
    kvo::for_each_key_value(decoded.text, {},
                            [&](const kvo::KeyValue& kv) { keys.insert(std::string(kv.key)); });
    const auto rewritten = kvo::ini_with_setting(bytes, "KVO_FUZZ_KEY", "值 v");
    if (!rewritten) return 0;
    if (!decoded.unreadable_lines.empty()) std::abort();  // such a file is left alone
    const kvo::SettingsText back = kvo::decode_settings(*rewritten);
    if (back.encoding != decoded.encoding || !back.unreadable_lines.empty()) std::abort();
    if (kvo::parse_setting(*rewritten, "KVO_FUZZ_KEY") != "值 v") std::abort();
    for (const std::string& key : keys) {
        if (kvo::iequals(key, "KVO_FUZZ_KEY")) continue;
        if (kvo::parse_setting(*rewritten, key) != kvo::parse_setting(bytes, key)) std::abort();
    }
    return 0;
}
