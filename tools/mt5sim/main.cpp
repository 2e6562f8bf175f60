// mt5sim: a stand-in for the MetaTrader 5 terminal, installed as
// terminal64.exe in terminal folders by the tests and the demo machine.
//
// Started with /portable it uses its own folder as the data folder (without
// it, KVO_SIM_DATA_DIR or the folder under %APPDATA%\MetaQuotes\Terminal that
// MetaTrader would take for its program folder). It
// reads Config\common.ini, holds MQL5\logs\<yyyymmdd>.log open, shows a window
// titled and placed like the terminal's, and plays the trading EA: it writes
// MQL5\Files\kvo_status.txt every KVO_SIM_STATUS_PERIOD_MS milliseconds
// (30000) and applies the lines appended to kvo_cmd.txt (the EA's commands, and
// its own "sim_loss:<money>", a loss realised at once). KVO_SIM_EA=0 runs it
// without the EA; a terminal without a login has no EA either. A file
// mt5sim.ini beside the program sets the same per terminal, over the
// environment: status_period_ms=, ea=0, data_dir=. Faults to play:
// KVO_SIM_EXIT_AT_START=1 (exit_at_start=1) ends it at once on every start,
// before it holds anything; KVO_SIM_HANG_AFTER_MS (hang_after_ms=) freezes it
// that long after start: its window answers nothing (X11 pings, Windows
// messages) and its files stop changing, until it is ended or, with
// KVO_SIM_HANG_FOR_MS (hang_for_ms=), for that long; KVO_SIM_COMMAND_DELAY_MS
// (command_delay_ms=) carries each command out that long after it appeared.
#include "platform/host.h"
#include "sim.h"

int main(int argc, char** argv) {
    mt5sim::Terminal terminal(mt5sim::read_options(mt5sim::host::program_path(),
                                                   mt5sim::host::arguments(argc, argv),
                                                   mt5sim::host::show_state()));
    if (terminal.options().exit_at_start) return 3;
    if (!terminal.start()) return 1;
    mt5sim::host::run(terminal, [&] { terminal.tick(); });
    return 0;
}
