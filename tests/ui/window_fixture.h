// Shared by the window tests: terminals on a fake machine, their status files,
// and answering a modal dialog that the code under test opens and waits on.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "fake_machine.h"
#include "ledger/ledger.h"
#include "message_box.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "window_parts.h"

namespace kvo::ui::testing_support {

class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override { MessageBox::set_test_mode(true); }

    std::string term_dir(int n) const {
        return path_join(machine.drive_root('d'), "MT5-" + std::to_string(n));
    }

    // A portable terminal folder MT5-n the scan recognises, with a login, and
    // its fixed number n in terminals.ini; with `number`, the folder MT5-n
    // holds that number instead (as when an installed terminal took 1).
    void add_terminal(int n, const std::string& login = "", int number = 0) {
        TermIndexMap numbers = load_term_indexes();
        numbers.set(norm_case(term_dir(n)), number ? number : n);
        save_term_indexes(numbers);
        machine.write(path_join(term_dir(n), "terminal64.exe"), "MZ");
        machine.write(path_join(term_dir(n), "Config\\common.ini"),
                      encode("[Common]\r\nLogin=" + login + "\r\nServer=DooTechnology-Demo\r\n",
                             Encoding::utf16le));
    }

    // The trading EA's status file; age_s old. Under 60 s the terminal runs
    // (a pretended process of its folder), else it does not.
    void write_status(int n, const std::string& content, double age_s = 0) {
        const std::string file = path_join(term_dir(n), "MQL5\\Files\\kvo_status.txt");
        machine.write(file, content);
        platform::set_modified_time(file, platform::wall_time_s() - age_s);
        machine.pretend_running(term_dir(n), age_s < STATUS_ONLINE_MAX_AGE_S);
    }

    std::string command_file(int n) const {
        return machine.read(path_join(term_dir(n), "MQL5\\Files\\kvo_cmd.txt"));
    }

    // The deployment settings file beside the executable.
    void write_settings(const std::string& text) {
        machine.write(path_join(machine.app_dir(), "kvo_manager.ini"), text);
    }

    // A picture of the widget in the build's screenshot folder, for review.
    static void screenshot(QWidget& w, const QString& name) {
        QDir().mkpath(KVO_SCREENSHOT_DIR);
        w.grab().save(QString(KVO_SCREENSHOT_DIR) + "/" + name + ".png");
    }

    kvo::test::FakeMachine machine;
};

// Watches for a modal dialog while the code under test runs its own loop.
struct ModalWatch {
    bool seen = false;     // a dialog came up and was handed over
    bool gave_up = false;  // none came up in time: the test has failed
    QTimer timer;          // stops when the watch goes
};

// Ends whatever the code under test may be waiting in: the modal widget on
// top, else an open popup, else any dialog still shown. Says what it closed.
inline QString close_whatever_waits() {
    QWidget* top = QApplication::activeModalWidget();
    if (!top) top = QApplication::activePopupWidget();
    if (!top) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && qobject_cast<QDialog*>(w)) top = w;
    }
    if (!top) return {};
    const QString what =
        QString("%1 \"%2\"").arg(top->metaObject()->className(), top->windowTitle());
    if (auto* dialog = qobject_cast<QDialog*>(top))
        dialog->reject();
    else
        top->close();
    return what;
}

// Waits (from the event loop) for a modal dialog of type T to come up, hands it
// to act, and closes it if act left it open. A dialog that has not come up
// give_up_ms (20 s) after the event loop first ran is given up on: the test fails, and from
// then on the watch closes whatever modal widget the code under test opens or
// waits in, so that a test whose dialog never comes fails instead of hanging.
template <typename T = QDialog>
std::unique_ptr<ModalWatch> on_next_modal(std::function<void(T*)> act, int give_up_ms = 20'000) {
    auto watch = std::make_unique<ModalWatch>();
    ModalWatch* w = watch.get();
    w->timer.setInterval(10);
    QObject::connect(&w->timer, &QTimer::timeout,
                     [w, act, give_up_ms, deadline = std::optional<QDeadlineTimer>()]() mutable {
                         if (w->gave_up) {
                             const QString closed = close_whatever_waits();
                             if (!closed.isEmpty())
                                 ADD_FAILURE() << "closed " << closed.toStdString()
                                               << " after giving up on the dialog";
                             return;
                         }
                         if (!deadline) deadline = QDeadlineTimer(give_up_ms);
                         T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
                         if (!dialog) {
                             if (!deadline->hasExpired()) return;
                             w->gave_up = true;
                             const QString closed = close_whatever_waits();
                             ADD_FAILURE()
                                 << "no " << T::staticMetaObject.className() << " came up; closed: "
                                 << (closed.isEmpty() ? QString("nothing") : closed).toStdString();
                             return;
                         }
                         w->timer.stop();
                         w->seen = true;
                         act(dialog);
                         if (dialog->isVisible()) dialog->reject();
                     });
    w->timer.start();
    return watch;
}

}  // namespace kvo::ui::testing_support
