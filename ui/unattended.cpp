/*
 * Runs the per-pass checks that need no one at the window: it reloads settings, flushes the alert
 * outbox, drives the watchdog, probes windows for hangs, detects stale status files and keeps the
 * problem list. A pass calls begin_pass, then check for each online terminal, then end_pass.
 * end_pass forgets every terminal that check did not see. Spells make each stale or hung condition
 * raise one alert when it begins, not one per pass.
 */
#include "unattended.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/clock.h"
#include "terminal_health.h"

namespace kvo::ui {
namespace {

AlertSettings first_read(SettingsFile& file) {
    file.reload_if_changed();
    return parse_alert_settings(file.bytes());
}

}  // namespace

// Members are built in declaration order, so this relies on settings_file_ being constructed
// before alerts_, and alerts_ before watchdog_.
Unattended::Unattended(const Times& times)
    : alerts_(first_read(settings_file_), event_log_path(), times.alert),
      watchdog_(alerts_, times.watch),
      problems_(event_log_path()),
      hung_check_every_s_(times.hung_check_every_s) {}

std::vector<int> Unattended::pass(const Config& cfg, const RunMap& running,
                                  const std::vector<int>& busy) {
    if (settings_file_.reload_if_changed())
        alerts_.use_settings(parse_alert_settings(settings_file_.bytes()));
    alerts_.send_outbox();
    // Terminals already starting before the watchdog runs are noted, so only starts begun in this
    // pass are returned.
    std::set<int> starting_before;
    for (const WatchStatus& s : watchdog_.statuses())
        if (s.phase == WatchPhase::starting) starting_before.insert(s.term);
    watchdog_.pass(cfg, running, busy);
    std::vector<int> started;
    for (const WatchStatus& s : watchdog_.statuses())
        if (s.phase == WatchPhase::starting && !starting_before.count(s.term))
            started.push_back(s.term);
    return started;
}

std::optional<WatchStatus> Unattended::watch_status(int n) const {
    for (const WatchStatus& s : watchdog_.statuses())
        if (s.term == n) return s;
    return std::nullopt;
}

void Unattended::begin_pass(const Config& cfg, const std::vector<int>& online) {
    stale_limit_s_ = parse_stale_status_s(settings_file_.bytes());
    checked_.clear();
    // a window that does not answer costs up to the timeout, and finding a
    // terminal's windows a walk of the desktop: not at every pass, and one
    // walk for every terminal that is due
    const double now = platform::monotonic_s();
    // A never-asked terminal gets -1 so that sorting puts it first, followed by the one that has
    // waited longest; the list is then cut to HUNG_CHECKS_PER_PASS.
    std::vector<std::pair<double, int>> waiting;  // (asked at, number); never asked: first
    for (int n : online) {
        auto it = hung_.find(n);
        if (it == hung_.end())
            waiting.emplace_back(-1.0, n);
        else if (now - it->second.asked_at >= hung_check_every_s_)
            waiting.emplace_back(it->second.asked_at, n);
    }
    if (waiting.empty()) return;
    std::sort(waiting.begin(), waiting.end());
    if (waiting.size() > HUNG_CHECKS_PER_PASS) waiting.resize(HUNG_CHECKS_PER_PASS);
    std::vector<int> due;
    for (const auto& w : waiting) due.push_back(w.second);
    const std::set<int> hung = hung_terminals(cfg, due, HUNG_TIMEOUT_MS);
    for (int n : due) {
        HungCheck& c = hung_[n];
        c.asked_at = now;
        // check calls a terminal hung only after HUNG_MISSES failed probes in a row, and a single
        // answer resets the count to 0.
        c.misses = hung.count(n) ? c.misses + 1 : 0;
    }
}

Unattended::Health Unattended::check(const Config& cfg, int n, const std::string& login) {
    Health health;
    checked_.insert(n);

    const StatusAge age = status_age(cfg, n, stale_limit_s_);
    if (age.stale) {
        health.stale_age_s = age.age_s;
        // insert reports true only for a terminal not already in the spell, so the alert goes out
        // once per stale spell.
        if (stale_spell_.insert(n).second)
            alerts_.report({EventKind::status_stale, n, login,
                            terminal_label(cfg, n) + " 状态文件 " +
                                std::to_string(std::llround(age.age_s.value_or(0))) +
                                " 秒未更新，数据未计入汇总"});
    } else {
        stale_spell_.erase(n);
    }

    auto it = hung_.find(n);
    health.hung = it != hung_.end() && it->second.misses >= HUNG_MISSES;
    if (health.hung) {
        if (hung_spell_.insert(n).second)
            alerts_.report({EventKind::terminal_hung, n, login,
                            terminal_label(cfg, n) + " 窗口无响应，可在窗口中重启"});
    } else {
        hung_spell_.erase(n);
    }
    return health;
}

std::string Unattended::report_start_failed(const Config& cfg, int n, int within_s) {
    const Account* a = acct_by_index(cfg, n);
    const std::string login = a ? a->login : "";
    std::string text = terminal_label(cfg, n) + " 启动后 " + std::to_string(within_s) + " 秒内退出";
    alerts_.report({EventKind::start_failed, n, login, text});
    return text;
}

const std::vector<std::string>& Unattended::note_problems(const std::vector<std::string>& others) {
    std::vector<std::string> now = watchdog_.problems();
    now.insert(now.end(), others.begin(), others.end());
    problems_.update(std::move(now));
    return problems_.current();
}

void Unattended::end_pass() {
    auto drop_unchecked = [this](std::set<int>& spell) {
        for (auto it = spell.begin(); it != spell.end();)
            it = checked_.count(*it) ? std::next(it) : spell.erase(it);
    };
    drop_unchecked(stale_spell_);
    drop_unchecked(hung_spell_);
    // a terminal back online is asked at once, not with the answer of its last run
    for (auto it = hung_.begin(); it != hung_.end();)
        it = checked_.count(it->first) ? std::next(it) : hung_.erase(it);
}

}  // namespace kvo::ui
