// The detail dialog of one terminal (its figures and single EA commands) and
// the parameter dialog it opens for a parameter set.
#pragma once

#include <QDialog>
#include <QTimer>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "terminal_command.h"
#include "ui_core.h"

class QDoubleSpinBox;
class QLabel;
class QSpinBox;

namespace kvo::ui {

class EquityChart;

// Figures of terminal term_index and buttons that append single commands to
// its command file, through the ledger `cfg` as it is at the moment of sending
// (the caller's, which must outlive the dialog).
class DetailDialog : public QDialog {
    Q_OBJECT
  public:
    // status: none counts as no figures ("—" everywhere). Commands go through
    // `dispatch`; without one, through the MainWindow the dialog belongs to.
    DetailDialog(QWidget* parent, const Config& cfg, int term_index, const Account& account,
                 const std::optional<TerminalStatus>& status, Dispatch dispatch = {});

    // Sends `act` to this terminal through the window's one path of commands
    // (which asks before a command that closes positions) and says in the
    // status label what came of it.
    void send_command(Act act);
    // Shows the figures of a status (none: "—" everywhere) beside the login.
    void show_status(const std::optional<TerminalStatus>& status);
    // Reads the terminal's status file again and shows it (every second while open).
    void follow();
    // Opens the parameter dialog; on "下发" sends set_param with its values.
    void edit_params();

    int term_index() const { return term_index_; }
    QLabel* lbl_status = nullptr;

    // The account's equity over the last week, beside the figures.
    EquityChart* week_chart() const { return week_chart_; }

  signals:
    // The week's equity is read (on a thread of its own) and drawn.
    void week_loaded();

  private:
    void load_week(const std::string& login);

    const Config& cfg_;
    Dispatch dispatch_;
    EquityChart* week_chart_ = nullptr;
    int term_index_;
    std::array<QLabel*, 8>
        values_{};  // 账号, 余额, 净值, 浮动盈亏, 今日实现, 篮子单数, 方向, 暂停中
    QTimer follow_;
};

// The EA's basket direction as the views show it: "buy" 多, "sell" 空, "none" 无.
QString direction_text(std::string_view dir);

// The four values of a parameter set, from their defaults at every opening.
class ParamDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ParamDialog(QWidget* parent);

    // The set_param argument for the values shown, e.g. for the defaults
    // "trail_start=300.0|trail_pct=0.2|single_tp=10.0|deep_trail_step=12".
    std::string result_kv() const;

    QDoubleSpinBox* e_trail_start = nullptr;
    QDoubleSpinBox* e_trail_pct = nullptr;
    QDoubleSpinBox* e_single_tp = nullptr;
    QSpinBox* e_deep_step = nullptr;
};

}  // namespace kvo::ui
