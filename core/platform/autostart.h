// Autostart service: the manager started at this user's logon.
//
// Windows: the value "KavoMT5" of the user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), holding the command
// line; no administrator rights needed. Linux: the freedesktop autostart entry
// kvo_manager.desktop in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart),
// which desktop sessions start at login. Either holds one command line; the
// manager's own is "<folder>\kvo_manager.exe" --autostart.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::platform {

// What the registration holds.
struct AutostartEntry {
    std::string command;  // the command line as registered
    std::string program;  // its program (first word, unquoted)
};

// The manager's program in `folder` ("kvo_manager.exe" on Windows, "kvo_manager" on Linux).
std::string manager_program(std::string_view folder);

// Where the registration lives, for messages (the Run key's value, the entry's path).
std::string autostart_location();

// The registration as it stands: none when there is none; false with the
// reason in `error` when it cannot be read (the caller then knows nothing).
[[nodiscard]] bool read_autostart(std::optional<AutostartEntry>& entry, std::string& error);

// Registers `program` with `arguments` (replacing what is there). False with
// the reason when it cannot be written, or when a text holds a line break.
[[nodiscard]] bool write_autostart(std::string_view program,
                                   const std::vector<std::string>& arguments, std::string& error);

// Removes the registration; true also when there was none.
[[nodiscard]] bool remove_autostart(std::string& error);

}  // namespace kvo::platform
