// A small window shown while the start-up scan walks the machine, so that a
// trader with large drives sees the program working before the main window.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "ledger/ledger.h"

class QLabel;

namespace kvo::ui {

class StartupProgress : public QWidget {
    Q_OBJECT
  public:
    explicit StartupProgress(QWidget* owner);

    // Shows where the scan is, once it has run for 300 ms (a quick scan shows
    // nothing); repaints at most every 50 ms and lets only paint events
    // through, so the scan stays on the window's thread.
    void update_progress(long long folders, const std::string& current);

    QString status_text() const;

    // Tests: how long the scan runs before the window shows (300 ms).
    static void set_show_after_ms_for_testing(int ms);

  private:
    QLabel* line_ = nullptr;
    QElapsedTimer started_;
    QElapsedTimer since_paint_;
    bool shown_ = false;
    static int show_after_ms_;
};

// The machine scan, reporting to the progress window as it walks.
std::vector<ScannedTerminal> scan_with_progress(StartupProgress& progress);

}  // namespace kvo::ui
