// Why a file that exists could not be read, in the words a trader reads, and
// the sentence that promises the program keeps its hands off it: one wording
// for every file the program owns.
#pragma once

#include <string>
#include <string_view>

namespace kvo {

// Said after the reason a file of the program's own could not be read or parsed.
inline constexpr std::string_view NOT_WRITTEN = "；修复或删除它之前不会改写它";
// Said when a write was refused for that reason.
inline constexpr std::string_view NOT_WRITTEN_AGAIN = "；文件未改写";

// Why read_file gave nothing for a path that exists (Chinese): a folder, not a
// regular file (a FIFO, a device), over the size bound, or no permission / a
// read error. Empty when the path does not exist.
std::string unreadable_reason(std::string_view path);

}  // namespace kvo
