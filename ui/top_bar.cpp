/*
 * Builds the top row from left to right: a stretch, the support label, then four buttons of fixed
 * 30-pixel height. The notice and alarm buttons are created disabled. The caller receives the
 * widgets in a TopBar so it can connect and enable them, and parent owns them through Qt's
 * parent–child ownership.
 */
#include "top_bar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "settings.h"

namespace kvo::ui {

TopBar add_top_bar(QWidget* parent, QBoxLayout* column) {
    TopBar bar;
    auto* top = new QHBoxLayout();
    top->setSpacing(16);
    // The stretch comes first, so the label and buttons sit at the right edge.
    top->addStretch();
    bar.clock = new QLabel(support_contact_text(), parent);
    bar.clock->setObjectName("clock");
    bar.clock->setProperty("kind", "sub");
    top->addWidget(bar.clock);
    bar.history = new QPushButton("历史", parent);
    bar.history->setObjectName("history");
    bar.history->setFixedHeight(30);
    bar.history->setToolTip("全部账户的净值曲线、回撤与每日盈亏");
    top->addWidget(bar.history);
    bar.events = new QPushButton("事件", parent);
    bar.events->setObjectName("events");
    bar.events->setFixedHeight(30);
    bar.events->setToolTip("报警与守护的事件记录");
    top->addWidget(bar.events);
    bar.notice = new QPushButton("观摩", parent);
    bar.notice->setObjectName("notice");
    bar.notice->setFixedHeight(30);
    bar.notice->setEnabled(false);
    top->addWidget(bar.notice);
    bar.risk_alarm = new QPushButton("全局风控", parent);
    bar.risk_alarm->setObjectName("riskAlarmButton");
    bar.risk_alarm->setFixedHeight(30);
    bar.risk_alarm->setEnabled(false);
    top->addWidget(bar.risk_alarm);
    column->addLayout(top);
    return bar;
}

}  // namespace kvo::ui
