/*
 * Builds a throwaway Linux machine for tests. It makes a temp folder holding a Wine-style prefix
 * whose dosdevices links map c: and d: to drive folders, plus app and config folders. It then
 * points environment variables at these folders. set_env records each variable's earlier value,
 * and the destructor restores them in reverse order after the services stop, then removes the
 * tree.
 */
#include "fake_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "machine/program_services.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo::test {
namespace {

constexpr const char* kUser = "trader";
// This marker is stored for a variable that had no value, so the destructor unsets it instead of
// setting it.
constexpr const char* kUnset = "\x01";

void must(bool ok, const std::string& what) {
    // Any setup step that fails throws, so a half-built machine never reaches a test.
    if (!ok) throw std::runtime_error("FakeMachine: cannot " + what);
}

}  // namespace

FakeMachine::FakeMachine() {
    std::string tmpl = platform::temp_dir() + "/kvo-fake-XXXXXX";
    must(mkdtemp(tmpl.data()) != nullptr, "make " + tmpl);
    root_ = tmpl;
    const std::string prefix = root_ + "/prefix";
    const std::string user_dir = prefix + "/drive_c/users/" + kUser;
    for (const std::string& d :
         {prefix + "/dosdevices", user_dir + "/AppData/Roaming", user_dir + "/Desktop",
          prefix + "/drive_c/Program Files", prefix + "/drive_c/Program Files (x86)",
          prefix + "/drive_d", root_ + "/app", root_ + "/config"})
        must(platform::make_dirs(d), "make " + d);
    // The relative targets resolve inside dosdevices, so the links hold wherever the temp folder
    // lies.
    must(symlink("../drive_c", (prefix + "/dosdevices/c:").c_str()) == 0, "link c:");
    must(symlink("../drive_d", (prefix + "/dosdevices/d:").c_str()) == 0, "link d:");
    chmod((root_ + "/config").c_str(), 0700);

    set_env("WINEPREFIX", prefix);
    set_env("USER", kUser);
    set_env("KVO_APP_DIR", root_ + "/app");
    set_env("XDG_CONFIG_HOME", root_ + "/config");
    // the real MetaTrader 5 bridge would start Wine; tests use a fake package
    set_env("KVO_MT5_PYTHON", root_ + "/no-python-here");
    // The services start only after the environment points into the fake tree.
    start_services();
}

FakeMachine::~FakeMachine() {
    end_services();
    // Restoring in reverse means a variable set twice ends at the value it had before the first
    // set.
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second == kUnset) {
            unsetenv(it->first.c_str());
        } else {
            setenv(it->first.c_str(), it->second.c_str(), 1);
        }
    }
    platform::remove_tree(root_);
}

void FakeMachine::set_env(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_env_.emplace_back(name, old ? old : kUnset);
    setenv(name, value.c_str(), 1);
}

std::string FakeMachine::drive_root(char letter) const {
    // Drive roots come back in Windows form and no folder is made; for example, 'd' gives D:\.
    return std::string(1, static_cast<char>(std::toupper(letter))) + ":\\";
}

std::string FakeMachine::app_dir() const {
    return root_ + "/app";
}
std::string FakeMachine::appdata() const {
    // This assumes windows_env finds APPDATA; the optional is dereferenced without a check.
    return *platform::windows_env("APPDATA");
}
std::string FakeMachine::home() const {
    return platform::home_dir();
}
std::string FakeMachine::program_files() const {
    return *platform::windows_env("PROGRAMFILES");
}

// the launcher starts the terminal through `wine start ... /min`
bool shortcut_starts_minimised(std::string_view shortcut_bytes) {
    return shortcut_bytes.find("/min") != std::string_view::npos;
}

}  // namespace kvo::test
