// "开机自动启动": a check box in the status bar that registers the manager of
// this folder to start at this user's logon (machine/start_at_logon.h), as
// `kvoctl autostart on|off` does. It shows the registration as read, and a
// failure (or a registration of another program) in its tooltip and the status bar.
#pragma once

class QCheckBox;
class QStatusBar;

namespace kvo::ui {

// Adds the box (object name "cb_autostart") to the bar's permanent widgets.
QCheckBox* add_autostart_box(QStatusBar* bar);

}  // namespace kvo::ui
