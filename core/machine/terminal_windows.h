// Terminal windows: which top-level windows belong to a terminal, bringing one
// to the front, minimising and restoring them, and laying them out on the
// primary screen, with the grid rectangles saved into each terminal's own
// Config\terminal.ini so that a restart keeps the layout.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ledger/ledger.h"
#include "platform/desktop.h"

namespace kvo {

using platform::WindowHandle;

inline constexpr int GRID_BOTTOM_MARGIN = 48;  // pixels both grids leave free at the bottom
inline constexpr int CASCADE_STEP = 30;        // pixels between cascaded windows
inline constexpr double CASCADE_SCALE = 0.72;  // cascade window size, share of the screen

// Which rule of the lookup took a window.
enum class WindowRule {
    login,    // the title's first segment is the ledger login (and the program agrees)
    program,  // a "MetaTrader" title of a process whose command line names the program file
};

struct FoundWindow {
    WindowHandle handle = 0;
    std::string title;
    WindowRule rule = WindowRule::login;
};

// The windows of terminal term_index with the rule that took each, in walk order,
// each once. One walk of the desktop; the program rule reads the process
// snapshot of the last 2 seconds (a fresh one at most once per lookup, and
// only when a title contains "MetaTrader"). A window whose examination fails is left out.
std::vector<FoundWindow> find_windows_by_rule(const Config& cfg, int term_index);

// The handles of find_windows_by_rule; empty when the terminal shows none.
std::vector<WindowHandle> find_windows(const Config& cfg, int term_index);

// find_windows of each of the terminals idxs (each has an entry), from one walk
// of the desktop: a title is read once for all of them, not once per terminal.
std::map<int, std::vector<WindowHandle>> find_windows_of(const Config& cfg,
                                                         const std::vector<int>& idxs);

// Minimises every window of every ledger terminal, in ledger order; returns
// how many were minimised (a window of two terminals counts twice).
int minimize_all(const Config& cfg);

// Restores terminal 1's windows and minimises every other terminal's. Always true.
bool restore_only_main(const Config& cfg);

// Restores every window of every ledger terminal, in ledger order; returns
// how many were restored (a window of two terminals counts twice).
int restore_all(const Config& cfg);

// Brings every window of terminal term_index to the front with force_foreground
// (shown, restored when minimised, in front despite the foreground lock).
void focus_terminal(const Config& cfg, int term_index);

// Restores every window of terminal term_index and asks for each to be the
// foreground window with the plain call, which the foreground lock may refuse.
void raise_terminal(const Config& cfg, int term_index);

// Brings a window to the front although the foreground lock would refuse the
// plain call: shown, restored when minimised, topmost for the moment, input
// attached to the foreground and the window's threads. Never fails; the
// attachments and the topmost state are always undone.
void force_foreground(WindowHandle hwnd);

// Restores every window of terminal term_index and moves it to the top-left corner
// at w x h. (true, "已调整 {count} 个窗口") or (false, "未找到窗口").
std::pair<bool, std::string> set_window_size(const Config& cfg, int term_index, int w, int h);

// Lays the first window of each terminal out as a grid, in the order given;
// cols 0 (or less) chooses 2 up to 4 terminals, else 3. Saves each moved
// rectangle. (true, "已按 {cols} 列排列 {placed} 个窗口") or (false, "无窗口").
std::pair<bool, std::string> arrange_windows(const Config& cfg, const std::vector<int>& idxs,
                                             int cols = 0);

// As arrange_windows, with column c at (1 - 0.25 c) of the cell height, at
// least one pixel. (true, "已错落排列 {placed} 个窗口") or (false, "无窗口").
std::pair<bool, std::string> arrange_stagger(const Config& cfg, const std::vector<int>& idxs,
                                             int cols = 0);

// Cascades the first window of each terminal (all ledger terminals when idxs
// is absent) at 72 % of the screen, 30 pixels apart; saves nothing.
// (true, "已层叠 {placed} 个窗口").
std::pair<bool, std::string> cascade_windows(
    const Config& cfg, const std::optional<std::vector<int>>& idxs = std::nullopt);

// Rewrites the eight rectangle keys of every [Window] section of terminal
// idx's Config\terminal.ini in the file's own encoding, mark and line endings.
// Silent: a missing, unreadable or undecodable file, one marked FE FF and one
// without a mark that is not UTF-8 are left untouched.
void save_window_rect_to_ini(const Config& cfg, int term_index, int left, int top, int right,
                             int bottom);

// The text of a terminal.ini with the eight keys of every [Window] section set
// to the rectangle; every other line and every line ending kept.
std::string rewrite_window_section(std::string_view text, int left, int top, int right, int bottom);

}  // namespace kvo
