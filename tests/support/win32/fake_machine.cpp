/*
 * Builds a throwaway Windows machine for tests. It makes a temp folder with drive, user, Program
 * Files and app subfolders, and points APPDATA, USERPROFILE, both Program Files variables and the
 * app variables at them. set_env records each earlier value through the wide Win32 calls. The
 * destructor stops the services, restores the values in reverse order and removes the tree.
 */
#include "fake_machine.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "machine/program_services.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace kvo::test {
namespace {

constexpr const char* kUnset = "\x01";

std::string get_env(const char* name) {
    std::wstring w = platform::win32::widen(name);
    // With no buffer, the call returns the size needed including the terminating null, or 0 when
    // the variable is missing.
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) return kUnset;
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(w.c_str(), v.data(), n);
    // The second call returns the length without the null, so the resize drops the trailing null.
    v.resize(n);
    return platform::win32::narrow(v);
}

}  // namespace

FakeMachine::FakeMachine() {
    // The name joins the process id, the tick count and a per-process counter, so machines made in
    // the same tick or by parallel test processes get different folders.
    static std::atomic<int> counter{0};
    root_ = platform::temp_dir() + "\\kvo-fake-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64()) + "-" + std::to_string(counter++);
    for (const char* d : {"\\c\\users\\trader\\AppData\\Roaming", "\\c\\users\\trader\\Desktop",
                          "\\c\\Program Files", "\\c\\Program Files (x86)", "\\d", "\\app"})
        if (!platform::make_dirs(root_ + d))
            throw std::runtime_error("FakeMachine: cannot make " + root_ + d);
    set_env("APPDATA", root_ + "\\c\\users\\trader\\AppData\\Roaming");
    set_env("USERPROFILE", root_ + "\\c\\users\\trader");
    set_env("PROGRAMFILES", root_ + "\\c\\Program Files");
    set_env("PROGRAMFILES(X86)", root_ + "\\c\\Program Files (x86)");
    set_env("KVO_APP_DIR", root_ + "\\app");
    // the real MetaTrader 5 bridge would look for a Python; tests use a fake package
    set_env("KVO_MT5_PYTHON", root_ + "\\no-python-here.exe");
    start_services();
}

FakeMachine::~FakeMachine() {
    end_services();
    // Restoring in reverse means a variable set twice ends at the value it had before the first
    // set.
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        std::wstring name = platform::win32::widen(it->first);
        if (it->second == kUnset) {
            // A null value deletes the variable, undoing a set_env on a variable that was unset.
            SetEnvironmentVariableW(name.c_str(), nullptr);
        } else {
            SetEnvironmentVariableW(name.c_str(), platform::win32::widen(it->second).c_str());
        }
    }
    platform::remove_tree(root_);
}

void FakeMachine::set_env(const char* name, const std::string& value) {
    saved_env_.emplace_back(name, get_env(name));
    SetEnvironmentVariableW(platform::win32::widen(name).c_str(),
                            platform::win32::widen(value).c_str());
}

std::string FakeMachine::drive_root(char letter) const {
    // Drive letters map to lower-case folders under the root, made on demand; 'D' gives root\d\.
    std::string d = root_ + "\\" + std::string(1, static_cast<char>(std::tolower(letter)));
    platform::make_dirs(d);
    return d + "\\";
}

std::string FakeMachine::app_dir() const {
    return root_ + "\\app";
}
std::string FakeMachine::appdata() const {
    return *platform::windows_env("APPDATA");
}
std::string FakeMachine::home() const {
    return platform::home_dir();
}
std::string FakeMachine::program_files() const {
    return *platform::windows_env("PROGRAMFILES");
}

// ShowCommand, a 32-bit value at offset 0x3C of the .lnk header: 7 is SW_SHOWMINNOACTIVE
bool shortcut_starts_minimised(std::string_view shortcut_bytes) {
    // Input shorter than the 0x40-byte header counts as not minimised. The value is compared as
    // four little-endian bytes.
    return shortcut_bytes.size() >= 0x40 &&
           shortcut_bytes.substr(0x3C, 4) == std::string_view("\x07\0\0\0", 4);
}

}  // namespace kvo::test
