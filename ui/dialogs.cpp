/*
 * DetailDialog shows one terminal's status figures, re-read every second, beside a week-long
 * equity chart loaded on a worker thread, with command buttons sent through a Dispatch callback, a
 * parameter editor and a guard check box. ParamDialog is a fixed-size form whose four values
 * become the set_param argument through set_param_arg. MainWindow::detail_dialog copies the
 * account and its current status, runs the dialog modally and refreshes the window afterwards.
 */
#include "dialogs.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <exception>
#include <functional>
#include <memory>

#include "fleet/watch_file.h"
#include "guard.h"
#include "history/history_store.h"
#include "history_chart.h"
#include "history_view.h"
#include "main_window.h"
#include "platform/clock.h"
#include "questions.h"
#include "theme.h"

namespace kvo::ui {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// A click handler that an unexpected error ends without taking the window down.
QPushButton* command_button(QWidget* parent, const QString& text, const char* colour) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(colour);
    b->setMinimumSize(96, 36);
    return b;
}

}  // namespace

DetailDialog::DetailDialog(QWidget* parent, const Config& cfg, int term_index,
                           const Account& account, const std::optional<TerminalStatus>& status,
                           Dispatch dispatch)
    : QDialog(parent), cfg_(cfg), dispatch_(std::move(dispatch)), term_index_(term_index) {
    // With no dispatch given and a MainWindow as parent, commands go through window->run; with
    // neither, dispatch_ stays empty and send_command reports every command as failed.
    if (!dispatch_)
        if (auto* window = qobject_cast<MainWindow*>(parent))
            dispatch_ = [window](const TerminalCommand& command, QWidget* asker) {
                return window->run(command, asker);
            };
    const QString who = qs(terminal_label(cfg, term_index));
    // With no account name the title is "账户详情 - " and the terminal label; otherwise the name comes
    // before the label.
    setWindowTitle(account.name.empty() ? "账户详情 - " + who
                                        : QString("账户详情 - %1 - %2").arg(qs(account.name), who));
    setWindowIcon(QIcon(kvo_pixmap(32)));
    resize(640, 260);
    setStyleSheet(app_style_sheet());
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(20, 18, 20, 18);
    lay->setSpacing(12);

    auto* box = new QGroupBox("实时状态", this);
    auto* grid = new QGridLayout(box);
    grid->setSpacing(10);
    // Eight fields on a four-row grid: field i sits in row i/2, its label in column (i%2)*2 and
    // its value just right of it, so field 5 (篮子单数) is in row 2, columns 2 and 3. Value 0 is the
    // login, set once; values 1 to 7 come from show_status.
    const char* names[8] = {"账号",     "余额",     "净值", "浮动盈亏",
                            "今日实现", "篮子单数", "方向", "暂停中"};
    for (int i = 0; i < 8; ++i) {
        auto* label = new QLabel(names[i], box);
        label->setProperty("kind", "fieldName");
        values_[static_cast<size_t>(i)] = new QLabel(box);
        values_[static_cast<size_t>(i)]->setProperty("kind", "fieldValue");
        grid->addWidget(label, i / 2, (i % 2) * 2);
        grid->addWidget(values_[static_cast<size_t>(i)], i / 2, (i % 2) * 2 + 1);
    }
    values_[0]->setText(qs(account.login));
    show_status(status);
    // beside the figures, the account's equity over the last week
    auto* figures_row = new QHBoxLayout();
    figures_row->setSpacing(12);
    figures_row->addWidget(box);
    auto* week = new QVBoxLayout();
    week->setSpacing(4);
    auto* week_title = new QLabel("近一周净值", this);
    week_title->setProperty("kind", "hint");
    week->addWidget(week_title);
    week_chart_ = new EquityChart(this);
    week_chart_->setObjectName("weekChart");
    week_chart_->set_compact(true);
    week->addWidget(week_chart_, 1);
    auto* history = new QPushButton("历史", this);
    history->setObjectName("ghost");
    history->setToolTip("净值曲线、回撤与每日盈亏");
    connect(history, &QPushButton::clicked, this, guard([this, login = account.login] {
                // a child of this dialog: usable while the dialog's own loop runs
                auto* view = new HistoryDialog(this, cfg_, login);
                view->show();
            }));
    week->addWidget(history);
    figures_row->addLayout(week, 1);
    lay->addLayout(figures_row);
    // Called after week_chart_ exists, since the loader's finished handler draws into it.
    load_week(account.login);

    auto* buttons = new QGridLayout();
    buttons->setSpacing(8);
    struct Command {
        Act act;
        const char* colour;
    };
    const Command commands[6] = {{Act::close_long, "primary"}, {Act::close_short, "orange"},
                                 {Act::close_mart, "gold"},    {Act::close_all, "danger"},
                                 {Act::pause, "orange"},       {Act::resume, "green"}};
    for (int i = 0; i < 6; ++i) {
        auto* b = command_button(this, act_name(commands[i].act), commands[i].colour);
        connect(b, &QPushButton::clicked, this,
                guard([this, act = commands[i].act] { send_command(act); }));
        buttons->addWidget(b, i / 4, i % 4);
    }
    auto* param = command_button(this, "改参数", "primary");
    connect(param, &QPushButton::clicked, this, guard([this] { edit_params(); }));
    buttons->addWidget(param, 1, 2);
    lay->addLayout(buttons);

    auto* guard_box = new QCheckBox("守护（终端意外离线时自动重启）", this);
    guard_box->setObjectName("cb_guard");
    guard_box->setChecked(guarded(term_index_));
    // The guard wrapper is built and called at once inside the handler; on a failed write the box
    // is set back with its signals blocked, so the revert does not try to write again.
    connect(guard_box, &QCheckBox::toggled, this, [this, guard_box](bool on) {
        guard([=, this] {
            if (set_guarded(term_index_, on)) {
                lbl_status->setText(on ? "已开启守护" : "已关闭守护");
            } else {
                lbl_status->setText("无法写入 " + qs(watch_file()));
                QSignalBlocker block(guard_box);
                guard_box->setChecked(!on);
            }
        })();
    });
    lay->addWidget(guard_box);

    lbl_status = new QLabel("", this);
    lbl_status->setObjectName("sub");
    lay->addWidget(lbl_status);

    // the figures follow the terminal while the dialog is open
    follow_.setInterval(1000);
    // The timer is a member, so the once-a-second re-read stops when the dialog goes.
    connect(&follow_, &QTimer::timeout, this, guard([this] { follow(); }));
    follow_.start();
}

void DetailDialog::load_week(const std::string& login) {
    // An empty login leaves the chart empty, and week_loaded is never emitted.
    if (login.empty()) return;
    const std::string path = history_path();
    const HistorySettings settings = current_history_settings();
    const double now = platform::wall_time_s();
    auto series = std::make_shared<HistorySeries>();
    // Path, settings and time are copied before the thread starts, so the worker reads no dialog
    // state; the result travels through a shared_ptr held by both lambdas. The finished handler
    // has the dialog as context, so it runs on the dialog's thread and is dropped if the dialog is
    // gone first.
    QThread* thread =
        QThread::create([=] { *series = load_week_series(path, login, now, settings); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, series] {
        week_chart_->set_series(*series);
        emit week_loaded();
    });
    thread->start();
}

// Only buy, sell and none are translated; any other value is shown as it stands.
QString direction_text(std::string_view dir) {
    if (dir == "buy") return "多";
    if (dir == "sell") return "空";
    if (dir == "none") return "无";
    return QString::fromUtf8(dir.data(), static_cast<qsizetype>(dir.size()));
}

void DetailDialog::show_status(const std::optional<TerminalStatus>& status) {
    auto value_of = [&](const char* key) {
        if (!status) return QString("—");
        auto it = status->find(key);
        return it == status->end() ? QString("—") : qs(it->second);
    };
    // Paused only when the key is present and exactly "1"; with no status at all the field reads 否
    // while the rest show dashes.
    const bool paused = status && status->count("paused") && status->at("paused") == "1";
    // The order matches values_[1] to values_[7], the grid labels after 账号.
    const QString texts[7] = {
        value_of("balance"),
        value_of("equity"),
        value_of("pnl"),
        value_of("day_pnl"),
        value_of("basket"),
        status && status->count("dir") ? direction_text(status->at("dir")) : QString("—"),
        paused ? "是" : "否"};
    for (size_t i = 0; i < 7; ++i) values_[i + 1]->setText(texts[i]);
}

void DetailDialog::follow() {
    show_status(read_status(cfg_, term_index_));
}

void DetailDialog::send_command(Act act) {
    // a command that did not reach the terminal is said so, never confirmed
    const QString name = act_name(act);
    if (!dispatch_) {
        lbl_status->setText("指令发送失败：" + name);
        return;
    }
    const CommandOutcome outcome = dispatch_({act, {term_index_}}, this);
    // When the command was declined before sending, the status line is left as it was.
    if (outcome.asked_no) return;
    // Any sent command counts as sent even when failures are listed; the failure tooltip is
    // replaced each time, empty when there are none.
    if (outcome.sent > 0)
        lbl_status->setText("已发送指令：" + name + "，等待 EA 执行");
    else
        lbl_status->setText("指令发送失败：" + name);
    lbl_status->setToolTip(outcome.failures.join("\n"));
}

void DetailDialog::edit_params() {
    ParamDialog dlg(this);
    if (dlg.exec() != QDialog::Accepted) return;
    // Parameters are written straight to the command file with write_cmd, not through dispatch_,
    // so this works without a MainWindow.
    if (write_cmd(cfg_, term_index_, "set_param", dlg.result_kv())) {
        lbl_status->setText("参数已下发");
    } else {
        lbl_status->setText("参数下发失败");
    }
}

ParamDialog::ParamDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("改参数");
    setWindowIcon(QIcon(kvo_pixmap(32)));
    resize(500, 200);
    setStyleSheet(app_style_sheet());
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(20, 18, 20, 18);
    lay->setSpacing(12);

    auto decimal_field = [this](double low, double high, double value, int decimals, double step) {
        auto* e = new QDoubleSpinBox(this);
        e->setDecimals(decimals);  // before the range and value, which it rounds
        e->setRange(low, high);
        e->setSingleStep(step);
        e->setValue(value);
        return e;
    };
    e_trail_start = decimal_field(0, 100000, 300, 1, 1);
    // The pullback is a fraction from 0 to 1 in steps of 0.01, shown with two decimals.
    e_trail_pct = decimal_field(0, 1, 0.2, 2, 0.01);
    e_single_tp = decimal_field(0, 100000, 10, 1, 1);
    e_deep_step = new QSpinBox(this);
    e_deep_step->setRange(0, 100);
    e_deep_step->setSingleStep(1);
    e_deep_step->setValue(12);

    auto* grid = new QGridLayout();
    grid->setSpacing(10);
    const std::pair<const char*, QWidget*> fields[4] = {{"篮子止盈启动线", e_trail_start},
                                                        {"移动止盈回撤", e_trail_pct},
                                                        {"单笔止盈", e_single_tp},
                                                        {"深仓单层止盈起点", e_deep_step}};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(fields[i].first, this);
        label->setProperty("kind", "fieldLabel");
        fields[i].second->setMinimumHeight(32);
        grid->addWidget(label, i / 2, (i % 2) * 2);
        grid->addWidget(fields[i].second, i / 2, (i % 2) * 2 + 1);
    }
    lay->addLayout(grid);
    lay->addStretch();

    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    auto* ok = new QPushButton("下发", this);
    ok->setObjectName("primary");
    ok->setMinimumSize(90, 36);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton("取消", this);
    cancel->setObjectName("ghost");
    cancel->setMinimumSize(90, 36);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    lay->addLayout(row);
    // a form: nothing to gain from resizing it (and no resize frame to draw)
    setFixedSize(size().expandedTo(sizeHint()));
}

std::string ParamDialog::result_kv() const {
    return set_param_arg(e_trail_start->value(), e_trail_pct->value(), e_single_tp->value(),
                         e_deep_step->value());
}

void MainWindow::detail_dialog(int n) {
    const Account* found = acct_by_index(cfg_, n);
    if (!found) return;
    // copies: the ledger may change while the dialog's loop runs
    const Account account = *found;
    const std::optional<TerminalStatus> figures = read_status(cfg_, n);
    DetailDialog dlg(this, cfg_, n, account, figures);
    // Modal: the window waits here until the dialog closes.
    dlg.exec();
    refresh();  // the dialog may have switched the guard
}

}  // namespace kvo::ui
