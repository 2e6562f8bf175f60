// The main window's status bar and its three standing labels: the program's
// own file problems, the terminals left out of the totals, and the note.
#pragma once

class QLabel;
class QMainWindow;
class QStatusBar;

namespace kvo::ui {

struct StatusLine {
    QStatusBar* bar = nullptr;
    QLabel* problems = nullptr;  // the program's own files that keep a job undone; hidden when none
    QLabel* left_out = nullptr;  // "N 个终端状态过期，未计入"; hidden when none
    QLabel* note = nullptr;      // the standing note on the right
};

// Makes the status bar of window with its labels.
StatusLine add_status_line(QMainWindow* window);

}  // namespace kvo::ui
