// A small panel over the main window while long work runs on the window's
// thread: creating terminals (copy progress per terminal) and removing them
// (a busy bar naming the terminal).
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include "machine/terminals.h"

class QLabel;
class QProgressBar;

namespace kvo::ui {

class WorkProgress : public QWidget {
    Q_OBJECT
  public:
    explicit WorkProgress(QWidget* owner);

    // Creating: terminal n, the `position`-th of `count`; shown at once.
    void begin_create(int position, int count, int term_index);
    // How far the copy of the current terminal has come; repaints at most every 50 ms.
    void update_copy(const CopyProgress& progress);
    // Removing the terminal named `who` (no measure of progress exists); shown at once.
    void begin_remove(int position, int count, const QString& who);
    void finish();

    QString head_text() const;
    QString detail_text() const;
    int percent() const;  // -1 while busy without a measure

  private:
    void paint_now();

    QLabel* head_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* detail_ = nullptr;
    QElapsedTimer since_paint_;
};

// "12.3 MB" with one decimal; "0.0 MB" for nothing.
QString megabytes(std::uint64_t bytes);

}  // namespace kvo::ui
