#include "base/rotating_log.h"

#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {

RotatingLog::RotatingLog(std::string path, std::size_t max_bytes, int keep)
    : path_(std::move(path)), max_bytes_(max_bytes), keep_(keep < 1 ? 1 : keep) {}

bool RotatingLog::append(std::string_view text) {
    std::string line = platform::local_time_text(platform::wall_time_s());
    line += ' ';
    for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += '\n';
    std::lock_guard lock(mutex_);
    const auto size = platform::file_size(path_);
    if (size && *size > 0 && *size + line.size() > max_bytes_) rotate();
    return platform::append_file(path_, line);
}

void RotatingLog::rotate() {
    const auto numbered = [this](int n) { return path_ + "." + std::to_string(n); };
    platform::remove_file(numbered(keep_));
    for (int n = keep_ - 1; n >= 1; --n) platform::rename_replace(numbered(n), numbered(n + 1));
    platform::rename_replace(path_, numbered(1));
}

}  // namespace kvo
