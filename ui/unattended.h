// What the window does for the trader while nobody looks at it: the
// application's alerts (the event log and the webhooks of kvo_manager.ini),
// the watchdog that starts guarded terminals again, and the two signs that a
// terminal online by its process is not well (a stale status file, a window
// that does not answer). The rules are the core's (alerts.h, watchdog.h,
// terminal_health.h); this object holds their state between the window's
// refresh passes and reports each stale or hung spell once.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "alerts.h"
#include "app_settings.h"
#include "ledger.h"
#include "problem_log.h"
#include "processes.h"
#include "watchdog.h"

namespace kvo::ui {

// The watchdog's and the alerts' timing, and how often the window asks a
// terminal's windows: the product's unless a test gives its own.
struct UnattendedTimes {
    static constexpr double HUNG_CHECK_EVERY_S = 10.0;
    WatchdogTimes watch;
    AlertTiming alert;
    double hung_check_every_s = HUNG_CHECK_EVERY_S;
};

class Unattended {
  public:
    // How long the window gives a terminal's window to answer, and how often it asks one terminal.
    static constexpr int HUNG_TIMEOUT_MS = 300;
    static constexpr double HUNG_CHECK_EVERY_S = UnattendedTimes::HUNG_CHECK_EVERY_S;
    // At most this many terminals asked per pass (those asked longest ago first),
    // so that a pass stays short with many terminals: about 3 ms each on X11.
    static constexpr std::size_t HUNG_CHECKS_PER_PASS = 10;
    // A terminal is shown hung once its windows failed to answer this many
    // checks in a row: a terminal that is busy starting up, or one slow
    // moment on a loaded machine, misses one answer without being frozen.
    static constexpr int HUNG_MISSES = 2;

    using Times = UnattendedTimes;

    // The settings of the application folder's kvo_manager.ini, with these times.
    explicit Unattended(const Times& times = Times{});
    Unattended(const Unattended&) = delete;
    Unattended& operator=(const Unattended&) = delete;

    Alerts& alerts() { return alerts_; }
    Watchdog& watchdog() { return watchdog_; }

    // One watchdog pass over the run map the window just made; busy: the
    // numbers the window is creating, deleting, stopping or starting. Takes an
    // edit of kvo_manager.ini first and sends what waits in the alerts' outbox.
    // Returns the terminals the watchdog started in this pass.
    std::vector<int> pass(const Config& cfg, const RunMap& running, const std::vector<int>& busy);
    // The watchdog's state of terminal n in the last pass; none when not guarded.
    std::optional<WatchStatus> watch_status(int n) const;

    // What a row shows beyond online and offline.
    struct Health {
        std::optional<double> stale_age_s;  // set: the status file is older than the limit
        bool hung = false;
    };
    // Called once per refresh pass, before the rows, with the terminals that
    // show online and are not starting: reads the stale limit, and asks the
    // windows of those not asked for HUNG_CHECK_EVERY_S (at most
    // HUNG_CHECKS_PER_PASS of them), in one walk.
    void begin_pass(const Config& cfg, const std::vector<int>& online);
    // The health of terminal n, one of begin_pass's online ones. Reports the
    // start of a stale or hung spell once.
    Health check(const Config& cfg, int n, const std::string& login);

    // Tells that terminal n, started by the window, ended within_s seconds
    // after its start (event log, webhooks); returns the text told.
    std::string report_start_failed(const Config& cfg, int n, int within_s);
    // What keeps the program's own files from doing their job now: the
    // watchdog's problems of the last pass, then `others` (a
    // kept_accounts.json that did not load at the last scan). Each new one
    // goes to the event log once.
    const std::vector<std::string>& note_problems(const std::vector<std::string>& others);

    // Ends the spells of the terminals that were not checked in this pass
    // (offline, starting, gone), so that their next spell is reported anew.
    void end_pass();

  private:
    struct HungCheck {
        double asked_at = 0;  // monotonic seconds
        int misses = 0;       // checks in a row its windows did not answer
    };

    SettingsFile settings_file_;  // before alerts_, which starts with its settings
    Alerts alerts_;
    Watchdog watchdog_;
    ProblemLog problems_;
    double hung_check_every_s_ = HUNG_CHECK_EVERY_S;
    int stale_limit_s_ = 0;
    std::set<int> checked_;          // terminals checked in this pass
    std::set<int> stale_spell_;      // stale now, reported
    std::set<int> hung_spell_;       // hung now, reported
    std::map<int, HungCheck> hung_;  // the last answer of each terminal's windows
};

}  // namespace kvo::ui
