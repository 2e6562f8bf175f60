// What the manager tells the trader about while nobody looks: the loss alarm,
// the watchdog's actions, stale and hung terminals, the whole-machine risk
// check. Producers (the watchdog, the window's alarm, kvoctl risk) hand each
// event to an EventSink; the sink of the application logs it and sends it on.
#pragma once

#include <string>

namespace kvo {

enum class EventKind {
    loss_alarm,          // the floating-loss alarm was raised
    terminal_died,       // a guarded terminal went offline without being stopped
    terminal_restarted,  // the watchdog started it again
    restart_gave_up,     // the watchdog stopped trying
    start_failed,        // a started terminal ended while it was starting
    status_stale,        // online, but the EA's status file stopped changing
    terminal_hung,       // the terminal's window does not answer
    risk_check,          // kvoctl risk --act acted
    command_failed,      // a command of the trader's did not reach a terminal (log only)
    daily_report,        // the day's report of the history (REPORT_TIME)
    test,                // kvoctl alert test
};

struct Event {
    EventKind kind = EventKind::test;
    int term_index = 0;  // terminal number; 0 when the event is not about one terminal
    std::string login;   // the account's login when known; never a password
    std::string text;    // one short line in Chinese, as the trader reads it
};

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Never blocks on the network or the disk for long; never throws.
    virtual void report(const Event& event) = 0;
};

}  // namespace kvo
