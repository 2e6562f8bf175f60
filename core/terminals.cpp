/*
 * Builds the shortcut folder under the home folder's Desktop and each terminal's shortcut file
 * name from its number.
 */
#include "terminals.h"

#include "platform/paths.h"
#include "platform/shell.h"
#include "text.h"

namespace kvo {

std::string desktop_folder() {
    return path_join(path_join(platform::home_dir(), "Desktop"), "KavoMT5多开");
}

std::string shortcut_file_name(int n) {
    return "MT5-" + std::to_string(n) + std::string(platform::SHORTCUT_EXTENSION);
}

}  // namespace kvo
