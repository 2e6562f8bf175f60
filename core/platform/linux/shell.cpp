/*
 * Writes a desktop launcher file that runs a Windows program through "wine start" inside the
 * configured prefix. The target and working directory go to drive form for wine, and any name,
 * argument or value holding a control character makes the whole call fail. Each argument is quoted
 * for Exec, every value is escaped, and then the file is written atomically and made executable.
 */
#include "platform/shell.h"

#include <sys/stat.h>

#include "base/text.h"
#include "platform/files.h"
#include "platform/linux/desktop_entry.h"
#include "platform/paths.h"

namespace kvo::platform {

// Stripped from the launcher's file name to form its Name entry.
const std::string_view SHORTCUT_EXTENSION = ".desktop";

namespace {

using desktop_entry::entry_value;
using desktop_entry::exec_arg;
using desktop_entry::has_control;

// Only absolute host paths are converted; to_windows gives none when no drive covers the path,
// which makes create_shortcut fail. Relative or empty paths pass unchanged.
std::optional<std::string> windows_form(const std::string& path) {
    if (!path.empty() && path[0] == '/') return to_windows(path);
    return path;
}

}  // namespace

bool create_shortcut(std::string_view path, const Shortcut& s) {
    auto target = windows_form(s.target);
    auto work = windows_form(s.working_dir);
    if (!target || !work || target->empty()) return false;
    // env sets WINEPREFIX so the launcher does not depend on the desktop's environment; /d gives
    // wine start its working directory.
    std::vector<std::string> argv{"env", "WINEPREFIX=" + wine_prefix(), "wine", "start", "/d",
                                  *work};
    if (s.minimized) argv.push_back("/min");
    argv.push_back(*target);
    argv.insert(argv.end(), s.arguments.begin(), s.arguments.end());

    std::string name(path_basename(path));
    // "Game.desktop" becomes the name "Game"; a file named just ".desktop" keeps its whole name.
    if (name.size() > SHORTCUT_EXTENSION.size() && name.ends_with(SHORTCUT_EXTENSION))
        name.resize(name.size() - SHORTCUT_EXTENSION.size());
    // Path= needs a host directory, so the drive form is converted back.
    std::string host_work = to_host(*work);
    for (std::string_view text :
         {std::string_view(name), std::string_view(s.description), std::string_view(host_work)})
        if (has_control(text)) return false;

    std::string exec;
    for (const std::string& a : argv) {
        if (has_control(a)) return false;
        if (!exec.empty()) exec += ' ';
        // Each argument is quoted on its own, and entry_value then escapes the whole Exec line.
        exec += exec_arg(a);
    }
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        entry_value(name) +
        "\n"
        "Comment=" +
        entry_value(s.description) +
        "\n"
        "Exec=" +
        entry_value(exec) +
        "\n"
        "Path=" +
        entry_value(host_work) +
        "\n"
        "Terminal=false\n";
    if (!write_file_atomic(path, text)) return false;
    // desktops start only launchers that are marked executable
    return ::chmod(to_host(path).c_str(), 0755) == 0;
}

}  // namespace kvo::platform
