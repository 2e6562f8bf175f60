/*
 * Shows a frameless, window-modal panel over its owner while the owner's thread does blocking
 * work. begin_create and begin_remove set the heading and bar mode, then paint at once.
 * update_copy maps the bytes copied onto a 0–1000 bar and limits repaints to one every 50 ms.
 * paint_now positions and shows the panel on first use, then pumps events without user input so
 * the panel repaints mid-work. finish only hides it, and the text accessors and percent read back
 * what is displayed.
 */
#include "work_progress.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "theme.h"

namespace kvo::ui {

// Binary megabytes of 1,048,576 bytes with one decimal: 12,900,000 bytes gives "12.3 MB".
QString megabytes(std::uint64_t bytes) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + " MB";
}

WorkProgress::WorkProgress(QWidget* owner) : QWidget(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("progressRoot");
    setStyleSheet(app_style_sheet());
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(18, 14, 18, 14);
    col->setSpacing(8);
    head_ = new QLabel(this);
    head_->setProperty("kind", "head");
    col->addWidget(head_);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    col->addWidget(bar_);
    detail_ = new QLabel(this);
    detail_->setObjectName("sub");
    detail_->setMinimumWidth(380);
    col->addWidget(detail_);
}

void WorkProgress::begin_create(int position, int count, int n) {
    head_->setText(QString("正在创建终端 MT5-%1（第 %2/%3 个）…").arg(n).arg(position).arg(count));
    // A range of 1000 gives per-mille resolution, which is finer than whole percents.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    detail_->setText("正在准备复制…");
    paint_now();
}

void WorkProgress::update_copy(const CopyProgress& p) {
    // A total of zero bytes shows a full bar. 300 MB done of 1200 MB gives 250.
    bar_->setValue(p.bytes_total ? static_cast<int>(p.bytes_done * 1000 / p.bytes_total) : 1000);
    detail_->setText(QString("已复制 %1/%2 个文件 · %3 / %4")
                         .arg(p.files_done)
                         .arg(p.files_total)
                         .arg(megabytes(p.bytes_done), megabytes(p.bytes_total)));
    // A repaint within 50 ms of the last one is skipped, unless this update covers the last file,
    // so the final count is always painted.
    if (since_paint_.isValid() && since_paint_.elapsed() < 50 && p.files_done < p.files_total)
        return;
    paint_now();
}

void WorkProgress::begin_remove(int position, int count, const QString& who) {
    head_->setText(QString("正在删除 %1（第 %2/%3 个）…").arg(who).arg(position).arg(count));
    // A 0..0 range turns the bar into an indeterminate busy indicator, and percent then reports
    // -1.
    bar_->setRange(0, 0);
    detail_->setText("正在结束终端进程并删除其数据文件夹");
    paint_now();
}

void WorkProgress::finish() {
    hide();
}

void WorkProgress::paint_now() {
    // Sizing and centring over the owner happen only when the panel first appears.
    if (!isVisible()) {
        adjustSize();
        if (QWidget* owner = parentWidget())
            move(owner->geometry().center() - QPoint(width() / 2, height() / 2));
        show();
    }
    since_paint_.restart();
    // the work runs on this thread: let the windows paint, but no click or key in
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString WorkProgress::head_text() const {
    return head_->text();
}
QString WorkProgress::detail_text() const {
    return detail_->text();
}
int WorkProgress::percent() const {
    // 250 of 1000 gives 25.
    return bar_->maximum() == 0 ? -1 : bar_->value() * 100 / bar_->maximum();
}

}  // namespace kvo::ui
