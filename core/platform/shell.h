// Shell service: desktop shortcuts. Windows: .lnk files through IShellLinkW;
// Linux: freedesktop launchers that start the program through Wine.
#pragma once

#include <string_view>

namespace kvo::platform {

// ".lnk" on Windows, ".desktop" on Linux.
extern const std::string_view SHORTCUT_EXTENSION;

}  // namespace kvo::platform
