// Child-process service: one helper program that the core talks to in lines
// of text over its standard input and output (the MetaTrader 5 bridge).
// Arguments are passed as a list, never through a shell.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::platform {

class ChildProcess {
  public:
    // Starts argv[0] (looked up on PATH when it has no folder) with the given
    // arguments; standard error goes to the null device. None when it cannot start.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv);

    virtual ~ChildProcess() = default;

    // Writes one line (a line end is added). False when the child has gone.
    virtual bool write_line(std::string_view line) = 0;

    // The next line from the child's output, without its line end; none when
    // no whole line came within timeout_ms, the child closed its output, the
    // line is longer than max_bytes (end the child then: the rest of a long
    // line stays unread), or the child was interrupted.
    virtual std::optional<std::string> read_line(int timeout_ms,
                                                 size_t max_bytes = DEFAULT_MAX_LINE) = 0;

    // From any thread: a read_line under way returns none at once, and so does
    // every later one. The owner then ends the child with kill().
    virtual void interrupt() = 0;

    // Ends the child at once and reaps it.
    virtual void kill() = 0;

    virtual bool alive() = 0;

    static constexpr size_t DEFAULT_MAX_LINE = 16u << 20;
};

// The lines of a child's output as its bytes arrive. Each byte is looked at
// once, however long a line grows, and taking a line moves no other bytes.
class LineBuffer {
  public:
    void append(const char* data, size_t size);
    // The next whole line without its line end ("\n" or "\r\n"); none while
    // the line is unfinished.
    std::optional<std::string> take_line();
    // Bytes of the unfinished line.
    size_t pending() const { return data_.size() - start_; }

  private:
    std::string data_;
    size_t start_ = 0;    // where the unfinished line begins
    size_t scanned_ = 0;  // bytes from start_ already known to hold no line end
};

}  // namespace kvo::platform

namespace kvo::platform {

// An environment variable as UTF-8; none when unset or empty.
std::optional<std::string> env_var(std::string_view name);

// The interpreter command that has the MetaTrader5 package by default:
// "pythonw" on Windows, "wine python.exe" (Windows Python in the prefix) on Linux.
std::vector<std::string> default_python_command();

// A script's path as the interpreter needs it: a Windows path when the
// interpreter runs under Wine, the host path otherwise.
std::string script_path_for(const std::vector<std::string>& command, const std::string& host_path);

}  // namespace kvo::platform
