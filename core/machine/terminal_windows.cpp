#include "machine/terminal_windows.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "machine/processes.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace kvo {
namespace {

// The text before the first " - " (the whole title without one), trimmed.
std::string_view first_segment(std::string_view title) {
    return trim(title.substr(0, title.find(" - ")));
}

// One terminal's lookup: its login and program, and the process snapshot,
// taken at most once per lookup and only when a title asks for it.
class Lookup {
  public:
    Lookup(platform::Desktop& desktop, std::string login, std::string program)
        : desktop_(desktop), login_(std::move(login)), program_(std::move(program)) {}

    // The rule that takes the window, or none.
    std::optional<WindowRule> judge(WindowHandle w, const std::string& title) {
        if (!login_.empty() && first_segment(title) == login_) {
            if (!program_.empty()) {
                const std::string path = to_lower(
                    trim(process_table().image_path(desktop_.window_process(w)).value_or("")));
                if (!path.empty() && path != program_) return std::nullopt;
            }
            return WindowRule::login;
        }
        if (program_.empty()) return std::nullopt;
        if (to_lower(title).find("metatrader") == std::string::npos) return std::nullopt;
        const std::string cmdlines = cmdlines_of(desktop_.window_process(w));
        if (!cmdlines.empty() && cmdlines.find(program_) != std::string::npos)
            return WindowRule::program;
        return std::nullopt;
    }

  private:
    // The command lines of the snapshot's entries of one process, joined with blanks.
    std::string cmdlines_of(int pid) {
        std::string joined;
        if (pid <= 0) return joined;
        // the snapshot walks again while it is empty, so one lookup keeps the one it took
        if (!snapshot_) snapshot_ = process_table().snapshot();
        for (const ProcEntry& e : *snapshot_) {
            if (e.pid != pid) continue;
            if (!joined.empty()) joined += ' ';
            joined += e.cmdline;
        }
        return joined;
    }

    platform::Desktop& desktop_;
    const std::string login_, program_;
    ProcessTable::Snapshot snapshot_;  // none until a title asks for it
};

// The first window of a terminal, or none.
std::optional<WindowHandle> first_window(const Config& cfg, int idx) {
    std::vector<WindowHandle> found = find_windows(cfg, idx);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::pair<bool, std::string> arrange_grid(const Config& cfg, const std::vector<int>& idxs, int cols,
                                          bool stagger) {
    const int n = static_cast<int>(idxs.size());
    if (n == 0) return {false, "无窗口"};
    // a negative count makes no layout; it is taken as no count
    if (cols <= 0) cols = n <= 4 ? 2 : 3;
    const int rows = std::max(1, (n + cols - 1) / cols);
    platform::Desktop& desktop = platform::desktop();
    // every size at least one pixel: a window of no size cannot be shown or saved
    const int w = std::max(1, desktop.screen_width() / cols);
    const int h = std::max(1, (desktop.screen_height() - GRID_BOTTOM_MARGIN) / rows);
    int placed = 0;
    for (int number : idxs) {
        std::optional<WindowHandle> window = first_window(cfg, number);
        if (!window) continue;
        const int r = placed / cols, c = placed % cols;
        const int x = c * w, y = r * h;
        // columns from the fifth on would get no height; they keep one pixel row
        const int height = stagger ? std::max(1, h * (4 - c) / 4) : h;
        desktop.show_window(*window, platform::ShowCommand::restore);
        // the rectangle saved is the one asked for, not one read back while the window still moves
        if (desktop.move_window(*window, x, y, w, height))
            save_window_rect_to_ini(cfg, number, x, y, x + w, y + height);
        ++placed;
    }
    if (stagger) return {true, "已错落排列 " + std::to_string(placed) + " 个窗口"};
    return {true, "已按 " + std::to_string(cols) + " 列排列 " + std::to_string(placed) + " 个窗口"};
}

constexpr std::array<std::string_view, 8> RECT_KEYS = {"Left",  "Top",   "Right", "Bottom",
                                                       "LSave", "TSave", "RSave", "BSave"};

}  // namespace

std::vector<FoundWindow> find_windows_by_rule(const Config& cfg, int idx) {
    std::vector<FoundWindow> found;
    const Account* acct = acct_by_index(cfg, idx);
    const std::string login = acct ? std::string(trim(acct->login)) : std::string();
    const std::string program = to_lower(trim(term_exe(cfg, idx)));
    platform::Desktop& desktop = platform::desktop();
    Lookup lookup(desktop, login, program);
    for (WindowHandle w : desktop.top_level_windows()) {
        try {
            std::string title = desktop.window_title(w);
            if (title.empty()) continue;
            std::optional<WindowRule> rule = lookup.judge(w, title);
            if (!rule) continue;
            const bool seen = std::any_of(found.begin(), found.end(),
                                          [w](const FoundWindow& f) { return f.handle == w; });
            if (!seen) found.push_back(FoundWindow{w, std::move(title), *rule});
        } catch (const std::exception&) {
            // a window that cannot be examined is not taken; the walk goes on
        }
    }
    return found;
}

std::vector<WindowHandle> find_windows(const Config& cfg, int idx) {
    std::vector<WindowHandle> out;
    for (const FoundWindow& f : find_windows_by_rule(cfg, idx)) out.push_back(f.handle);
    return out;
}

std::map<int, std::vector<WindowHandle>> find_windows_of(const Config& cfg,
                                                         const std::vector<int>& idxs) {
    platform::Desktop& desktop = platform::desktop();
    std::vector<std::pair<int, Lookup>> lookups;
    std::map<int, std::vector<WindowHandle>> found;
    for (int idx : idxs) {
        if (found.count(idx)) continue;
        found[idx];
        const Account* acct = acct_by_index(cfg, idx);
        lookups.emplace_back(idx, Lookup(desktop, acct ? std::string(trim(acct->login)) : "",
                                         to_lower(trim(term_exe(cfg, idx)))));
    }
    if (lookups.empty()) return found;
    for (WindowHandle w : desktop.top_level_windows()) {
        try {
            const std::string title = desktop.window_title(w);
            if (title.empty()) continue;
            for (auto& [idx, lookup] : lookups) {
                if (!lookup.judge(w, title)) continue;
                std::vector<WindowHandle>& mine = found[idx];
                if (std::find(mine.begin(), mine.end(), w) == mine.end()) mine.push_back(w);
            }
        } catch (const std::exception&) {
            // a window that cannot be examined is not taken; the walk goes on
        }
    }
    return found;
}

int minimize_all(const Config& cfg) {
    int count = 0;
    for (const Account& a : cfg.accounts) {
        for (WindowHandle w : find_windows(cfg, a.term_index)) {
            platform::desktop().show_window(w, platform::ShowCommand::minimize);
            ++count;
        }
    }
    return count;
}

bool restore_only_main(const Config& cfg) {
    for (const Account& a : cfg.accounts) {
        const auto command =
            a.term_index == 1 ? platform::ShowCommand::restore : platform::ShowCommand::minimize;
        for (WindowHandle w : find_windows(cfg, a.term_index))
            platform::desktop().show_window(w, command);
    }
    return true;
}

int restore_all(const Config& cfg) {
    int count = 0;
    for (const Account& a : cfg.accounts) {
        for (WindowHandle w : find_windows(cfg, a.term_index)) {
            platform::desktop().show_window(w, platform::ShowCommand::restore);
            ++count;
        }
    }
    return count;
}

void focus_terminal(const Config& cfg, int idx) {
    for (WindowHandle w : find_windows(cfg, idx)) force_foreground(w);
}

void raise_terminal(const Config& cfg, int idx) {
    for (WindowHandle w : find_windows(cfg, idx)) {
        platform::desktop().show_window(w, platform::ShowCommand::restore);
        platform::desktop().set_foreground(w);
    }
}

void force_foreground(WindowHandle hwnd) {
    platform::Desktop& d = platform::desktop();
    // every step runs whatever the one before gave; nothing reaches the caller
    auto quietly = [](auto&& step) {
        try {
            step();
        } catch (...) {
        }
    };
    quietly([&] { d.show_window(hwnd, platform::ShowCommand::show); });
    quietly([&] {
        if (d.is_iconic(hwnd)) d.show_window(hwnd, platform::ShowCommand::restore);
    });
    quietly([&] { d.set_topmost(hwnd, true); });
    unsigned long own = 0, fg_thread = 0, target = 0;
    quietly([&] {
        const WindowHandle fg = d.foreground_window();
        own = d.current_thread();
        fg_thread = fg ? d.window_thread(fg) : 0;
        target = d.window_thread(hwnd);
    });
    quietly([&] {
        if (fg_thread) d.attach_thread_input(own, fg_thread, true);
    });
    quietly([&] { d.attach_thread_input(own, target, true); });
    quietly([&] { d.bring_to_top(hwnd); });
    quietly([&] { d.set_foreground(hwnd); });
    quietly([&] { d.set_active(hwnd); });
    quietly([&] { d.attach_thread_input(own, target, false); });
    quietly([&] {
        if (fg_thread) d.attach_thread_input(own, fg_thread, false);
    });
    quietly([&] { d.set_topmost(hwnd, false); });
}

std::pair<bool, std::string> set_window_size(const Config& cfg, int idx, int w, int h) {
    std::vector<WindowHandle> windows = find_windows(cfg, idx);
    if (windows.empty()) return {false, "未找到窗口"};
    platform::Desktop& desktop = platform::desktop();
    for (WindowHandle window : windows) {
        desktop.show_window(window, platform::ShowCommand::restore);
        desktop.move_window(window, 0, 0, w, h);
    }
    return {true, "已调整 " + std::to_string(windows.size()) + " 个窗口"};
}

std::pair<bool, std::string> arrange_windows(const Config& cfg, const std::vector<int>& idxs,
                                             int cols) {
    return arrange_grid(cfg, idxs, cols, false);
}

std::pair<bool, std::string> arrange_stagger(const Config& cfg, const std::vector<int>& idxs,
                                             int cols) {
    return arrange_grid(cfg, idxs, cols, true);
}

std::pair<bool, std::string> cascade_windows(const Config& cfg,
                                             const std::optional<std::vector<int>>& idxs) {
    std::vector<int> numbers;
    if (idxs) {
        numbers = *idxs;
    } else {
        for (const Account& a : cfg.accounts) numbers.push_back(a.term_index);
    }
    platform::Desktop& desktop = platform::desktop();
    const int sw = desktop.screen_width(), sh = desktop.screen_height();
    const int w = static_cast<int>(sw * CASCADE_SCALE);
    const int h = static_cast<int>(sh * CASCADE_SCALE);
    int placed = 0;
    for (int number : numbers) {
        std::optional<WindowHandle> window = first_window(cfg, number);
        if (!window) continue;
        const int x = (placed * CASCADE_STEP) % std::max(1, sw - w);
        const int y = (placed * CASCADE_STEP) % std::max(1, sh - h);
        desktop.show_window(*window, platform::ShowCommand::restore);
        desktop.move_window(*window, x, y, std::max(1, w), std::max(1, h));
        // each one above the one before: every title bar shows
        desktop.bring_to_top(*window);
        ++placed;
    }
    return {true, "已层叠 " + std::to_string(placed) + " 个窗口"};
}

std::string rewrite_window_section(std::string_view text, int left, int top, int right,
                                   int bottom) {
    const std::array<int, 8> values = {left, top, right, bottom, left, top, right, bottom};
    std::string out;
    out.reserve(text.size() + 64);
    // Not for_each_key_value: a rewrite must give back every line as it was, endings included.
    bool in_window = false;
    size_t start = 0;
    while (start <= text.size()) {
        // Each line keeps its own ending, so that a file with mixed endings
        // loses no line; a file with one kind of ending comes out as read.
        const size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view ending = nl == std::string_view::npos ? "" : "\n";
        if (nl != std::string_view::npos && end > start && text[end - 1] == '\r') {
            --end;
            ending = "\r\n";
        }
        std::string_view line = text.substr(start, end - start);
        const std::string_view trimmed = trim(line);
        std::string replaced;
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
            in_window = to_lower(trimmed) == "[window]";
        } else if (const size_t eq = line.find('='); in_window && eq != std::string_view::npos) {
            const std::string_view key = trim(line.substr(0, eq));
            for (size_t k = 0; k < RECT_KEYS.size(); ++k)
                if (key == RECT_KEYS[k])
                    replaced = std::string(key) + "=" + std::to_string(values[k]);
        }
        out += replaced.empty() ? line : std::string_view(replaced);
        out += ending;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

void save_window_rect_to_ini(const Config& cfg, int idx, int left, int top, int right, int bottom) {
    try {
        const std::string path = path_join(term_dir_path(cfg, idx), "Config\\terminal.ini");
        if (!platform::is_file(path)) return;  // never created
        std::optional<std::string> bytes = platform::read_file(path);
        if (!bytes) return;
        // FE FF files are left alone, and so (below) are unmarked files that are
        // not UTF-8: rewriting them could change bytes outside the eight key lines.
        if (bytes->rfind("\xFE\xFF", 0) == 0) return;
        std::optional<DecodedText> decoded = decode_strict(*bytes, Utf16Marks::le_only);
        if (!decoded) return;
        std::string text = rewrite_window_section(decoded->text, left, top, right, bottom);
        std::string encoded = encode(text, decoded->encoding);
        if (encoded == *bytes) return;
        platform::write_file_atomic(path, encoded);
    } catch (const std::exception&) {
        // the rewrite reports nothing; a file that failed before the write is as it was
    }
}

}  // namespace kvo
