#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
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
#include <exception>

#include "cut_text_tips.h"
#include "ea/mt5_fallback.h"
#include "fleet/fleet.h"
#include "fleet/watch_file.h"
#include "message_box.h"
#include "platform/clock.h"
#include "risk_alarm.h"
#include "row_buttons.h"
#include "settings.h"
#include "startup_progress.h"
#include "stat_box.h"
#include "theme.h"

namespace kvo::ui {
namespace {

constexpr int MGMT_COLUMNS = 11;

// What a stale terminal's cells say on hover.
QString stale_tip(double age_s) {
    return QString("状态文件 %1 秒未更新").arg(std::max(0LL, std::llround(age_s)));
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// A view's select-all box, over its header's first section at x.
QCheckBox* select_all_box(QHeaderView* header, const char* name, int x) {
    auto* box = new QCheckBox(header);
    box->setObjectName(name);
    box->setToolTip("全选 / 全不选");
    box->setFixedSize(16, 16);
    box->setStyleSheet(header_checkbox_style());
    box->move(x, 5);
    box->raise();
    return box;
}

QByteArray from_hex(const std::string& text, bool* ok) {
    *ok = text.size() % 2 == 0 &&
          text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    return *ok ? QByteArray::fromHex(QByteArray::fromStdString(text)) : QByteArray();
}

}  // namespace

QString broker_name(const QString& server) {
    QString s = server.trimmed();
    if (s.isEmpty()) return "";
    QString lower = s.toLower();
    if (lower.contains("doo") || lower.contains("dprime")) return "德璞";
    if (lower.contains("exness")) return "Exness";
    int dash = s.indexOf('-');
    return dash < 0 ? s : s.left(dash);
}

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

MainWindow::MainWindow(const Unattended::Times& times) : cfg_(Config::Defaults{}) {
    // main() makes the process cache and the package fallback (ProgramServices): none is an error
    process_table();
    mt5_fallback();
    cfg_.load();
    setWindowTitle(QString::fromUtf8(APP_NAME.data(), static_cast<int>(APP_NAME.size())));
    setWindowIcon(QIcon(kvo_pixmap(48)));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        resize(static_cast<int>(area.width() * 0.67), static_cast<int>(area.height() * 0.70));
    }
    setStyleSheet(app_style_sheet());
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
    connect(&figures_timer_, &QTimer::timeout, this, guard([this] {
        if (mt5_fallback().version() != figures_version_) {
            refresh();
        } else {
            show_figure_ages();
        }
    }));
    connect(btn_notice_, &QPushButton::clicked, this, guard([this] { show_notice(); }));
    connect(btn_events_, &QPushButton::clicked, this, guard([this] { show_events(); }));
    btn_risk_->setEnabled(true);
    btn_notice_->setEnabled(true);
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

MainWindow::QuietTimers::QuietTimers(MainWindow& w)
    : refresh_(&w.timer_), alarm_(w.alarm_->quiet()), watch_(&w.start_watch_) {}

QPushButton* MainWindow::mk(const QString& name, const QString& text, const QString& cmd,
                            const QString& style) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    if (style == "danger" || style == "gold" || style == "primary" || style == "cyan" ||
        style == "orange")
        b->setProperty("kind", style);
    b->setProperty("command", cmd);
    // the key and label are captured now, so a later change of the text never changes the command
    connect(b, &QPushButton::clicked, this, guard([this, cmd, text] { group_cmd(cmd, text); }));
    return b;
}

void MainWindow::build() {
    auto* root = new QWidget(this);
    root->setObjectName("root");
    setCentralWidget(root);
    auto* root_lay = new QHBoxLayout(root);
    root_lay->setContentsMargins(14, 20, 14, 8);
    root_lay->setSpacing(12);

    // ---- left column ----
    auto* left = new QWidget(root);
    left->setObjectName("left");
    left->setMinimumWidth(330);
    left->setMaximumWidth(360);
    auto* lcol = new QVBoxLayout(left);
    lcol->setContentsMargins(0, 0, 0, 0);
    lcol->setSpacing(6);

    title_group_ = new QWidget(left);
    title_group_->setFixedHeight(70);
    auto* tlay = new QHBoxLayout(title_group_);
    tlay->setContentsMargins(0, 0, 0, 0);
    tlay->setSpacing(8);
    auto* title = new QLabel(
        QString("<div style='font-size:21px;font-weight:bold;color:%1;'>Kavo MT5 多开管理器</div>"
                "<div style='font-size:12px;color:%2;'>一台电脑 · 多账户 · 一键群控</div>")
            .arg(FG, FG2),
        title_group_);
    title->setTextFormat(Qt::RichText);
    tlay->addWidget(title, 0, Qt::AlignVCenter);
    tlay->addStretch();
    lcol->addWidget(title_group_, 0, Qt::AlignTop);

    auto* big = new QHBoxLayout();
    big->setSpacing(6);
    btn_closeall_ = mk("closeAll", "一键全平", "close_all", "danger");
    btn_algo_ = mk("algoToggle", "算法交易:开", "algo_toggle", "gold");
    btn_min_ = mk("minimiseCycle", "最小化", "min_cycle", "cyan");
    struct BigFont {
        QPushButton* b;
        int pt;
        double spacing;
    };
    for (auto [b, pt, spacing] : {BigFont{btn_closeall_, 12, 3.0}, BigFont{btn_algo_, 11, 0.0},
                                  BigFont{btn_min_, 12, 3.0}}) {
        QFont f = b->font();
        f.setPointSize(pt);
        f.setBold(true);
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
        b->setFont(f);
        b->setMinimumHeight(40);
        big->addWidget(b, 1);
    }
    lcol->addLayout(big);

    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    head->addWidget(new QLabel("账户列表", left));
    btn_start_ = new QPushButton("一键启动", left);
    btn_start_->setObjectName("startAll");
    btn_start_->setFixedHeight(26);
    btn_start_->setStyleSheet(raised_button_style("green", 10, 12));
    head->addWidget(btn_start_);
    head->addStretch();
    lcol->addLayout(head);

    model_ = new TerminalTableModel(this);
    using C = TerminalTableModel::Column;
    tree_ = new QTreeView(left);
    tree_->setObjectName("accountList");
    tree_->setModel(new ColumnSubset(
        model_, {C::check, C::number, C::login, C::ea, C::online, C::broker}, tree_));
    tree_->setStyleSheet(QString("QTreeView{background:%1;border:1px solid %2;border-radius:5px;}")
                             .arg(BG2, BORDER2));
    tree_->setItemDelegate(new CutTextTips(tree_));  // a cut cell shows its whole text on hover
    tree_->header()->setDefaultAlignment(Qt::AlignCenter);
    tree_->setRootIsDecorated(false);
    tree_->setIndentation(0);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* th = tree_->header();
    th->setSectionResizeMode(QHeaderView::Interactive);
    th->setSectionResizeMode(0, QHeaderView::Fixed);
    th->setSectionsMovable(true);
    th->setStretchLastSection(true);
    const int tree_widths[6] = {30, 34, 66, 58, 62, 72};
    for (int c = 0; c < 6; ++c) tree_->setColumnWidth(c, tree_widths[c]);
    th->setMinimumHeight(26);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(th, &QHeaderView::sectionResized, this, guard([this] { save_headers(); }));
    connect(th, &QHeaderView::sectionMoved, this, guard([this] { save_headers(); }));
    lcol->addWidget(tree_, 1);

    cb_all_ = select_all_box(th, "selectAll", 6);

    auto* count_row = new QHBoxLayout();
    lbl_count_ = new QLabel("账户 0 个 | 在线 0", left);
    lbl_count_->setObjectName("countLabel");
    lbl_count_->setProperty("kind", "sub");
    count_row->addWidget(lbl_count_);
    count_row->addStretch();
    lcol->addLayout(count_row);

    auto* create_row = new QHBoxLayout();
    create_row->setSpacing(6);
    sp_num_ = new QSpinBox(left);
    sp_num_->setObjectName("createCount");
    sp_num_->setRange(1, 50);
    sp_num_->setValue(1);
    sp_num_->setFixedSize(64, 32);
    sp_num_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    sp_num_->setAlignment(Qt::AlignCenter);
    QFont sf = sp_num_->font();
    sf.setPixelSize(14);
    sf.setBold(true);
    sp_num_->setFont(sf);
    create_row->addWidget(sp_num_);
    btn_create_ = new QPushButton("创建 N 个终端", left);
    btn_create_->setObjectName("createTerminals");
    btn_create_->setProperty("kind", "primary");
    btn_create_->setFixedHeight(32);
    create_row->addWidget(btn_create_, 1);
    btn_load_ = new QPushButton("加载账户", left);
    btn_load_->setObjectName("loadTerminals");
    btn_load_->setFixedHeight(32);
    btn_load_->setStyleSheet(raised_button_style("danger", 10, 14));
    connect(btn_load_, &QPushButton::clicked, this, guard([this] { load_terminals(); }));
    create_row->addWidget(btn_load_, 1);
    lcol->addLayout(create_row);

    root_lay->addWidget(left);

    // ---- right column ----
    auto* right = new QWidget(root);
    right->setObjectName("right");
    auto* rcol = new QVBoxLayout(right);
    rcol->setContentsMargins(0, 0, 0, 0);
    rcol->setSpacing(6);

    auto* top = new QHBoxLayout();
    top->setSpacing(16);
    top->addStretch();
    lbl_time_ = new QLabel(support_contact_text(), right);
    lbl_time_->setObjectName("clock");
    lbl_time_->setProperty("kind", "sub");
    lbl_time_->setStyleSheet("color:#93a1b5;font-size:14px;");
    top->addWidget(lbl_time_);
    btn_events_ = new QPushButton("事件", right);
    btn_events_->setObjectName("events");
    btn_events_->setFixedHeight(30);
    btn_events_->setToolTip("报警与守护的事件记录");
    btn_events_->setStyleSheet(raised_button_style("cyan", 14, 13));
    top->addWidget(btn_events_);
    btn_notice_ = new QPushButton("观摩", right);
    btn_notice_->setObjectName("notice");
    btn_notice_->setFixedHeight(30);
    btn_notice_->setStyleSheet(raised_button_style("amber", 16, 13));
    btn_notice_->setEnabled(false);
    top->addWidget(btn_notice_);
    btn_risk_ = new QPushButton("全局风控", right);
    btn_risk_->setObjectName("riskAlarmButton");
    btn_risk_->setFixedHeight(30);
    btn_risk_->setStyleSheet(raised_button_style("danger", 14, 13));
    btn_risk_->setEnabled(false);
    top->addWidget(btn_risk_);
    rcol->addLayout(top);

    rcol->addSpacing(QFontMetrics(lbl_time_->font()).height());

    statbox_ = new StatBox(right);
    statbox_->setObjectName("statBox");
    statbox_->setFixedHeight(64);
    rcol->addWidget(statbox_, 0, Qt::AlignTop);
    rcol->addSpacing(18);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    auto* bar_label = new QLabel("账户管理：", right);
    bar_label->setStyleSheet(QString("color:%1;font-size:14px;").arg(FG));
    bar->addWidget(bar_label);
    btn_closelong_ = mk("closeLong", "平多", "close_long", "primary");
    btn_closeshort_ = mk("closeShort", "平空", "close_short", "orange");
    btn_closemart_ = mk("closeMart", "平马丁", "close_mart", "gold");
    auto bar_font = [](QPushButton* b) {
        QFont f = b->font();
        f.setPointSize(11);
        b->setFont(f);
        b->setMinimumHeight(30);
    };
    for (QPushButton* b : {btn_closelong_, btn_closeshort_, btn_closemart_}) {
        bar_font(b);
        b->setMinimumWidth(72);
        bar->addWidget(b);
    }
    btn_refresh_ = new QPushButton("刷新", right);
    btn_refresh_->setObjectName("refresh");
    btn_refresh_->setProperty("kind", "ghost");
    bar_font(btn_refresh_);
    connect(btn_refresh_, &QPushButton::clicked, this, guard([this] { refresh(); }));
    bar->addWidget(btn_refresh_);
    bar->addStretch();
    btn_exit_ = new QPushButton("退出终端", right);
    btn_exit_->setObjectName("exitSelected");
    btn_exit_->setProperty("kind", "danger");
    bar_font(btn_exit_);
    bar->addWidget(btn_exit_);
    btn_arrange_ = new QPushButton("▦ 排列窗口 ▾", right);
    btn_arrange_->setObjectName("arrange");
    btn_arrange_->setProperty("kind", "primary");
    bar_font(btn_arrange_);
    bar->addWidget(btn_arrange_);
    rcol->addLayout(bar);

    mgmt_ = new QTableView(right);
    mgmt_->setObjectName("managementTable");
    // the guard column last, so that the logical index of every older column
    // (and their saved layouts) stays as it was
    mgmt_->setModel(
        new ColumnSubset(model_,
                         {C::check, C::number, C::account, C::day_pnl, C::equity, C::floating,
                          C::open, C::pause, C::close, C::detail, C::guard},
                         mgmt_));
    mgmt_->setStyleSheet(cell_buttons_sheet());
    mgmt_->setItemDelegate(new CutTextTips(mgmt_));
    // the row buttons are drawn, not widgets: the action and the terminal are
    // those the row shows at the click
    auto* row_buttons = new RowButtons(mgmt_);
    for (int c = 6; c <= 9; ++c) mgmt_->setItemDelegateForColumn(c, row_buttons);
    connect(row_buttons, &RowButtons::clicked, this, [this](const RowButton& b) {
        guard([=, this] {
            if (b.action == "detail") {
                detail_dialog(b.term_index);
            } else if (b.action == "restart") {
                restart_terminal(b.term_index);
            } else {
                act_account(b.action, b.term_index);
            }
        })();
    });
    mgmt_->verticalHeader()->setVisible(false);
    mgmt_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    mgmt_->verticalHeader()->setDefaultSectionSize(44);
    mgmt_->setSelectionBehavior(QAbstractItemView::SelectRows);
    mgmt_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mgmt_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mgmt_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    mgmt_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* mh = mgmt_->horizontalHeader();
    mh->setSectionResizeMode(QHeaderView::Interactive);
    mh->setSectionsMovable(true);
    mh->setStretchLastSection(true);
    mh->setMinimumHeight(26);
    QFont tf = mgmt_->font();
    tf.setPointSize(11);
    mgmt_->setFont(tf);
    mh->setFont(tf);
    const int mgmt_widths[MGMT_COLUMNS] = {28, 36, 80, 80, 95, 80, 66, 66, 66, 66, 30};
    for (int c = 0; c < MGMT_COLUMNS; ++c) mgmt_->setColumnWidth(c, mgmt_widths[c]);
    connect(mh, &QHeaderView::sectionResized, this, guard([this] { save_headers(); }));
    connect(mh, &QHeaderView::sectionMoved, this, guard([this] { save_headers(); }));
    rcol->addWidget(mgmt_, 1);

    cb_all_mgmt_ = select_all_box(mh, "selectAllManagement", 5);

    root_lay->addWidget(right, 1);

    status_ = new QStatusBar(this);
    status_->setObjectName("statusBar");
    setStatusBar(status_);
    lbl_note_ = new QLabel(
        "备注：此软件免费，但盈亏及交易需适配KavoEA量化软件，方可手机、服务器等四端云控。",
        status_);
    lbl_note_->setObjectName("noteLabel");
    lbl_note_->setStyleSheet(QString("color:%1; font-size:11px; padding-right:8px;").arg(FG2));
    lbl_left_out_ = new QLabel(status_);
    lbl_left_out_->setObjectName("leftOutLabel");
    lbl_left_out_->setStyleSheet(
        QString("color:%1; font-size:12px; padding-right:8px;").arg(AMBER));
    lbl_left_out_->hide();
    lbl_problems_ = new QLabel(status_);
    lbl_problems_->setObjectName("problemsLabel");
    lbl_problems_->setStyleSheet(QString("color:%1; font-size:12px; padding-right:8px;").arg(RED));
    lbl_problems_->setWordWrap(true);
    lbl_problems_->hide();
    status_->addPermanentWidget(lbl_problems_, 1);
    status_->addPermanentWidget(lbl_left_out_);
    status_->addPermanentWidget(lbl_note_);

    // check marks, selection and the terminal commands
    connect(cb_all_, &QCheckBox::stateChanged, this,
            [this](int state) { guard([=, this] { toggle_all(state); })(); });
    connect(cb_all_mgmt_, &QCheckBox::stateChanged, this,
            [this](int state) { guard([=, this] { toggle_all(state); })(); });
    connect(model_, &TerminalTableModel::checks_changed, this, guard([this] { update_count(); }));
    connect(model_, &TerminalTableModel::guard_toggled, this,
            [this](int n, bool on) { guard([=, this] { set_guard(n, on); })(); });
    connect(mgmt_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            guard([this] { sync_selection(); }));
    connect(tree_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { guard([=, this] { on_doubleclick(index); })(); });
    connect(tree_, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint& pos) { guard([=, this] { on_tree_context(pos); })(); });
    connect(btn_start_, &QPushButton::clicked, this, guard([this] { start_selected(); }));
    connect(btn_create_, &QPushButton::clicked, this, guard([this] { create_terminals(); }));
    connect(btn_exit_, &QPushButton::clicked, this, guard([this] { exit_selected(); }));
    connect(btn_arrange_, &QPushButton::clicked, this, guard([this] { pop_arrange_menu(); }));

    restore_headers();
}

void MainWindow::save_headers() {
    if (building_) return;
    try {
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
    if (cfg_.header_ver != HEADER_VER) {
        cfg_.tree_header.clear();
        cfg_.mgmt_header.clear();
        return;
    }
    bool ok = false;
    if (!cfg_.tree_header.empty()) {
        QByteArray state = from_hex(cfg_.tree_header, &ok);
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
    scan_notes_ = sync_terminals(cfg_, terms);
    mend_interrupted_shortcuts(cfg_);
}

void MainWindow::show_problems() {
    QStringList lines;
    for (const std::string& p : unattended_->note_problems(scan_notes_)) lines << qs(p);
    lbl_problems_->setText(lines.join("\n"));
    lbl_problems_->setToolTip(lines.join("\n"));
    lbl_problems_->setVisible(!lines.isEmpty());
}

void MainWindow::deploy_ex5_installed() {
    // quiet by design: the EA placement at start-up never bothers the user
    deploy_ex5_to_installed();
}

void MainWindow::refresh() {
    const FleetPass& pass = monitor_->pass(busy_numbers());
    pass_at_mono_ = platform::monotonic_s();
    // taken after the reads: figures that arrived during the pass bring another one
    figures_version_ = mt5_fallback().version();
    show_problems();
    if (!pass.ledger_save_error.empty())
        status_->showMessage("台账保存失败（已保留在内存中）：" + qs(pass.ledger_save_error), 8000);

    const FleetTotals& totals = pass.totals;
    statbox_->set_vals(money_text(totals.day_pnl, true), money_text(totals.equity, false),
                       money_text(totals.floating, true), totals.day_pnl >= 0 ? GREEN : RED,
                       totals.equity > 0 ? GREEN : (totals.equity < 0 ? RED : FG),
                       totals.floating >= 0 ? GREEN : RED);
    const QString left_out = qs(left_out_text(totals));
    statbox_->setToolTip(left_out);
    lbl_left_out_->setText(left_out);
    lbl_left_out_->setVisible(totals.left_out > 0);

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
                            .arg(checked_indices().size()));
    show_guards();
    show_figure_ages();
    first_pass_done_ = true;
}

void MainWindow::show_figure_ages() {
    const double since_pass = platform::monotonic_s() - pass_at_mono_;
    std::map<int, QString> figure_tips, stale_tips;
    for (const FleetRow& row : monitor_->last().rows) {
        const int n = row.term_index;
        if (row.package_age_s)
            figure_tips[n] = QString("%1 秒前的数据")
                                 .arg(std::max(0LL, std::llround(*row.package_age_s + since_pass)));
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
}

std::vector<int> MainWindow::busy_numbers() const {
    std::set<int> numbers(busy_.begin(), busy_.end());
    return {numbers.begin(), numbers.end()};
}

MainWindow::BusyWith::BusyWith(MainWindow& w, std::vector<int> numbers)
    : w_(w), numbers_(std::move(numbers)) {
    for (int n : numbers_) w_.busy_.insert(n);
}

MainWindow::BusyWith::~BusyWith() {
    for (int n : numbers_)
        if (auto it = w_.busy_.find(n); it != w_.busy_.end()) w_.busy_.erase(it);
}

void MainWindow::update_count() {
    const size_t online =
        run_map().empty() ? running_map(cfg_).online_count() : run_map().online_count();
    lbl_count_->setText(QString("账户 %1 个 | 在线 %2 | 选中 %3")
                            .arg(cfg_.accounts.size())
                            .arg(online)
                            .arg(checked_indices().size()));
}

void MainWindow::load_terminals() {
    scan_and_sync();
    refresh();
    MessageBox::information(this, "加载终端",
                            QString("已重新扫描本机所有 MT5 终端\n当前共 %1 个，在线状态已刷新")
                                .arg(cfg_.accounts.size()));
}

}  // namespace kvo::ui
