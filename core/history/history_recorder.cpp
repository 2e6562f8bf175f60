#include "history/history_recorder.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fleet/fleet_monitor.h"
#include "history/daily_report.h"
#include "history/history_reader.h"
#include "platform/clock.h"

namespace kvo {

HistoryBatch history_batch(const FleetPass& pass, std::int64_t t, double covers_s,
                           const std::set<int>& starting_before) {
    HistoryBatch batch;
    batch.t = t;
    batch.covers_s = covers_s;
    for (const FleetRow& row : pass.rows) {
        std::string login = row.account.login;
        if (login.empty() && row.status) {
            auto it = row.status->find("login");
            if (it != row.status->end()) login = it->second;
        }
        TerminalNote note;
        note.term_index = row.term_index;
        note.login = login;
        note.presence = !row.online       ? Presence::offline
                        : row.stale_age_s ? Presence::stale
                                          : Presence::online;
        note.restarted = row.watch && row.watch->phase == WatchPhase::starting &&
                         !starting_before.count(row.term_index);
        batch.terminals.push_back(note);
        if (!row.counted() || login.empty() || !row.equity.value) continue;
        HistorySample s;
        s.login = std::move(login);
        s.term_index = row.term_index;
        s.balance = row.balance.value;
        s.equity = *row.equity.value;
        s.floating = row.pnl.value;
        s.day_pnl = row.day_pnl.value;
        s.source = row.package_age_s ? FigureSource::package : FigureSource::ea;
        batch.samples.push_back(std::move(s));
    }
    return batch;
}

struct HistoryRecorder::State {
    State(HistorySettings s, ReportSender r, Options o)
        : settings(std::move(s)), sender(std::move(r)), options(std::move(o)) {}

    void run();
    void check_report(HistoryStore& store, HistoryReader& reader, const HistorySettings& s);

    std::mutex mutex;
    std::condition_variable wake, changed;
    std::deque<HistoryBatch> queue;
    HistorySettings settings;
    ReportSender sender;
    const Options options;
    std::uint64_t taken = 0, done = 0;
    std::size_t dropped = 0;
    bool stopping = false;
    std::vector<std::string> problems;
};

void HistoryRecorder::State::check_report(HistoryStore& store, HistoryReader& reader,
                                          const HistorySettings& s) {
    if (!s.report_time_min) return;
    const double now = platform::wall_time_s();
    const platform::LocalTime today = platform::local_time(now);
    // yesterday's time first: a machine that slept through it sends it on waking
    for (int back = 1; back >= 0; --back) {
        platform::LocalTime at = today;
        at.day -= back;
        at.hour = *s.report_time_min / 60;
        at.minute = *s.report_time_min % 60;
        at.second = 0;
        const double due = platform::wall_of_local(at);
        if (due > now) continue;
        const int day = history_day(due, s);
        if (store.report_sent(day)) continue;
        const bool late = now - due > options.late_after_s;
        try {
            // only a day recorded before its report time has a report: not a
            // day before the history began, nor one the clock jumped into
            // (set forward: its report would hold a few seconds of figures
            // and the day's real one never go out)
            const auto begin = static_cast<std::int64_t>(history_day_span(day, s).begin_s);
            if (reader.series({}, begin, static_cast<std::int64_t>(due), HistoryTier::raw, s)
                    .points.empty())
                continue;
        } catch (const std::exception&) {
            continue;
        }
        if (!store.mark_report_sent(day, now, late)) continue;  // sent by another, or no store
        std::string text;
        try {
            text = daily_report_text(reader, day, s, late);
        } catch (const std::exception& e) {
            text = "KavoMT5 日报 " + day_text(day) + "：历史无法读取（" + e.what() + "）";
        }
        std::lock_guard lock(mutex);  // the owner's sink lives while sender is set
        if (sender) sender(text);
    }
}

void HistoryRecorder::State::run() {
    HistoryStore store(options.path, settings, options.store);
    HistoryReader reader(options.path);
    double pruned_at = -1e18;
    bool prune_left = false;
    bool locked = false;  // the last round found the file held by another program
    std::unique_lock lock(mutex);
    for (;;) {
        if (locked && !stopping) {
            // the passes kept while another program holds the file: tried again in a while
            wake.wait_for(lock, std::chrono::seconds(5));
        } else if (queue.empty() && !prune_left) {
            if (stopping) break;
            // the report's time comes also while no pass is recorded
            wake.wait_for(lock, std::chrono::seconds(30));
            if (queue.empty() && stopping) break;
        }
        std::deque<HistoryBatch> batches;
        batches.swap(queue);
        const HistorySettings s = settings;
        const bool giving_up = stopping;
        lock.unlock();

        store.use_settings(s);
        // in order: once the file is found held, the rest wait with it
        std::deque<HistoryBatch> kept;
        std::size_t finished = 0;
        for (HistoryBatch& b : batches) {
            if (kept.empty() && store.write(b) != WriteOutcome::busy)
                ++finished;
            else
                kept.push_back(std::move(b));
        }
        locked = !kept.empty();
        if (giving_up)
            finished += kept.size(), kept.clear();  // the owner is gone: not kept for ever
        if (!locked) check_report(store, reader, s);
        const double mono = platform::monotonic_s();
        if (prune_left || mono - pruned_at >= options.prune_every_s) {
            // one step per round: the next batch is never kept waiting long
            prune_left = !store.prune(platform::wall_time_s()) && store.is_open();
            pruned_at = mono;
        }
        std::vector<std::string> now_problems = store.problems();

        lock.lock();
        problems = std::move(now_problems);
        done += finished;
        // the kept passes go first again; beyond the queue's bound the oldest go
        while (!kept.empty()) {
            queue.push_front(std::move(kept.back()));
            kept.pop_back();
        }
        while (queue.size() > options.max_queued) {
            queue.pop_front();
            ++done;
            ++dropped;
        }
        if (giving_up && locked) break;
        changed.notify_all();
    }
    done = taken;
    changed.notify_all();
}

HistoryRecorder::HistoryRecorder(HistorySettings settings, ReportSender sender, Options options)
    : state_(std::make_shared<State>(std::move(settings), std::move(sender), std::move(options))) {
    std::thread([state = state_] { state->run(); }).detach();
}

HistoryRecorder::~HistoryRecorder() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    // what is queued is written; a write that hangs on a locked file is not waited for long
    state_->changed.wait_for(lock, std::chrono::seconds(10),
                             [this] { return state_->done >= state_->taken; });
    state_->sender = nullptr;
}

void HistoryRecorder::record(const FleetPass& pass) {
    const double mono = platform::monotonic_s();
    if (mono - last_recorded_mono_ < state_->options.min_spacing_s) return;
    const double covers =
        last_recorded_mono_ < -1e17 ? 0.0 : std::min(mono - last_recorded_mono_, 300.0);
    last_recorded_mono_ = mono;
    record(history_batch(pass, std::llround(platform::wall_time_s()), covers, starting_));
    starting_.clear();
    for (const FleetRow& row : pass.rows)
        if (row.watch && row.watch->phase == WatchPhase::starting) starting_.insert(row.term_index);
}

void HistoryRecorder::record(HistoryBatch batch) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(batch));
    ++state_->taken;
    if (state_->queue.size() > state_->options.max_queued) {
        state_->queue.pop_front();  // the disk is far behind: the oldest pass goes
        ++state_->done;
        ++state_->dropped;
    }
    state_->wake.notify_all();
}

void HistoryRecorder::use_settings(const HistorySettings& settings) {
    std::lock_guard lock(state_->mutex);
    state_->settings = settings;
}

bool HistoryRecorder::wait_idle(double max_wait_s) {
    std::unique_lock lock(state_->mutex);
    state_->wake.notify_all();
    return state_->changed.wait_for(lock, std::chrono::duration<double>(max_wait_s),
                                    [this] { return state_->done >= state_->taken; });
}

std::vector<std::string> HistoryRecorder::problems() const {
    std::lock_guard lock(state_->mutex);
    return state_->problems;
}

}  // namespace kvo
