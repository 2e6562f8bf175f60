// A whole machine in a temporary folder, so that tests run the core against
// real files without Wine and without touching the user's own folders.
//
// Linux: a Wine-prefix layout (dosdevices with c: and d: as relative links,
// the user's AppData\Roaming and Desktop, Program Files, Program Files (x86))
// with WINEPREFIX pointing at it. Windows: the same folders under the
// temporary folder, with APPDATA, USERPROFILE and PROGRAMFILES pointing at
// them. Both: a temporary application folder (KVO_APP_DIR), a private key
// folder for the secrets service, and the program's services of its own (a
// process snapshot cache, the package fallback over a bridge that finds no
// Python). The environment is restored and the folder deleted when the
// machine goes.
//
// Terminals can be made to look running without starting anything
// (pretend_running): the machine's process table then also lists a terminal
// process of that folder, which stopping the terminal ends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvo {
class ProgramServices;
class ProcessTable;
namespace detail {
class UseProcessTable;
}
namespace platform {
struct ProcessInfo;
}
}  // namespace kvo

namespace kvo::test {

class FakeMachine {
  public:
    FakeMachine();
    ~FakeMachine();
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    // Root of a drive in the core's path form: "D:\" on Linux; on Windows a
    // folder standing in for the drive.
    std::string drive_root(char letter) const;
    std::string app_dir() const;  // the application folder (core path)
    std::string appdata() const;  // the user's AppData\Roaming (core path)
    std::string home() const;     // the user's home folder (core path)
    std::string program_files() const;
    std::string root_host() const { return root_; }  // host path of the whole machine

    // Writes a file (core path), making its folders.
    void write(std::string_view path, std::string_view bytes) const;
    std::string read(std::string_view path) const;  // "" when missing
    void mkdir(std::string_view path) const;

    // Whether a terminal process of the folder (its terminal64.exe, started
    // /portable) shows in the process list. It never runs: stopping it only
    // takes it off the list.
    void pretend_running(std::string_view folder, bool running = true);
    bool pretends_running(std::string_view folder) const;
    // The machine's processes as its process table lists them: the real ones
    // and the pretended ones.
    std::vector<platform::ProcessInfo> processes() const;

  private:
    void set_env(const char* name, const std::string& value);

    // made once the environment is the machine's, ended before it is restored
    void start_services();
    void end_services();

    std::string root_;
    std::vector<std::pair<std::string, std::string>> saved_env_;  // name, old value ("\x01" unset)
    std::unique_ptr<ProgramServices> services_;
    // the processes the tests pretend run, by folder in normalised case
    mutable std::mutex pretend_mutex_;
    std::map<std::string, std::unique_ptr<platform::ProcessInfo>> pretend_;
    int next_pretend_pid_ = 2'000'000'000;  // beyond any real process id
    std::unique_ptr<ProcessTable> table_;
    std::unique_ptr<detail::UseProcessTable> use_table_;
};

// Whether a shortcut file the shell service wrote starts its terminal
// minimised: "/min" in a Linux launcher, show state 7 in a Windows .lnk.
bool shortcut_starts_minimised(std::string_view shortcut_bytes);

}  // namespace kvo::test
