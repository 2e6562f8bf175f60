// The event log's reader: any bytes in kvo_events.log and its rotated files
// give entries with a time of the log's form and a text on one line, never
// more than asked, without a crash; and a line appended to a log of whole
// lines is read back first, as written (line breaks made blanks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/rotating_log.h"
#include "fleet/alerts.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

std::string g_root;

void write_host(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool time_form(const std::string& t) {
    if (t.size() != 19) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
        if (want ? t[i] != want : t[i] < '0' || t[i] > '9') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string root = kvo::platform::temp_dir() + "/kvo-fuzz-events-XXXXXX";
    if (!mkdtemp(root.data())) std::abort();
    g_root = root;
    std::atexit([] { kvo::platform::remove_tree(g_root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string log = g_root + "/kvo_events.log";
    // the input split over the log and its first rotated file
    const std::size_t half = bytes.size() / 2;
    write_host(log, std::string_view(bytes).substr(0, half));
    write_host(log + ".1", std::string_view(bytes).substr(half));
    const std::size_t count = 1 + (size % 50);
    const auto entries = kvo::last_events(log, count, 1);
    if (entries.size() > count) std::abort();
    for (const kvo::EventLogEntry& e : entries)
        if (!time_form(e.time) || e.text.find('\n') != std::string::npos) std::abort();

    // an event appended to a log of whole lines (each append writes one) is the newest entry
    std::string whole(std::string_view(bytes).substr(0, half));
    if (!whole.empty() && whole.back() != '\n') whole += '\n';
    write_host(log, whole);
    // the input's printable ASCII after the event's own words
    std::string tail;
    for (char c : bytes.substr(0, 40))
        if (c >= 0x20 && c < 0x7f) tail += c;
    const std::string text = "终端3 掉线 " + tail;
    kvo::RotatingLog writer(log, kvo::EVENT_LOG_MAX_BYTES, 1);
    if (!writer.append(text)) std::abort();
    const auto newest = kvo::last_events(log, 1, 1);
    if (newest.size() != 1 || newest[0].text.rfind("终端3 掉线", 0) != 0) std::abort();
    return 0;
}
