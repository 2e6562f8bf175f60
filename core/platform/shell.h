// Shell service: desktop shortcuts. Windows: .lnk files through IShellLinkW
// (the object behind "WScript.Shell"); Linux: freedesktop launchers that start
// the program through Wine in the prefix in use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvo::platform {

// ".lnk" on Windows, ".desktop" on Linux.
extern const std::string_view SHORTCUT_EXTENSION;

// What a shortcut starts. Paths are paths of the core (Windows form).
struct Shortcut {
    std::string target;                  // the program
    std::vector<std::string> arguments;  // passed to it as they are
    std::string working_dir;
    std::string description;
    bool minimized = false;  // start minimised (show state 7) rather than normal (1)
};

// Writes the shortcut file `path` (replacing one there). False on any failure,
// and for a text a launcher cannot carry (a line break, another control character).
bool create_shortcut(std::string_view path, const Shortcut& shortcut);

}  // namespace kvo::platform
