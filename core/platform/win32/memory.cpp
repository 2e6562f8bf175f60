/*
 * Reads the physical memory totals, a process's working set and the processor count from Win32.
 * Sizes are megabytes as doubles, bytes divided by 1,048,576, and any failed query or open gives
 * nullopt.
 */
#include "platform/memory.h"

#include <windows.h>
#include <psapi.h>

namespace kvo::platform {

std::optional<MemoryStatus> memory_status() {
    MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    if (!GlobalMemoryStatusEx(&m)) return std::nullopt;
    constexpr double MB = 1024.0 * 1024.0;
    return MemoryStatus{static_cast<double>(m.ullTotalPhys) / MB,
                        static_cast<double>(m.ullAvailPhys) / MB};
}

std::optional<double> process_working_set_mb(int pid) {
    if (pid <= 0) return std::nullopt;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return std::nullopt;
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    const bool ok = GetProcessMemoryInfo(h, &pmc, sizeof pmc);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return static_cast<double>(pmc.WorkingSetSize) / (1024.0 * 1024.0);
}

int processor_count() {
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    // A reported count of 0 is replaced by 1.
    return si.dwNumberOfProcessors == 0 ? 1 : static_cast<int>(si.dwNumberOfProcessors);
}

}  // namespace kvo::platform
