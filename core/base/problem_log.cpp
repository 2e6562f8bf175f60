/*
 * Logs each problem once when it appears: update keeps the last list and appends to the rotating
 * log only the entries missing from it.
 */
#include "base/problem_log.h"

#include <algorithm>

#include "fleet/alerts.h"

namespace kvo {

ProblemLog::ProblemLog(const std::string& log_path)
    : log_(log_path, EVENT_LOG_MAX_BYTES, EVENT_LOG_KEEP) {}

std::vector<std::string> ProblemLog::update(std::vector<std::string> now) {
    std::vector<std::string> fresh;
    for (const std::string& p : now)
        if (std::find(current_.begin(), current_.end(), p) == current_.end()) fresh.push_back(p);
    for (const std::string& p : fresh) log_.append(p);
    // The whole list is replaced, so a problem that went away and comes back is logged again.
    current_ = std::move(now);
    return fresh;
}

}  // namespace kvo
