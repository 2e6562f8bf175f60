// Figures and closing through the MetaTrader 5 package, for terminals without
// the trading EA. Every package call of the process runs on one worker thread
// of this object, so a package that hangs never holds up a caller that only
// wants figures: it gets the last figures read, and their age.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ea/ea_channel.h"
#include "ea/mt5_api.h"

namespace kvo {

// Figures the package fallback read for one terminal.
struct PackageFigures {
    std::optional<TerminalStatus> status;  // none: that read gave no figures
    double read_at_s = 0.0;                // when the read began, on the monotonic clock
};

// The eight figures of an online terminal through the package; none for an
// offline terminal (never connected: connecting would start it), an installed
// one, a failed or wrong connection, or a package lost in the middle of the
// read. Never waits: the reads run on the process's Mt5Fallback, at most one
// per data folder in cache_sec seconds, failures included; until a read ends
// the figures of the one before it are given (none before the first).
std::optional<TerminalStatus> read_via_mt5_api(const Config& cfg, int term_index,
                                               double cache_sec = 30);
// The same, with the time the figures were read; none for an offline
// terminal and before a first read has ended.
std::optional<PackageFigures> mt5_figures(const Config& cfg, int term_index, double cache_sec = 30);
// Closes the positions of one side ("long", "short", or none for every
// position), one request per position: (true, "已平 {n} 笔持仓"), (true, "无持仓"),
// (false, "终端不存在"), (false, "连接终端失败") or (false, "MT5 接口不可用").
// Runs on the fallback's worker ahead of its queued reads, and waits.
std::pair<bool, std::string> close_via_mt5_api(std::string_view term_dir,
                                               std::optional<std::string_view> close_side,
                                               bool portable = true);

class Mt5Fallback {
  public:
    // Works through api (owned), or through a borrowed one that outlives this object.
    explicit Mt5Fallback(std::unique_ptr<mt5::Mt5Api> api);
    explicit Mt5Fallback(mt5::Mt5Api& api);
    // Abandons a package call under way (see Mt5Api::abandon) and ends the worker.
    ~Mt5Fallback();
    Mt5Fallback(const Mt5Fallback&) = delete;
    Mt5Fallback& operator=(const Mt5Fallback&) = delete;

    // Never waits. The figures last read for the data folder (its normalised
    // case is the key), none before a first read of it has ended. When they
    // are max_age_s old or older, or there are none, a new read is queued
    // unless one is queued or under way already; meanwhile the old figures
    // are still given, with their age.
    std::optional<PackageFigures> figures(std::string_view folder, double max_age_s);

    // Waits until no read of these data folders is queued or under way, at
    // most timeout_s for all of them together. True when none is left.
    bool wait(const std::vector<std::string>& folders, double timeout_s);

    // Closes the positions of one side through the package, on the worker and
    // ahead of every queued read, and waits for the answer (as close_via_mt5_api).
    std::pair<bool, std::string> close(std::string_view term_dir,
                                       std::optional<std::string_view> close_side, bool portable);
    // The same without waiting: the answer comes through the future (a window
    // polls it, so a bridge that never answers never holds up its thread).
    // Jobs still queued when the fallback ends are answered "MT5 接口不可用".
    [[nodiscard]] std::shared_future<std::pair<bool, std::string>> close_later(
        std::string_view term_dir, std::optional<std::string_view> close_side, bool portable);

    // Grows whenever a read ends with other figures than the ones it replaces
    // (a first read that gives none changes nothing). Whoever shows figures
    // asks for it to know when there is something new to show.
    std::uint64_t version() const;

    // Jobs (reads and closes) waiting for the worker, the one under way not counted.
    std::size_t queued() const;

    // Forgets every figure read; reads under way still store theirs.
    void clear();

  private:
    struct CloseJob;
    struct Entry {
        double read_at_s = 0.0;
        std::optional<TerminalStatus> status;
    };

    void start_worker();  // with lock_ held
    void run();

    std::unique_ptr<mt5::Mt5Api> owned_;
    mt5::Mt5Api* api_;

    mutable std::mutex lock_;
    std::condition_variable work_;  // a job came, or the end
    std::condition_variable done_;  // a read ended
    std::map<std::string, Entry> cache_;
    std::set<std::string> pending_;                          // keys queued or under way
    std::deque<std::pair<std::string, std::string>> reads_;  // key, folder as given
    std::deque<std::shared_ptr<CloseJob>> closes_;
    std::uint64_t version_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

// The fallback in use: the one of the program's ProgramServices
// (program_services.h, made by main(), its worker and bridge ending with it)
// unless a test put another in its place. Every package call of the core goes
// through it. Throws std::logic_error when there is none.
Mt5Fallback& mt5_fallback();

namespace detail {

// Puts a fallback in the process's place while it lives (ProgramServices,
// tests); the one before comes back at its end, in whatever order they end.
class UseMt5Fallback {
  public:
    explicit UseMt5Fallback(Mt5Fallback& fallback);
    ~UseMt5Fallback();
    UseMt5Fallback(const UseMt5Fallback&) = delete;
    UseMt5Fallback& operator=(const UseMt5Fallback&) = delete;

  private:
    Mt5Fallback* fallback_;
};

}  // namespace detail

}  // namespace kvo
