// The start queue (start_queue.h) over the real machine: the options from
// kvo_manager.ini and the machine, and the hooks that start a ledger terminal
// and tell when it has settled.
//
// kvo_manager.ini:
//   START_AT_ONCE=K       terminals starting at a time (default from the machine)
//   START_MEMORY_MB=600   a terminal's memory need (default learned from the
//                         terminals that run); 0 never holds for memory
#pragma once

#include <string>

#include "fleet/start_queue.h"
#include "ledger/ledger.h"

namespace kvo {

struct StartPlan {
    StartQueueOptions options;
    std::string note;  // a setting that could not be read, in words; "" when none
};

// K and a terminal's need: the settings when given, else from the machine
// (processors, memory, the working sets of the terminals that run).
StartPlan start_plan(const Config& cfg);

// Starts ledger terminals (launch_terminal, minimised or not); a terminal has
// settled once one of its windows shows or its status file was written after
// its start. Free memory from the memory service; the wall clock.
StartQueueHooks terminal_start_hooks(const Config& cfg, bool minimized);

// What a start at logon brings back: the ledger's guarded terminals that the
// user did not stop and that do not run, in ledger order. `problem` gets
// kvo_watch.json's problem when it did not load (then none is guarded).
std::vector<int> terminals_to_bring_back(const Config& cfg, std::string& problem);

}  // namespace kvo
