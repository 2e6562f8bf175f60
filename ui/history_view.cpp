/*
 * Builds the history window's data and its dialog. load_history_view turns an account, a range and
 * a wall time into a time span, picks a tier for it, and reads the series and the daily results.
 * It then derives the drawdown and the profit and loss day counts; any exception becomes an error
 * text in an otherwise empty result. HistoryDialog sends every change of account or range through
 * load(), which reads on a separate thread and applies a result only if no later load has started
 * since. filling_ keeps combo changes the dialog makes itself from starting another load.
 */
#include "history_view.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <exception>

#include "base/app_settings.h"
#include "guard.h"
#include "history/history_store.h"
#include "history_chart.h"
#include "main_window.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "theme.h"

namespace kvo::ui {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

struct RangeButton {
    HistoryRange range;
    const char* text;
    const char* name;
};
// The order here is the order of the buttons; each button's id is its range's integer value, so
// checkedId() and button() map straight back to HistoryRange.
constexpr RangeButton RANGES[] = {{HistoryRange::day, "一天", "rangeDay"},
                                  {HistoryRange::week, "一周", "rangeWeek"},
                                  {HistoryRange::month, "一月", "rangeMonth"},
                                  {HistoryRange::year, "一年", "rangeYear"},
                                  {HistoryRange::all, "全部", "rangeAll"}};

// Days before today at which a range starts: the day range covers only today, and week's 6 gives
// seven days counting today. The all range is never measured this way by load_history_view.
int days_back(HistoryRange range) {
    switch (range) {
        case HistoryRange::day:
            return 0;
        case HistoryRange::week:
            return 6;
        case HistoryRange::month:
            return 29;
        case HistoryRange::year:
            return 364;
        case HistoryRange::all:
            break;
    }
    return 0;
}

// Names the tier in the window's note; a value outside the three cases gives an empty text.
const char* tier_text(HistoryTier tier) {
    switch (tier) {
        case HistoryTier::raw:
            return "每次刷新的数据";
        case HistoryTier::buckets:
            return "5 分钟数据";
        case HistoryTier::days:
            return "每日数据";
    }
    return "";
}

// Two decimals and a percent sign, so 5.126 shows as "5.13%".
QString percent(double pct) {
    return QString::number(pct, 'f', 2) + "%";
}

// Reads on a thread of its own and hands the result to `done` on the
// window's thread, unless the receiver has gone by then.
template <class Result, class Read, class Done>
void read_off_thread(QObject* receiver, Read read, Done done) {
    // The result is shared by both lambdas: the worker writes it before the thread finishes, and
    // the finished handler reads it only after that.
    auto result = std::make_shared<Result>();
    QThread* thread = QThread::create([result, read] { *result = read(); });
    // The thread object deletes itself once its run is over, so nothing has to keep it.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The receiver is the connection's context object, so done runs on the receiver's thread, and
    // Qt drops the connection if the receiver is destroyed first.
    QObject::connect(thread, &QThread::finished, receiver, [result, done] { done(*result); });
    thread->start();
}

}  // namespace

HistorySettings current_history_settings() {
    // A settings file that cannot be read is parsed as empty text.
    return parse_history_settings(platform::read_file(settings_path()).value_or(""));
}

HistoryViewData load_history_view(const std::string& path, const std::string& login,
                                  HistoryRange range, double now_s,
                                  const HistorySettings& settings) {
    HistoryViewData data;
    try {
        HistoryReader reader(path);
        // No history file at all yields empty data with no error, so apply shows the note that
        // there is no history yet.
        if (!reader.exists()) return data;
        data.accounts = reader.accounts();
        const int today = history_day(now_s, settings);
        std::int64_t from = 0;
        // For all, the span starts at the earliest first_t among the matching accounts; with
        // accounts first seen at 1000 and 5000 and no login, from is 1000. With no match, from
        // stays at now.
        if (range == HistoryRange::all) {
            from = static_cast<std::int64_t>(now_s);
            for (const HistoryAccount& a : data.accounts)
                if (login.empty() || a.login == login) from = std::min(from, a.first_t);
        } else {
            // Other ranges start where the settings' day definition puts the beginning of the day
            // that many days back; for a week that is today minus six days.
            from = static_cast<std::int64_t>(
                history_day_span(add_days(today, -days_back(range)), settings).begin_s);
        }
        const auto to = static_cast<std::int64_t>(now_s) + 1;
        // An empty login list asks the reader for the fleet, matching the fleet_days call below.
        const std::vector<std::string> logins =
            login.empty() ? std::vector<std::string>{} : std::vector<std::string>{login};
        const HistoryTier tier = HistoryReader::tier_for(from, to, now_s, settings);
        data.series = reader.series(logins, from, to, tier, settings);
        // The day bars start on the day that holds from, so they cover the same span as the
        // series.
        const int from_day = history_day(static_cast<double>(from), settings);
        data.days = login.empty() ? reader.fleet_days(from_day, today)
                                  : reader.days(logins, from_day, today);
        data.drawdown = drawdown_of(data.series.points);
        data.counts = day_counts(data.days);
    } catch (const std::exception& e) {
        // The result is reset so that no part read before the failure is shown next to the error.
        data = HistoryViewData{};
        data.error = std::string("历史记录读取失败：") + e.what();
    }
    return data;
}

HistorySeries load_week_series(const std::string& path, const std::string& login, double now_s,
                               const HistorySettings& settings) {
    // Runs the full view load and keeps only its series.
    return load_history_view(path, login, HistoryRange::week, now_s, settings).series;
}

HistoryDialog::HistoryDialog(QWidget* parent, const Config& cfg, const std::string& login)
    : QDialog(parent), cfg_(cfg), login_(login), settings_(current_history_settings()) {
    setObjectName("historyWindow");
    setWindowTitle("历史");
    setWindowIcon(QIcon(kvo_pixmap(32)));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(820, 600);
    setStyleSheet(app_style_sheet());
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 14, 16, 14);
    lay->setSpacing(10);

    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    auto* who = new QLabel("账户：", this);
    who->setProperty("kind", "fieldLabel");
    top->addWidget(who);
    accounts_ = new QComboBox(this);
    accounts_->setObjectName("historyAccount");
    accounts_->setMinimumWidth(240);
    accounts_->addItem("全部账户（合计）", QString());
    if (!login.empty()) accounts_->addItem(QString("账号 %1").arg(qs(login)), qs(login));
    // The last item is the given account when there is one, otherwise the fleet; this is set
    // before the signal is connected, so it starts no load.
    accounts_->setCurrentIndex(accounts_->count() - 1);
    connect(accounts_, &QComboBox::currentIndexChanged, this, guard([this] {
                if (!filling_) show_account(accounts_->currentData().toString().toStdString());
            }));
    top->addWidget(accounts_);
    top->addStretch();
    ranges_ = new QButtonGroup(this);
    ranges_->setExclusive(true);
    for (const RangeButton& r : RANGES) {
        auto* b = new QPushButton(r.text, this);
        b->setObjectName(r.name);
        b->setCheckable(true);
        b->setProperty("kind", "range");
        b->setChecked(r.range == range_);
        b->setMinimumWidth(56);
        ranges_->addButton(b, static_cast<int>(r.range));
        top->addWidget(b);
    }
    connect(ranges_, &QButtonGroup::idClicked, this,
            guard([this] { show_range(static_cast<HistoryRange>(ranges_->checkedId())); }));
    lay->addLayout(top);

    auto* figures = new QHBoxLayout();
    figures->setSpacing(24);
    deepest_ = new QLabel(this);
    current_ = new QLabel(this);
    days_ = new QLabel(this);
    for (QLabel* l : {deepest_, current_, days_}) {
        l->setProperty("kind", "fieldValue");
        figures->addWidget(l);
    }
    figures->addStretch();
    lay->addLayout(figures);

    chart_ = new EquityChart(this);
    // Stretch factors 3 and 2 give the chart three fifths of the spare height and the bars two
    // fifths.
    lay->addWidget(chart_, 3);
    bars_ = new DayBars(this);
    lay->addWidget(bars_, 2);

    note_ = new QLabel(this);
    note_->setProperty("kind", "hint");
    note_->setWordWrap(true);
    lay->addWidget(note_);

    auto* close = new QPushButton("关闭", this);
    close->setObjectName("ghost");
    close->setMinimumHeight(30);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    lay->addWidget(close);
    // The first load comes last, once every widget that apply writes to exists.
    load();
}

// When the login is in the combo, its index is set under filling_, so the change starts no second
// load. When it is not there, the combo stays as it is, and fill_accounts adds the login after the
// read if the history knows it.
void HistoryDialog::show_account(const std::string& login) {
    login_ = login;
    const int at = accounts_->findData(qs(login));
    if (at >= 0 && at != accounts_->currentIndex()) {
        filling_ = true;
        accounts_->setCurrentIndex(at);
        filling_ = false;
    }
    load();
}

void HistoryDialog::show_range(HistoryRange range) {
    range_ = range;
    // setChecked does not emit idClicked, so this starts no second load.
    if (QAbstractButton* b = ranges_->button(static_cast<int>(range))) b->setChecked(true);
    load();
}

void HistoryDialog::load() {
    // Each load gets a new generation. loading_ counts reads still out, including ones that will
    // be dropped, so loading() stays true until every read has come back.
    const int generation = ++generation_;
    ++loading_;
    setWindowTitle(login_.empty() ? "历史 - 全部账户" : QString("历史 - 账号 %1").arg(qs(login_)));
    note_->setText("正在读取历史记录…");
    // Every input is copied, so the worker thread never touches the dialog.
    const std::string path = history_path(), login = login_;
    const HistoryRange range = range_;
    const HistorySettings settings = settings_;
    const double now = platform::wall_time_s();
    QPointer<HistoryDialog> self(this);
    read_off_thread<HistoryViewData>(
        this, [=] { return load_history_view(path, login, range, now, settings); },
        [self, generation](const HistoryViewData& read) {
            // The dialog deletes itself on close and may be gone when the read ends.
            if (!self) return;
            --self->loading_;
            // For example, an account switch and then a range switch give generations 1 and 2:
            // result 1 lowers loading_ to 1 and is dropped, and result 2 is applied and emits
            // loaded.
            if (generation != self->generation_) return;  // a later ask is under way
            guard([&] { self->apply(read); })();
            emit self->loaded();
        });
}

// Adds logins the combo lacks and relabels known ones, but never removes any. Terminal 1 is shown
// as 主, higher numbers as digits, and 0 gets no suffix. filling_ keeps index changes made while
// items are added from starting a load.
void HistoryDialog::fill_accounts(const std::vector<HistoryAccount>& accounts) {
    filling_ = true;
    for (const HistoryAccount& a : accounts) {
        const QString login = qs(a.login);
        QString text = QString("账号 %1").arg(login);
        if (a.term_index > 0)
            text += QString("（终端 %1）")
                        .arg(a.term_index == 1 ? QString("主") : QString::number(a.term_index));
        const int at = accounts_->findData(login);
        if (at < 0)
            accounts_->addItem(text, login);
        else
            accounts_->setItemText(at, text);
    }
    filling_ = false;
}

void HistoryDialog::apply(const HistoryViewData& view) {
    fill_accounts(view.accounts);
    chart_->set_series(view.series);
    bars_->set_days(view.days);
    // the two plots begin at one x, however wide the larger one's values are
    const int axis = std::max(chart_->labels_width(), bars_->labels_width());
    chart_->set_left_axis(axis);
    bars_->set_left_axis(axis);
    const Drawdown& dd = view.drawdown;
    // With no points there is nothing to measure, so dashes stand in place of the figures.
    if (view.series.points.empty()) {
        deepest_->setText("最大回撤 —");
        current_->setText("当前回撤 —");
    } else {
        deepest_->setText(QString("最大回撤 %1（%2）")
                              .arg(money_text(dd.deepest, false), percent(dd.deepest_pct)));
        current_->setText(QString("当前回撤 %1（%2）")
                              .arg(money_text(dd.current, false), percent(dd.current_pct)));
    }
    days_->setText(
        QString("盈利 %1 天 · 亏损 %2 天").arg(view.counts.profit).arg(view.counts.loss));
    // The error comes first, then the empty history, and only then the day definition and the tier
    // actually used.
    if (!view.error.empty()) {
        note_->setText(qs(view.error));
    } else if (view.accounts.empty()) {
        note_->setText(
            "还没有历史记录：窗口（或 kvoctl watch --run）运行时每次刷新都会记下在线账户的数据。");
    } else {
        note_->setText(QString("%1 · %2 · 回撤按净值的最低点计算")
                           .arg(qs(day_definition_text(settings_)), tier_text(view.series.tier)));
    }
}

}  // namespace kvo::ui

namespace kvo::ui {

void MainWindow::show_history(const std::string& login) {
    // one window: a second ask shows its account there and brings it to the front
    if (auto* open = findChild<HistoryDialog*>("historyWindow", Qt::FindDirectChildrenOnly)) {
        open->show_account(login);
        open->raise();
        open->activateWindow();
        return;
    }
    // The dialog deletes itself on close, so after that findChild finds none and the next ask
    // makes a new one.
    auto* dialog = new HistoryDialog(this, cfg_, login);
    dialog->show();
}

}  // namespace kvo::ui
