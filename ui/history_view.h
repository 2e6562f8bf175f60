// The "历史" window: an account's or the whole fleet's equity and balance
// over a day, a week, a month, a year or all the history; the daily results
// as bars; the deepest drawdown (from equity lows) and the current one from
// the peak; the days in profit and in loss. The history is read on a thread
// of its own, so that a year's read never holds the window.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/history_reader.h"
#include "history/history_settings.h"
#include "ui_core.h"

class QButtonGroup;
class QComboBox;
class QLabel;

namespace kvo::ui {

class DayBars;
class EquityChart;

enum class HistoryRange { day, week, month, year, all };

// What the window shows for one account (login; empty: the fleet summed) and
// range, read from the history at path at wall time now_s.
struct HistoryViewData {
    std::vector<HistoryAccount> accounts;  // every account the history knows
    HistorySeries series;
    std::vector<HistoryDay> days;  // the range's days (summed for the fleet)
    Drawdown drawdown;
    DayCounts counts;
    std::string error;  // the history could not be read (Chinese); empty when it could
};
HistoryViewData load_history_view(const std::string& path, const std::string& login,
                                  HistoryRange range, double now_s,
                                  const HistorySettings& settings);

// The week's equity of one account, for the detail dialog.
HistorySeries load_week_series(const std::string& path, const std::string& login, double now_s,
                               const HistorySettings& settings);

// The history's settings as kvo_manager.ini holds them now.
HistorySettings current_history_settings();

class HistoryDialog : public QDialog {
    Q_OBJECT
  public:
    // login: the account shown first; empty: the whole fleet.
    HistoryDialog(QWidget* parent, const Config& cfg, const std::string& login);

    void show_account(const std::string& login);
    void show_range(HistoryRange range);
    const std::string& login() const { return login_; }
    HistoryRange range() const { return range_; }
    bool loading() const { return loading_ > 0; }

    EquityChart* chart() const { return chart_; }
    DayBars* bars() const { return bars_; }
    QComboBox* accounts() const { return accounts_; }
    // "最大回撤 1,234.00（5.12%）", "当前回撤 …", "盈利 12 天 · 亏损 3 天"
    QLabel* deepest() const { return deepest_; }
    QLabel* current() const { return current_; }
    QLabel* day_counts() const { return days_; }
    QLabel* note() const { return note_; }

  signals:
    // What was asked for is shown.
    void loaded();

  private:
    void load();
    void apply(const HistoryViewData& data);
    void fill_accounts(const std::vector<HistoryAccount>& accounts);

    const Config& cfg_;
    std::string login_;
    HistoryRange range_ = HistoryRange::week;
    HistorySettings settings_;
    int generation_ = 0;  // a result of an earlier ask is dropped
    int loading_ = 0;
    bool filling_ = false;

    QComboBox* accounts_ = nullptr;
    QButtonGroup* ranges_ = nullptr;
    EquityChart* chart_ = nullptr;
    DayBars* bars_ = nullptr;
    QLabel* deepest_ = nullptr;
    QLabel* current_ = nullptr;
    QLabel* days_ = nullptr;
    QLabel* note_ = nullptr;
};

}  // namespace kvo::ui
