// Terminals on the machine: finding them and making new portable ones.
#pragma once

#include <string>

namespace kvo {

// The shortcut folder: "KavoMT5多开" in the Desktop folder of the user's home folder.
std::string desktop_folder();

// File name of terminal n's shortcut in desktop_folder(): "MT5-{n}.lnk" on
// Windows, a freedesktop launcher "MT5-{n}.desktop" on Linux.
std::string shortcut_file_name(int n);

}  // namespace kvo
