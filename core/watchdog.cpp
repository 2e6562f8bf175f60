/*
 * Guards the terminals marked in the watch book and restarts the ones that go offline. Each pass
 * rebuilds one Track per guarded number from cfg.accounts and then moves it through its phases in
 * step. Only the process holding the watchdog file lock starts terminals or reports events; any
 * other process still computes statuses. Restart tries are counted within a sliding window_s,
 * spaced out by backoff_s after failures, and stop with gave_up after max_tries.
 */
#include "watchdog.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/file_lock.h"
#include "text.h"
#include "watch_file.h"

namespace kvo {

namespace {

// Whole minutes of at least 60 s give minutes (120 gives 2 minutes), other whole values give
// seconds (90 stays 90), and the rest round to tenths (1.25 gives 12.5 + 0.5 = 13 tenths, shown as
// 1.3).
std::string seconds_text(double s) {
    const long whole = static_cast<long>(s);
    if (whole >= 60 && whole % 60 == 0 && whole == s) return std::to_string(whole / 60) + " 分钟";
    if (whole == s) return std::to_string(whole) + " 秒";
    const long tenths = static_cast<long>(s * 10 + 0.5);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " 秒";
}

}  // namespace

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
    // Reached only for a value outside the enumerators.
    return "";
}

// The lock file lives in the app folder. The default starter launches a terminal not minimized.
Watchdog::Watchdog(EventSink& sink, WatchdogTimes times)
    : sink_(sink),
      times_(std::move(times)),
      lock_(std::make_unique<platform::FileLock>(path_join(app_dir(), WATCHDOG_LOCK_FILE))),
      starter_([](const Config& cfg, int n) { return launch_terminal(cfg, n, false); }) {
    // Makes sure failed_try always has at least one backoff to index.
    if (times_.backoff_s.empty()) times_.backoff_s.push_back(times_.grace_s);
}

Watchdog::~Watchdog() = default;

bool Watchdog::try_take_lock() {
    return lock_->try_lock();
}
std::string Watchdog::lock_problem() const {
    // Nothing to report while the lock is held or the lock file opened without error.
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
    return lock_->lock();
}
bool Watchdog::holds_lock() const {
    return lock_->held();
}

void Watchdog::report(EventKind kind, const Config& cfg, int n, std::string text) {
    if (!holds_lock()) return;  // the holder alone tells, so that nothing is told twice
    Event e;
    e.kind = kind;
    e.term = n;
    if (const Account* a = acct_by_index(cfg, n)) e.login = a->login;
    e.text = std::move(text);
    sink_.report(e);
}

void Watchdog::pass(const Config& cfg, const RunMap& running, const std::vector<int>& busy) {
    // Retried on every pass, so this process takes over once the holder lets go.
    if (!holds_lock()) try_take_lock();
    const WatchBook book = WatchBook::load();
    watch_file_problem_ = book.problem();
    const double now = platform::monotonic_s();
    std::map<int, Track> kept;
    statuses_.clear();
    for (const Account& a : cfg.accounts) {
        const int n = a.term_index;
        // The first account with a number wins, and numbers no longer guarded lose their tracks
        // when tracks_ is replaced.
        if (!book.guarded(n) || kept.count(n)) continue;
        Track t = tracks_.count(n) ? tracks_[n] : Track{};
        if (book.stopped_by_user(n) || std::find(busy.begin(), busy.end(), n) != busy.end()) {
            // the user's business: it begins anew afterwards
            t = Track{};
            t.phase = book.stopped_by_user(n) ? WatchPhase::user_stopped : WatchPhase::busy;
        } else {
            step(cfg, n, running.online(n), t, now);
        }
        statuses_.push_back(
            WatchStatus{n, t.phase, static_cast<int>(t.tries.size()), t.next_try_at});
        kept[n] = std::move(t);
    }
    tracks_ = std::move(kept);
}

void Watchdog::step(const Config& cfg, int n, bool online, Track& t, double now) {
    while (!t.tries.empty() && now - t.tries.front() >= times_.window_s) t.tries.pop_front();
    const bool was_known = t.known;
    t.known = true;
    if (online) {
        if (t.phase == WatchPhase::starting)
            report(EventKind::terminal_restarted, cfg, n,
                   "守护：终端 " + std::to_string(n) + " 已自动重启（" +
                       seconds_text(times_.window_s) + "内第 " + std::to_string(t.tries.size()) +
                       " 次）");
        t.phase = WatchPhase::online;
        t.failures = 0;
        return;
    }
    switch (t.phase) {
        case WatchPhase::online:
            // A terminal seen offline on its first pass is not reported as having died.
            if (was_known)
                report(EventKind::terminal_died, cfg, n,
                       "守护：终端 " + std::to_string(n) + " 已离线，" +
                           seconds_text(times_.grace_s) + "后自动重启");
            [[fallthrough]];
        case WatchPhase::user_stopped:
        case WatchPhase::busy:
            t.phase = WatchPhase::offline;
            t.next_try_at = now + times_.grace_s;
            break;
        case WatchPhase::offline:
            // The first look at an offline terminal still waits grace_s before the first start.
            if (!was_known) t.next_try_at = now + times_.grace_s;
            break;
        case WatchPhase::starting:
            if (ended_during_start(cfg, n, now - t.started_at)) {
                start_ended(cfg, n, t, now);
            } else if (now - t.started_at >= times_.start_wait_s) {
                failed_try(cfg, n, t, now, seconds_text(times_.start_wait_s) + "内未上线");
            }
            return;
        // Stays gave_up until the terminal comes online, or until a user stop or busy resets the
        // track.
        case WatchPhase::gave_up:
            return;
    }
    // Other processes leave a due terminal offline, so the lock holder alone starts it.
    if (t.phase == WatchPhase::offline && now >= t.next_try_at && holds_lock())
        try_start(cfg, n, t, now);
}

// Gives up once the window already holds max_tries. A terminal that still has processes is left
// offline, and the next pass tries again. The try is recorded before the starter runs, so a
// starter that fails at once counts as a try.
void Watchdog::try_start(const Config& cfg, int n, Track& t, double now) {
    if (static_cast<int>(t.tries.size()) >= times_.max_tries) {
        t.phase = WatchPhase::gave_up;
        report(EventKind::restart_gave_up, cfg, n,
               "守护：终端 " + std::to_string(n) + " " + seconds_text(times_.window_s) +
                   "内已重启 " + std::to_string(t.tries.size()) + " 次，不再重试");
        return;
    }
    // never a second copy: a process of the terminal still runs or is starting
    if (!terminal_processes(cfg, n, *process_table().snapshot()).empty()) return;
    t.tries.push_back(now);
    t.started_at = now;
    t.phase = WatchPhase::starting;
    auto [ok, message] = starter_(cfg, n);
    if (!ok) failed_try(cfg, n, t, now, message);
}

void Watchdog::start_ended(const Config& cfg, int n, Track& t, double now) {
    const std::string why =
        "启动后 " + std::to_string(std::lround(std::ceil(now - t.started_at))) + " 秒内退出";
    report(EventKind::start_failed, cfg, n, "守护：终端 " + std::to_string(n) + " " + why);
    failed_try(cfg, n, t, now, why);
}

void Watchdog::failed_try(const Config& cfg, int n, Track& t, double now, const std::string& why) {
    ++t.failures;
    if (static_cast<int>(t.tries.size()) >= times_.max_tries) {
        t.phase = WatchPhase::gave_up;
        report(EventKind::restart_gave_up, cfg, n,
               "守护：终端 " + std::to_string(n) + " 重启 " + std::to_string(t.tries.size()) +
                   " 次未成功（" + why + "），不再重试");
        return;
    }
    // failures starts at 1 here. With backoff {10, 30, 60}, the first failure waits 10 and the
    // second 30, and the fifth is clamped to 60.
    const size_t i =
        std::min<size_t>(static_cast<size_t>(t.failures - 1), times_.backoff_s.size() - 1);
    t.phase = WatchPhase::offline;
    t.next_try_at = now + times_.backoff_s[i];
}

}  // namespace kvo
