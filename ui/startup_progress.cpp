/*
 * A frameless, always-on-top dialog with a bar of unknown length, fed by the scan's callback on
 * the window's thread. update_progress stays silent until show_after_ms_ has passed and then
 * repaints at most every 50 ms. To paint, it runs the event loop without user input.
 */
#include "startup_progress.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "machine/terminals.h"
#include "theme.h"

namespace kvo::ui {

StartupProgress::StartupProgress(QWidget* owner)
    : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(owner ? owner->windowTitle() : QString());
    setObjectName("progressRoot");
    setStyleSheet(app_style_sheet());
    setFixedWidth(420);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(18, 14, 18, 14);
    col->setSpacing(8);
    auto* head = new QLabel("正在扫描本机 MT5 终端…", this);
    head->setProperty("kind", "head");
    col->addWidget(head);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);  // the number of folders is not known in advance
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    col->addWidget(bar);
    line_ = new QLabel(this);
    line_->setObjectName("sub");
    line_->setMinimumWidth(380);
    col->addWidget(line_);
    started_.start();
}

void StartupProgress::update_progress(long long folders, const std::string& current) {
    // Before the threshold nothing is drawn, so a short scan never shows the window.
    if (!shown_ && started_.elapsed() < show_after_ms_) return;
    if (shown_ && since_paint_.elapsed() < 50) return;
    QString where = QString::fromStdString(current);
    line_->setText(QString("已查看 %1 个文件夹  %2")
                       .arg(folders)
                       .arg(line_->fontMetrics().elidedText(where, Qt::ElideMiddle, 260)));
    if (!shown_) {
        show();
        shown_ = true;
    }
    since_paint_.restart();
    // User input is excluded, so no click or key can act on the window while the scan is still on
    // the stack.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString StartupProgress::status_text() const {
    return line_->text();
}

int StartupProgress::show_after_ms_ = 300;

void StartupProgress::set_show_after_ms_for_testing(int ms) {
    show_after_ms_ = ms;
}

}  // namespace kvo::ui

namespace kvo::ui {

std::vector<ScannedTerminal> scan_with_progress(StartupProgress& progress) {
    return scan_terminals([&](long long folders, const std::string& current) {
        progress.update_progress(folders, current);
    });
}

}  // namespace kvo::ui
