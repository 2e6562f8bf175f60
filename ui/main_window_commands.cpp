// MainWindow's commands on terminals: starting and stopping them, one
// terminal's row actions, creating and deleting terminals, the EA chooser, the
// account list's double click and context menu, and the group commands to the
// EAs of the chosen terminals.
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStatusBar>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "ea/mt5_fallback.h"
#include "fleet/start_waves.h"
#include "fleet/watch_file.h"
#include "main_window.h"
#include "message_box.h"
#include "platform/clock.h"
#include "popup_menu.h"
#include "questions.h"
#include "start_waves_bar.h"
#include "term_numbers.h"
#include "theme.h"
#include "work_progress.h"

namespace kvo::ui {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QString label(const Config& cfg, int n) {
    return qs(terminal_label(cfg, n));
}

// The window's one progress panel, made at first use; hidden again however the work ends.
class PanelInUse {
  public:
    // Reuses a WorkProgress that is already a direct child of the window. A new one, parented to
    // the window, is made only when there is none.
    explicit PanelInUse(MainWindow& w) {
        panel_ = w.findChild<WorkProgress*>(QString(), Qt::FindDirectChildrenOnly);
        if (!panel_) panel_ = new WorkProgress(&w);
    }
    // The panel is finished on every way out of the scope, whether by the end of a loop, an early
    // return or an exception.
    ~PanelInUse() { panel_->finish(); }
    WorkProgress* operator->() const { return panel_; }

  private:
    WorkProgress* panel_ = nullptr;
};

// How long "退出终端" waits for the ended processes to be gone before refreshing.
constexpr double STOP_WAIT_S = 5.0;

}  // namespace

// Each failure goes to the alerts as a command_failed event. With no failures, `done` shows for 4
// s. Otherwise at most three failures show, for 10 s. For example, five failures give "done；5
// 个失败：a；b；c；等 5 个".
void MainWindow::tell_failures(const QString& done, const QStringList& failures) {
    for (const QString& f : failures)
        unattended_->alerts().report({EventKind::command_failed, 0, "", f.toStdString()});
    if (failures.isEmpty()) {
        status_->showMessage(done, 4000);
        return;
    }
    QStringList shown = failures.mid(0, 3);
    if (failures.size() > 3) shown << QString("等 %1 个").arg(failures.size());
    status_->showMessage(done + QString("；%1 个失败：").arg(failures.size()) + shown.join("；"),
                         10000);
}

// Reads the processes running now and lets the terminal states adjust that map by what the window
// itself started or stopped.
RunMap MainWindow::fresh_run_map() {
    return monitor_->states().adjust(cfg_, running_map(cfg_));
}

// Records the start, then starts the 2 s watch only if it is idle, so repeated starts do not reset
// its interval.
void MainWindow::mark_started(int n) {
    monitor_->states().started(n);
    if (!start_watch_.isActive()) start_watch_.start();
}

// Compares against a snapshot of the starting numbers. A refresh runs when a terminal left the
// starting set, or when one of them is online now but was not in the last pass, or the other way
// round. Starts that gave up are reported one at a time. The timer stops as soon as nothing is
// starting.
void MainWindow::watch_starting() {
    const std::set<int> before = monitor_->states().starting_numbers();
    if (!before.empty()) {
        const RunMap run = monitor_->states().adjust(cfg_, running_map(cfg_));
        QStringList failed;
        for (const TerminalStates::FailedStart& f :
             monitor_->states().take_failed_starts(cfg_, run))
            failed << qs(unattended_->report_start_failed(cfg_, f.n, f.within_s));
        // one came online or gave up: the rows say so now, not at the next pass
        bool changed = monitor_->states().starting_numbers() != before;
        for (int n : before)
            if (run.online(n) != monitor_->last().run.online(n)) changed = true;
        if (changed) refresh();
        if (!failed.isEmpty()) status_->showMessage(failed.join("；"), 8000);
    }
    if (!monitor_->states().any_starting()) start_watch_.stop();
}

// With nothing chosen, every terminal is started. Terminals that are online or already starting
// are skipped, so none is launched twice. Failures show in a warning box; a clean run shows in the
// status bar.
void MainWindow::start_selected() {
    std::vector<int> terminals = selected_indices();
    if (terminals.empty()) terminals = all_terminal_numbers(cfg_);
    // the run map of now, not of the last refresh: that one may be older than a
    // stop (its terminals still online) or miss a start made since
    const RunMap run = fresh_run_map();
    int started = 0;
    QStringList failures;
    for (int n : terminals) {
        if (run.online(n) || monitor_->starting_now(n)) continue;
        auto [ok, message] = launch_terminal(cfg_, n, false);
        if (ok) {
            ++started;
            mark_started(n);
        } else {
            failures << QString("%1: %2").arg(label(cfg_, n), qs(message));
        }
    }
    clear_checks();
    refresh();  // the started terminals show as starting at once
    const QString summary = QString("已启动 %1 个终端").arg(started);
    if (failures.isEmpty()) {
        status_->showMessage(summary, 5000);
    } else {
        MessageBox::warning(
            this, "启动结果",
            summary + QString("，%1 个失败：\n").arg(failures.size()) + failures.join("\n"));
    }
}

// A problem found while picking the terminals is reported but does not stop the start. waves_->run
// refuses while another batch is running, and its callback marks each launched terminal as
// starting.
void MainWindow::start_at_logon() {
    std::string problem;
    std::vector<int> terminals = terminals_to_bring_back(cfg_, problem);
    if (!problem.empty()) tell_failures("开机启动", {QString::fromStdString(problem)});
    if (terminals.empty()) {
        status_->showMessage("开机启动：没有需要拉起的守护终端", 8000);
        return;
    }
    if (!waves_->run(std::move(terminals), true, [this](int n) { mark_started(n); }))
        status_->showMessage("开机启动：已有一批终端正在启动", 8000);
}

// Three acts are handled before the EA path. Removal falls back to the selection only when the
// command names no terminal. After an EA command the checks are cleared, unless the user answered
// no, so a declined question keeps the choice.
MainWindow::Outcome MainWindow::run(const TerminalCommand& command, QWidget* asker) {
    if (!asker) asker = this;
    switch (command.act) {
        case Act::algo_toggle:
            toggle_algo(asker);
            return {};
        case Act::min_cycle:
            min_cycle();
            return {};
        case Act::remove:
            return del_account(command.terminals.empty() ? selected_indices() : command.terminals);
        default:
            break;
    }
    if (!ea_command(command.act).empty()) {
        Outcome outcome = send_to_eas(command, asker);
        if (!outcome.asked_no) clear_checks();
        return outcome;
    }
    // the rest are one terminal's: the first one named
    if (command.terminals.empty()) return {true, 0, {}};
    return act_on_one(command.act, command.terminals.front());
}

// Open raises the windows of a terminal that is online or starting, and launches one that is
// neither. Every other act reports one terminal acted on, whatever came of it.
MainWindow::Outcome MainWindow::act_on_one(Act act, int n) {
    switch (act) {
        case Act::open: {
            const bool online = monitor_->states().online(cfg_, n, is_running(cfg_, n).has_value());
            if (online || monitor_->starting_now(n)) {
                focus_windows(n);
            } else if (auto [ok, message] = launch_terminal(cfg_, n, false); ok) {
                mark_started(n);
            } else {
                tell_failures("启动失败",
                              {QString("「打开」%1: %2").arg(label(cfg_, n), qs(message))});
                return {false, 0, {qs(message)}};
            }
            clear_checks();
            refresh();
            return {false, 1, {}};
        }
        case Act::arrange_one:
            arrange_one(n);
            break;
        case Act::restart:
            restart_terminal(n);
            break;
        case Act::detail:
            detail_dialog(n);
            break;
        case Act::history: {
            // A terminal without a ledger entry passes an empty login, which opens the history of
            // the whole fleet.
            const Account* account = acct_by_index(cfg_, n);
            show_history(account ? account->login : "");
            break;
        }
        case Act::data_dir:
            open_data_dir(n);
            break;
        case Act::guard_on:
        case Act::guard_off:
            set_guard(n, act == Act::guard_on);
            break;
        default:
            break;
    }
    return {false, 1, {}};
}

// With nothing chosen, every terminal is the target, and the question says so; an empty fleet
// returns without asking. BusyWith keeps the watchdog off these numbers through the kill and the
// wait. Only terminals that had processes are waited on, but all of them are marked stopped.
void MainWindow::exit_selected() {
    std::vector<int> terminals = selected_indices();
    const bool all = terminals.empty();
    if (all) terminals = all_terminal_numbers(cfg_);
    if (terminals.empty()) return;
    const QString head = all ? QString("未选中账户，将退出全部 %1 个终端：").arg(terminals.size())
                             : QString("退出以下 %1 个终端？").arg(terminals.size());
    if (MessageBox::question(this, "确认退出终端", head + "\n" + terminal_names(cfg_, terminals)) !=
        QMessageBox::Yes)
        return;
    BusyWith busy(*this, terminals);
    int killed = 0;
    std::vector<int> ending;
    for (int n : terminals) {
        const int k = kill_terminal(cfg_, n);
        killed += k;
        if (k > 0) ending.push_back(n);
    }
    // A refresh right now would still see them run: wait until they are gone,
    // then let no status file they wrote before show them online.
    wait_until_ended(cfg_, ending, STOP_WAIT_S);
    for (int n : terminals) monitor_->states().stopped(n);
    status_->showMessage(QString("已退出 %1 个终端进程").arg(killed), 4000);
    clear_checks();
    refresh();
}

// Timers stay quiet for the whole batch, and the panel shows each copy. Numbers are allocated one
// at a time inside the loop, and each is busy only while its copy runs. The ledger is saved once,
// after the loop, even if every create failed.
void MainWindow::create_terminals() {
    const int count = sp_num_->value();
    QStringList created, failures;
    {
        QuietTimers quiet(*this);
        PanelInUse panel(*this);
        for (int i = 1; i <= count; ++i) {
            const int n = alloc_new_index(cfg_).first;
            BusyWith busy(*this, {n});
            panel->begin_create(i, count, n);
            auto [ok, message] =
                deploy_terminal(cfg_, n, [&](const CopyProgress& p) { panel->update_copy(p); });
            if (ok) {
                created << QString("MT5-%1").arg(n);
                make_shortcut(cfg_, n, n != 1);
            } else {
                failures << QString("MT5-%1: %2").arg(n).arg(qs(message));
            }
        }
    }
    cfg_.save();
    mend_interrupted_shortcuts(cfg_);  // those of a create killed earlier
    QString text = QString("创建完成 %1 个终端（编号 %2，干净空白）")
                       .arg(created.size())
                       .arg(created.join("、"));
    // At most ten failures are listed in the result box.
    if (!failures.isEmpty()) text += "\n失败:\n" + failures.mid(0, 10).join("\n");
    MessageBox::information(this, "结果", text);
    refresh();
}

// An empty list is refused rather than widened. The numbers are removed from the highest down.
// Each removed number's state is forgotten, so a reused number starts clean. For example, four
// chosen with one failure gives 3 removed.
MainWindow::Outcome MainWindow::del_account(std::vector<int> terminals) {
    if (terminals.empty()) return {true, 0, {}};  // deleting never falls back to every terminal
    std::sort(terminals.rbegin(), terminals.rend());
    if (MessageBox::warning_question(
            this, "确认删除",
            QString("删除以下 %1 个终端？\n%2\n\n（便携终端将连同数据文件夹一起删除，不可恢复）")
                .arg(terminals.size())
                .arg(terminal_names(cfg_, terminals))) != QMessageBox::Yes)
        return {true, 0, {}};
    QStringList failures;
    {
        QuietTimers quiet(*this);
        PanelInUse panel(*this);
        BusyWith busy(*this, terminals);
        for (size_t i = 0; i < terminals.size(); ++i) {
            const int n = terminals[i];
            panel->begin_remove(static_cast<int>(i) + 1, static_cast<int>(terminals.size()),
                                label(cfg_, n));
            auto [ok, message] = remove_terminal(cfg_, n);
            if (ok)
                monitor_->states().forget(n);  // the number may be handed out again
            else
                failures << qs(message);
        }
    }
    cfg_.save();
    refresh();
    if (!failures.isEmpty()) MessageBox::warning(this, "部分未删除", failures.join("\n"));
    return {false, static_cast<int>(terminals.size()) - static_cast<int>(failures.size()),
            failures};
}

// A cell that carries a button role is left to the button. The column is mapped to the model's own
// column through a proxy, when there is one, so that the EA column is recognised however the view
// presents it.
void MainWindow::on_doubleclick(QAbstractItemView* view, const QModelIndex& index) {
    auto n = number_of(index);
    if (!n) return;
    // the model's own column, wherever the view shows it
    const auto* columns = qobject_cast<const QSortFilterProxyModel*>(view->model());
    const int column = columns ? columns->mapToSource(index).column() : index.column();
    if (index.data(TerminalTableModel::button_role).isValid()) return;  // the button's own click
    if (column == TerminalTableModel::ea)
        choose_ea(*n);
    else
        run({Act::open, {*n}});
}

// The candidates keep their first place and drop repeats: the terminal's own experts, then the
// shared list, then three fixed names. The entry for the first EA of the last pass is checked.
// Dismissing the menu changes nothing.
void MainWindow::choose_ea(int n) {
    std::vector<std::string> candidates;
    auto add = [&](const std::string& name) {
        if (std::find(candidates.begin(), candidates.end(), name) == candidates.end())
            candidates.push_back(name);
    };
    for (const std::string& name : list_terminal_experts(cfg_, n)) add(name);
    for (const std::string& name : list_experts(cfg_)) add(name);
    for (const char* name : {"KavoVIP6.1", "TolvaVIP6.1", "Quillon3.1"}) add(name);

    std::string current;
    if (const FleetRow* row = monitor_->last().row(n); row && !row->eas.empty())
        current = row->eas.front();

    QMenu menu(this);
    for (const std::string& name : candidates) {
        QAction* entry = menu.addAction(qs(name));
        entry->setData(qs(name));  // the text itself may gain an accelerator mark
        entry->setCheckable(true);
        entry->setChecked(name == current);
    }
    if (QAction* picked = PopupMenu::exec(menu, QCursor::pos()))
        edit_ea(n, picked->data().toString().toStdString());
}

// An empty name is ignored. On success, note_ea shows the new EA on the row before the next pass;
// the message says the terminal must restart for it to take effect.
void MainWindow::edit_ea(int n, const std::string& ea) {
    if (ea.empty()) return;
    auto [ok, message] = set_chart_ea(cfg_, n, ea);
    if (ok) {
        monitor_->note_ea(n, ea);
        status_->showMessage(
            QString("%1 已切 EA 为 %2（重启终端后生效）").arg(label(cfg_, n), qs(ea)), 5000);
    } else {
        status_->showMessage(qs(message), 5000);
    }
}

// A press outside every terminal row opens no menu. Each entry stores its command and, once
// picked, goes through run(), the same path as the buttons. The guard entry switches the
// terminal's current guard state. Restart is enabled only when the last pass saw the terminal
// online.
void MainWindow::on_context_menu(QAbstractItemView* view, const QPoint& position) {
    auto n = number_of(view->indexAt(position));
    if (!n) return;
    // the menu is about the row under the mouse: a row outside the highlight
    // becomes the highlight, as in a file manager; check marks play no part
    std::vector<int> rows = highlighted();
    if (std::find(rows.begin(), rows.end(), *n) == rows.end()) {
        select_only(view, *n);
        rows = {*n};
    }
    QMenu menu(this);
    struct Entry {
        QAction* action;
        TerminalCommand command;
    };
    std::vector<Entry> entries;
    // entries that show one terminal take the row the menu opened on; the
    // others every row it is about
    auto add = [&](const QString& text, TerminalCommand command) {
        QAction* action = menu.addAction(text);
        entries.push_back({action, std::move(command)});
        return action;
    };
    add("登录账户", {Act::open, {*n}});
    add("打开数据文件夹(放EA)", {Act::data_dir, {*n}});
    add("详情", {Act::detail, {*n}});
    add("历史", {Act::history, {*n}});
    const bool was_guarded = guarded(*n);
    QAction* guard_entry = add("守护", {was_guarded ? Act::guard_off : Act::guard_on, {*n}});
    guard_entry->setCheckable(true);
    guard_entry->setChecked(was_guarded);
    // a terminal with processes can be ended and started again; a frozen one above all
    add("重启", {Act::restart, {*n}})->setEnabled(run_map().online(*n));
    menu.addSeparator();
    add(act_name(Act::close_all), {Act::close_all, rows});
    add("删除台账", {Act::remove, rows});

    QAction* picked = PopupMenu::exec(menu, view->viewport()->mapToGlobal(position));
    for (const Entry& e : entries)
        if (picked && picked == e.action) {
            run(e.command);
            return;
        }
}

// A failure to write the watch file is shown as a warning. The refresh runs either way, so the
// guard cells show what the file holds.
void MainWindow::set_guard(int n, bool on) {
    if (!kvo::set_guarded(n, on)) {
        MessageBox::warning(this, "守护", QString("无法写入 %1").arg(qs(watch_file())));
    } else {
        status_->showMessage(on ? QString("%1 已开启守护：意外离线时自动重启").arg(label(cfg_, n))
                                : QString("%1 已关闭守护").arg(label(cfg_, n)),
                             5000);
    }
    refresh();  // both views follow the file, whatever happened
}

// The wait runs only when a process was killed. The terminal is marked stopped before the launch.
// Quiet timers and BusyWith cover the whole kill, wait and launch; the refresh after the block
// runs with the timers live again.
void MainWindow::restart_terminal(int n) {
    if (MessageBox::question(this, "确认重启",
                             QString("重启以下终端？\n%1\n\n终端的进程将被结束，然后重新启动。")
                                 .arg(terminal_names(cfg_, {n}))) != QMessageBox::Yes)
        return;
    {
        QuietTimers quiet(*this);
        BusyWith busy(*this, {n});
        // the way "退出终端" stops and "一键启动" starts: the stop is the user's, the
        // start clears it again, so the watchdog takes no part
        if (kill_terminal(cfg_, n) > 0) wait_until_ended(cfg_, {n}, STOP_WAIT_S);
        monitor_->states().stopped(n);
        auto [ok, message] = launch_terminal(cfg_, n, false);
        if (ok) {
            mark_started(n);
            status_->showMessage(QString("%1 已重启").arg(label(cfg_, n)), 5000);
        } else {
            status_->showMessage(QString("%1 重启失败: %2").arg(label(cfg_, n), qs(message)), 8000);
        }
    }
    refresh();
}

// Checks that the folder exists, then opens host_path; both messages name `path`.
void MainWindow::open_data_dir(int n) {
    const TerminalFolder folder = terminal_data_dir_on_host(cfg_, n);
    if (!folder.exists) {
        MessageBox::warning(this, "打开失败", QString("文件夹不存在: %1").arg(qs(folder.path)));
        return;
    }
    const QUrl url = QUrl::fromLocalFile(qs(folder.host_path));
    if (!QDesktopServices::openUrl(url))
        MessageBox::warning(this, "打开失败",
                            QString("系统无法打开文件夹: %1").arg(qs(folder.path)));
}

// The order matters: the key and a fresh run map come first, then the terminals as numbers. With
// nothing chosen, the targets are the online terminals, after a question. confirm_closing may
// still decline. Each terminal then gets a command file, a failure, or a close through the
// package.
MainWindow::Outcome MainWindow::send_to_eas(const TerminalCommand& command, QWidget* asker) {
    const QString name = act_name(command.act);
    const std::string key = ea_command(command.act);
    // the run map of now: the last pass may be older than a start or a stop
    const RunMap run = fresh_run_map();
    // numbers only from here on: a box's event loop may rebuild both views
    std::vector<int> terminals = command.terminals;
    if (terminals.empty()) terminals = selected_indices();
    if (terminals.empty()) {
        // nothing chosen: the terminals that run, and the question says so
        for (int n : all_terminal_numbers(cfg_))
            if (run.online(n)) terminals.push_back(n);
        if (terminals.empty()) {
            status_->showMessage(QString("没有在线的终端：「%1」未发送").arg(name), 5000);
            return {true, 0, {}};
        }
        if (MessageBox::question(asker, "确认",
                                 QString("未选中账户，将对在线的 %1 个终端执行「%2」？\n%3")
                                     .arg(terminals.size())
                                     .arg(name, terminal_names(cfg_, terminals))) !=
            QMessageBox::Yes)
            return {true, 0, {}};
    }
    if (!confirm_closing(asker, cfg_, qs(key), name, terminals)) return {true, 0, {}};

    Outcome outcome;
    std::vector<int> sent;
    int through_package = 0;
    auto failed = [&](int n, const QString& why) {
        outcome.failures << QString("「%1」%2: %3").arg(name, label(cfg_, n), why);
    };
    for (int n : terminals) {
        if (!closes_positions(command.act) || is_kvo_terminal(cfg_, n)) {
            // the EA carries it out, whenever it runs
            if (write_cmd(cfg_, n, key))
                sent.push_back(n);
            else
                failed(n, "写入指令文件失败");
        } else if (!run.online(n)) {
            // without the EA only the package closes, and only in a running terminal
            failed(n, "终端离线（未装 EA，需终端在线才能经 MT5 接口平仓）");
        } else {
            close_through_package(n, command.act);
            ++through_package;
        }
    }
    note_sent(sent, name);
    // Written files and package closes both count as sent. For example, two files and one package
    // close give "已对 3 个账户执行「…」（1 个经 MT5 接口平仓中）".
    outcome.sent = static_cast<int>(sent.size()) + through_package;
    QString done = QString("已对 %1 个账户执行「%2」").arg(outcome.sent).arg(name);
    if (outcome.sent == 0) done = QString("「%1」未发送").arg(name);
    if (through_package > 0) done += QString("（%1 个经 MT5 接口平仓中）").arg(through_package);
    tell_failures(done, outcome.failures);
    return outcome;
}

// Only close_long and close_short pass a side; every other act passes none. A new close replaces
// any earlier entry for n. The 250 ms watch starts if it is idle.
void MainWindow::close_through_package(int n, Act act) {
    std::optional<std::string_view> side;
    if (act == Act::close_long) side = "long";
    if (act == Act::close_short) side = "short";
    closing_[n] = {mt5_fallback().close_later(term_dir_path(cfg_, n), side, true), act_name(act)};
    notes_[n] = {"平仓中（经 MT5 接口）…", 0};
    show_notes();
    if (!closing_watch_.isActive()) closing_watch_.start();
}

// Polls each answer without blocking, since wait_for(0) returns at once. A ready answer leaves a
// note for 15 s: success goes to the status bar, failure through tell_failures. The entry is
// erased with the returned iterator. A refresh runs only when something was answered, while the
// notes are redrawn on every tick.
void MainWindow::watch_closing() {
    bool answered = false;
    for (auto it = closing_.begin(); it != closing_.end();) {
        const Closing& c = it->second;
        if (c.answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        const int n = it->first;
        const auto& [ok, message] = c.answer.get();
        notes_[n] = {qs(message), platform::monotonic_s() + 15.0};
        const QString line = QString("「%1」%2: %3").arg(c.name, label(cfg_, n), qs(message));
        if (ok)
            status_->showMessage(line, 8000);
        else
            tell_failures(QString("「%1」未完成").arg(c.name), {line});
        answered = true;
        it = closing_.erase(it);
    }
    if (closing_.empty()) closing_watch_.stop();
    if (answered) refresh();  // the figures after the close
    show_notes();
}

// Targets the opposite of algo_on_ and every online terminal, whatever is chosen. algo_on_ flips
// only when at least one command file was written, so a total failure leaves the button as it was.
void MainWindow::toggle_algo(QWidget* asker) {
    const bool to_on = !algo_on_;
    const Act act = to_on ? Act::resume : Act::pause;
    // every running terminal, whatever is chosen: the button is the fleet's
    const RunMap run = fresh_run_map();
    std::vector<int> terminals;
    for (int n : all_terminal_numbers(cfg_))
        if (run.online(n)) terminals.push_back(n);
    if (terminals.empty()) {
        status_->showMessage(QString("没有在线的终端：「%1开仓」未发送").arg(act_name(act)), 5000);
        return;
    }
    if (MessageBox::question(asker, "确认",
                             QString("将对在线的 %1 个终端「%2开仓」？\n%3")
                                 .arg(terminals.size())
                                 .arg(act_name(act), terminal_names(cfg_, terminals))) !=
        QMessageBox::Yes)
        return;
    QStringList failures;
    std::vector<int> sent;
    for (int n : terminals) {
        if (write_cmd(cfg_, n, ea_command(act)))
            sent.push_back(n);
        else
            failures << QString("「%1」%2: 写入指令文件失败").arg(act_name(act), label(cfg_, n));
    }
    note_sent(sent, act_name(act));
    if (!sent.empty()) {
        algo_on_ = to_on;
        show_algo();
    }
    tell_failures(QString("已向 %1 个终端发送「%2开仓」").arg(sent.size()).arg(act_name(act)),
                  failures);
    clear_checks();
}

}  // namespace kvo::ui
