// The recorder: what the holder of the watchdog's lock (the window, or
// kvoctl watch --run) keeps of each pass over the fleet. Unattended owns one
// while it holds the lock; FleetMonitor hands it every pass.
//
// record() returns at once: it turns the pass into a batch (every online
// terminal whose figures are current; stale ones are not recorded) and
// queues it for the recorder's own thread, which writes each batch in one
// transaction, prunes the tiers every hour in short steps between batches,
// and at REPORT_TIME posts the day's report once (also late, after the
// machine slept through the time, marked "（迟发）"; the day is marked sent
// in the database first, so that it never goes out twice).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "history/history_settings.h"
#include "history/history_store.h"

namespace kvo {

struct FleetPass;

// The pass as a batch at wall time t: a sample of every terminal counted in
// the totals (online, figures current) with a login and a number for
// equity; a note of every ledger terminal's presence. starting_before: the
// terminals the watchdog was starting at the last recorded pass (a start
// counts once).
HistoryBatch history_batch(const FleetPass& pass, std::int64_t t, double covers_s,
                           const std::set<int>& starting_before);

class HistoryRecorder {
  public:
    // Posts one report (the alerts' webhooks); called on the recorder's thread.
    using ReportSender = std::function<void(const std::string& text)>;
    struct Options {
        std::string path = history_path();
        // A pass this soon after the last recorded one is not recorded (the
        // window passes again after each command of the trader's).
        double min_spacing_s = 10;
        double prune_every_s = 3600;
        // How late a report may go before it counts as late.
        double late_after_s = 600;
        std::size_t max_queued = 100;  // batches waiting; beyond, the oldest are dropped
        HistoryStore::Options store;
    };

    HistoryRecorder(HistorySettings settings, ReportSender sender, Options options);
    explicit HistoryRecorder(HistorySettings settings = {}, ReportSender sender = {})
        : HistoryRecorder(std::move(settings), std::move(sender), Options{}) {}
    // Writes what is queued and ends the thread.
    ~HistoryRecorder();
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    // Takes a pass (the caller's wall clock is its time); returns at once.
    void record(const FleetPass& pass);
    // Takes a batch as it is.
    void record(HistoryBatch batch);
    // The settings from now on (kvo_manager.ini edited).
    void use_settings(const HistorySettings& settings);

    // Waits at most max_wait_s until every batch taken so far is written and
    // the report check after it done; true when that happened.
    bool wait_idle(double max_wait_s);
    // The store's problems as of its last write (Chinese), for the problem log.
    std::vector<std::string> problems() const;

    struct State;  // shared with the thread

  private:
    std::shared_ptr<State> state_;
    std::set<int> starting_;  // the watchdog's starts at the last recorded pass
    double last_recorded_mono_ = -1e18;
};

}  // namespace kvo
