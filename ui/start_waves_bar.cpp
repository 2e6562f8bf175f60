/*
 * Shows a status-bar row for a wave start. run builds a StartQueue from the config's plan and
 * hooks, and tick advances it every 500 ms, updating the progress label and the memory-override
 * button. When every start is made or the rest are stopped, tick stops the timer, drops the queue,
 * hides the bar and emits finished.
 */
#include "start_waves_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "fleet/start_waves.h"

namespace kvo::ui {

StartWavesBar::StartWavesBar(const Config& cfg, QWidget* parent) : QWidget(parent), cfg_(cfg) {
    setObjectName("startWaves");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    progress_ = new QLabel(this);
    progress_->setObjectName("lbl_start_waves");
    stop_ = new QPushButton("停止启动", this);
    stop_->setObjectName("btn_start_waves_stop");
    override_ = new QPushButton("仍然启动", this);
    override_->setObjectName("btn_start_waves_override");
    override_->setToolTip("可用内存不足时也继续启动其余终端");
    override_->hide();
    row->addWidget(progress_);
    row->addWidget(override_);
    row->addWidget(stop_);
    hide();
    connect(stop_, &QPushButton::clicked, this, &StartWavesBar::stop);
    // Works only while a queue exists, and ticks at once so the label changes without waiting for
    // the timer.
    connect(override_, &QPushButton::clicked, this, [this] {
        if (!queue_) return;
        queue_->override_memory();
        tick();
    });
    connect(&timer_, &QTimer::timeout, this, &StartWavesBar::tick);
}

StartWavesBar::~StartWavesBar() = default;

bool StartWavesBar::run(std::vector<int> terminals, bool minimized,
                        std::function<void(int)> on_started) {
    if (queue_) return false;
    StartPlan plan = start_plan(cfg_);
    StartQueueHooks hooks = terminal_start_hooks(cfg_, minimized);
    // Wraps the launch hook so on_started runs only for a launch whose result reports success.
    hooks.launch = [launch = hooks.launch, on_started](int n) {
        auto result = launch(n);
        if (result.first && on_started) on_started(n);
        return result;
    };
    queue_ = std::make_unique<StartQueue>(std::move(terminals), plan.options, std::move(hooks));
    if (!plan.note.empty()) progress_->setToolTip(QString::fromStdString(plan.note));
    show();
    // The first tick can already finish the run, for example with an empty list, and reset queue_.
    // The timer starts only if the queue is still there.
    tick();
    if (queue_) timer_.start(500);
    return true;
}

void StartWavesBar::stop() {
    if (!queue_) return;
    queue_->stop();
    tick();
}

void StartWavesBar::tick() {
    if (!queue_) return;
    queue_->tick();
    progress_->setText(QString::fromStdString(queue_->progress_text()));
    override_->setVisible(!queue_->held_reason().empty());
    // once every start is made (or the rest stopped), the last wave settles on its own
    if (!queue_->stopped() && queue_->not_started() > 0) return;
    timer_.stop();
    // Example: 12 launched and 2 failed reports 10 started.
    const int started = queue_->launched() - static_cast<int>(queue_->failures().size());
    QString summary = QString("已启动 %1 个终端").arg(started);
    if (queue_->stopped() && queue_->not_started() > 0)
        summary += QString("，已停止，其余 %1 个未启动").arg(queue_->not_started());
    QStringList failures;
    for (const auto& [n, why] : queue_->failures())
        failures << QString::fromStdString(terminal_label(cfg_, n) + ": " + why);
    // The queue is dropped before finished is emitted, so running() is false in its handlers and
    // they may call run again.
    queue_.reset();
    hide();
    emit finished(summary, failures);
}

}  // namespace kvo::ui
