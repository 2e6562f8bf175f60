// What the user asks of terminals, as a value. Every group button, row button,
// menu entry and the detail dialog builds one; MainWindow::run carries it out
// in one place: it asks the question that names the terminals, sends, and says
// what came of it. Nothing compares button texts or property strings.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace kvo::ui {

enum class Act {
    // one terminal's, from its row, its menu or its detail dialog
    open,         // starts it, or raises its windows when it runs
    arrange_one,  // its windows to 900 x 700 at the top left
    restart,      // ends its processes and starts it again
    detail,       // the detail dialog
    history,      // the "历史" window of its account
    data_dir,     // its data folder in the file manager
    guard_on,     // the watchdog restarts it when it goes offline unexpectedly
    guard_off,
    remove,  // deletes it from the ledger (a portable one with its folder)
    // commands to the trading EA (closing goes through the package without one)
    pause,
    resume,
    close_long,
    close_short,
    close_mart,
    close_all,  // every position of the account ("一键全平")
    // the fleet's
    algo_toggle,  // pause or resume every EA
    min_cycle,    // minimises or restores every terminal window
};

struct TerminalCommand {
    Act act = Act::open;
    // The terminals it acts on; empty: those chosen in the views (the checked
    // ones, else the highlighted ones), or every one when none is chosen.
    std::vector<int> terminals;
};

// What came of a command: how many terminals it reached, and a line for each
// one it did not ("「平多」MT5-3（账号 503）: 写入指令文件失败").
struct CommandOutcome {
    bool asked_no = false;  // the user said 否, or nothing was there to act on
    int sent = 0;
    QStringList failures;
};

// Carries out a command, asking in `asker`: the main window's run(), handed
// to the dialogs that send commands so that they take the same path.
using Dispatch = std::function<CommandOutcome(const TerminalCommand&, QWidget* asker)>;

// The trading EA's command for an act ("pause", "close_long" …); empty for
// acts that no EA carries out.
std::string ea_command(Act act);

// What a trader reads for an act: "暂停", "平多", "一键全平" …
QString act_name(Act act);

// True for the acts that close positions: they ask before they send.
bool closes_positions(Act act);

}  // namespace kvo::ui
