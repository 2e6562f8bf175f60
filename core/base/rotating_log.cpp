#include "base/rotating_log.h"

#include "platform/clock.h"
#include "platform/file_part.h"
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
    if (size && *size > 0 && *size + line.size() > max_bytes_) {
        rotate();
    } else if (size && *size > 0) {
        // a last line without its break (a crash mid-write, a hand edit) keeps
        // its text, and this entry still starts a line of its own
        const auto last = platform::read_file_part(path_, *size - 1, 1);
        if (last && !last->bytes.empty() && last->bytes.back() != '\n') line.insert(0, 1, '\n');
    }
    return platform::append_file(path_, line);
}

void RotatingLog::rotate() {
    const auto numbered = [this](int n) { return path_ + "." + std::to_string(n); };
    platform::remove_file(numbered(keep_));
    for (int n = keep_ - 1; n >= 1; --n) platform::rename_replace(numbered(n), numbered(n + 1));
    platform::rename_replace(path_, numbered(1));
}

}  // namespace kvo
