/*
 * Keeps, per terminal number, a mark of the last start or stop made here and a set of failed
 * starts, and uses them to correct the raw run map. adjust runs online for every entry and prunes
 * numbers the raw map no longer holds. take_failed_starts works from the adjusted map, so it
 * follows adjust. state reads both the marks and the failures.
 */
#include "fleet/terminal_states.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/clock.h"

namespace kvo {

void TerminalStates::started(int n) {
    // Both clocks are kept: the wall time is compared with status file times, and the monotonic
    // time measures the start windows. A new start also clears an earlier failure.
    marks_[n] = {platform::wall_time_s(), platform::monotonic_s(), true};
    failed_.erase(n);
}

void TerminalStates::stopped(int n) {
    marks_[n] = {platform::wall_time_s(), platform::monotonic_s(), false};
    failed_.erase(n);
}

void TerminalStates::forget(int n) {
    marks_.erase(n);
    failed_.erase(n);
}

std::vector<TerminalStates::FailedStart> TerminalStates::take_failed_starts(
    const Config& cfg, const RunMap& adjusted) {
    std::vector<FailedStart> out;
    const double now = platform::monotonic_s();
    for (auto it = marks_.begin(); it != marks_.end();) {
        const auto& [n, mark] = *it;
        const double since = now - mark.monotonic_s;
        if (mark.starting && !adjusted.online(n) && ended_during_start(cfg, n, since, mark.seen)) {
            // within_s rounds up, so an end seen 3.2 s after the start reports 4. The mark is
            // erased, so each failure is returned once, while failed_ keeps showing it.
            out.push_back({n, static_cast<int>(std::ceil(since))});
            failed_.insert(n);
            it = marks_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

bool TerminalStates::online(const Config& cfg, int n, bool raw_online) {
    auto it = marks_.find(n);
    if (it == marks_.end()) return raw_online;
    const Mark mark = it->second;
    // Raw online counts here only when it does not rest on a status file from before the mark.
    // Otherwise the mark discounts it.
    if (raw_online && !online_by_status_before(cfg, n, mark.wall_s)) {
        failed_.erase(n);
        // Within START_PROVE_S the mark stays, so an early exit is still caught as a failed start.
        if (mark.starting && platform::monotonic_s() - mark.monotonic_s < START_PROVE_S) {
            it->second.seen = true;  // online, and watched until it has stayed so a while
            return true;
        }
        marks_.erase(it);  // fresh evidence: from now on the folder tells
        return true;
    }
    if (mark.starting) {
        // A start that is not online after START_TIMEOUT_S loses its mark and stops reading as
        // starting.
        if (platform::monotonic_s() - mark.monotonic_s >= START_TIMEOUT_S) marks_.erase(it);
    } else if (!raw_online) {
        marks_.erase(it);  // the old status file has aged out: nothing left to discount
    }
    return false;
}

RunMap TerminalStates::adjust(const Config& cfg, const RunMap& raw) {
    RunMap out;
    for (const auto& [n, flag] : raw.entries())
        out.set(n, online(cfg, n, flag.has_value()) ? std::optional<bool>(true) : std::nullopt);
    // Marks and failures of numbers absent from the raw map are dropped. A failure also ends once
    // its terminal is online.
    for (auto it = marks_.begin(); it != marks_.end();)
        it = raw.contains(it->first) ? std::next(it) : marks_.erase(it);
    for (auto it = failed_.begin(); it != failed_.end();)
        it = raw.contains(*it) && !out.online(*it) ? std::next(it) : failed_.erase(it);
    return out;
}

bool TerminalStates::starting(int n) const {
    auto it = marks_.find(n);
    return it != marks_.end() && it->second.starting;
}

bool TerminalStates::any_starting() const {
    return !starting_numbers().empty();
}

std::set<int> TerminalStates::starting_numbers() const {
    std::set<int> out;
    for (const auto& [n, mark] : marks_)
        if (mark.starting) out.insert(n);
    return out;
}

TerminalStates::State TerminalStates::state(int n, bool is_online) const {
    if (is_online) return State::online;
    if (starting(n)) return State::starting;
    return start_failed(n) ? State::start_failed : State::offline;
}

bool wait_until_ended(const Config& cfg, const std::vector<int>& numbers, double timeout_s) {
    // the steady clock, not the platform's: tests may freeze that one
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
    for (;;) {
        // Only a held log or a live process keeps the wait going; a status file alone does not. An
        // empty list returns true at once, and a timeout of 0 checks once.
        process_table().snapshot(0);  // the evidence below reads this fresh snapshot
        bool live = false;
        for (int n : numbers) {
            const OnlineEvidence evidence = online_evidence(cfg, n);
            if (evidence == OnlineEvidence::log_lock || evidence == OnlineEvidence::process) {
                live = true;
                break;
            }
        }
        if (!live) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace kvo
