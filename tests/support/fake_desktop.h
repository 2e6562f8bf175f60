// A desktop in memory for the window logic tests: windows with a title, a
// process, a thread, a rectangle and a state, a record of every call that
// changes something, and a screen of known size. It is the current desktop
// while it lives.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace kvo::test {

class FakeDesktop : public platform::Desktop {
  public:
    // One window as the fake reports it. A new window is 100 by 100 at the origin, neither
    // minimised nor topmost.
    struct Window {
        platform::WindowHandle handle = 0;
        std::string title;
        int pid = 0;
        unsigned long thread = 0;
        int x = 0, y = 0, w = 100, h = 100;
        bool iconic = false;
        bool topmost = false;
    };

    FakeDesktop() = default;
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // Adds a window at the end of the walk; its thread is the pid's unless given.
    platform::WindowHandle add(const std::string& title, int pid, unsigned long thread = 0) {
        // Handles count up from 1, so 0 never names a window and can stand for none in calls and
        // foreground.
        Window w;
        w.handle = next_handle_++;
        w.title = title;
        w.pid = pid;
        w.thread = thread ? thread : static_cast<unsigned long>(pid);
        windows.push_back(w);
        return w.handle;
    }

    // The handle must be one of windows. For any other handle the end iterator would be
    // dereferenced, which is why the overrides check known() first.
    Window& window(platform::WindowHandle h) {
        return *std::find_if(windows.begin(), windows.end(),
                             [h](const Window& w) { return w.handle == h; });
    }

    // Returns handles in insertion order and counts each call in walks.
    std::vector<platform::WindowHandle> top_level_windows() override {
        ++walks;
        std::vector<platform::WindowHandle> out;
        for (const Window& w : windows) out.push_back(w.handle);
        return out;
    }
    // For unknown handles the query overrides return "" or 0 instead of failing.
    std::string window_title(platform::WindowHandle h) override {
        return known(h) ? window(h).title : "";
    }
    int window_process(platform::WindowHandle h) override { return known(h) ? window(h).pid : 0; }
    unsigned long window_thread(platform::WindowHandle h) override {
        return known(h) ? window(h).thread : 0;
    }

    // Every call is recorded, whether or not the handle is known. Minimise makes the window
    // iconic, show leaves it as it was, and any other command restores it.
    bool show_window(platform::WindowHandle h, platform::ShowCommand c) override {
        record("show " + std::to_string(static_cast<int>(c)), h);
        if (!known(h)) return false;
        window(h).iconic = c == platform::ShowCommand::minimize ||
                           (c == platform::ShowCommand::show && window(h).iconic);
        return true;
    }
    bool is_iconic(platform::WindowHandle h) override {
        record("is_iconic", h);
        return known(h) && window(h).iconic;
    }
    // A refused move is still recorded, and it leaves the rectangle unchanged.
    bool move_window(platform::WindowHandle h, int x, int y, int w, int hgt) override {
        record("move " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                   " " + std::to_string(hgt),
               h);
        if (!known(h) ||
            std::find(refuse_moves.begin(), refuse_moves.end(), h) != refuse_moves.end())
            return false;
        Window& win = window(h);
        win.x = x;
        win.y = y;
        win.w = w;
        win.h = hgt;
        return true;
    }
    bool set_topmost(platform::WindowHandle h, bool on) override {
        record(on ? "topmost" : "notopmost", h);
        if (known(h)) window(h).topmost = on;
        return known(h);
    }
    // This is recorded with handle 0, so the entry reads just "get_foreground".
    platform::WindowHandle foreground_window() override {
        record("get_foreground", 0);
        return foreground;
    }
    bool bring_to_top(platform::WindowHandle h) override {
        record("bring_to_top", h);
        return known(h);
    }
    // When refuse_foreground is set, the call is recorded but foreground stays unchanged.
    bool set_foreground(platform::WindowHandle h) override {
        record("set_foreground", h);
        if (refuse_foreground || !known(h)) return false;
        foreground = h;
        return true;
    }
    bool set_active(platform::WindowHandle h) override {
        record("set_active", h);
        return known(h);
    }
    // These entries go straight into calls without a handle suffix, as "attach 7 12".
    bool attach_thread_input(unsigned long from, unsigned long to, bool attach) override {
        calls.push_back(std::string(attach ? "attach " : "detach ") + std::to_string(from) + " " +
                        std::to_string(to));
        return true;
    }
    unsigned long current_thread() override { return own_thread; }
    int screen_width() override { return width; }
    int screen_height() override { return height; }

    std::vector<Window> windows;
    std::vector<std::string> calls;  // "show 9 #3", "move 0 0 320 246 #3", "attach 7 12"
    // Handles whose move_window fails while still being recorded.
    std::vector<platform::WindowHandle> refuse_moves;
    bool refuse_foreground = false;
    platform::WindowHandle foreground = 0;
    // The thread id current_thread reports; tests can change it to match the attach entries they
    // expect.
    unsigned long own_thread = 7;
    int width = 960, height = 540;
    // The number of top_level_windows calls so far.
    int walks = 0;

  private:
    bool known(platform::WindowHandle h) const {
        return std::any_of(windows.begin(), windows.end(),
                           [h](const Window& w) { return w.handle == h; });
    }
    void record(const std::string& what, platform::WindowHandle h) {
        // A handle of 0 is written with no "#0" suffix.
        calls.push_back(h ? what + " #" + std::to_string(h) : what);
    }

    platform::WindowHandle next_handle_ = 1;
    // Members are built in declaration order and destroyed in reverse, so this one is made after
    // every other field and ends before any of them.
    platform::FakeDesktopForTesting in_use_{this};  // last: in use once the rest is made
};

}  // namespace kvo::test
