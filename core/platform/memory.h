// Memory service: the machine's physical memory and a process's working set,
// for holding terminal starts before they stall the machine.
//
// Windows: GlobalMemoryStatusEx (ullTotalPhys, ullAvailPhys) and
// GetProcessMemoryInfo (WorkingSetSize). Linux: /proc/meminfo (MemTotal,
// MemAvailable) and /proc/<pid>/status (VmRSS); a terminal under Wine is a
// Linux process, so its resident set is its working set.
#pragma once

#include <optional>

namespace kvo::platform {

struct MemoryStatus {
    double total_mb = 0;
    double available_mb = 0;  // what new programs can have without the system paging out others
};

// The machine's memory now; none when the system does not tell.
[[nodiscard]] std::optional<MemoryStatus> memory_status();

// The working set (resident memory) of process pid in MB; none when it is gone
// or cannot be read.
[[nodiscard]] std::optional<double> process_working_set_mb(int pid);

// The processors the system schedules on (at least 1).
int processor_count();

}  // namespace kvo::platform
