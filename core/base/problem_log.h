// Problems that keep a job of the program from being done and last until the
// user acts (a kvo_watch.json that does not load, a watchdog lock nobody can
// take, a kept_accounts.json that does not load): each goes to the event log
// once when it appears, and again only after it went away and came back, so
// that a pass every few seconds does not fill the log.
#pragma once

#include <string>
#include <vector>

#include "base/rotating_log.h"

namespace kvo {

class ProblemLog {
  public:
    // Writes to the log file at log_path (the event log, rotated as it is).
    explicit ProblemLog(const std::string& log_path);

    // The problems of now, each one line of Chinese; logs those not current
    // before and returns them.
    std::vector<std::string> update(std::vector<std::string> now);
    const std::vector<std::string>& current() const { return current_; }

  private:
    RotatingLog log_;
    std::vector<std::string> current_;
};

}  // namespace kvo
