/*
 * Decides the order and pace of terminal starts without acting on the machine itself: launches,
 * settle checks, memory readings and the clock all come through the hooks. The free helpers pick K
 * and a terminal's memory need. StartQueue hands out pending numbers front first and keeps at most
 * K in its settling list. Settles, timeouts and new starts are noticed only inside tick, so the
 * caller must keep calling it.
 */
#include "fleet/start_queue.h"

#include <algorithm>
#include <cmath>

namespace kvo {

int default_starts_at_once(int processors, double total_memory_mb) {
    // Example: 8 processors give 4, 16 give 8 clamped to 6, and 3 give 1. A total of 0 (unknown)
    // skips the small-machine rule.
    if (total_memory_mb > 0 && total_memory_mb < 4096) return 1;
    return std::clamp(processors / 2, 1, 6);
}

double learned_terminal_need_mb(std::vector<double> working_sets_mb) {
    // Zero, negative, NaN and infinite readings are dropped. For example, 300, 500, 700 and 900
    // give a median of (500 + 700) / 2 = 600.
    std::erase_if(working_sets_mb, [](double mb) { return !(mb > 0) || !std::isfinite(mb); });
    if (working_sets_mb.empty()) return DEFAULT_TERMINAL_NEED_MB;
    std::sort(working_sets_mb.begin(), working_sets_mb.end());
    const size_t n = working_sets_mb.size();
    const double median =
        n % 2 ? working_sets_mb[n / 2] : (working_sets_mb[n / 2 - 1] + working_sets_mb[n / 2]) / 2;
    return std::max(median, 100.0);
}

StartQueue::StartQueue(std::vector<int> terminals, StartQueueOptions options, StartQueueHooks hooks)
    : pending_(std::move(terminals)),
      total_(pending_.size()),
      options_(options),
      hooks_(std::move(hooks)) {
    // Without this, an at_once of 0 or less would let tick start nothing.
    options_.at_once = std::max(options_.at_once, 1);
}

void StartQueue::tick() {
    const double now = hooks_.now();
    std::erase_if(settling_, [&](const Settling& s) {
        if (hooks_.settled(s.n, s.started_at)) return true;
        if (now - s.started_at < options_.settle_timeout_s) return false;
        timed_out_.push_back(s.n);
        return true;
    });
    // Cleared on each turn, so the hold's words describe only this tick's memory reading.
    held_.clear();
    while (!stopped_ && next_ < pending_.size() &&
           settling_.size() < static_cast<size_t>(options_.at_once)) {
        if (options_.hold_on_low_memory) {
            // what the starts still settling will take comes out of what is free now
            if (auto free = hooks_.free_memory_mb()) {
                // Example: with 1400 MB free, a 500 MB need and one start settling, 900 MB are
                // left, which is enough. With two settling, 400 MB are left, so the rest wait.
                const double left = *free - options_.terminal_need_mb * settling_.size();
                if (left < options_.terminal_need_mb) {
                    held_ = "可用内存 " +
                            std::to_string(static_cast<long long>(std::floor(*free))) +
                            " MB，不足再启动一个终端所需的 " +
                            std::to_string(
                                static_cast<long long>(std::ceil(options_.terminal_need_mb))) +
                            " MB，其余终端暂不启动";
                    return;
                }
            }
        }
        const int n = pending_[next_++];
        ++launched_;
        auto [ok, why] = hooks_.launch(n);
        if (ok) {
            settling_.push_back({n, hooks_.now()});
        } else {
            // A failed launch takes no settling slot, so the loop goes straight on to the next
            // number.
            failures_.emplace_back(n, why);
        }
    }
}

void StartQueue::stop() {
    stopped_ = true;
    held_.clear();
}

void StartQueue::override_memory() {
    options_.hold_on_low_memory = false;
    held_.clear();
}

bool StartQueue::finished() const {
    return settling_.empty() && (stopped_ || next_ == pending_.size());
}

std::string StartQueue::progress_text() const {
    std::string text = "启动中 " + std::to_string(launched_) + "/" + std::to_string(total_);
    if (!held_.empty()) text += "（" + held_ + "）";
    return text;
}

}  // namespace kvo
