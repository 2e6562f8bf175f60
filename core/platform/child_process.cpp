#include "platform/child_process.h"

namespace kvo::platform {

void LineBuffer::append(const char* data, size_t size) {
    // Drop the lines already taken once they are most of the buffer, so that
    // a long conversation neither grows the buffer nor moves it on every line.
    if (start_ > 0 && start_ >= data_.size() / 2) {
        data_.erase(0, start_);
        start_ = 0;
    }
    data_.append(data, size);
}

std::optional<std::string> LineBuffer::take_line() {
    const size_t nl = data_.find('\n', start_ + scanned_);
    if (nl == std::string::npos) {
        scanned_ = data_.size() - start_;
        return std::nullopt;
    }
    size_t end = nl;
    if (end > start_ && data_[end - 1] == '\r') --end;
    std::string line = data_.substr(start_, end - start_);
    start_ = nl + 1;
    scanned_ = 0;
    if (start_ == data_.size()) {
        data_.clear();
        start_ = 0;
    }
    return line;
}

}  // namespace kvo::platform
