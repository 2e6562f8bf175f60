// The floating-loss alarm of the main window: the threshold file, the check,
// the blinking "全局风控" button and its settings dialog.
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>

#include "app_settings.h"
#include "platform/beep.h"
#include "main_window.h"
#include "platform/files.h"
#include "text.h"
#include "theme.h"
#include "ui_core.h"

namespace kvo::ui {
namespace {

// How much deeper than the acknowledged loss, in percentage points, raises the alarm again.
constexpr double RISK_REARM_POINTS = 1.0;

const char* const ALARM_STYLE =
    "QPushButton{background:%1;color:white;border:2px solid #f85149;border-radius:5px;"
    "padding:0 14px;font-size:13px;font-weight:bold;}";

// Text holding a finite decimal number (white space and a leading "+" allowed).
// A status figure: 0.0 when the key is missing or its value empty; none when
// the value is not a number.
std::optional<double> risk_figure(const std::optional<TerminalStatus>& st, const char* key) {
    if (!st) return 0.0;
    auto it = st->find(key);
    if (it == st->end() || it->second.empty()) return 0.0;
    return parse_figure(it->second);
}

}  // namespace

std::string MainWindow::risk_pct_path() {
    return path_join(app_dir(), "risk_pct.txt");
}

QString MainWindow::load_risk_pct() {
    return QString::fromStdString(parse_risk_pct(platform::read_file(risk_pct_path())));
}

void MainWindow::save_risk_pct(const QString& text) {
    // a threshold that cannot be kept leaves the old file; the dialog goes on
    platform::write_file_atomic(risk_pct_path(), text.toStdString());
}

MainWindow::RiskWorst MainWindow::risk_worst() const {
    RiskWorst worst;
    for (const Account& a : cfg.accounts) {
        const std::optional<TerminalStatus> st = read_status(cfg, a.term_index);
        const auto balance = risk_figure(st, "balance");
        const auto pnl = risk_figure(st, "pnl");
        const auto day = risk_figure(st, "day_pnl");
        // A figure that is not a number leaves out this account only: one bad
        // file must not switch the alarm off for every other account.
        if (!balance || !pnl || !day || *balance <= 0) continue;
        const double pct = (*day + *pnl) / *balance * 100.0;
        if (pct < worst.pct) {
            std::string login = a.login;
            if (login.empty() && st && st->count("login")) login = st->at("login");
            worst = {pct, a.term_index, login};
        }
    }
    return worst;
}

double MainWindow::risk_worst_pct() const {
    return risk_worst().pct;
}

void MainWindow::risk_check() {
    const double threshold = std::fabs(parse_figure(load_risk_pct().toStdString()).value_or(0.0));
    const RiskWorst worst = risk_worst();
    if (!(threshold > 0 && worst.pct <= -threshold)) {
        // back within the threshold: the next crossing raises the alarm again
        risk_acked_worst_ = 0.0;
        return;
    }
    if (risk_alarming_) {
        risk_describe(worst, threshold);  // the button names the loss of now
        return;
    }
    // After an acknowledgement only a loss at least one point deeper raises it
    // again: the floating result drifts every few seconds, and any drift beyond
    // the acknowledged figure made the alarm impossible to silence.
    if (risk_acked_worst_ < 0 && worst.pct > risk_acked_worst_ - RISK_REARM_POINTS + 1e-9) return;
    risk_alarming_ = true;
    risk_set_btn(true);
    critical_beep();
    ++risk_beep_count;
    risk_describe(worst, threshold);
    status->showMessage(risk_message);
    risk_notify();
    refresh();  // the table shows the figures the alarm saw, not those of the last pass
}

void MainWindow::risk_describe(const RiskWorst& worst, double threshold) {
    const bool in_status_bar = !risk_message.isEmpty() && status->currentMessage() == risk_message;
    QString who = QString("MT5-%1").arg(worst.term_index);
    if (!worst.login.empty())
        who += QString("（账号 %1）").arg(QString::fromStdString(worst.login));
    risk_message =
        QString("%1：今日亏损 + 浮亏已达余额的 %2%，超过报警阈值 %3%")
            .arg(who, QString::number(worst.pct, 'f', 1), QString::number(threshold, 'g', 10));
    btn_risk->setToolTip(risk_message);
    if (in_status_bar) status->showMessage(risk_message);
}

void MainWindow::risk_notify() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (!risk_tray_) {
        risk_tray_ = new QSystemTrayIcon(windowIcon(), this);
        risk_tray_->setToolTip(windowTitle());
        auto bring_up = guard([this] {
            showNormal();
            raise();
            activateWindow();
        });
        connect(risk_tray_, &QSystemTrayIcon::activated, this, bring_up);
        connect(risk_tray_, &QSystemTrayIcon::messageClicked, this, bring_up);
    }
    risk_tray_->show();
    risk_tray_->showMessage("浮亏超限", risk_message, QSystemTrayIcon::Critical, 15000);
}

void MainWindow::risk_blink_btn() {
    if (!risk_alarming_) return;
    risk_blink_phase_ = !risk_blink_phase_;
    btn_risk->setStyleSheet(QString(ALARM_STYLE).arg(risk_blink_phase_ ? "#e04848" : "#8f1f1f"));
}

void MainWindow::risk_set_btn(bool alarm_on) {
    if (alarm_on) {
        btn_risk->setText("⚠ 浮亏超限");
        btn_risk->setStyleSheet(QString(ALARM_STYLE).arg("#b52828"));
    } else {
        btn_risk->setText("全局风控");
        btn_risk->setStyleSheet(risk_normal_style_);
    }
}

void MainWindow::risk_btn_clicked() {
    if (risk_alarming_) {
        risk_reset();
    } else {
        show_risk();
    }
}

void MainWindow::risk_reset() {
    risk_acked_worst_ = risk_worst_pct();
    risk_alarming_ = false;
    risk_set_btn(false);
    btn_risk->setToolTip(QString());
    if (status->currentMessage() == risk_message) status->clearMessage();
    if (risk_tray_) risk_tray_->hide();
}

void MainWindow::show_risk() {
    QDialog dlg(this);
    dlg.setWindowTitle("浮亏报警设置");
    dlg.setWindowIcon(QIcon(kvo_pixmap(32)));
    dlg.resize(360, 200);
    dlg.setStyleSheet("QDialog{background:#11161f;} QLabel{color:#e8eef7;}");
    auto* lay = new QVBoxLayout(&dlg);
    lay->setContentsMargins(20, 18, 20, 18);
    lay->setSpacing(12);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addWidget(new QLabel("报警阈值：", &dlg));
    auto* edit = new QLineEdit(load_risk_pct(), &dlg);
    edit->setFixedWidth(64);
    edit->setAlignment(Qt::AlignCenter);
    edit->setStyleSheet(
        "background:#1a2230;color:#e8eef7;border:1px solid #2a3648;border-radius:4px;padding:4px;"
        "font-size:15px;font-weight:bold;");
    connect(edit, &QLineEdit::textChanged, &dlg, guard([edit] { save_risk_pct(edit->text()); }));
    row->addWidget(edit);
    row->addWidget(new QLabel("%", &dlg));
    row->addStretch();
    lay->addLayout(row);

    auto* hint = new QLabel(
        "任一账号（今日亏损 + 浮亏）合计超过余额的此百分比 →「全局风控」按钮变红闪烁并响铃，"
        "点一下该按钮恢复。",
        &dlg);
    hint->setWordWrap(true);
    hint->setStyleSheet("color:#93a1b5;font-size:12px;");
    lay->addWidget(hint);

    lay->addStretch();
    auto* close = new QPushButton("关闭", &dlg);
    close->setObjectName("ghost");
    close->setMinimumHeight(32);
    connect(close, &QPushButton::clicked, &dlg, &QDialog::accept);
    lay->addWidget(close);
    dlg.exec();
}

}  // namespace kvo::ui
