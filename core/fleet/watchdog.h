// The watchdog: guarded terminals ("守护", watch_file.h) that go offline
// without the user having stopped them are started again, the way "一键启动"
// starts one terminal (launch_terminal), after a grace period, with a pause
// between tries that grows, and a limit of tries in a window of time; then it
// gives up and says so.
//
// Only one process restarts: the one that holds kvo_watchdog.lock in the
// application folder (an OS file lock, dropped when the process ends, however
// it ends). The window and `kvoctl watch --run` each own a Watchdog; every
// pass tries to take the lock, so whoever has it acts and the others follow
// the states without starting anything or reporting events.
//
// The owner drives it (the core never calls back): after each refresh of
// the run map, pass(cfg, running, busy) with
// - running: the run map the caller just made (no second online test here);
// - busy: the numbers being created, deleted or stopped right now (the
//   window's long operations), which the pass leaves alone.
// A pass reads kvo_watch.json once and, only when a start is due, the cached
// process snapshot; it reports on the EventSink:
// - terminal_died      a guarded terminal seen online went offline;
// - terminal_restarted a terminal it started came online;
// - start_failed       a terminal it started ended during its start (a
//                      failed try);
// - restart_gave_up    the limit of tries was reached.
// statuses() gives each guarded terminal's state for the views (the window's
// "守护" column, kvoctl watch).
//
// The holder keeps its tries, failures and give-ups in kvo_watch_state.json
// (wall-clock times, written atomically when they change); a process that
// takes the lock over reads them, so that the limit of tries holds across a
// holder that died. A try whose time lies ahead of the clock (the clock was
// set back) counts as made now.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fleet/events.h"
#include "ledger/ledger.h"
#include "machine/processes.h"

namespace kvo {

namespace platform {
class FileLock;
}

inline constexpr std::string_view WATCHDOG_LOCK_FILE = "kvo_watchdog.lock";
// Held for its whole run by a `kvoctl watch --run --wait`: a process ready to
// take the watchdog over when its holder ends.
inline constexpr std::string_view WATCH_STANDBY_LOCK_FILE = "kvo_watch_standby.lock";

// The standby lock of this application folder, not yet taken.
std::unique_ptr<platform::FileLock> watch_standby_lock();
// True when another process holds the standby lock (someone takes over when
// the watchdog's holder ends).
bool watch_standby_present();
// What the holder of the lock knows of its tries, for the next holder.
inline constexpr std::string_view WATCHDOG_STATE_FILE = "kvo_watch_state.json";

// One terminal's tries as kvo_watch_state.json keeps them.
struct SavedTries {
    std::vector<double> tries_wall_s;  // wall-clock times of the starts inside the window
    int failures = 0;                  // failed tries in a row
    bool gave_up = false;
    bool operator==(const SavedTries&) const = default;
};

// The file's terminals; entries of the wrong shape (a number that is not a
// terminal's, times that are not finite) are passed over, bytes that are not
// the file's JSON give none.
std::map<int, SavedTries> parse_watch_state(std::string_view bytes);
std::string watch_state_text(const std::map<int, SavedTries>& terminals);

struct WatchdogTimes {
    double grace_s = 20;                          // offline this long before the first try
    std::vector<double> backoff_s{30, 120, 600};  // after the 1st, 2nd, 3rd and later failed try
    int max_tries = 3;                            // tries ...
    double window_s = 1800;                       // ... in this many seconds, then give up
    double start_wait_s = 60;                     // a started terminal has this long to come online
};

enum class WatchPhase {
    online,        // running
    offline,       // waiting for the next try (next_try_at)
    starting,      // started, not yet online
    gave_up,       // no more tries until it runs again, the user starts it or the guard is set anew
    user_stopped,  // stopped by the user: left alone
    busy,          // being created, deleted or stopped: left alone
};

// "在线", "离线", "启动中", "已放弃", "用户已停止", "处理中".
const char* watch_phase_text(WatchPhase phase);

struct WatchStatus {
    int term_index = 0;
    WatchPhase phase = WatchPhase::online;
    int tries = 0;           // tries in the current window
    double next_try_at = 0;  // monotonic seconds; meaningful while offline
    int failures = 0;        // failed tries in a row (the last start failed when > 0)
};

// The starts the watchdog made of one terminal since it began, and how many
// of them failed (ended during the start, never came online, or could not be
// started at all).
struct WatchStarts {
    std::uint64_t starts = 0;
    std::uint64_t failed = 0;
    bool operator==(const WatchStarts&) const = default;
};

class Watchdog {
  public:
    using Starter = std::function<std::pair<bool, std::string>(const Config&, int)>;

    // starter starts a terminal; none: launch_terminal(cfg, n, false). Tests
    // give their own (a seam of the object, gone with it).
    explicit Watchdog(EventSink& sink, WatchdogTimes times = {}, Starter starter = {});
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Takes the restarter's lock when it is free; true when this one holds it.
    bool try_take_lock();
    // Why nobody can take the lock (its file is a folder, a link, not
    // writable), naming the file, in Chinese; empty when the file opened at
    // the last try. Another process holding the lock is not a problem.
    std::string lock_problem() const;
    // What keeps the watchdog from guarding, as of the last pass: a
    // kvo_watch.json that does not load, then the lock's problem.
    std::vector<std::string> problems() const;
    // Waits until the lock is free and takes it (kvoctl watch --run --wait).
    bool wait_for_lock();
    bool holds_lock() const;

    // One pass; see above. Also tries to take the lock when not held.
    void pass(const Config& cfg, const RunMap& running, const std::vector<int>& busy = {});

    // Each guarded ledger terminal of the last pass, in ledger order.
    const std::vector<WatchStatus>& statuses() const { return statuses_; }
    // By terminal: the starts this watchdog made and those that failed.
    const std::map<int, WatchStarts>& starts() const { return starts_; }

  private:
    struct Track {
        WatchPhase phase = WatchPhase::offline;
        bool known = false;  // seen by a pass since it became guarded or free again
        double next_try_at = 0;
        double started_at = 0;
        int failures = 0;          // failed tries in a row
        std::deque<double> tries;  // start times inside the window
        double not_before = 0;     // a taken-over backoff: no try before this time
    };

    // Reads the tries the last holder left (this one just took the lock).
    void take_over_state(double now);
    // Writes the tries when they differ from those last written.
    void save_state(double now);

    void step(const Config& cfg, int n, bool online, Track& t, double now);
    void try_start(const Config& cfg, int n, Track& t, double now);
    void failed_try(const Config& cfg, int n, Track& t, double now, const std::string& why);
    void start_ended(const Config& cfg, int n, Track& t, double now);
    void report(EventKind kind, const Config& cfg, int n, std::string text);

    EventSink& sink_;
    WatchdogTimes times_;
    std::unique_ptr<platform::FileLock> lock_;
    Starter starter_;
    std::map<int, Track> tracks_;
    std::vector<WatchStatus> statuses_;
    std::map<int, WatchStarts> starts_;
    std::string state_path_;
    bool take_over_due_ = false;  // the lock was just taken: read the last holder's tries
    // what the file holds as this holder last wrote it, in monotonic times
    std::optional<std::map<int, std::tuple<std::deque<double>, int, bool>>> saved_;
    std::string watch_file_problem_;  // of the last pass
};

}  // namespace kvo
