// What the program does for the trader while nobody looks at it: the
// application's alerts (the event log and the webhooks of kvo_manager.ini),
// the watchdog that starts guarded terminals again and the figures for
// Prometheus (kvo.prom, /metrics), with the settings file they follow. The
// fleet's pass (FleetMonitor) runs the watchdog on its run map, reports the
// start of each stale or hung spell here and hands its value to publish().
// The window and `kvoctl watch --run` each own one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/app_settings.h"
#include "base/problem_log.h"
#include "fleet/alerts.h"
#include "fleet/watchdog.h"
#include "history/history_recorder.h"
#include "ledger/ledger.h"
#include "machine/processes.h"

namespace kvo {

struct FleetPass;
class MetricsPublisher;
struct MetricsSettings;

// The highest equity an account reached, by login; none when unknown
// (metrics/metrics_text.h, which gives it to kvo_account_drawdown_ratio).
using PeakEquity = std::function<std::optional<double>(const std::string& login)>;

// The watchdog's and the alerts' timing, and how often the window asks a
// terminal's windows (FleetMonitor::Options): the product's unless a test
// gives its own.
struct UnattendedTimes {
    static constexpr double HUNG_CHECK_EVERY_S = 10.0;
    WatchdogTimes watch;
    AlertTiming alert;
    double hung_check_every_s = HUNG_CHECK_EVERY_S;
};

class Unattended {
  public:
    using Times = UnattendedTimes;

    // The settings of the application folder's kvo_manager.ini, with these
    // times. echo (may be null) sees every event of the watchdog and of the
    // pass before the alerts do (kvoctl watch --run prints them).
    explicit Unattended(const Times& times = Times{}, EventSink* echo = nullptr);
    ~Unattended();
    Unattended(const Unattended&) = delete;
    Unattended& operator=(const Unattended&) = delete;

    Alerts& alerts() { return alerts_; }
    // Where the watchdog and the pass report: the echo, then the alerts.
    EventSink& events() { return relay_; }
    Watchdog& watchdog() { return watchdog_; }

    // One watchdog pass over the run map the window just made; busy: the
    // numbers the window is creating, deleting, stopping or starting. Takes an
    // edit of kvo_manager.ini first and sends what waits in the alerts' outbox.
    // Returns the terminals the watchdog started in this pass.
    std::vector<int> pass(const Config& cfg, const RunMap& running, const std::vector<int>& busy);
    // The watchdog's state of terminal term_index in the last pass; none when not guarded.
    std::optional<WatchStatus> watch_status(int term_index) const;

    // Keeps the pass in the history (kvo_history.sqlite) while this process
    // holds the watchdog's lock, so that one process records, and posts the
    // daily report at REPORT_TIME; returns at once (the recorder writes on a
    // thread of its own). FleetMonitor calls it after each pass.
    void record(const FleetPass& pass);
    // The recorder while this process records; null otherwise.
    HistoryRecorder* recorder() { return recorder_.get(); }

    // STALE_STATUS_S of the settings file as last read.
    int stale_limit_s() const;

    // Tells that terminal term_index, started by the window, ended within_s seconds
    // after its start (event log, webhooks); returns the text told.
    std::string report_start_failed(const Config& cfg, int term_index, int within_s);
    // What keeps the program's own files from doing their job now: the
    // watchdog's problems of the last pass, then `others` (a
    // kept_accounts.json that did not load at the last scan). Each new one
    // goes to the event log once.
    const std::vector<std::string>& note_problems(const std::vector<std::string>& others);

    // After each pass (FleetMonitor calls it): while this process holds the
    // watchdog's lock and kvo_manager.ini sets METRICS_DIR or METRICS_LISTEN,
    // the pass goes to kvo.prom and to the /metrics endpoint. Their problems
    // join the watchdog's in note_problems().
    void publish(const Config& cfg, const FleetPass& pass);
    // Where kvo_account_drawdown_ratio finds each account's peak equity (the
    // history of figures); without it that metric is left out.
    void set_peak_equity(PeakEquity peak) { peak_equity_ = std::move(peak); }
    // The endpoint's port while it serves, else 0.
    int metrics_port() const;
    // Waits until kvo.prom holds the last pass published.
    void wait_metrics_written();

  private:
    // Hands each event to the echo and the alerts.
    class Relay final : public EventSink {
      public:
        Relay(EventSink* echo, EventSink& alerts) : echo_(echo), alerts_(alerts) {}
        void report(const Event& event) override;

      private:
        EventSink* echo_;
        EventSink& alerts_;
    };

    SettingsFile settings_file_;  // before alerts_, which starts with its settings
    Alerts alerts_;
    Relay relay_;
    Watchdog watchdog_;
    ProblemLog problems_;
    std::unique_ptr<MetricsPublisher> metrics_;
    // the metrics settings, parsed again only when kvo_manager.ini changed
    bool metrics_read_ = false;
    std::string metrics_bytes_;
    std::unique_ptr<MetricsSettings> metrics_settings_;
    PeakEquity peak_equity_;
    // after alerts_, which its reports go to: it ends first
    std::unique_ptr<HistoryRecorder> recorder_;
    // each account's highest equity in the history and the passes since (by login)
    std::map<std::string, double> peaks_;
    bool peaks_seeded_ = false;
    void note_peaks(const FleetPass& pass);
    std::optional<double> history_peak(const std::string& login) const;
};

}  // namespace kvo
