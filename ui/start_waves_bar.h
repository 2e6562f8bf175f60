// Terminals started in waves from the window (the start at logon): the
// queue of the core (fleet/start_queue.h) ticked every half second, its
// progress ("启动中 12/40", and why it holds) in the status bar with
// "停止启动" and, while it holds for memory, "仍然启动".
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "fleet/start_queue.h"
#include "ledger/ledger.h"

class QLabel;
class QPushButton;

namespace kvo::ui {

class StartWavesBar : public QWidget {
    Q_OBJECT
  public:
    // Hidden until run(); cfg outlives the bar.
    StartWavesBar(const Config& cfg, QWidget* parent);
    ~StartWavesBar() override;

    // Starts the terminals in waves (minimised or not), calling on_started for
    // each terminal launched. False, and nothing starts, while a run goes on.
    bool run(std::vector<int> terminals, bool minimized, std::function<void(int)> on_started);
    bool running() const { return queue_ != nullptr; }
    // The trader's "停止启动": the rest are not started.
    void stop();

  signals:
    // Every start made: "已启动 N 个终端" and the failures, one line each.
    void finished(const QString& summary, const QStringList& failures);

  private:
    void tick();
    const Config& cfg_;
    std::unique_ptr<StartQueue> queue_;
    QTimer timer_;
    QLabel* progress_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* override_ = nullptr;
};

}  // namespace kvo::ui
