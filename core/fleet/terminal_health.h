// Two signs that a terminal online by its process is not well, for the views
// and the alerts of the window and kvoctl:
//
// - Stale: its trading EA's status file has not changed for longer than a
//   limit (STALE_STATUS_S in kvo_manager.ini, 180 s; the EA rewrites it every
//   30 s). The window shows such a terminal as "状态过期" in amber in both
//   views, with the file's age in the tooltip ("状态文件 {age} 秒未更新"), and
//   does not count its figures as current: they stay out of the totals and of
//   the loss alarm, and the summary says how many were left out.
// - Hung: one of its windows does not answer its messages
//   (Desktop::window_responds). The window shows "无响应" and offers a restart
//   from the row: kill_terminal, then launch_terminal.
//
// Both are asked only for terminals the caller's run map shows online.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "ledger/ledger.h"

namespace kvo {

// STALE_STATUS_S of the application folder's kvo_manager.ini (180 when unset).
int stale_status_limit_s();

struct StatusAge {
    std::optional<double> age_s;  // none: the terminal has no EA status file
    bool stale = false;           // older than the limit
};

// The age of terminal term_index's EA status file (kvo_status.txt, else the second
// EA's qx_status.txt) by the wall clock, and whether it is stale: older than
// limit_s, and written during the terminal's current run. A file from before
// the terminal's start tells of an earlier run: not stale, the EA has not
// written yet. A terminal without a status file is never stale (its figures
// come from the MetaTrader 5 package); a file dated in the future is age 0.
StatusAge status_age(const Config& cfg, int term_index, int limit_s);

// Whether a window of terminal term_index does not answer within timeout_ms
// (each window asked in turn; the first that does not answer decides). A
// terminal without windows is not hung. Blocks up to timeout_ms for each
// window that does not answer, on the desktop's one thread (the window's):
// ask it once per refresh, for online terminals only, with a short timeout.
bool terminal_hung(const Config& cfg, int term_index, int timeout_ms = 2000);

// The terminals of `numbers` that terminal_hung finds hung, their windows
// found in one walk of the desktop (find_windows_of): the window's question for
// many terminals at once.
std::set<int> hung_terminals(const Config& cfg, const std::vector<int>& numbers,
                             int timeout_ms = 2000);

}  // namespace kvo
