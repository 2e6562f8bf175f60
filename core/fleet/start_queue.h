// Starts in waves: many terminals started at most K at a time, the next when
// one has settled (its window appeared or its status file was written, or a
// bounded time passed), and held while free physical memory is below what a
// terminal needs. 一键启动, the watchdog's restarts, the start at logon and
// kvoctl start go through it, so that 40 MetaTrader 5 terminals starting
// together never stall a small VPS.
//
// The queue only decides; its caller ticks it (the window's timer, kvoctl's
// loop) and gives it the start, the settle check, free memory and the time as
// hooks, so that tests drive it with stand-ins and a clock of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvo {

// A terminal's memory need when no terminal runs to learn it from.
inline constexpr double DEFAULT_TERMINAL_NEED_MB = 500.0;
// How long a start may take to settle before the next goes ahead anyway.
inline constexpr double DEFAULT_SETTLE_TIMEOUT_S = 60.0;

// K from the machine: half its processors (a terminal's start keeps about one
// busy), at least 1 and at most 6, and 1 on a machine under 4 GB.
int default_starts_at_once(int processors, double total_memory_mb);

// What one terminal needs, learned from the working sets (MB) of the terminals
// that run: their median, never under 100 MB; DEFAULT_TERMINAL_NEED_MB when
// none runs.
double learned_terminal_need_mb(std::vector<double> working_sets_mb);

struct StartQueueOptions {
    int at_once = 1;  // K, at least 1
    double settle_timeout_s = DEFAULT_SETTLE_TIMEOUT_S;
    double terminal_need_mb = DEFAULT_TERMINAL_NEED_MB;
    bool hold_on_low_memory = true;  // false: the trader's override
};

struct StartQueueHooks {
    // starts terminal n: (true, "") or (false, why)
    std::function<std::pair<bool, std::string>(int n)> launch;
    // whether terminal n, started at `started_at`, has settled (window or status file)
    std::function<bool(int n, double started_at)> settled;
    // available physical memory in MB; none when unknown (then nothing is held)
    std::function<std::optional<double>()> free_memory_mb;
    std::function<double()> now;  // seconds, monotonic
};

class StartQueue {
  public:
    StartQueue(std::vector<int> terminals, StartQueueOptions options, StartQueueHooks hooks);

    // One turn: notes the starts that settled (or ran out of time), then starts
    // the next while fewer than K are settling and memory allows.
    void tick();
    // The rest are not started; starts already made go on.
    void stop();
    // Let the held starts go ahead despite low memory (the trader's override).
    void override_memory();

    bool finished() const;  // nothing waits and nothing settles
    bool stopped() const { return stopped_; }
    // Whether the queue waits for memory, and the words saying so ("" when not).
    const std::string& held_reason() const { return held_; }

    int total() const { return static_cast<int>(total_); }
    int launched() const { return launched_; }  // starts made (failed ones counted)
    int settling() const { return static_cast<int>(settling_.size()); }
    int not_started() const { return static_cast<int>(pending_.size() - next_); }
    // The terminals whose start failed, with why, in order.
    const std::vector<std::pair<int, std::string>>& failures() const { return failures_; }
    // Terminals whose settle ran out of time (moved on without a window or status file).
    const std::vector<int>& timed_out() const { return timed_out_; }

    // "启动中 12/40", with the hold's words after it when held.
    std::string progress_text() const;

  private:
    struct Settling {
        int n;
        double started_at;
    };
    std::vector<int> pending_;  // in start order, front first
    size_t next_ = 0;
    size_t total_;
    StartQueueOptions options_;
    StartQueueHooks hooks_;
    std::vector<Settling> settling_;
    std::vector<std::pair<int, std::string>> failures_;
    std::vector<int> timed_out_;
    int launched_ = 0;
    bool stopped_ = false;
    std::string held_;
};

}  // namespace kvo
