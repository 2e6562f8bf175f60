// One pass over the fleet: what every ledger terminal is doing now, worked out
// in one place for every program that shows or acts on it (the window, kvoctl
// status, kvoctl watch --run).
//
// A pass reads the machine once (the run map), lets the watchdog act on it,
// reads each terminal's status once and parses its figures once, asks the
// health questions (stale status file, a window that does not answer), adopts
// a login the EA reports for an entry that has none, and totals the figures
// the way the summary cards show them (stale terminals left out). The monitor
// keeps what must live between passes: the EA identification of each
// terminal, the terminals being started, the rotation of the window checks
// and the stale and hung spells.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ea/chart_cache.h"
#include "ea/ea_channel.h"
#include "fleet/fleet.h"
#include "fleet/terminal_states.h"
#include "fleet/unattended.h"
#include "fleet/watchdog.h"
#include "ledger/ledger.h"
#include "machine/processes.h"

namespace kvo {

// What a row shows of a terminal, one of these.
enum class TerminalState {
    offline,       // no process, no held log, no fresh status
    starting,      // started here or by the watchdog, not online yet
    online,        // running, its figures current
    stale,         // running, but its EA's status file stopped changing: figures not current
    hung,          // running, but a window of it does not answer
    start_failed,  // started here, it ended during its start
};

// "offline", "starting", ...: the state's name in machine-read output.
std::string_view state_name(TerminalState state);
// "○ 离线", "启动中", "● 在线", "状态过期", "无响应", "启动失败": as the views show it.
std::string_view state_text(TerminalState state);

// Where a terminal's EA names were read from.
enum class EaSource {
    none,    // no EA found
    status,  // the EA's status file
    chart,   // the terminal's saved charts
    folder,  // only the Experts folder: not confirmed running
};

// One status figure: its text as the EA wrote it, and its value when it is a
// number an account can hold (parse_figure). Empty text: not reported.
struct StatusFigure {
    std::string text;
    std::optional<double> value;

    bool reported() const { return !text.empty(); }
    // The value, 0.0 when not reported or not a number.
    double or_zero() const { return value.value_or(0.0); }
};

// One ledger terminal in a pass.
struct FleetRow {
    int term_index = 0;
    Account account;  // the ledger entry, with a login adopted in this pass
    std::optional<TerminalStatus> status;
    TerminalState state = TerminalState::offline;
    bool online = false;                // by the run map: online, stale and hung are online
    bool starting = false;              // started and not online yet
    std::optional<double> stale_age_s;  // online, but its status file is this old
    bool hung = false;                  // online, but its window does not answer
    bool start_failed = false;          // started here, it ended during its start
    bool paused = false;                // the EA reports paused=1
    std::vector<std::string> eas;       // the EA names, as identified
    EaSource ea_source = EaSource::none;
    bool guarded = false;              // the watchdog guards it (kvo_watch.json)
    std::optional<WatchStatus> watch;  // the watchdog's state in this pass, when guarded
    StatusFigure balance, equity, pnl, day_pnl;
    std::optional<double> package_age_s;  // figures read through the package this long ago
    std::optional<double> figures_at;     // when they were written or read (wall clock)

    // Counted in the totals: online and its figures current.
    bool counted() const { return online && !stale_age_s; }
};

// The value of one pass.
struct FleetPass {
    std::vector<FleetRow> rows;     // one per ledger terminal, ascending by number
    RunMap run;                     // the run map the pass worked from
    FleetTotals totals;             // the summary cards' figures, stale terminals left out
    WorstLoss worst;                // the worst floating loss, stale terminals left out
    std::set<int> left_out;         // online terminals whose figures are not current
    std::vector<int> changed;       // terminals whose row differs from the last pass, or is new
    std::vector<int> removed;       // terminals of the last pass that left the ledger
    bool ledger_changed = false;    // a login was adopted; the ledger was saved
    std::string ledger_save_error;  // when that save failed: why (kept in memory)

    const FleetRow* row(int term_index) const;
    // Whether anything a view shows differs from the last pass.
    bool any_change() const { return !changed.empty() || !removed.empty(); }
    int online_count() const;
};

// "N 个终端状态过期，未计入", empty when none was left out.
std::string left_out_text(const FleetTotals& totals);

class FleetMonitor {
  public:
    // How long a terminal's window is given to answer.
    static constexpr int HUNG_TIMEOUT_MS = 300;
    struct Options {
        // How often one terminal's windows are asked whether they answer, how
        // many are asked per pass (those asked longest ago first), and how long
        // each may take.
        double hung_check_every_s = UnattendedTimes::HUNG_CHECK_EVERY_S;
        std::size_t hung_checks_per_pass = 10;  // about 3 ms each on X11
        int hung_timeout_ms = HUNG_TIMEOUT_MS;
        // For one pass on its own (kvoctl): every online terminal's windows are
        // asked, and those that miss the answer are asked once more after this
        // pause, as a second check of a long-running monitor would.
        bool one_shot = false;
        double one_shot_recheck_s = 1.0;
        // How often the EA identification (chart files) is renewed.
        double ea_scan_every_s = 10.0;
        // Whether a login the EA reports is written into a ledger entry that
        // has none (the window's pass); a query (kvoctl status) leaves the ledger.
        bool adopt_logins = true;
    };
    // A terminal is shown hung once its windows missed this many checks in a
    // row: one slow moment of a terminal busy starting is not a freeze.
    static constexpr int HUNG_MISSES = 2;

    // The ledger lives in the owner; the monitor adopts logins into it.
    // `unattended` (may be null) runs the watchdog on each pass's run map and
    // receives the start of each stale or hung spell as an event.
    FleetMonitor(Config& cfg, Unattended* unattended, Options options);
    explicit FleetMonitor(Config& cfg) : FleetMonitor(cfg, nullptr, Options{}) {}
    FleetMonitor(const FleetMonitor&) = delete;
    FleetMonitor& operator=(const FleetMonitor&) = delete;

    // One pass; busy: the numbers the owner is creating, deleting, stopping or
    // starting, which the watchdog leaves alone.
    const FleetPass& pass(const std::vector<int>& busy = {});
    // The last pass (empty before the first).
    const FleetPass& last() const { return last_; }

    // A light re-read between passes: every row's status and figures read
    // again (no process walk, no window checks), the totals and the worst loss
    // counted anew. Returns the terminals whose figures changed; the next
    // pass names them among its changes too, so that views that show passes
    // follow.
    std::vector<int> reread_figures();

    // What the owner did to its terminals (see TerminalStates).
    TerminalStates& states() { return states_; }
    const TerminalStates& states() const { return states_; }
    // Started here or by the watchdog, and not online yet.
    bool starting_now(int term_index) const;

    // The EA identification is renewed at the next pass.
    void renew_eas() { ea_scanned_at_ = -1e18; }
    // Chart files the EA identifications read so far; unchanged ones are not read again.
    std::size_t chart_files_read() const { return charts_.files_read(); }
    // Terminal term_index's charts were just given the EA `name`: the next pass shows
    // it so, until the identification after it.
    void note_ea(int term_index, const std::string& name);

  private:
    struct HungCheck {
        double asked_at = 0;  // monotonic seconds
        int misses = 0;       // checks in a row its windows did not answer
    };
    struct EaFound {
        std::vector<std::string> names;
        EaSource source = EaSource::none;
    };

    void identify_eas();
    void ask_windows(const std::vector<int>& live);
    void fill_figures(FleetRow& row, StatusReading reading) const;
    void count(FleetPass& pass) const;
    void report(int term_index, const std::string& login, bool hung, const std::string& text);
    int stale_limit_s() const;

    Config& cfg_;
    Unattended* unattended_;
    Options options_;
    TerminalStates states_;
    FleetPass last_;

    std::set<int> reread_changes_;  // rows a re-read changed since the last pass
    std::map<int, EaFound> eas_;
    ChartCache charts_;  // the chart files' EA names between identifications
    double ea_scanned_at_ = -1e18;
    std::map<int, HungCheck> hung_;
    std::set<int> stale_spell_, hung_spell_;
};

}  // namespace kvo
