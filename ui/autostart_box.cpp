/*
 * Adds the status-bar check box and keeps it matching what read_logon_start reports for
 * platform::app_dir(). show_state reads the registration with the box's signals blocked, so
 * setting the check from what was read never fires the toggled handler. The handler writes with
 * set_logon_start, reports the outcome in the status bar, then reads again, so the box ends up
 * showing the registration even when the write failed.
 */
#include "autostart_box.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QStatusBar>

#include "machine/start_at_logon.h"
#include "platform/paths.h"

namespace kvo::ui {

namespace {

// Shows the registration as it stands; false with the reason when it cannot be read.
bool show_state(QCheckBox* box, QString& why) {
    LogonStartState state;
    std::string error;
    // Blocked for the whole function, so the setChecked below does not re-enter the toggled
    // handler and write the registration again.
    const QSignalBlocker quiet(box);
    if (!read_logon_start(platform::app_dir(), state, error)) {
        why = "无法读取开机自动启动的登记: " + QString::fromStdString(error);
        box->setToolTip(why);
        return false;
    }
    box->setChecked(state.state == LogonStart::on);
    box->setToolTip("登录 Windows 后自动启动管理器（最小化），并按批拉起守护的终端。\n当前：" +
                    QString::fromStdString(logon_start_text(state)));
    return true;
}

}  // namespace

QCheckBox* add_autostart_box(QStatusBar* bar) {
    auto* box = new QCheckBox("开机自动启动", bar);
    box->setObjectName("cb_autostart");
    QString why;
    // A first read that fails leaves the box unchecked and shows the reason for eight seconds.
    if (!show_state(box, why)) bar->showMessage(why, 8000);
    QObject::connect(box, &QCheckBox::toggled, box, [box, bar](bool on) {
        std::string error;
        QString unread;
        if (!set_logon_start(platform::app_dir(), on, error)) {
            bar->showMessage(QString(on ? "无法开启" : "无法关闭") +
                                 "开机自动启动: " + QString::fromStdString(error),
                             8000);
        } else {
            bar->showMessage(on ? "已开启开机自动启动" : "已关闭开机自动启动", 5000);
        }
        // the box always says what is registered, whatever happened
        if (!show_state(box, unread)) bar->showMessage(unread, 8000);
    });
    bar->addPermanentWidget(box);
    return box;
}

}  // namespace kvo::ui
