// The row above the summary cards: the support line and the buttons of the
// history, the event log, the notice board and the floating-loss alarm.
#pragma once

class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace kvo::ui {

struct TopBar {
    QLabel* clock = nullptr;            // the support line ("clock")
    QPushButton* history = nullptr;     // "历史"
    QPushButton* events = nullptr;      // "事件"
    QPushButton* notice = nullptr;      // "观摩", enabled once the window is up
    QPushButton* risk_alarm = nullptr;  // "全局风控", enabled once the window is up
};

// Builds the row into column, its widgets children of parent.
TopBar add_top_bar(QWidget* parent, QBoxLayout* column);

}  // namespace kvo::ui
