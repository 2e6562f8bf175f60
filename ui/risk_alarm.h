// The floating-loss alarm: checks the accounts every 5 s against the threshold
// of risk_pct.txt, and while raised makes the "全局风控" button blink red, beeps
// once, names the account in the status bar and tells the desktop. The rule
// itself (which account is worst, when an acknowledged alarm comes back) is the
// core's (fleet.h); this object shows it. The window owns one and gives it the
// button, the status bar and the ledger.
#pragma once

#include <QObject>
#include <QSignalBlocker>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <optional>
#include <set>

#include "base/app_settings.h"
#include "fleet/events.h"
#include "fleet/fleet.h"
#include "ledger/ledger.h"

class QPushButton;
class QStatusBar;
class QSystemTrayIcon;
class QWidget;

namespace kvo::ui {

class RiskAlarm : public QObject {
    Q_OBJECT
  public:
    // The worst floating loss of the accounts now, those whose figures are
    // not current left out (the fleet monitor's light re-read).
    using WorstSource = std::function<WorstLoss()>;

    // window: the parent of the alarm, its dialog and its tray icon; cfg: the
    // ledger that names the terminals (the window's, which outlives the
    // alarm); source: where the worst loss of now comes from; button: the
    // "全局风控" button, whose clicks the alarm takes; status: where a raised
    // alarm is named.
    RiskAlarm(QWidget* window, const Config& cfg, WorstSource source, QPushButton* button,
              QStatusBar* status);

    // Starts the 5 s check and the 600 ms blink.
    void start();
    // How many of the two timers run (0 before start()).
    int active_timers() const;
    // Holds both timers' signals while the returned blockers live (long work).
    std::array<QSignalBlocker, 2> quiet();

    // Where a raised alarm is reported (the application's alerts); none: nowhere.
    void set_event_sink(EventSink* sink) { sink_ = sink; }
    // The worst floating loss of the accounts now, those left out aside.
    WorstLoss worst() const;
    // Raises the alarm (look, beep, status bar, desktop notice, then raised())
    // when an account is over the threshold; see LossAlarmRule for when it
    // comes back after an acknowledgement.
    void check();
    // Alternates the two alarm shades while alarming.
    void blink();
    // The button's click: acknowledges a raised alarm, else opens the threshold dialog.
    void clicked();
    // Acknowledges at the worst loss of now.
    void acknowledge();
    // The modal threshold dialog; every edit is saved at once, and a threshold
    // that cannot be read or is no number is named under the field.
    void show_settings();
    // risk_pct.txt read now (parse_risk_threshold's reading): a file that
    // cannot be read or holds no number keeps the last good threshold, and
    // threshold_problem() says so until it reads again.
    RiskThreshold threshold();
    // Why risk_pct.txt gave no threshold at the last read (Chinese); empty when it did.
    const std::string& threshold_problem() const { return threshold_problem_; }

    bool alarming() const { return rule_.alarming(); }
    double acknowledged_pct() const { return rule_.acknowledged_pct(); }
    // Text of the last alarm's desktop notice and the button's tooltip.
    const QString& message() const { return message_; }
    // Beeps sounded (for tests and diagnostics).
    int beep_count() const { return beep_count_; }

    // Back to an alarm that has never been raised.
    void reset_for_testing();

  signals:
    // The alarm went up: the views should show the figures it saw.
    void raised();

  private:
    void set_button(bool alarm_on);
    // Names the terminal and its loss in message() and on the button's tooltip.
    void describe(const WorstLoss& worst, double threshold);
    // Tells the desktop through the system tray, where one exists.
    void notify();

    QWidget* window_;
    const Config& cfg_;
    WorstSource source_;
    QPushButton* button_;
    QStatusBar* status_;
    LossAlarmRule rule_;
    QTimer check_timer_;
    QTimer blink_timer_;
    bool blink_phase_ = false;
    QString message_;
    QSystemTrayIcon* tray_ = nullptr;  // made at the first alarm where a tray exists
    int beep_count_ = 0;
    EventSink* sink_ = nullptr;
    std::optional<double> last_good_;  // the last threshold risk_pct.txt gave
    std::string threshold_problem_;
};

}  // namespace kvo::ui
