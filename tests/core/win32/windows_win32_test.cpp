// Terminal windows on the Windows desktop (and under Wine) with stand-in
// terminals: lookup, the layouts read back with GetWindowRect, minimising and
// restoring. Real focus cannot be shown under Wine; what it can show (the
// window shown and not topmost afterwards) is checked. Skipped where the
// desktop cannot hold windows (Wine without a display).
#include <windows.h>

#include "../processes_fixture.h"
#include "machine/terminal_windows.h"
#include "platform/desktop.h"
#include "platform/win32/wide.h"

namespace kvo::test {
namespace {

using platform::WindowHandle;

HWND hwnd_of(WindowHandle w) {
    // Handles travel as integers; going through uintptr_t turns one back into the HWND it was made
    // from.
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w));
}

// Windows of the test process itself, destroyed with the owner.
class OwnWindows {
  public:
    OwnWindows() {
        WNDCLASSW cls{};
        cls.lpfnWndProc = DefWindowProcW;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"KvoWindowsTest";
        // The result is not checked: when an earlier instance in this process has already
        // registered the class, registration fails and CreateWindowExW still finds the class.
        RegisterClassW(&cls);
    }
    ~OwnWindows() {
        // Only the windows this object created are destroyed; the class stays registered for the
        // next fixture.
        for (HWND h : made_) DestroyWindow(h);
    }
    OwnWindows(const OwnWindows&) = delete;
    OwnWindows& operator=(const OwnWindows&) = delete;

    WindowHandle make(const std::string& title) {
        HWND h = CreateWindowExW(0, L"KvoWindowsTest", platform::win32::widen(title).c_str(),
                                 WS_OVERLAPPEDWINDOW, 40, 40, 200, 150, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        // 0 tells the caller no window could be made; SetUp reads that as a desktop that cannot
        // hold windows.
        if (!h) return 0;
        // SW_SHOWNOACTIVATE makes the window visible without taking activation from the window in
        // front.
        ShowWindow(h, SW_SHOWNOACTIVATE);
        made_.push_back(h);
        // The HWND goes back as the integral WindowHandle the code under test works with.
        return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(h));
    }

  private:
    std::vector<HWND> made_;
};

std::string own_program() {
    // 32768 wide characters cover the longest extended-length path; resize then keeps only the
    // characters GetModuleFileNameW reports copied.
    std::wstring buf(32768, L'\0');
    buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
    return platform::win32::narrow(buf);
}

class WindowsWin32Test : public ProcessesTest {
  protected:
    void SetUp() override {
        ProcessesTest::SetUp();
        // The probe window both tests the desktop and stays open, as a window of this process, for
        // the whole test.
        if (!own.make("kvo window probe")) GTEST_SKIP() << "this desktop cannot hold windows";
        sw = platform::desktop().screen_width();
        sh = platform::desktop().screen_height();
    }

    // A running portable stand-in MT5-{n} in the ledger with its login; its main window.
    WindowHandle start(int n, const std::string& login) {
        const std::string folder = path_join(cfg.term_root, "MT5-" + std::to_string(n));
        install(folder, "ea=0\n");
        // With a login, common.ini names it and the server Demo-1, which the window title shows
        // later; without one the section is empty and only the program rule can find the window.
        machine.write(path_join(folder, "Config\\common.ini"),
                      login.empty() ? "[Common]\r\n"
                                    : "[Common]\r\nLogin=" + login + "\r\nServer=Demo-1\r\n");
        // terminal.ini starts with a known rectangle in UTF-16 LE, so later checks can compare the
        // whole file after the layouts rewrite it.
        machine.write(ini_path(n),
                      encode("[Window]\r\nLeft=100\r\nTop=100\r\nRight=400\r\nBottom=300\r\n",
                             Encoding::utf16le));
        add_account(n, "", true).login = login;
        EXPECT_TRUE(launch_terminal(cfg, n).first);
        WindowHandle w = 0;
        // Each try refreshes the process snapshot first, since a terminal that has just started
        // can be missing from an older one.
        wait_for([&] {
            process_table().snapshot(0);
            std::vector<WindowHandle> found = find_windows(cfg, n);
            if (!found.empty()) w = found.front();
            return w != 0;
        });
        EXPECT_NE(w, 0u) << "no window of terminal " << n;
        return w;
    }

    std::string ini_path(int n) const {
        return path_join(path_join(cfg.term_root, "MT5-" + std::to_string(n)),
                         "Config\\terminal.ini");
    }

    static std::string rect(WindowHandle w) {
        RECT r{};
        // "gone" makes a vanished window fail the comparison instead of showing a zero rectangle.
        if (!GetWindowRect(hwnd_of(w), &r)) return "gone";
        return std::to_string(r.left) + " " + std::to_string(r.top) + " " +
               std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top);
    }
    static std::string rect_text(int x, int y, int w, int h) {
        return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
               std::to_string(h);
    }
    void expect_rect(WindowHandle w, const std::string& expected) {
        // Moves can land after the call returns, so this waits for the rectangle first; EXPECT_EQ
        // then reports the last rectangle seen.
        wait_for([&] { return rect(w) == expected; });
        EXPECT_EQ(rect(w), expected);
    }

    OwnWindows own;
    int sw = 0, sh = 0;
};

TEST_F(WindowsWin32Test, LookupByLoginAndByProgram) {
    WindowHandle main3 = start(3, "5003");
    WindowHandle main4 = start(4, "");
    ASSERT_TRUE(main3 && main4);
    EXPECT_EQ(platform::desktop().window_title(main3),
              "5003 - Demo-1: Demo Account - Hedge - MetaTrader 5");
    // a login title of this process, whose program is not the terminal's: rejected
    own.make("5003 - Demo-1: Demo Account - MetaTrader 5");
    // The window made above has a login title but belongs to this process, whose program file is
    // not terminal 3's, so only main3 may be found.
    std::vector<FoundWindow> three = find_windows_by_rule(cfg, 3);
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].handle, main3);
    EXPECT_EQ(three[0].rule, WindowRule::login);
    // Terminal 4 has no login, so its window can only be found by the program rule.
    std::vector<FoundWindow> four = find_windows_by_rule(cfg, 4);
    ASSERT_EQ(four.size(), 1u);
    EXPECT_EQ(four[0].handle, main4);
    EXPECT_EQ(four[0].rule, WindowRule::program);
}

TEST_F(WindowsWin32Test, TwoWindowsOfOneProcessInWalkOrder) {
    // a terminal whose program is this test: its windows pass the executable check
    add_account(7, "", true, own_program()).login = "7777";
    // Terminal 7's program is this test's own executable, so windows made through own pass the
    // program check, and both titles carry its login 7777.
    WindowHandle a = own.make("7777 - first");
    WindowHandle b = own.make("7777");
    std::vector<WindowHandle> expected;
    // The expected order is the desktop's own walk order, not the order the windows were made in.
    for (WindowHandle w : platform::desktop().top_level_windows())
        if (w == a || w == b) expected.push_back(w);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(find_windows(cfg, 7), expected);
}

TEST_F(WindowsWin32Test, GridStaggerAndCascade) {
    std::vector<WindowHandle> w;
    for (int n = 1; n <= 5; ++n) w.push_back(start(n, "50" + std::to_string(n)));
    const std::vector<int> all = {1, 2, 3, 4, 5};
    // Three columns for five windows and two rows in the screen height less the 48 pixels the
    // layouts leave out.
    const int cw = sw / 3, ch = (sh - 48) / 2;

    EXPECT_EQ(arrange_windows(cfg, all),
              std::make_pair(true, std::string("已按 3 列排列 5 个窗口")));
    // Window i goes to column i % 3 and row i / 3; the fifth, i = 4, lands at (cw, ch).
    for (int i = 0; i < 5; ++i) expect_rect(w[i], rect_text((i % 3) * cw, (i / 3) * ch, cw, ch));
    // Terminal 5's saved rectangle is that cell as left, top, right and bottom, still written in
    // UTF-16 LE.
    EXPECT_EQ(machine.read(ini_path(5)),
              encode("[Window]\r\nLeft=" + std::to_string(cw) + "\r\nTop=" + std::to_string(ch) +
                         "\r\nRight=" + std::to_string(2 * cw) +
                         "\r\nBottom=" + std::to_string(2 * ch) + "\r\n",
                     Encoding::utf16le));

    EXPECT_EQ(arrange_stagger(cfg, all), std::make_pair(true, std::string("已错落排列 5 个窗口")));
    // Staggering keeps the cells but shortens heights by column: full in the first, three quarters
    // in the second, half in the third.
    for (int i = 0; i < 5; ++i)
        expect_rect(w[i], rect_text((i % 3) * cw, (i / 3) * ch, cw, ch * (4 - i % 3) / 4));
    const std::string stagger_ini = machine.read(ini_path(3));

    EXPECT_EQ(cascade_windows(cfg), std::make_pair(true, std::string("已层叠 5 个窗口")));
    // Cascaded windows are 72% of the screen each way, stepped 30 pixels per window.
    const int kw = static_cast<int>(sw * 0.72), kh = static_cast<int>(sh * 0.72);
    for (int i = 0; i < 5; ++i) expect_rect(w[i], rect_text(30 * i, 30 * i, kw, kh));
    // Cascading saves no rectangle, so terminal 3's file still holds what staggering wrote.
    EXPECT_EQ(machine.read(ini_path(3)), stagger_ini);

    EXPECT_EQ(set_window_size(cfg, 2, 400, 300),
              std::make_pair(true, std::string("已调整 1 个窗口")));
    // Resizing also moves the window to the top left corner.
    expect_rect(w[1], "0 0 400 300");
}

TEST_F(WindowsWin32Test, MinimiseAllRestoreAndFocus) {
    WindowHandle one = start(1, "501");
    WindowHandle two = start(2, "502");
    EXPECT_EQ(minimize_all(cfg), 2);
    // Minimising can finish after minimize_all returns, so the test waits for both windows.
    EXPECT_TRUE(wait_for([&] { return IsIconic(hwnd_of(one)) && IsIconic(hwnd_of(two)); }));
    EXPECT_TRUE(restore_only_main(cfg));
    EXPECT_TRUE(wait_for([&] { return !IsIconic(hwnd_of(one)); }));
    // restore_only_main brings back terminal 1 only; terminal 2 stays minimised.
    EXPECT_TRUE(IsIconic(hwnd_of(two)));

    force_foreground(two);
    EXPECT_TRUE(wait_for([&] { return !IsIconic(hwnd_of(two)) && IsWindowVisible(hwnd_of(two)); }));
    // force_foreground has to take away the topmost style again after using it.
    EXPECT_EQ(GetWindowLongW(hwnd_of(two), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

}  // namespace
}  // namespace kvo::test
