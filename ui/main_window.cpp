/*
 * Main window of the manager. The constructor loads the config, builds the account list, the
 * summary cards, the management table and the status line from helper builders, then scans the
 * terminals, starts its timers and runs a first refresh. refresh() asks the FleetMonitor for a
 * pass, fills the cards and, when something changed, the table rows, then updates guard tips,
 * figure ages, notes and the algo button. Timers drive the rest: the 30-second refresh, the
 * one-second poll of fallback figures, the single-shot watchdog restart, and the watches for
 * starting, closing and pending commands. A sent command stays in pending_ until its status file
 * differs from the copy taken at sending.
 */
#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "account_list_pane.h"
#include "autostart_box.h"
#include "base/app_settings.h"
#include "ea/mt5_fallback.h"
#include "fleet/fleet.h"
#include "fleet/watch_file.h"
#include "fleet/watchdog.h"
#include "management_pane.h"
#include "message_box.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "risk_alarm.h"
#include "row_buttons.h"
#include "settings.h"
#include "start_waves_bar.h"
#include "startup_progress.h"
#include "stat_box.h"
#include "status_line.h"
#include "theme.h"
#include "top_bar.h"

namespace kvo::ui {
namespace {

// How long a command waits for its EA before the row says it did not come,
// and how long after that the row still follows the EA's status file.
constexpr double EA_WAIT_S = 15.0;
// note_sent uses both: the late warning comes 15 s after sending, and the row stops following the
// status file after 300 s.
constexpr double EA_WATCH_S = 300.0;

// What a stale terminal's cells say on hover.
QString stale_tip(double age_s) {
    // Rounds to whole seconds and shows a negative age as 0, so 12.6 s reads 13.
    return QString("状态文件 %1 秒未更新").arg(std::max(0LL, std::llround(age_s)));
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Accepts only an even number of hex digits; anything else sets ok to false and returns an empty
// array. Empty text passes and gives an empty array, which callers check for.
QByteArray from_hex(const std::string& text, bool* ok) {
    *ok = text.size() % 2 == 0 &&
          text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    return *ok ? QByteArray::fromHex(QByteArray::fromStdString(text)) : QByteArray();
}

}  // namespace

// Servers matched by the two lowercase substrings get fixed names; any other server is cut at its
// first dash, so "Alpha-Live07" gives "Alpha", and one without a dash is kept whole.
QString broker_name(const QString& server) {
    QString s = server.trimmed();
    if (s.isEmpty()) return "";
    QString lower = s.toLower();
    if (lower.contains("doo") || lower.contains("dprime")) return "德璞";
    if (lower.contains("exness")) return "Exness";
    int dash = s.indexOf('-');
    return dash < 0 ? s : s.left(dash);
}

// For example 1234567.891 becomes "1234567.89" with the point at 7; commas go in at 4 and then at
// 1, giving "1,234,567.89". A comma inserted further right never moves the positions to its left.
QString money_text(double value, bool with_sign) {
    // two decimals, comma thousands separators; the sign follows the value's own
    // sign bit, so -0.004 shows as -0.00 like the totals it came from
    bool negative = std::signbit(value);
    QString digits = QString::number(std::fabs(value), 'f', 2);
    int point = digits.indexOf('.');
    for (int i = point - 3; i > 0; i -= 3) digits.insert(i, ',');
    if (negative) return "-" + digits;
    return with_sign ? "+" + digits : digits;
}

// The process table and the package fallback are fetched before the config loads. building_ stays
// true until build() returns, so header changes made while building are not saved.
MainWindow::MainWindow(const Unattended::Times& times) : cfg_(Config::Defaults{}) {
    // main() makes the process cache and the package fallback (ProgramServices): none is an error
    process_table();
    mt5_fallback();
    cfg_.load();
    setWindowTitle(QString::fromUtf8(APP_NAME.data(), static_cast<int>(APP_NAME.size())));
    setWindowIcon(QIcon(kvo_pixmap(48)));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // The window starts at 67% by 70% of the screen's free area; restore_geometry then
        // replaces this when a saved geometry decodes.
        resize(static_cast<int>(area.width() * 0.67), static_cast<int>(area.height() * 0.70));
    }
    restore_geometry();
    setStyleSheet(app_style_sheet());
    // unattended_ must exist before monitor_, which is given its pointer.
    unattended_ = std::make_unique<Unattended>(times);
    FleetMonitor::Options watch;
    watch.hung_check_every_s = times.hung_check_every_s;
    monitor_ = std::make_unique<FleetMonitor>(cfg_, unattended_.get(), watch);
    build();
    building_ = false;

    timer_.setInterval(30000);
    timer_.setParent(this);
    timer_.setObjectName("refreshTimer");
    connect(&timer_, &QTimer::timeout, this, guard([this] { refresh(); }));
    // The alarm gets a reader that rereads the figures before taking the worst value, so it does
    // not judge on the last pass's figures.
    alarm_ = new RiskAlarm(
        this, cfg_,
        [this] {
            monitor_->reread_figures();
            return monitor_->last().worst;
        },
        btn_risk_, status_);
    alarm_->set_event_sink(&unattended_->alerts());
    // raised: the table shows the figures the alarm saw, not those of the last pass
    connect(alarm_, &RiskAlarm::raised, this, guard([this] { refresh(); }));
    // The package is read off this thread; the window asks for what has come.
    figures_timer_.setInterval(1000);
    // A new fallback version means figures arrived since the last pass, so a full refresh runs;
    // otherwise only the age tips are updated, which lets them count up every second.
    connect(&figures_timer_, &QTimer::timeout, this, guard([this] {
        if (mt5_fallback().version() != figures_version_) {
            refresh();
        } else {
            show_figure_ages();
        }
    }));
    btn_risk_->setEnabled(true);
    btn_notice_->setEnabled(true);
    closing_watch_.setInterval(250);
    connect(&closing_watch_, &QTimer::timeout, this, guard([this] { watch_closing(); }));
    pending_watch_.setInterval(1500);
    connect(&pending_watch_, &QTimer::timeout, this, guard([this] { watch_pending(); }));
    // Single-shot, armed by show_guards for the watchdog's next due restart.
    restart_due_.setSingleShot(true);
    connect(&restart_due_, &QTimer::timeout, this, guard([this] { refresh(); }));
    start_watch_.setInterval(2000);
    connect(&start_watch_, &QTimer::timeout, this, guard([this] { watch_starting(); }));

    guard([this] { scan_and_sync(); })();
    // Only now: the scan's progress window lets events through, and no tick may
    // read or change the ledger before its reconciliation.
    start_timers();
    guard([this] { deploy_ex5_installed(); })();
    guard([this] { refresh(); })();
}

void MainWindow::start_timers() {
    timer_.start();
    alarm_->start();
    figures_timer_.start();
}

MainWindow::~MainWindow() {
    // the alarm is a child of the window and outlives the alerts it reports to
    alarm_->set_event_sink(nullptr);
}

// Takes the refresh timer, the start watch and the alarm's quiet() result from the window.
MainWindow::QuietTimers::QuietTimers(MainWindow& w)
    : refresh_(&w.timer_), alarm_(w.alarm_->quiet()), watch_(&w.start_watch_) {}

// Each builder returns a struct of widgets; their pointers are copied into members because only
// the members are used after build().
void MainWindow::build() {
    auto* root = new QWidget(this);
    root->setObjectName("root");
    setCentralWidget(root);
    auto* root_lay = new QHBoxLayout(root);
    root_lay->setContentsMargins(14, 20, 14, 8);
    root_lay->setSpacing(12);

    model_ = new TerminalTableModel(this);
    const AccountListPane list = build_account_list(root, model_);
    title_group_ = list.title_group;
    btn_closeall_ = list.close_all;
    btn_algo_ = list.algo;
    btn_min_ = list.min_cycle;
    btn_start_ = list.start;
    tree_ = list.list;
    cb_all_ = list.select_all;
    lbl_count_ = list.count;
    sp_num_ = list.create_count;
    btn_create_ = list.create;
    btn_load_ = list.load;
    root_lay->addWidget(list.widget);

    auto* right = new QWidget(root);
    right->setObjectName("right");
    auto* rcol = new QVBoxLayout(right);
    rcol->setContentsMargins(0, 0, 0, 0);
    rcol->setSpacing(6);
    const TopBar top = add_top_bar(right, rcol);
    lbl_time_ = top.clock;
    btn_events_ = top.events;
    btn_history_ = top.history;
    btn_notice_ = top.notice;
    btn_risk_ = top.risk_alarm;
    // The gap is one line of the clock's font.
    rcol->addSpacing(QFontMetrics(lbl_time_->font()).height());

    statbox_ = new StatBox(right);  // the three summary cards
    statbox_->setFixedHeight(64);
    rcol->addWidget(statbox_, 0, Qt::AlignTop);
    rcol->addSpacing(18);

    const ManagementPane management = add_management(right, rcol, model_);
    btn_closelong_ = management.close_long;
    btn_closeshort_ = management.close_short;
    btn_closemart_ = management.close_mart;
    btn_refresh_ = management.refresh;
    btn_exit_ = management.exit;
    btn_arrange_ = management.arrange;
    mgmt_ = management.table;
    cb_all_mgmt_ = management.select_all;
    row_buttons_ = management.row_buttons;
    // Stretch 1 lets the right side take all the spare width, while the list keeps its own.
    root_lay->addWidget(right, 1);

    const StatusLine status = add_status_line(this);
    status_ = status.bar;
    lbl_problems_ = status.problems;
    lbl_left_out_ = status.left_out;
    lbl_note_ = status.note;
    add_autostart_box(status_);
    waves_ = new StartWavesBar(cfg_, status_);
    status_->addWidget(waves_);
    connect(waves_, &StartWavesBar::finished, this,
            [this](const QString& summary, const QStringList& failures) {
                // Refreshing first shows the restarted terminals before the summary or the
                // failures are reported.
                refresh();
                if (failures.isEmpty())
                    status_->showMessage(summary, 8000);
                else
                    tell_failures(summary, failures);
            });

    connect_parts();
    // The headers are restored after their signals are connected; save_headers returns early while
    // building_ is true, so the restored state is not written straight back.
    restore_headers();
}

void MainWindow::connect_parts() {
    // each button asks for one command, whatever its text says later
    const std::pair<QPushButton*, Act> group[] = {
        {btn_closeall_, Act::close_all},     {btn_algo_, Act::algo_toggle},
        {btn_min_, Act::min_cycle},          {btn_closelong_, Act::close_long},
        {btn_closeshort_, Act::close_short}, {btn_closemart_, Act::close_mart}};
    // The act is copied into its own capture because a structured binding cannot be captured by a
    // lambda before C++20.
    for (auto [button, act] : group)
        connect(button, &QPushButton::clicked, this, guard([this, act = act] {
                    (void)run({act, {}});
                }));
    // a row button acts on the terminal its row shows at the click
    connect(row_buttons_, &RowButtons::clicked, this, [this](const RowButton& b) {
        guard([=, this] { (void)run({b.action, {b.term_index}}); })();
    });
    for (QHeaderView* header : {tree_->header(), mgmt_->horizontalHeader()}) {
        // Every resize or move saves the whole config, which can happen many times during one
        // drag.
        connect(header, &QHeaderView::sectionResized, this, guard([this] { save_headers(); }));
        connect(header, &QHeaderView::sectionMoved, this, guard([this] { save_headers(); }));
    }

    // check marks, selection and the terminal commands
    connect(cb_all_, &QCheckBox::stateChanged, this,
            [this](int state) { guard([=, this] { toggle_all(state); })(); });
    // Both select-all boxes go through the same toggle_all.
    connect(cb_all_mgmt_, &QCheckBox::stateChanged, this,
            [this](int state) { guard([=, this] { toggle_all(state); })(); });
    connect(model_, &TerminalTableModel::checks_changed, this, guard([this] { update_count(); }));
    connect(model_, &TerminalTableModel::guard_toggled, this,
            [this](int n, bool on) { guard([=, this] { set_guard(n, on); })(); });
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(tree_), static_cast<QAbstractItemView*>(mgmt_)}) {
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                guard([this, view] { mirror_selection(view); }));
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            guard([=, this] { on_context_menu(view, pos); })();
        });
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this, view](const QModelIndex& index) {
                    guard([=, this] { on_doubleclick(view, index); })();
                });
        view->viewport()->installEventFilter(this);  // the one anchor of Shift-clicks
    }
    connect(btn_start_, &QPushButton::clicked, this, guard([this] { start_selected(); }));
    connect(btn_create_, &QPushButton::clicked, this, guard([this] { create_terminals(); }));
    connect(btn_load_, &QPushButton::clicked, this, guard([this] { load_terminals(); }));
    connect(btn_refresh_, &QPushButton::clicked, this, guard([this] { refresh(); }));
    connect(btn_exit_, &QPushButton::clicked, this, guard([this] { exit_selected(); }));
    connect(btn_arrange_, &QPushButton::clicked, this, guard([this] { pop_arrange_menu(); }));
    connect(btn_notice_, &QPushButton::clicked, this, guard([this] { show_notice(); }));
    connect(btn_events_, &QPushButton::clicked, this, guard([this] { show_events(); }));
    connect(btn_history_, &QPushButton::clicked, this, guard([this] { show_history(); }));
}

void MainWindow::restore_geometry() {
    // A saved geometry that is not valid hex, or is empty, is skipped, and the size set from the
    // screen stays.
    bool ok = false;
    const QByteArray state = from_hex(load_window_geometry(), &ok);
    if (ok && !state.isEmpty()) restoreGeometry(state);
}

// An empty answer means the window closes without asking. That happens when this window does not
// hold the watchdog lock, when nothing is guarded and no user threshold is set, or when a standby
// watcher is running. Otherwise it lists what would stop; two guarded terminals and a 3% threshold
// from the file give two lines.
QString MainWindow::close_question() const {
    if (!unattended_->watchdog().holds_lock()) return {};
    int guarded_count = 0;
    const WatchBook book = WatchBook::load();
    for (const Account& a : cfg_.accounts)
        if (book.guarded(a.term_index)) ++guarded_count;
    // a threshold the user set (risk_pct.txt), not the built-in one
    const RiskThreshold threshold = alarm_->threshold();
    const bool alarm = (threshold.from_file || !threshold.problem.empty()) && threshold.pct > 0;
    if (guarded_count == 0 && !alarm) return {};
    if (watch_standby_present()) return {};  // a kvoctl watch --run --wait takes over
    QStringList stops;
    if (guarded_count > 0)
        stops << QString("· 守护 %1 个终端（意外离线时自动重启）").arg(guarded_count);
    if (alarm) stops << QString("· 浮亏报警（阈值 %1%）").arg(threshold.pct);
    return "关闭窗口后以下功能将停止：\n" + stops.join("\n") +
           "\n\n要在窗口关闭后继续守护，请先在命令行运行 kvoctl watch --run --wait"
           "（见 使用说明.txt）。\n\n仍要关闭窗口吗？";
}

// The geometry is saved only when the close goes ahead, not when the user cancels it.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (const QString question = close_question();
        !question.isEmpty() &&
        MessageBox::question(this, "关闭窗口", question) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // unsaved, the window opens at its default place next time: no reason to stay open
    save_window_geometry(saveGeometry().toHex().toStdString());
    QMainWindow::closeEvent(event);
}

void MainWindow::save_headers() {
    if (building_) return;
    try {
        // The version is stamped with the states, so restore_headers can drop states saved for
        // another column layout.
        cfg_.header_ver = HEADER_VER;
        cfg_.tree_header = tree_->header()->saveState().toHex().toStdString();
        cfg_.mgmt_header = mgmt_->horizontalHeader()->saveState().toHex().toStdString();
        cfg_.save();
    } catch (const std::exception& e) {
        // told, not logged: a drag of a column resizes it many times a second
        status_->showMessage(QString("列布局未能保存：%1").arg(e.what()), 4000);
    }
}

void MainWindow::restore_headers() {
    // A version mismatch clears both states in memory, and the next save writes them out cleared.
    if (cfg_.header_ver != HEADER_VER) {
        cfg_.tree_header.clear();
        cfg_.mgmt_header.clear();
        return;
    }
    bool ok = false;
    if (!cfg_.tree_header.empty()) {
        QByteArray state = from_hex(cfg_.tree_header, &ok);
        // A state that fails to decode leaves the header at its built layout.
        if (ok) tree_->header()->restoreState(state);
    }
    if (!cfg_.mgmt_header.empty()) {
        QByteArray state = from_hex(cfg_.mgmt_header, &ok);
        if (ok) mgmt_->horizontalHeader()->restoreState(state);
    }
}

void MainWindow::scan_and_sync() {
    StartupProgress progress(this);
    std::vector<ScannedTerminal> terms = scan_with_progress(progress);
    // The sync's notes are kept for show_problems, which shows them after every pass.
    scan_notes_ = sync_terminals(cfg_, terms);
    mend_interrupted_shortcuts(cfg_);
}

void MainWindow::show_problems() {
    // Scan notes, the alarm's threshold problem and the unattended notes go into one label, which
    // is hidden when there is no line.
    QStringList lines;
    std::vector<std::string> others = scan_notes_;
    if (!alarm_->threshold_problem().empty()) others.push_back(alarm_->threshold_problem());
    for (const std::string& p : unattended_->note_problems(others)) lines << qs(p);
    lbl_problems_->setText(lines.join("\n"));
    lbl_problems_->setToolTip(lines.join("\n"));
    lbl_problems_->setVisible(!lines.isEmpty());
}

void MainWindow::deploy_ex5_installed() {
    // quiet by design: the EA placement at start-up never bothers the user
    deploy_ex5_to_installed();
}

void MainWindow::refresh() {
    // The terminals a command is working on at the moment are passed to the pass.
    const FleetPass& pass = monitor_->pass(busy_numbers());
    pass_at_mono_ = platform::monotonic_s();
    // taken after the reads: figures that arrived during the pass bring another one
    figures_version_ = mt5_fallback().version();
    show_problems();
    if (!pass.ledger_save_error.empty())
        status_->showMessage("台账保存失败（已保留在内存中）：" + qs(pass.ledger_save_error), 8000);

    const FleetTotals& totals = pass.totals;
    // Day P&L and floating are green at zero and above and red below; equity is green above zero,
    // red below, and in the plain colour at exactly zero.
    statbox_->set_vals(money_text(totals.day_pnl, true), money_text(totals.equity, false),
                       money_text(totals.floating, true), totals.day_pnl >= 0 ? GREEN : RED,
                       totals.equity > 0 ? GREEN : (totals.equity < 0 ? RED : FG),
                       totals.floating >= 0 ? GREEN : RED);
    const QString left_out = qs(left_out_text(totals));
    statbox_->setToolTip(left_out);
    lbl_left_out_->setText(left_out);
    // The tooltip is always set, but the label shows only when some terminal was left out of the
    // totals.
    lbl_left_out_->setVisible(totals.left_out > 0);

    // Rows are rebuilt only on the first pass or on a change, and the check marks and selection
    // are taken before and put back after.
    if (!first_pass_done_ || pass.any_change()) {
        // rows move when terminals come and go: what the user chose stays on its terminals
        const ViewChoice choice = take_choice();
        model_->set_rows(pass.rows);
        restore_choice(choice);
        ++rebuild_count_;
    }
    lbl_count_->setText(QString("账户 %1 个 | 在线 %2 | 选中 %3")
                            .arg(cfg_.accounts.size())
                            .arg(pass.online_count())
                            .arg(selected_indices().size()));
    show_guards();
    show_figure_ages();
    show_notes();
    show_algo();
    first_pass_done_ = true;
}

void MainWindow::show_figure_ages() {
    // The time since the pass is added to the ages, so they grow between passes; a package 4 s
    // old, 3 s after the pass, reads "7 秒前的数据".
    const double since_pass = platform::monotonic_s() - pass_at_mono_;
    std::map<int, QString> figure_tips, stale_tips;
    for (const FleetRow& row : monitor_->last().rows) {
        const int n = row.term_index;
        if (row.package_age_s)
            figure_tips[n] = QString("%1 秒前的数据")
                                 .arg(std::max(0LL, std::llround(*row.package_age_s + since_pass)));
        // For an online terminal, a stale status file replaces the figures' age in its tip.
        if (row.online && row.stale_age_s) {
            stale_tips[n] = stale_tip(*row.stale_age_s + since_pass);
            figure_tips[n] = stale_tips[n];
        }
    }
    model_->set_tips(std::move(figure_tips), std::move(stale_tips));
}

void MainWindow::show_guards() {
    // the last pass's rows: a switch of the guard refreshes at once
    std::map<int, TerminalTableModel::Guard> guards;
    for (const FleetRow& row : monitor_->last().rows) {
        const bool on = row.guarded;
        QString tip = "未守护：勾选后终端意外离线时自动重启";
        if (on) {
            tip = "守护中";
            if (const auto& st = row.watch) {
                tip += QString("：%1").arg(watch_phase_text(st->phase));
                if (st->tries > 0) tip += QString("，已重启 %1 次").arg(st->tries);
                if (st->phase == WatchPhase::offline) {
                    const double wait = st->next_try_at - platform::monotonic_s();
                    tip += QString("，%1 秒后重启").arg(std::max(0LL, std::llround(wait)));
                }
            }
        }
        guards[row.term_index] = {on, tip};
    }
    model_->set_guards(std::move(guards));
    // the watchdog restarts when its event said it would, not at the next 30-s pass
    std::optional<double> due;
    for (const FleetRow& row : monitor_->last().rows)
        if (row.watch && row.watch->phase == WatchPhase::offline)
            due = std::min(due.value_or(row.watch->next_try_at), row.watch->next_try_at);
    // (a try already due that this pass did not make waits for the usual pass)
    if (const double now = platform::monotonic_s(); due && *due > now) {
        // The timer fires 0.2 s after the due time and waits at most 30 s, when the regular pass
        // comes anyway; a restart due in 5 s gives 5200 ms.
        const double wait_s = *due - now + 0.2;
        restart_due_.start(static_cast<int>(std::min(wait_s, 30.0) * 1000));
    } else {
        restart_due_.stop();
    }
}

void MainWindow::note_sent(const std::vector<int>& numbers, const QString& name) {
    const double now = platform::monotonic_s();
    for (int n : numbers) {
        // The status is copied at sending so watch_pending can see when the EA writes a new one; a
        // second command to the same terminal replaces the first entry.
        pending_[n] = {now + EA_WAIT_S, now + EA_WATCH_S, read_status(cfg_, n), name};
        notes_[n] = {"已发送，等待 EA 执行", 0};
    }
    show_notes();
    if (!pending_.empty() && !pending_watch_.isActive()) pending_watch_.start();
}

void MainWindow::watch_pending() {
    const double now = platform::monotonic_s();
    bool carried_out = false;
    QStringList late;
    for (auto it = pending_.begin(); it != pending_.end();) {
        const int n = it->first;
        Pending& p = it->second;
        // Any change in the status file counts as the EA having acted, whatever the command was.
        if (read_status(cfg_, n) != p.status_then) {
            // whenever it comes, the EA's own word is shown at once
            carried_out = true;
            notes_.erase(n);
            it = pending_.erase(it);
            continue;
        }
        // until_mono set to 0 marks the late warning as given, so it is shown only once.
        if (now > p.until_mono && p.until_mono > 0) {
            const QString text = QString("EA 未在 %1 秒内执行").arg(static_cast<int>(EA_WAIT_S));
            notes_[n] = {text, 0};
            late << QString("「%1」%2: %3").arg(p.name, qs(terminal_label(cfg_, n)), text);
            p.until_mono = 0;  // said once
        }
        // After the watch window the entry and its note are dropped even when the status never
        // changed.
        if (now > p.watch_until_mono) {
            notes_.erase(n);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (pending_.empty()) pending_watch_.stop();
    if (!late.isEmpty()) tell_failures("指令未执行", late);
    show_notes();
    if (carried_out) refresh();  // the figures, the pause and the buttons as the EA left them
}

void MainWindow::show_notes() {
    const double now = platform::monotonic_s();
    std::map<int, QString> shown;
    for (auto it = notes_.begin(); it != notes_.end();) {
        // Notes with until_mono 0, as set by note_sent and watch_pending, never expire here; they
        // go only when watch_pending erases them.
        if (it->second.until_mono > 0 && now > it->second.until_mono) {
            it = notes_.erase(it);
        } else {
            shown[it->first] = it->second.text;
            ++it;
        }
    }
    model_->set_notes(std::move(shown));
}

void MainWindow::show_algo() {
    // the EAs' word, once every pause or resume sent has been carried out
    bool asked = false;
    // While a pause or resume is still pending, algo_on_ keeps its value and only the text and
    // style are redrawn.
    for (const auto& [n, p] : pending_)
        if (p.name == act_name(Act::pause) || p.name == act_name(Act::resume)) asked = true;
    if (!asked) {
        int running = 0, paused = 0;
        for (const FleetRow& row : monitor_->last().rows)
            if (row.online && row.status) {
                ++running;
                if (row.paused) ++paused;
            }
        // The button shows on while fewer terminals are paused than run an EA: four running and
        // four paused is off, three paused is on. With none running, algo_on_ is left as it was.
        if (running > 0) algo_on_ = paused < running;
        btn_algo_->setToolTip(
            running > 0
                ? QString("运行 EA 的在线终端 %1 个，已暂停开仓 %2 个").arg(running).arg(paused)
                : QString("没有运行 EA 的在线终端"));
    }
    btn_algo_->setText(algo_on_ ? "算法交易:开" : "算法交易:关");
    btn_algo_->setStyleSheet(algo_button_style(algo_on_));
}

std::vector<int> MainWindow::busy_numbers() const {
    // The std::set sorts the busy numbers and removes duplicates.
    std::set<int> numbers(busy_.begin(), busy_.end());
    return {numbers.begin(), numbers.end()};
}

// Marks the numbers busy for this object's lifetime, and the destructor removes one entry by
// iterator for each number added.
MainWindow::BusyWith::BusyWith(MainWindow& w, std::vector<int> numbers)
    : w_(w), numbers_(std::move(numbers)) {
    for (int n : numbers_) w_.busy_.insert(n);
}

MainWindow::BusyWith::~BusyWith() {
    for (int n : numbers_)
        if (auto it = w_.busy_.find(n); it != w_.busy_.end()) w_.busy_.erase(it);
}

void MainWindow::update_count() {
    // Falls back to running_map(cfg_) when run_map() is empty.
    const size_t online =
        run_map().empty() ? running_map(cfg_).online_count() : run_map().online_count();
    lbl_count_->setText(QString("账户 %1 个 | 在线 %2 | 选中 %3")
                            .arg(cfg_.accounts.size())
                            .arg(online)
                            .arg(selected_indices().size()));
}

void MainWindow::load_terminals() {
    // Rescans and syncs the config, then refreshes so the table and the count agree before the
    // message shows the new total.
    scan_and_sync();
    refresh();
    MessageBox::information(this, "加载终端",
                            QString("已重新扫描本机所有 MT5 终端\n当前共 %1 个，在线状态已刷新")
                                .arg(cfg_.accounts.size()));
}

}  // namespace kvo::ui
