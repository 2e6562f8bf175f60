/*
 * Ties the settings file, the alerts, the watchdog, the problem log, the metrics publisher and the
 * history recorder together for one process. Events from the watchdog and from callers go through
 * the relay to an optional echo and then to the alerts. pass() runs the watchdog after taking any
 * edit of the settings file. record() and publish() act only while the watchdog holds its lock;
 * otherwise the recorder is dropped and the publisher gets empty settings. note_peaks keeps a
 * per-login equity peak that publish() offers the metrics when no other peak source was set.
 */
#include "fleet/unattended.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fleet/fleet_monitor.h"
#include "fleet/terminal_health.h"
#include "history/history_reader.h"
#include "history/history_settings.h"
#include "metrics/metrics_publisher.h"
#include "metrics/metrics_source.h"
#include "metrics/metrics_text.h"
#include "platform/clock.h"

namespace kvo {
namespace {

// Reloads before parsing so that alerts_, built in the initializer list, starts from the file's
// current bytes; this depends on settings_file_ being declared, and so constructed, before
// alerts_.
AlertSettings first_read(SettingsFile& file) {
    file.reload_if_changed();
    return parse_alert_settings(file.bytes());
}

}  // namespace

// The echo comes first, so a printer sees each event before the alerts handle it; a null echo is
// skipped.
void Unattended::Relay::report(const Event& event) {
    if (echo_) echo_->report(event);
    alerts_.report(event);
}

// Members initialize in declaration order: settings_file_ feeds alerts_, relay_ refers to alerts_,
// and watchdog_ reports through relay_, so reordering the fields breaks construction.
Unattended::Unattended(const Times& times, EventSink* echo)
    : alerts_(first_read(settings_file_), event_log_path(), times.alert),
      relay_(echo, alerts_),
      watchdog_(relay_, times.watch),
      problems_(event_log_path()),
      metrics_(std::make_unique<MetricsPublisher>()) {}

Unattended::~Unattended() = default;

void Unattended::publish(const Config& cfg, const FleetPass& pass) {
    // This is checked on every call, so a process that loses or never gets the lock hands the
    // publisher empty settings each time.
    if (!watchdog_.holds_lock()) {
        // only the holder writes the file and listens
        metrics_->use_settings({});
        return;
    }
    // reload_if_changed() is left to pass(); here the bytes held now are compared with those
    // parsed last, so the metrics settings are parsed on the first call and after any change of
    // bytes.
    if (!metrics_read_ || settings_file_.bytes() != metrics_bytes_) {
        metrics_bytes_ = settings_file_.bytes();
        metrics_settings_ =
            std::make_unique<MetricsSettings>(parse_metrics_settings(metrics_bytes_));
        metrics_read_ = true;
    }
    metrics_->use_settings(*metrics_settings_);
    // active() is asked only after the settings are applied, so a file without metrics settings
    // stops here before any text is built.
    if (!metrics_->active()) return;
    MetricsExtras extras = metrics_extras(cfg, pass, watchdog_.starts());
    // A source given through set_peak_equity() wins; the lambda below is only a fallback and reads
    // peaks_ through this.
    extras.peak_equity = peak_equity_;
    // the recorder's peaks when no other source was given
    if (!extras.peak_equity && recorder_)
        extras.peak_equity = [this](const std::string& login) { return history_peak(login); };
    metrics_->publish(metrics_text(pass, extras));
}

int Unattended::metrics_port() const {
    return metrics_->port();
}

void Unattended::wait_metrics_written() {
    metrics_->wait_written();
}

std::vector<int> Unattended::pass(const Config& cfg, const RunMap& running,
                                  const std::vector<int>& busy) {
    // Alert and recorder settings are parsed again only when the file changed; the recorder exists
    // only while this process records.
    if (settings_file_.reload_if_changed()) {
        alerts_.use_settings(parse_alert_settings(settings_file_.bytes()));
        if (recorder_) recorder_->use_settings(parse_history_settings(settings_file_.bytes()));
    }
    // The outbox is sent on every pass, whether or not the watchdog starts anything.
    alerts_.send_outbox();
    // Remembers terminals already starting before the pass, so only new starts are returned:
    // terminal 3 starting before and after is left out, while terminal 5, offline before and
    // starting after, is returned.
    std::set<int> starting_before;
    for (const WatchStatus& s : watchdog_.statuses())
        if (s.phase == WatchPhase::starting) starting_before.insert(s.term_index);
    watchdog_.pass(cfg, running, busy);
    std::vector<int> started;
    for (const WatchStatus& s : watchdog_.statuses())
        if (s.phase == WatchPhase::starting && !starting_before.count(s.term_index))
            started.push_back(s.term_index);
    return started;
}

void Unattended::record(const FleetPass& pass) {
    // Losing the lock drops the recorder, so its problems leave note_problems(); it is built again
    // from the current settings when the lock comes back.
    if (!watchdog_.holds_lock()) {
        recorder_.reset();
        return;
    }
    if (!recorder_)
        recorder_ = std::make_unique<HistoryRecorder>(
            parse_history_settings(settings_file_.bytes()), [this](const std::string& text) {
                // The daily report goes straight to the alerts, so the echo never sees it.
                alerts_.report({EventKind::daily_report, 0, "", text});
            });
    recorder_->record(pass);
    // Peaks are updated only while this process holds the lock.
    note_peaks(pass);
}

void Unattended::note_peaks(const FleetPass& pass) {
    // each account's highest equity: the history's days once, then every pass's figures
    if (!peaks_seeded_) {
        // Set before reading, so a history that throws is not read again on later passes.
        peaks_seeded_ = true;
        try {
            HistoryReader reader;
            for (const HistoryDay& d : reader.days({}, 0, 99991231)) {
                // operator[] starts an unseen login at 0; both the day's high and its closing
                // equity can raise it.
                double& peak = peaks_[d.login];
                peak = std::max({peak, d.high_equity, d.end_equity});
            }
        } catch (const std::exception&) {
            // a history that cannot be read: the peaks start from the passes
        }
    }
    for (const FleetRow& row : pass.rows) {
        // Rows not counted, without an equity value or without a login leave the peaks unchanged.
        if (!row.counted() || !row.equity.value || row.account.login.empty()) continue;
        double& peak = peaks_[row.account.login];
        peak = std::max(peak, *row.equity.value);
    }
}

std::optional<double> Unattended::history_peak(const std::string& login) const {
    const auto it = peaks_.find(login);
    // A peak of 0 or less counts as unknown, so a login seen only at zero equity gives no peak.
    if (it == peaks_.end() || it->second <= 0) return std::nullopt;
    return it->second;
}

// A linear search over the last pass's statuses; a terminal not guarded in that pass has none.
std::optional<WatchStatus> Unattended::watch_status(int n) const {
    for (const WatchStatus& s : watchdog_.statuses())
        if (s.term_index == n) return s;
    return std::nullopt;
}

int Unattended::stale_limit_s() const {
    // Parsed from the held bytes on each call, so it follows the file as last reloaded.
    return parse_stale_status_s(settings_file_.bytes());
}

std::string Unattended::report_start_failed(const Config& cfg, int n, int within_s) {
    // A terminal number without an account reports an empty login.
    const Account* a = acct_by_index(cfg, n);
    const std::string login = a ? a->login : "";
    std::string text = terminal_label(cfg, n) + " 启动后 " + std::to_string(within_s) + " 秒内退出";
    // Sent through the relay, so the echo sees it too, unlike the daily report.
    relay_.report({EventKind::start_failed, n, login, text});
    return text;
}

const std::vector<std::string>& Unattended::note_problems(const std::vector<std::string>& others) {
    // The list runs watchdog, settings file, recorder, metrics, then the caller's; the problem log
    // decides which entries are new.
    std::vector<std::string> now = watchdog_.problems();
    if (!settings_file_.problem().empty()) now.push_back(settings_file_.problem());
    if (recorder_)
        for (std::string& p : recorder_->problems()) now.push_back(std::move(p));
    const std::vector<std::string> metrics = metrics_->problems();
    now.insert(now.end(), metrics.begin(), metrics.end());
    now.insert(now.end(), others.begin(), others.end());
    problems_.update(std::move(now));
    return problems_.current();
}

}  // namespace kvo
