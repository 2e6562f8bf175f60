// The manager's single main window: the account list on the left, the summary
// cards and the management table on the right, and the timers that keep them
// live. The floating-loss alarm is an object of its own (RiskAlarm) that the
// window owns and connects.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fleet/fleet_monitor.h"
#include "fleet/terminal_states.h"
#include "fleet/unattended.h"
#include "guard.h"
#include "ledger/ledger.h"
#include "terminal_command.h"
#include "terminal_table_model.h"
#include "ui_core.h"

class QCheckBox;
class QCloseEvent;
class QLabel;
class QPoint;
class QPushButton;
class QSpinBox;
class QModelIndex;
class QAbstractItemView;
class QStatusBar;
class QSystemTrayIcon;
class QTableView;
class QTreeView;
class QWidget;

namespace kvo::ui {

class RiskAlarm;
class RowButtons;
class StartWavesBar;
class StatBox;

// Broker name shown for a server name ("德璞" for Doo / D Prime servers).
QString broker_name(const QString& server);

// "+1,234.50" (with_sign) or "1,234.50".
QString money_text(double value, bool with_sign);

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Loads the ledger, builds the widgets, starts the timers, reconciles the
    // ledger with the machine, places the EA quietly and refreshes once. The
    // watchdog, the alerts and the hung checks keep to `times`.
    explicit MainWindow(const Unattended::Times& times = Unattended::Times{});
    ~MainWindow() override;

    // One row of a refresh pass.
    using Row = TerminalRow;

    void refresh();
    void update_count();
    void load_terminals();
    void save_headers();
    void restore_headers();

    // ---- check marks and selection (main_window_choice.cpp) ----
    // Either view's select-all box: every terminal checked or none, in both views.
    void toggle_all(int state);
    // Term numbers checked (one state for both views).
    std::set<int> checked_indices() const;
    // What a command acts on, ascending: the checked terminals, else the
    // highlighted rows; empty when none (a current row without its highlight
    // is never commanded).
    std::vector<int> selected_indices() const;
    // The highlighted rows' terminals, ascending (one selection for both views).
    std::vector<int> highlighted() const;
    // Unchecks every row of both views and both select-all boxes.
    void clear_checks();
    // A view's selection, copied to the other view: one choice shown in both.
    void mirror_selection(QAbstractItemView* from);
    // Highlights terminal n's row alone (both views follow) and makes it current.
    void select_only(QAbstractItemView* view, int term_index);
    // The ledger entry with this number, found by number only.
    std::optional<Account> acct(int term_index) const;

    // ---- commands (main_window_commands.cpp) ----
    using Outcome = CommandOutcome;
    // The one path of every command a button, row, menu entry or the detail
    // dialog asks for: asks the question that names its terminals (in
    // `asker`, the window when none), sends, and says what came of it in the
    // status bar and, for each failure, in the event log.
    Outcome run(const TerminalCommand& command, QWidget* asker = nullptr);
    void start_selected();
    // The start at logon (--autostart): the guarded terminals that do not run,
    // started in waves with the progress in the status bar.
    void start_at_logon();
    void exit_selected();
    void create_terminals();
    // Either view's double click: the EA column chooses the EA, a row button's
    // cell is the button's; anywhere else it opens the terminal (or raises its windows).
    void on_doubleclick(QAbstractItemView* view, const QModelIndex& index);
    void choose_ea(int term_index);
    void edit_ea(int term_index, const std::string& ea);
    // Either view's right-click menu at `position` of its viewport: every
    // entry acts on the row it opened on, or on the highlighted rows when it
    // opened on one of them.
    void on_context_menu(QAbstractItemView* view, const QPoint& position);

    // ---- history (history_view.cpp) ----
    // The "历史" window of an account (login; empty: the whole fleet); one
    // window: a second call shows that account in it.
    void show_history(const std::string& login = "");

    // ---- event view (events_view.cpp) ----
    // The "事件" window: the event log, newest first, kept up to date while open.
    void show_events();
    // What did not reach its terminal, one line each ("MT5-3（账号 503）: …"):
    // each into the event log, and `done` with them in the status bar.
    void tell_failures(const QString& done, const QStringList& failures);

    // ---- window commands (main_window_arrange.cpp) ----
    void min_cycle();
    void pop_arrange_menu();
    void arrange_sel(int cols);  // 0: the operation chooses the columns
    void arrange_stagger();
    void arrange_cascade();
    void minimize_all_sel();
    // Shows, restores and brings to the front every window of terminal n.
    void focus_windows(int term_index);
    // Restores terminal n's windows and sizes them to 900 x 700 at the top left.
    void arrange_one(int term_index);

    // What closing the window would stop, as a question; empty when nothing
    // stops: the window does not hold the watchdog's lock, nothing is guarded
    // and no alarm threshold is set, or a `kvoctl watch --run --wait` stands by.
    QString close_question() const;

    // ---- notice board (notice.cpp) ----
    // The "观摩" dialog: the fetched notice, or the built-in one.
    void show_notice();

    // ---- detail dialog (dialogs.cpp) ----
    // Opens the detail dialog of terminal n with its ledger entry and status;
    // nothing when no ledger entry carries n.
    void detail_dialog(int term_index);

    // How many times the views were rebuilt: a refresh that changes nothing shown rebuilds nothing.
    int rebuild_count_for_testing() const { return rebuild_count_; }

  private:
    // The ledger and settings for the whole run.
    Config cfg_;

    // Widgets; tests find them by their object names.
    TerminalTableModel* model_ = nullptr;  // the terminals behind both views
    QTreeView* tree_ = nullptr;            // the account list, over the model's list columns
    QTableView* mgmt_ = nullptr;           // the management table, over its own columns
    RowButtons* row_buttons_ = nullptr;    // the table's drawn row buttons
    QCheckBox* cb_all_ = nullptr;
    QCheckBox* cb_all_mgmt_ = nullptr;
    QLabel* lbl_count_ = nullptr;
    QSpinBox* sp_num_ = nullptr;
    StatBox* statbox_ = nullptr;
    QPushButton* btn_closeall_ = nullptr;
    QPushButton* btn_algo_ = nullptr;
    QPushButton* btn_min_ = nullptr;
    QPushButton* btn_start_ = nullptr;
    QPushButton* btn_create_ = nullptr;
    QPushButton* btn_load_ = nullptr;
    QLabel* lbl_time_ = nullptr;
    QPushButton* btn_notice_ = nullptr;
    QPushButton* btn_risk_ = nullptr;
    QPushButton* btn_closelong_ = nullptr;
    QPushButton* btn_closeshort_ = nullptr;
    QPushButton* btn_closemart_ = nullptr;
    QPushButton* btn_refresh_ = nullptr;
    QPushButton* btn_exit_ = nullptr;
    QPushButton* btn_arrange_ = nullptr;
    QWidget* title_group_ = nullptr;
    QStatusBar* status_ = nullptr;
    QLabel* lbl_note_ = nullptr;
    StartWavesBar* waves_ = nullptr;  // terminals starting in waves, with their progress

    QTimer timer_;  // the refresh pass every 30 s ("refreshTimer")

    // State kept between passes.
    bool algo_on_ = true;
    bool minimized_ = false;  // the "最小化" toggle's own record
    int rebuild_count_ = 0;   // how many times the views were rebuilt

    // Builds the window from its parts (account list, top bar, summary cards,
    // management bar and table, status line), then connects them.
    void build();
    void connect_parts();
    // Closing: the question when closing ends the watchdog or the alarm (see
    // close_question), then the window's geometry kept in kvo_window.txt.
    void closeEvent(QCloseEvent* event) override;
    // A left press on either view's rows: a plain or Ctrl press sets the one
    // anchor of both views; a Shift press selects from that anchor to the row.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Puts the window where it was last closed (maximised again if it was).
    void restore_geometry();
    void deploy_ex5_installed();
    void scan_and_sync();
    // The problems of the program's own files in the status bar, each new one in the event log.
    void show_problems();
    // The age of package figures ("N 秒前的数据") as the tooltip of their table cells.
    void show_figure_ages();
    // The terminal number of a view's index; none for an invalid one.
    std::optional<int> number_of(const QModelIndex& index) const;

    // Which rows of both views are selected and current, by term number, so
    // that a rebuild that moves rows keeps them on the same terminals.
    struct ViewChoice {
        std::set<int> tree_selected;
        std::optional<int> tree_current;
        int tree_column = 0;
        std::set<int> mgmt_selected;
        std::optional<int> mgmt_current;
        int mgmt_column = 0;
    };
    ViewChoice take_choice() const;
    void restore_choice(const ViewChoice& choice);

    // The acts of run(), by kind.
    Outcome send_to_eas(const TerminalCommand& command, QWidget* asker);
    Outcome act_on_one(Act act, int term_index);
    Outcome del_account(std::vector<int> terminals);
    void toggle_algo(QWidget* asker);
    void open_data_dir(int term_index);
    // "守护": switches the watchdog's guard of terminal n and shows it.
    void set_guard(int term_index, bool on);
    // "重启": ends terminal n's processes, then starts it again.
    void restart_terminal(int term_index);
    // Closes through the package (a terminal without the trading EA) off the
    // window's thread: the row says "平仓中" until the answer comes.
    void close_through_package(int term_index, Act act);
    void watch_closing();
    // The notes under the rows' logins, from what is pending, closing or came back.
    void show_notes();
    // "算法交易:开/关" as the running terminals' EAs report it; while a pause or
    // resume is on its way, as it was asked.
    void show_algo();

    // The run map of now, with what the window itself started and stopped applied.
    RunMap fresh_run_map();
    // The run map of the last pass.
    const RunMap& run_map() const { return monitor_->last().run; }
    // Terminal n was launched: shown starting, and watched until it shows online.
    void mark_started(int term_index);
    // While terminals are starting: refreshes as soon as one comes online or gives up.
    void watch_starting();
    // Commands reached these terminals' command files: their rows say so, and
    // their status files are read every 1.5 s until they change (the EA
    // carried the command out) or 15 s went by, each change shown at once.
    void note_sent(const std::vector<int>& numbers, const QString& name);
    void watch_pending();
    // Starts the three timers of the window once the ledger is reconciled.
    void start_timers();

    // What the watchdog must leave alone now: the numbers of the window's long
    // work and those the window is starting.
    std::vector<int> busy_numbers() const;
    // The "守护" cells of the table and their tooltips, from the watchdog's last pass.
    void show_guards();
    // Marks numbers as busy for as long as it lives.
    class BusyWith {
      public:
        BusyWith(MainWindow& w, std::vector<int> numbers);
        ~BusyWith();
        BusyWith(const BusyWith&) = delete;
        BusyWith& operator=(const BusyWith&) = delete;

      private:
        MainWindow& w_;
        std::vector<int> numbers_;
    };

    std::unique_ptr<Unattended> unattended_;  // alerts and the watchdog
    std::unique_ptr<FleetMonitor> monitor_;   // the pass over the fleet, with its state
    std::multiset<int> busy_;                 // numbers of the window's long work now
    QLabel* lbl_left_out_ = nullptr;          // "N 个终端状态过期，未计入"
    QLabel* lbl_problems_ = nullptr;          // the program's own files that keep a job undone
    std::vector<std::string> scan_notes_;     // what the last scan said (kept_accounts.json)
    QPushButton* btn_events_ = nullptr;       // opens the "事件" window
    QPushButton* btn_history_ = nullptr;      // opens the "历史" window
    RiskAlarm* alarm_ = nullptr;              // the floating-loss alarm, a child of the window
    QTimer start_watch_;                      // every 2 s while a terminal is starting
    QTimer restart_due_;  // one shot: a pass when the watchdog's next restart is due
    struct Pending {
        double until_mono = 0;        // after this the row says the EA did not carry it out in time
        double watch_until_mono = 0;  // and after this nothing watches any more
        std::optional<TerminalStatus> status_then;  // the status file when the command went
        QString name;                               // the command's
    };
    std::map<int, Pending> pending_;  // terminals whose EA has a command to carry out
    QTimer pending_watch_;            // every 1.5 s while one has
    struct Closing {
        std::shared_future<std::pair<bool, std::string>> answer;
        QString name;  // the command's, for what is said of the answer
    };
    std::map<int, Closing> closing_;  // terminals closing through the package now
    QTimer closing_watch_;            // every 250 ms while one is
    struct Note {
        QString text;
        double until_mono = 0;  // shown until then
    };
    std::map<int, Note> notes_;  // what came of the last command, under the row's login

    // Long work keeps the window painting; its timers stay quiet meanwhile, so
    // no refresh or alarm runs in the middle of a copy or a removal.
    class QuietTimers {
      public:
        explicit QuietTimers(MainWindow& w);

      private:
        QSignalBlocker refresh_;
        std::array<QSignalBlocker, 2> alarm_;
        QSignalBlocker watch_;
    };

    std::optional<int> anchor_;  // the terminal Shift-clicks in either view extend from
    bool building_ = true;       // no column layout is saved while building
    // Every second: a pass when the package fallback has read new figures, else their ages anew.
    QTimer figures_timer_;
    std::uint64_t figures_version_ = 0;  // the package fallback's version at the last pass
    double pass_at_mono_ = 0.0;          // when the last pass read the figures (monotonic)
    bool first_pass_done_ = false;
};

}  // namespace kvo::ui
