/*
 * Builds one FleetPass per call to pass(): it reads the run map, lets the watchdog act first, asks
 * live terminals' windows whether they hang, reads each account's status file into a FleetRow,
 * classifies its state, totals the rows and lists which rows changed or vanished against the
 * previous pass. Between passes the monitor keeps the last pass, the EA scan results, each
 * terminal's window-check history, the stale and hung spells that make each spell reported once,
 * and the rows reread_figures changed since the last pass. reread_figures refreshes only the
 * figures of the last pass, and its changes are carried into the next pass's changed list.
 */
#include "fleet/fleet_monitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "base/app_settings.h"
#include "fleet/events.h"
#include "fleet/terminal_health.h"
#include "fleet/unattended.h"
#include "fleet/watch_file.h"
#include "platform/clock.h"

namespace kvo {
namespace {

// A missing status, key or empty value gives a figure with empty text and no value; otherwise the
// text is kept and the value is none when it does not parse, so an unreadable figure stays
// distinguishable from an absent one.
StatusFigure figure_of(const std::optional<TerminalStatus>& status, const char* key) {
    StatusFigure f;
    if (!status) return f;
    auto it = status->find(key);
    if (it == status->end() || it->second.empty()) return f;
    f.text = it->second;
    f.value = parse_figure(f.text);
    return f;
}

std::string status_text(const std::optional<TerminalStatus>& status, const char* key) {
    if (!status) return {};
    auto it = status->find(key);
    return it == status->end() ? std::string() : it->second;
}

// Rounds to whole cents, e.g. 12.3456 gives 1235; a figure without a value counts 0.
long long cents(const StatusFigure& f) {
    return f.value ? std::llround(*f.value * 100.0) : 0;
}

// Whether two passes' rows of one terminal show the same: every view compares
// figures to the cent, so a change below a cent shows nothing.
bool same_shown(const FleetRow& a, const FleetRow& b) {
    // The pair separates an absent figure from one reading 0.00; text_of keeps the raw text only
    // when it is not a number, so a change between two unreadable texts of equity, day_pnl or
    // balance also counts.
    auto fig = [](const StatusFigure& f) { return std::make_pair(f.text.empty(), cents(f)); };
    auto text_of = [](const StatusFigure& f) { return f.value ? std::string() : f.text; };
    // stale_age_s is compared only as present or absent, so an age that merely grows does not mark
    // the row changed.
    return a.term_index == b.term_index && a.account.login == b.account.login &&
           a.account.server == b.account.server && a.account.name == b.account.name &&
           a.account.term_dir == b.account.term_dir && a.state == b.state && a.online == b.online &&
           a.starting == b.starting && a.stale_age_s.has_value() == b.stale_age_s.has_value() &&
           a.hung == b.hung && a.start_failed == b.start_failed && a.paused == b.paused &&
           a.eas == b.eas && a.ea_source == b.ea_source && fig(a.balance) == fig(b.balance) &&
           fig(a.equity) == fig(b.equity) && fig(a.pnl) == fig(b.pnl) &&
           fig(a.day_pnl) == fig(b.day_pnl) && text_of(a.equity) == text_of(b.equity) &&
           text_of(a.day_pnl) == text_of(b.day_pnl) && text_of(a.balance) == text_of(b.balance);
}

// Hung outranks stale for online rows and starting outranks start_failed for offline ones; hung
// and stale are set only on rows that were checked as live.
TerminalState state_of(const FleetRow& row) {
    if (row.online) {
        if (row.hung) return TerminalState::hung;
        if (row.stale_age_s) return TerminalState::stale;
        return TerminalState::online;
    }
    if (row.starting) return TerminalState::starting;
    return row.start_failed ? TerminalState::start_failed : TerminalState::offline;
}

}  // namespace

std::string_view state_name(TerminalState state) {
    switch (state) {
        case TerminalState::offline:
            return "offline";
        case TerminalState::starting:
            return "starting";
        case TerminalState::online:
            return "online";
        case TerminalState::stale:
            return "stale";
        case TerminalState::hung:
            return "hung";
        case TerminalState::start_failed:
            return "start_failed";
    }
    // Reached only for a value outside the enumerators; shown as offline.
    return "offline";
}

std::string_view state_text(TerminalState state) {
    switch (state) {
        case TerminalState::offline:
            return "○ 离线";
        case TerminalState::starting:
            return "启动中";
        case TerminalState::online:
            return "● 在线";
        case TerminalState::stale:
            return "状态过期";
        case TerminalState::hung:
            return "无响应";
        case TerminalState::start_failed:
            return "启动失败";
    }
    // Same fallback as state_name.
    return "○ 离线";
}

// Binary search: rows must be sorted by term_index, which pass() ensures before the pass is kept.
const FleetRow* FleetPass::row(int term_index) const {
    auto it = std::lower_bound(rows.begin(), rows.end(), term_index,
                               [](const FleetRow& r, int n) { return r.term_index < n; });
    return it != rows.end() && it->term_index == term_index ? &*it : nullptr;
}

int FleetPass::online_count() const {
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const FleetRow& r) { return r.online; }));
}

std::string left_out_text(const FleetTotals& totals) {
    return totals.left_out ? std::to_string(totals.left_out) + " 个终端状态过期，未计入"
                           : std::string();
}

FleetMonitor::FleetMonitor(Config& cfg, Unattended* unattended, Options options)
    : cfg_(cfg), unattended_(unattended), options_(options) {}

// Starting when the state tracker says so or when the watchdog's watch of the terminal is in its
// starting phase; without the watchdog only the tracker counts.
bool FleetMonitor::starting_now(int n) const {
    if (states_.starting(n)) return true;
    if (!unattended_) return false;
    auto st = unattended_->watch_status(n);
    return st && st->phase == WatchPhase::starting;
}

// The watchdog's limit when it exists, so the rows and the watchdog agree on what is stale;
// otherwise the application setting.
int FleetMonitor::stale_limit_s() const {
    return unattended_ ? unattended_->stale_limit_s() : stale_status_limit_s();
}

// The scan time is taken first, so the next scan waits ea_scan_every_s even if some accounts fail
// to read.
void FleetMonitor::identify_eas() {
    ea_scanned_at_ = platform::wall_time_s();
    std::map<int, EaFound> found;
    for (const Account& a : cfg_.accounts) {
        const int n = a.term_index;
        try {
            std::vector<std::string> names;  // the chart names, when the charts were read
            RunningEa ea = charts_.detect_running_ea(cfg_, n, EA_FRESH_S, &names);
            // No EA detected leaves no entry, and the row shows none.
            if (!ea.found()) continue;
            EaFound& f = found[n];
            if (ea.source == SOURCE_FOLDER) {
                f = {{ea.name}, EaSource::folder};
            } else if (ea.source == SOURCE_CHART) {
                // A chart-based detection lists every chart name read, not only the detected one.
                f = {std::move(names), EaSource::chart};
            } else {
                f = {{ea.name}, EaSource::status};
            }
        } catch (const std::exception&) {
            found.erase(n);  // unreadable now: shown as none until the next scan
        }
    }
    charts_.forget_unread();
    // The whole map is replaced, so a terminal whose EA disappeared loses its entry, and names set
    // by note_ea last only until the next scan.
    eas_ = std::move(found);
}

// Sets a single name without waiting for a scan; the source stays as scanned unless there was
// none, then chart.
void FleetMonitor::note_ea(int n, const std::string& name) {
    EaFound& f = eas_[n];
    f.names = {name};
    if (f.source == EaSource::none) f.source = EaSource::chart;
}

void FleetMonitor::ask_windows(const std::vector<int>& live) {
    // a window that does not answer costs up to the timeout, and finding a
    // terminal's windows a walk of the desktop: not at every pass, and one
    // walk for every terminal that is due
    const double now = platform::monotonic_s();
    // Never-asked terminals get -1 so they sort before all others; after them the ones asked
    // longest ago come first.
    std::vector<std::pair<double, int>> waiting;  // (asked at, number); never asked: first
    for (int n : live) {
        auto it = hung_.find(n);
        if (it == hung_.end())
            waiting.emplace_back(-1.0, n);
        else if (options_.one_shot || now - it->second.asked_at >= options_.hung_check_every_s)
            waiting.emplace_back(it->second.asked_at, n);
    }
    if (waiting.empty()) return;
    std::sort(waiting.begin(), waiting.end());
    // Outside one-shot mode at most hung_checks_per_pass are asked; e.g. 8 due with a limit of 3
    // asks the three oldest, and the rest stay due for later passes.
    if (!options_.one_shot && waiting.size() > options_.hung_checks_per_pass)
        waiting.resize(options_.hung_checks_per_pass);
    std::vector<int> due;
    for (const auto& w : waiting) due.push_back(w.second);
    // One call for every due terminal, so the desktop is walked once.
    std::set<int> missed = hung_terminals(cfg_, due, options_.hung_timeout_ms);
    for (int n : due) {
        HungCheck& c = hung_[n];
        c.asked_at = now;
        // misses counts consecutive unanswered asks and an answer resets it; a row is hung at
        // HUNG_MISSES.
        c.misses = missed.count(n) ? c.misses + 1 : 0;
    }
    if (!options_.one_shot || missed.empty()) return;
    // one pass on its own: those that missed are asked again after a pause
    std::this_thread::sleep_for(std::chrono::duration<double>(options_.one_shot_recheck_s));
    const std::set<int> again =
        hung_terminals(cfg_, {missed.begin(), missed.end()}, options_.hung_timeout_ms);
    for (int n : missed) {
        HungCheck& c = hung_[n];
        // A terminal that misses both asks of a one-shot pass jumps straight to HUNG_MISSES, so a
        // single pass can show it hung; answering the recheck clears it.
        c.misses = again.count(n) ? std::max(c.misses + 1, HUNG_MISSES) : 0;
    }
}

// The age and time of the figures are kept only when a status was read; paused holds only for the
// exact text "1".
void FleetMonitor::fill_figures(FleetRow& row, StatusReading reading) const {
    row.status = std::move(reading.status);
    row.package_age_s = row.status ? reading.package_age_s : std::nullopt;
    row.figures_at = row.status ? reading.taken_at : std::nullopt;
    row.balance = figure_of(row.status, "balance");
    row.equity = figure_of(row.status, "equity");
    row.pnl = figure_of(row.status, "pnl");
    row.day_pnl = figure_of(row.status, "day_pnl");
    row.paused = status_text(row.status, "paused") == "1";
}

// Totals, worst and left_out are reset first, because reread_figures recounts a pass that already
// holds them.
void FleetMonitor::count(FleetPass& pass) const {
    pass.totals = {};
    pass.worst = {};
    pass.left_out.clear();
    // a figure not reported counts as 0.0; one that is not a number stays none
    auto read = [](const StatusFigure& f) -> std::optional<double> {
        // A figure with no value but reported text becomes none, which WorstLoss drops; an
        // unreported one counts 0.0.
        return f.reported() ? f.value : 0.0;
    };
    for (const FleetRow& row : pass.rows) {
        const bool stale = row.online && row.stale_age_s;
        if (stale) pass.left_out.insert(row.term_index);
        // Stale rows still go to the totals, which count them in left_out instead of adding their
        // figures.
        pass.totals.add(row.day_pnl.value, row.equity.value, row.balance.value, row.online, stale);
        // Offline rows reach the worst loss too; only stale ones are skipped.
        if (stale) continue;
        std::string login = row.account.login;
        if (login.empty()) login = status_text(row.status, "login");
        pass.worst.add(row.term_index, login, read(row.balance), read(row.pnl), read(row.day_pnl));
    }
}

void FleetMonitor::report(int n, const std::string& login, bool hung, const std::string& text) {
    // Without the watchdog object the event is dropped.
    if (unattended_)
        unattended_->events().report(
            {hung ? EventKind::terminal_hung : EventKind::status_stale, n, login, text});
}

const FleetPass& FleetMonitor::pass(const std::vector<int>& busy) {
    // The EA rescan runs on wall time only when its interval passed.
    if (platform::wall_time_s() - ea_scanned_at_ > options_.ea_scan_every_s) identify_eas();

    FleetPass next;
    next.run = states_.adjust(cfg_, running_map(cfg_));
    if (unattended_) {
        // the watchdog acts on the run map of now, before the rows show it
        std::set<int> leave(busy.begin(), busy.end());
        for (int n : states_.starting_numbers()) leave.insert(n);
        unattended_->pass(cfg_, next.run, {leave.begin(), leave.end()});
    }

    std::vector<int> live;  // online, not starting: asked whether stale or hung
    for (const Account& a : cfg_.accounts)
        if (next.run.online(a.term_index) && !starting_now(a.term_index))
            live.push_back(a.term_index);
    ask_windows(live);
    const int limit_s = stale_limit_s();
    // The guard book is loaded once per pass, not per row.
    const WatchBook book = WatchBook::load();

    std::set<int> checked;
    next.rows.reserve(cfg_.accounts.size());
    for (Account& a : cfg_.accounts) {
        const int n = a.term_index;
        FleetRow row;
        row.term_index = n;
        fill_figures(row, read_status_aged(cfg_, n));
        const std::string login = status_text(row.status, "login");
        // A login from the status file fills the ledger only where the ledger has none; the flag
        // makes the ledger save below.
        if (options_.adopt_logins && !login.empty() && a.login.empty()) {
            a.login = login;
            if (a.term_dir.empty()) a.term_dir = term_dir_path(cfg_, n);
            next.ledger_changed = true;
        }
        // Copied after any adoption, so the row already shows the adopted login.
        row.account = a;
        row.online = next.run.online(n);
        // Starting and start_failed apply only to offline rows.
        row.starting = !row.online && starting_now(n);
        row.start_failed = !row.online && !row.starting && states_.start_failed(n);
        if (std::find(live.begin(), live.end(), n) != live.end()) {
            checked.insert(n);
            const StatusAge age = status_age(cfg_, n, limit_s);
            if (age.stale) {
                // A stale status with no known age is shown as 0 seconds.
                row.stale_age_s = age.age_s.value_or(0.0);
                // insert succeeds only on the first stale pass, so a spell lasting many passes
                // reports once.
                if (stale_spell_.insert(n).second)
                    report(n, a.login, false,
                           terminal_label(cfg_, n) + " 状态文件 " +
                               std::to_string(std::llround(*row.stale_age_s)) +
                               " 秒未更新，数据未计入汇总");
            } else {
                stale_spell_.erase(n);
            }
            auto it = hung_.find(n);
            // Hung needs the miss count kept by ask_windows to reach HUNG_MISSES.
            row.hung = it != hung_.end() && it->second.misses >= HUNG_MISSES;
            if (row.hung) {
                if (hung_spell_.insert(n).second)
                    report(n, a.login, true,
                           terminal_label(cfg_, n) + " 窗口无响应，可在窗口中重启");
            } else {
                hung_spell_.erase(n);
            }
        }
        if (auto it = eas_.find(n); it != eas_.end()) {
            row.eas = it->second.names;
            row.ea_source = it->second.source;
        }
        row.guarded = book.guarded(n);
        // The watch status is fetched only for guarded terminals.
        if (unattended_ && row.guarded) row.watch = unattended_->watch_status(n);
        row.state = state_of(row);
        next.rows.push_back(std::move(row));
    }
    // a spell ends when its terminal was not checked (offline, starting, gone),
    // so that its next spell is reported anew; a terminal back online is asked
    // at once, not with the answer of its last run
    auto drop_unchecked = [&checked](std::set<int>& spell) {
        for (auto it = spell.begin(); it != spell.end();)
            it = checked.count(*it) ? std::next(it) : spell.erase(it);
    };
    drop_unchecked(stale_spell_);
    drop_unchecked(hung_spell_);
    for (auto it = hung_.begin(); it != hung_.end();)
        it = checked.count(it->first) ? std::next(it) : hung_.erase(it);

    // Sorted so FleetPass::row can binary-search; stable keeps ledger order among equal numbers.
    std::stable_sort(next.rows.begin(), next.rows.end(), [](const FleetRow& x, const FleetRow& y) {
        return x.term_index < y.term_index;
    });
    count(next);
    for (const FleetRow& row : next.rows) {
        const FleetRow* before = last_.row(row.term_index);
        // reread_figures has already updated last_, so its changes are listed through
        // reread_changes_; comparing rows alone would miss them.
        if (!before || !same_shown(*before, row) || reread_changes_.count(row.term_index))
            next.changed.push_back(row.term_index);
    }
    reread_changes_.clear();
    for (const FleetRow& row : last_.rows)
        if (!next.row(row.term_index)) next.removed.push_back(row.term_index);
    if (next.ledger_changed) {
        try {
            cfg_.save();
        } catch (const std::exception& e) {
            next.ledger_save_error = e.what();  // kept in memory; the next save writes it
        }
    }
    // last_ is replaced before record and publish so both see this pass; the returned reference
    // stays valid until the next pass or reread.
    last_ = std::move(next);
    if (unattended_) unattended_->record(last_);
    if (unattended_) unattended_->publish(cfg_, last_);
    return last_;
}

// Refreshes only status figures in the last pass; state, stale, hung and EA fields stay as the
// pass left them. Returns the terminals whose shown figures changed and recounts totals and worst
// loss.
std::vector<int> FleetMonitor::reread_figures() {
    std::vector<int> changed;
    for (FleetRow& row : last_.rows) {
        FleetRow before = row;
        fill_figures(row, read_status_aged(cfg_, row.term_index));
        if (!same_shown(before, row)) {
            changed.push_back(row.term_index);
            reread_changes_.insert(row.term_index);
        }
    }
    count(last_);
    return changed;
}

}  // namespace kvo
