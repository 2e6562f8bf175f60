/*
 * Reads memory figures from Linux /proc text files and reports them in megabytes, and gives the
 * processor count. proc_kb finds a named line and parses its number; memory_status and
 * process_working_set_mb divide that number by 1024.
 */
#include "platform/memory.h"

#include <charconv>
#include <fstream>
#include <string>
#include <thread>

namespace kvo::platform {

namespace {

// The kB figure of line `key` ("MemAvailable:   123456 kB") of a /proc file.
std::optional<double> proc_kb(const std::string& path, std::string_view key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The key must be followed directly by ':', so "MemTotal" does not match a longer key that
        // shares its start.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':')
            continue;
        size_t i = key.size() + 1;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        long long kb = 0;
        auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), kb);
        // The first matching line decides, even if its number is unparsable. "VmRSS:  2048 kB"
        // gives 2048, which callers turn into 2.0 MB.
        if (ec != std::errc() || end == line.data() + i) return std::nullopt;
        return static_cast<double>(kb);
    }
    return std::nullopt;
}

}  // namespace

std::optional<MemoryStatus> memory_status() {
    auto total = proc_kb("/proc/meminfo", "MemTotal");
    // Each figure reopens and rescans the file.
    auto available = proc_kb("/proc/meminfo", "MemAvailable");
    if (!total || !available) return std::nullopt;
    return MemoryStatus{*total / 1024.0, *available / 1024.0};
}

std::optional<double> process_working_set_mb(int pid) {
    if (pid <= 0) return std::nullopt;
    auto kb = proc_kb("/proc/" + std::to_string(pid) + "/status", "VmRSS");
    if (!kb) return std::nullopt;
    return *kb / 1024.0;
}

int processor_count() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown; 1 is reported then.
    return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace kvo::platform
