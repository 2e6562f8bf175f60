// A log file of the manager's own that never grows without bound: one line per
// entry, with the local time in front; when the next line would take the file
// past its limit, the file becomes "<name>.1" (the older "<name>.1" becomes
// "<name>.2", and so on up to the number kept) and a new file starts.
//
// Several processes may append to the same log (the window and kvoctl): each
// line is one append, and the size is read from the file before each one.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace kvo {

class RotatingLog {
  public:
    static constexpr std::size_t kDefaultMaxBytes = 256 * 1024;

    explicit RotatingLog(std::string path, std::size_t max_bytes = kDefaultMaxBytes, int keep = 2);

    // Appends "YYYY-MM-DD HH:MM:SS <text>" and a line break (line breaks inside
    // the text become blanks). A file whose last line lacks its break gets one
    // first. False when the line could not be written.
    bool append(std::string_view text);

    const std::string& path() const { return path_; }

  private:
    void rotate();

    std::string path_;
    std::size_t max_bytes_;
    int keep_;
    std::mutex mutex_;
};

}  // namespace kvo
