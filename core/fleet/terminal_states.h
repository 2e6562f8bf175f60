// What the window itself did to its terminals that their folders do not show
// yet: a terminal it started is starting until it shows online or a minute has
// passed, or has failed once it ended during its start (until it is started
// again; one seen online is still watched for its first START_PROVE_S), and a status file written
// before the window last started or stopped a terminal no longer shows that terminal online.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "ledger/ledger.h"
#include "machine/processes.h"

namespace kvo {

class TerminalStates {
  public:
    enum class State { offline, starting, online, start_failed };

    // A terminal the window started that ended during its start.
    struct FailedStart {
        int n = 0;
        int within_s = 0;  // whole seconds from the start to when its end was seen
    };

    // How long a started terminal may take to show online before it counts as offline again.
    static constexpr double START_TIMEOUT_S = 60.0;
    // How long after its start a terminal that shows online is still watched
    // as starting: one that ends within it failed its start. Where a process
    // walk is quick (Windows), a program that exits at once is seen running
    // for a moment; without this its row would read online until the next pass.
    static constexpr double START_PROVE_S = 20.0;

    // Terminal term_index was launched now.
    void started(int term_index);
    // Terminal term_index's processes have ended now (or it had none).
    void stopped(int term_index);
    // Terminal term_index left the ledger; its number may be given to a new terminal.
    void forget(int term_index);

    // The run map as the window shows it: an online flag that rests only on a
    // status file older than the window's last start or stop of that terminal
    // is dropped. Ends the starting state of terminals that came online or
    // whose minute has passed, and forgets numbers that left the ledger.
    RunMap adjust(const Config& cfg, const RunMap& raw);
    // The same for one terminal whose raw flag is `raw_online`.
    bool online(const Config& cfg, int term_index, bool raw_online);

    // The starting terminals that ended during their start (ended_during_start,
    // at once for one that was seen running), each told once; they show as
    // failed until started again.
    std::vector<FailedStart> take_failed_starts(const Config& cfg, const RunMap& adjusted);

    bool starting(int term_index) const;
    bool start_failed(int term_index) const { return failed_.count(term_index) > 0; }
    bool any_starting() const;
    std::set<int> starting_numbers() const;
    // What a row shows for terminal term_index, given its adjusted online flag.
    State state(int term_index, bool online) const;

  private:
    struct Mark {
        double wall_s = 0.0;       // when, on the wall clock (file times are on it)
        double monotonic_s = 0.0;  // when, for the starting minute
        bool starting = false;
        bool seen = false;  // starting, and a process of it was seen: its end tells at once
    };
    std::map<int, Mark> marks_;
    std::set<int> failed_;
};

// Waits, blocking, until none of the terminals shows a held log file or a live
// process any more, at most timeout_s seconds. Returns whether they all ended.
bool wait_until_ended(const Config& cfg, const std::vector<int>& numbers, double timeout_s);

}  // namespace kvo
