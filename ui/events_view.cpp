// The "事件" window: what the alerts and the watchdog did, from the event log,
// newest first. It stays open beside the main window and, every two seconds
// while it is shown, reads what was appended to the log since (EventLogTail:
// never more than its rows' worth, whatever the log's size).
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "cut_text_tips.h"
#include "fleet/alerts.h"
#include "guard.h"
#include "main_window.h"
#include "theme.h"

namespace kvo::ui {
namespace {

// How many events the window lists.
constexpr std::size_t EVENTS_SHOWN = 200;

class EventsDialog : public QDialog {
  public:
    explicit EventsDialog(QWidget* parent) : QDialog(parent) {
        setObjectName("eventsWindow");
        setWindowTitle("事件");
        setWindowIcon(QIcon(kvo_pixmap(32)));
        setAttribute(Qt::WA_DeleteOnClose);
        resize(620, 420);
        setStyleSheet(app_style_sheet());
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(14, 12, 14, 12);
        lay->setSpacing(8);

        auto* hint = new QLabel("报警、守护重启、状态过期与无响应的记录（最新在上）", this);
        hint->setObjectName("sub");
        lay->addWidget(hint);

        table_ = new QTableWidget(0, 2, this);
        table_->setObjectName("events_table");
        table_->setItemDelegate(new CutTextTips(table_));
        table_->setHorizontalHeaderLabels({"时间", "事件"});
        table_->verticalHeader()->setVisible(false);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setWordWrap(false);
        table_->horizontalHeader()->setStretchLastSection(true);
        table_->setColumnWidth(0, 150);
        lay->addWidget(table_, 1);

        empty_ = new QLabel("还没有事件", this);
        empty_->setObjectName("sub");
        empty_->setAlignment(Qt::AlignCenter);
        lay->addWidget(empty_);

        auto* close = new QPushButton("关闭", this);
        close->setObjectName("ghost");
        close->setMinimumHeight(30);
        connect(close, &QPushButton::clicked, this, &QDialog::close);
        lay->addWidget(close);

        timer_.setInterval(2000);
        connect(&timer_, &QTimer::timeout, this, guard([this] { reload(); }));
        timer_.start();
        reload();
    }

    void reload() {
        // nothing new: the scroll position and the selection stay
        if (!tail_.refresh() && shown_once_) return;
        shown_once_ = true;
        const std::vector<EventLogEntry>& events = tail_.entries();
        table_->setRowCount(static_cast<int>(events.size()));
        for (int r = 0; r < static_cast<int>(events.size()); ++r) {
            const EventLogEntry& e = events[static_cast<std::size_t>(r)];
            auto* time = new QTableWidgetItem(QString::fromStdString(e.time));
            time->setForeground(QColor(FG2));
            table_->setItem(r, 0, time);
            table_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(e.text)));
        }
        empty_->setVisible(events.empty());
    }

  private:
    QTableWidget* table_ = nullptr;
    QLabel* empty_ = nullptr;
    QTimer timer_;
    EventLogTail tail_{event_log_path(), EVENTS_SHOWN};
    bool shown_once_ = false;
};

}  // namespace

void MainWindow::show_events() {
    // one window: a second click brings it to the front
    if (auto* open = findChild<QDialog*>("eventsWindow", Qt::FindDirectChildrenOnly)) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new EventsDialog(this);
    dialog->show();
}

}  // namespace kvo::ui
