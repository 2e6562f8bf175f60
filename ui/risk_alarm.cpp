/*
 * Runs the loss alarm on two timers: check() asks the source for the worst loss and the threshold
 * reader for the limit, and LossAlarmRule's verdict decides whether anything is shown. A raise
 * sets the button's alarm look, beeps, names the account and notifies the tray, the event sink and
 * raised(), in that order. blink() alternates the button's shades only while the rule is alarming.
 * A click either acknowledges the alarm at the current worst loss or opens the threshold dialog,
 * whose every edit is saved and read back at once.
 */
#include "risk_alarm.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "base/app_settings.h"
#include "fleet/fleet.h"
#include "guard.h"
#include "platform/beep.h"
#include "theme.h"
#include "ui_core.h"

namespace kvo::ui {
RiskAlarm::RiskAlarm(QWidget* window, const Config& cfg, WorstSource source, QPushButton* button,
                     QStatusBar* status)
    : QObject(window),
      window_(window),
      cfg_(cfg),
      source_(std::move(source)),
      button_(button),
      status_(status) {
    setObjectName("risk_alarm");
    check_timer_.setInterval(5000);
    blink_timer_.setInterval(600);
    connect(&check_timer_, &QTimer::timeout, this, guard([this] { check(); }));
    connect(&blink_timer_, &QTimer::timeout, this, guard([this] { blink(); }));
    connect(button_, &QPushButton::clicked, this, guard([this] { clicked(); }));
}

void RiskAlarm::start() {
    check_timer_.start();
    blink_timer_.start();
}

int RiskAlarm::active_timers() const {
    return int(check_timer_.isActive()) + int(blink_timer_.isActive());
}

// Both blockers move out in the array; the timers' signals stay blocked until the caller drops it.
std::array<QSignalBlocker, 2> RiskAlarm::quiet() {
    return {QSignalBlocker(&check_timer_), QSignalBlocker(&blink_timer_)};
}

WorstLoss RiskAlarm::worst() const {
    return source_();
}

RiskThreshold RiskAlarm::threshold() {
    // The last good threshold is passed in as the fallback, and only a reading without a problem
    // replaces it.
    RiskThreshold t = read_risk_threshold(last_good_);
    if (t.problem.empty()) last_good_ = t.pct;
    // Overwritten at every read, so the problem clears as soon as the file reads well again.
    threshold_problem_ = t.problem;
    return t;
}

void RiskAlarm::check() {
    const double threshold = this->threshold().pct;
    const WorstLoss worst_now = worst();
    // within and held show nothing; raised only refreshes the text of an alarm already up; raise
    // falls through to the full alarm.
    switch (rule_.check(worst_now.pct, threshold)) {
        case LossAlarmRule::Verdict::within:
        case LossAlarmRule::Verdict::held:
            return;
        case LossAlarmRule::Verdict::raised:
            describe(worst_now, threshold);  // the button names the loss of now
            return;
        case LossAlarmRule::Verdict::raise:
            break;
    }
    // describe runs before showMessage and notify because both show message_, which it builds.
    set_button(true);
    critical_beep();
    ++beep_count_;
    describe(worst_now, threshold);
    status_->showMessage(message_);
    notify();
    if (sink_)
        sink_->report(
            {EventKind::loss_alarm, worst_now.term_index, worst_now.login, message_.toStdString()});
    emit raised();
}

void RiskAlarm::describe(const WorstLoss& worst_now, double threshold) {
    // Taken before message_ changes: the status bar is refreshed only while it still shows the old
    // alarm text, so another message there is not overwritten.
    const bool in_status_bar = !message_.isEmpty() && status_->currentMessage() == message_;
    const QString who = QString::fromStdString(terminal_label(cfg_, worst_now.term_index));
    message_ =
        QString("%1：今日亏损 + 浮亏已达余额的 %2%，超过报警阈值 %3%")
            .arg(who, QString::number(worst_now.pct, 'f', 1), QString::number(threshold, 'g', 10));
    button_->setToolTip(message_);
    if (in_status_bar) status_->showMessage(message_);
}

void RiskAlarm::notify() {
    // Without a tray no desktop notice is given; the icon is made once, at the first alarm that
    // finds a tray.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (!tray_) {
        tray_ = new QSystemTrayIcon(window_->windowIcon(), this);
        tray_->setToolTip(window_->windowTitle());
        auto bring_up = guard([this] {
            window_->showNormal();
            window_->raise();
            window_->activateWindow();
        });
        connect(tray_, &QSystemTrayIcon::activated, this, bring_up);
        connect(tray_, &QSystemTrayIcon::messageClicked, this, bring_up);
    }
    tray_->show();
    // The last argument is the notice's time on screen, 15000 ms.
    tray_->showMessage("浮亏超限", message_, QSystemTrayIcon::Critical, 15000);
}

void RiskAlarm::blink() {
    // When not alarming, the button keeps whatever look set_button last gave it.
    if (!alarming()) return;
    blink_phase_ = !blink_phase_;
    button_->setStyleSheet(alarm_button_style(blink_phase_ ? AlarmLook::bright : AlarmLook::dim));
}

void RiskAlarm::set_button(bool alarm_on) {
    if (alarm_on) {
        button_->setText("浮亏超限");
        button_->setIcon(warning_icon());
        button_->setStyleSheet(alarm_button_style(AlarmLook::steady));
    } else {
        button_->setText("全局风控");
        button_->setIcon(QIcon());
        // An empty style sheet hands the button back to the window's style sheets.
        button_->setStyleSheet(QString());  // the window's look again
    }
}

void RiskAlarm::clicked() {
    if (alarming()) {
        acknowledge();
    } else {
        show_settings();
    }
}

void RiskAlarm::acknowledge() {
    // The rule keeps the loss acknowledged here to decide when the alarm comes back.
    rule_.acknowledge(worst().pct);
    set_button(false);
    button_->setToolTip(QString());
    // The status bar is cleared only while it still shows this alarm's text.
    if (status_->currentMessage() == message_) status_->clearMessage();
    // The icon is hidden, not deleted, and is shown again at the next alarm.
    if (tray_) tray_->hide();
}

void RiskAlarm::reset_for_testing() {
    // A fresh rule forgets any acknowledgement; the beep count, the message and the tray icon are
    // kept.
    rule_ = LossAlarmRule();
    set_button(false);
}

void RiskAlarm::show_settings() {
    QDialog dlg(window_);
    dlg.setWindowTitle("浮亏报警设置");
    dlg.setWindowIcon(QIcon(kvo_pixmap(32)));
    dlg.resize(360, 200);
    dlg.setObjectName("riskSettings");
    auto* lay = new QVBoxLayout(&dlg);
    lay->setContentsMargins(20, 18, 20, 18);
    lay->setSpacing(12);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addWidget(new QLabel("报警阈值：", &dlg));
    // Reads the file again, so the field shows its text and the label below its current problem.
    const RiskThreshold now = threshold();
    auto* edit = new QLineEdit(QString::fromStdString(now.text), &dlg);
    edit->setFixedWidth(64);
    edit->setAlignment(Qt::AlignCenter);
    edit->setObjectName("riskPct");
    row->addWidget(edit);
    row->addWidget(new QLabel("%", &dlg));
    row->addStretch();
    lay->addLayout(row);

    // what the file holds when it is not a threshold, and which one holds instead
    auto* problem = new QLabel(QString::fromStdString(now.problem), &dlg);
    problem->setObjectName("riskPctProblem");
    problem->setWordWrap(true);
    problem->setStyleSheet(QString("color: %1;").arg(RED));
    problem->setVisible(!now.problem.empty());
    lay->addWidget(problem);
    connect(
        edit, &QLineEdit::textChanged, &dlg, guard([this, edit, problem] {
            QString said;
            // a threshold that cannot be kept leaves the old file; the dialog goes on
            if (!save_risk_pct(edit->text().toStdString()))
                said =
                    QString("报警阈值无法保存到 %1").arg(QString::fromStdString(risk_pct_path()));
            const RiskThreshold t = threshold();
            if (said.isEmpty()) said = QString::fromStdString(t.problem);
            problem->setText(said);
            problem->setVisible(!said.isEmpty());
        }));

    auto* hint = new QLabel(
        "任一账号（今日亏损 + 浮亏）合计超过余额的此百分比 →「全局风控」按钮变红闪烁并响铃，"
        "点一下该按钮恢复。",
        &dlg);
    hint->setWordWrap(true);
    hint->setProperty("kind", "hint");
    lay->addWidget(hint);

    lay->addStretch();
    auto* close = new QPushButton("关闭", &dlg);
    close->setObjectName("ghost");
    close->setMinimumHeight(32);
    connect(close, &QPushButton::clicked, &dlg, &QDialog::accept);
    lay->addWidget(close);
    // a form: nothing to gain from resizing it (and no resize frame to draw)
    dlg.setFixedSize(dlg.size().expandedTo(dlg.sizeHint()));
    // Modal; edits are already saved, so Close only accepts.
    dlg.exec();
}

}  // namespace kvo::ui
