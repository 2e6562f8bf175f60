/*
 * Restarts guarded terminals that go offline through a per-terminal state machine that pass()
 * drives. Only the process holding the watchdog lock file starts terminals, reports events and
 * saves state. On gaining the lock, it loads the previous holder's tries, failures and give-ups,
 * turning wall-clock times into its monotonic clock. Each pass reads the watch file, resets tracks
 * of terminals stopped by the user or busy, steps the rest and rebuilds the status list. step()
 * moves a track among online, offline, starting and gave_up; try_start() and failed_try() apply
 * the grace delay, a backoff per failure and the limit of tries within a sliding window.
 */
#include "fleet/watchdog.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "fleet/watch_file.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace kvo {

// Each call opens its own handle on the standby lock file.
std::unique_ptr<platform::FileLock> watch_standby_lock() {
    return std::make_unique<platform::FileLock>(path_join(app_dir(), WATCH_STANDBY_LOCK_FILE));
}

bool watch_standby_present() {
    std::unique_ptr<platform::FileLock> lock = watch_standby_lock();
    // taken: nobody stands by (released at once); a file that cannot be opened: nobody either
    if (lock->try_lock()) return false;
    // Someone stands by only when try_lock fails without an open error; a file that cannot be
    // opened counts as nobody.
    return lock->open_error().empty();
}

namespace {

// Whole minutes print as minutes and whole seconds as seconds; anything else prints with one
// decimal, rounded. For example, 120 gives 2 minutes, 45 gives 45 seconds, and 2.46 gives tenths
// 25, so 2.5 seconds.
std::string seconds_text(double s) {
    const long whole = static_cast<long>(s);
    if (whole >= 60 && whole % 60 == 0 && whole == s) return std::to_string(whole / 60) + " 分钟";
    if (whole == s) return std::to_string(whole) + " 秒";
    const long tenths = static_cast<long>(s * 10 + 0.5);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " 秒";
}

}  // namespace

std::map<int, SavedTries> parse_watch_state(std::string_view bytes) {
    std::map<int, SavedTries> out;
    // Parsing without exceptions yields a discarded value on bad JSON, which fails is_object(), so
    // a broken file reads as no saved state.
    const auto doc = nlohmann::json::parse(bytes, nullptr, false);
    if (!doc.is_object()) return out;
    const auto terms = doc.find("terminals");
    if (terms == doc.end() || !terms->is_object()) return out;
    for (const auto& [key, value] : terms->items()) {
        const auto n = parse_int(key);
        // Keys are terminal numbers as text, limited to 1..1000000; a bad key or a non-object
        // value skips only that entry.
        if (!n || *n < 1 || *n > 1'000'000 || !value.is_object()) continue;
        SavedTries saved;
        const auto tries = value.find("tries");
        if (tries != value.end() && tries->is_array()) {
            for (const auto& t : *tries)
                if (t.is_number() && std::isfinite(t.get<double>()))
                    saved.tries_wall_s.push_back(t.get<double>());
        }
        const auto failures = value.find("failures");
        if (failures != value.end() && failures->is_number_integer())
            saved.failures =
                static_cast<int>(std::clamp<long long>(failures->get<long long>(), 0, 1'000'000));
        const auto gave_up = value.find("gave_up");
        saved.gave_up = gave_up != value.end() && gave_up->is_boolean() && gave_up->get<bool>();
        out[static_cast<int>(*n)] = std::move(saved);
    }
    return out;
}

std::string watch_state_text(const std::map<int, SavedTries>& terminals) {
    nlohmann::ordered_json terms = nlohmann::ordered_json::object();
    for (const auto& [n, saved] : terminals) {
        nlohmann::ordered_json entry;
        entry["tries"] = saved.tries_wall_s;
        entry["failures"] = saved.failures;
        entry["gave_up"] = saved.gave_up;
        terms[std::to_string(n)] = std::move(entry);
    }
    const nlohmann::ordered_json doc{{"terminals", terms}};
    // One-space indentation and a trailing LF; unlike the watch file, this file keeps LF line
    // ends.
    return doc.dump(1) + "\n";
}

const char* watch_phase_text(WatchPhase phase) {
    switch (phase) {
        case WatchPhase::online:
            return "在线";
        case WatchPhase::offline:
            return "离线";
        case WatchPhase::starting:
            return "启动中";
        case WatchPhase::gave_up:
            return "已放弃";
        case WatchPhase::user_stopped:
            return "用户已停止";
        case WatchPhase::busy:
            return "处理中";
    }
    // Reached only for a value outside the listed phases.
    return "";
}

Watchdog::Watchdog(EventSink& sink, WatchdogTimes times, Starter starter)
    : sink_(sink),
      times_(std::move(times)),
      lock_(std::make_unique<platform::FileLock>(path_join(app_dir(), WATCHDOG_LOCK_FILE))),
      starter_(starter ? std::move(starter)
                       : [](const Config& cfg, int n) { return launch_terminal(cfg, n, false); }),
      state_path_(path_join(app_dir(), WATCHDOG_STATE_FILE)) {
    // An empty backoff list gets grace_s as its only step, so indexing backoff_s never meets an
    // empty vector.
    if (times_.backoff_s.empty()) times_.backoff_s.push_back(times_.grace_s);
}

Watchdog::~Watchdog() = default;

bool Watchdog::try_take_lock() {
    const bool had = lock_->held();
    // take_over_due_ is set only on the change from not holding to holding, so the state file is
    // read once per taking of the lock.
    const bool holds = lock_->try_lock();
    if (holds && !had) take_over_due_ = true;
    return holds;
}
std::string Watchdog::lock_problem() const {
    // Reports a problem only when this process lacks the lock and the lock file could not be
    // opened; a lock merely held by another process is not a problem.
    if (lock_->held() || lock_->open_error().empty()) return {};
    return "看守锁文件 " + lock_->path() + " 无法使用（" + lock_->open_error() +
           "），没有进程能看守终端，受守护的终端掉线后不会重启；删除它即可";
}

std::vector<std::string> Watchdog::problems() const {
    std::vector<std::string> out;
    if (!watch_file_problem_.empty()) out.push_back(watch_file_problem_);
    if (std::string lock = lock_problem(); !lock.empty()) out.push_back(std::move(lock));
    return out;
}

bool Watchdog::wait_for_lock() {
    const bool had = lock_->held();
    const bool holds = lock_->lock();
    if (holds && !had) take_over_due_ = true;
    return holds;
}
bool Watchdog::holds_lock() const {
    return lock_->held();
}

void Watchdog::report(EventKind kind, const Config& cfg, int n, std::string text) {
    if (!holds_lock()) return;  // the holder alone tells, so that nothing is told twice
    Event e;
    e.kind = kind;
    e.term_index = n;
    // An unknown terminal number leaves the login empty.
    if (const Account* a = acct_by_index(cfg, n)) e.login = a->login;
    e.text = std::move(text);
    sink_.report(e);
}

void Watchdog::take_over_state(double now) {
    const auto bytes = platform::read_file(state_path_);
    // A missing or unreadable state file gives no saved entries, so the current tracks stay as
    // they are.
    const std::map<int, SavedTries> saved = bytes ? parse_watch_state(*bytes) : decltype(saved){};
    const double wall = platform::wall_time_s();
    for (const auto& [n, s] : saved) {
        Track& t = tracks_[n];
        t.tries.clear();
        for (double at : s.tries_wall_s) {
            // Wall times become monotonic ones by age: with wall 5000 and now 1000, a try saved at
            // 4970 becomes 970. Tries older than window_s are dropped, and one dated ahead of the
            // clock counts as now.
            const double age = std::max(0.0, wall - at);  // one ahead of the clock: now
            if (age < times_.window_s) t.tries.push_back(now - age);
        }
        std::sort(t.tries.begin(), t.tries.end());
        t.failures = s.failures;
        if (t.failures > 0 && !t.tries.empty()) {
            // Backoff resumes from the saved failure count, capped at the last step: with
            // backoff_s {10,30,60} and 5 failures, the index is min(4,2)=2, so 60 s after the
            // latest try.
            const size_t i =
                std::min<size_t>(static_cast<size_t>(t.failures - 1), times_.backoff_s.size() - 1);
            t.not_before = t.tries.back() + times_.backoff_s[i];
        }
        // A saved give-up is kept unless this process has already seen the terminal online.
        if (s.gave_up && t.phase != WatchPhase::online) t.phase = WatchPhase::gave_up;
    }
    // what the file holds now counts as written
    saved_.reset();
}

void Watchdog::save_state(double now) {
    std::map<int, std::tuple<std::deque<double>, int, bool>> state;
    // Only tracks with tries, failures or a give-up are saved; tries stay in monotonic seconds
    // until written.
    for (const auto& [n, t] : tracks_)
        if (!t.tries.empty() || t.failures > 0 || t.phase == WatchPhase::gave_up)
            state[n] = {t.tries, t.failures, t.phase == WatchPhase::gave_up};
    // State equal to what was written last needs no write.
    if (saved_ && *saved_ == state) return;
    // Before the first save, an empty state with no file needs nothing removed.
    if (!saved_ && state.empty() && !platform::path_exists(state_path_)) {
        saved_ = std::move(state);
        return;
    }
    bool ok = false;
    if (state.empty()) {
        // An empty state removes the file; a failed removal still counts when no file is left.
        ok = platform::remove_file(state_path_) || !platform::path_exists(state_path_);
    } else {
        const double wall = platform::wall_time_s();
        std::map<int, SavedTries> file;
        for (const auto& [n, s] : state) {
            SavedTries& f = file[n];
            // Monotonic times go back to wall time by the same age: a try at 970 with now 1000 is
            // written as the wall time minus 30.
            for (double at : std::get<0>(s)) f.tries_wall_s.push_back(wall - (now - at));
            f.failures = std::get<1>(s);
            f.gave_up = std::get<2>(s);
        }
        ok = platform::write_file_atomic(state_path_, watch_state_text(file));
    }
    // one that could not be written is tried again at the next pass
    if (ok) saved_ = std::move(state);
}

void Watchdog::pass(const Config& cfg, const RunMap& running, const std::vector<int>& busy) {
    // One monotonic reading serves the whole pass.
    const double now = platform::monotonic_s();
    // The lock is tried on every pass, so a process without it takes over as soon as the holder
    // releases it.
    if (!holds_lock()) try_take_lock();
    if (take_over_due_) {
        take_over_due_ = false;
        take_over_state(now);
    }
    // The watch file is read on each pass, so guard and stop changes by other processes take
    // effect.
    const WatchBook book = WatchBook::load();
    watch_file_problem_ = book.problem();
    std::map<int, Track> kept;
    statuses_.clear();
    for (const Account& a : cfg.accounts) {
        const int n = a.term_index;
        // Unguarded terminals and a second account with the same number are skipped; their tracks
        // vanish when tracks_ is replaced.
        if (!book.guarded(n) || kept.count(n)) continue;
        Track t = tracks_.count(n) ? tracks_[n] : Track{};
        if (book.stopped_by_user(n) || std::find(busy.begin(), busy.end(), n) != busy.end()) {
            // the user's business: it begins anew afterwards
            t = Track{};
            t.phase = book.stopped_by_user(n) ? WatchPhase::user_stopped : WatchPhase::busy;
        } else {
            // A process without the lock still steps, so its statuses follow online state, but
            // step() neither starts terminals nor reports for it.
            step(cfg, n, running.online(n), t, now);
        }
        statuses_.push_back(
            WatchStatus{n, t.phase, static_cast<int>(t.tries.size()), t.next_try_at, t.failures});
        kept[n] = std::move(t);
    }
    tracks_ = std::move(kept);
    // Only the holder writes the state file.
    if (holds_lock()) save_state(now);
}

void Watchdog::step(const Config& cfg, int n, bool online, Track& t, double now) {
    while (!t.tries.empty() && now - t.tries.front() >= times_.window_s) t.tries.pop_front();
    const bool was_known = t.known;
    // known marks a track's first step: a terminal offline when first seen gets the grace delay
    // without a died report.
    t.known = true;
    if (online) {
        // Coming online while starting counts as a restart, reported with the tries in the window;
        // any online sighting clears failures.
        if (t.phase == WatchPhase::starting)
            report(EventKind::terminal_restarted, cfg, n,
                   "守护：" + terminal_label(cfg, n) + " 已自动重启（" +
                       seconds_text(times_.window_s) + "内第 " + std::to_string(t.tries.size()) +
                       " 次）");
        t.phase = WatchPhase::online;
        t.failures = 0;
        return;
    }
    switch (t.phase) {
        case WatchPhase::online:
            if (was_known)
                report(EventKind::terminal_died, cfg, n,
                       "守护：" + terminal_label(cfg, n) + " 已离线，" +
                           seconds_text(times_.grace_s) + "后自动重启");
            [[fallthrough]];
        case WatchPhase::user_stopped:
        case WatchPhase::busy:
            t.phase = WatchPhase::offline;
            t.next_try_at = now + times_.grace_s;
            break;
        case WatchPhase::offline:
            if (!was_known) t.next_try_at = now + times_.grace_s;
            break;
        case WatchPhase::starting:
            // While starting, a process that ended early is a failed try; otherwise the try fails
            // only after start_wait_s without coming online. Either way, no new start happens in
            // this pass.
            if (ended_during_start(cfg, n, now - t.started_at)) {
                start_ended(cfg, n, t, now);
            } else if (now - t.started_at >= times_.start_wait_s) {
                failed_try(cfg, n, t, now, seconds_text(times_.start_wait_s) + "内未上线");
            }
            return;
        case WatchPhase::gave_up:
            return;
    }
    // A start waits for both next_try_at (grace or backoff) and not_before, which is restored from
    // saved state.
    if (t.phase == WatchPhase::offline && now >= t.next_try_at && now >= t.not_before &&
        holds_lock())
        try_start(cfg, n, t, now);
}

void Watchdog::try_start(const Config& cfg, int n, Track& t, double now) {
    // The limit is checked before the running processes, so a terminal at max_tries gives up even
    // while a copy runs.
    if (static_cast<int>(t.tries.size()) >= times_.max_tries) {
        t.phase = WatchPhase::gave_up;
        report(EventKind::restart_gave_up, cfg, n,
               "守护：" + terminal_label(cfg, n) + " " + seconds_text(times_.window_s) +
                   "内已重启 " + std::to_string(t.tries.size()) + " 次，不再重试");
        return;
    }
    // never a second copy: a process of the terminal still runs or is starting
    if (!terminal_processes(cfg, n, *process_table().snapshot()).empty()) return;
    // The try is counted before the starter runs, so a starter that fails still counts toward
    // max_tries.
    t.tries.push_back(now);
    ++starts_[n].starts;
    t.started_at = now;
    t.phase = WatchPhase::starting;
    auto [ok, message] = starter_(cfg, n);
    // A starter that fails at once goes straight to failed_try() with its message.
    if (!ok) failed_try(cfg, n, t, now, message);
}

void Watchdog::start_ended(const Config& cfg, int n, Track& t, double now) {
    // Seconds round up, so 2.3 s reads as 3.
    const std::string why =
        "启动后 " + std::to_string(std::lround(std::ceil(now - t.started_at))) + " 秒内退出";
    report(EventKind::start_failed, cfg, n, "守护：" + terminal_label(cfg, n) + " " + why);
    failed_try(cfg, n, t, now, why);
}

void Watchdog::failed_try(const Config& cfg, int n, Track& t, double now, const std::string& why) {
    ++t.failures;
    ++starts_[n].failed;
    // Giving up depends on tries within the window, not on failures, so old failures alone do not
    // end retries.
    if (static_cast<int>(t.tries.size()) >= times_.max_tries) {
        t.phase = WatchPhase::gave_up;
        report(EventKind::restart_gave_up, cfg, n,
               "守护：" + terminal_label(cfg, n) + " 重启 " + std::to_string(t.tries.size()) +
                   " 次未成功（" + why + "），不再重试");
        return;
    }
    // Backoff steps by failure count, capped at the last step: with backoff_s {10,30,60}, failures
    // 1, 2, 3 and 4 wait 10, 30, 60 and 60 seconds.
    const size_t i =
        std::min<size_t>(static_cast<size_t>(t.failures - 1), times_.backoff_s.size() - 1);
    t.phase = WatchPhase::offline;
    t.next_try_at = now + times_.backoff_s[i];
}

}  // namespace kvo
