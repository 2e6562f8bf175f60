// The state that the core's operations share for a whole run: the process
// snapshot cache and the MetaTrader 5 package fallback over its bridge. Its
// owner makes it: main() of the window and of kvoctl for the run, a test's
// fake machine for the test. While it lives, process_table() and
// mt5_fallback() give its objects (unless a test's detail::UseProcessTable or
// detail::UseMt5Fallback stands in front of it); with none alive they throw
// std::logic_error, so nothing is made behind the caller's back.
#pragma once

#include "ea/mt5_api.h"
#include "ea/mt5_fallback.h"
#include "machine/processes.h"

namespace kvo {

class ProgramServices {
  public:
    // The bridge with the environment's settings, read now (BridgeApi::default_options).
    ProgramServices();
    explicit ProgramServices(const mt5::BridgeApi::Options& bridge);
    ProgramServices(const ProgramServices&) = delete;
    ProgramServices& operator=(const ProgramServices&) = delete;

    ProcessTable& processes() { return processes_; }
    Mt5Fallback& fallback() { return fallback_; }

  private:
    ProcessTable processes_;
    Mt5Fallback fallback_;
    // last, so that they end first: no one is handed an object that is going
    detail::UseProcessTable use_processes_{processes_};
    detail::UseMt5Fallback use_fallback_{fallback_};
};

}  // namespace kvo
