// Path service: where a path of the core lives on this machine, and the
// Windows environment the core reads.
//
// The core works in Windows path space on every OS ("D:\MT5-3"). On Windows a
// path is used as it is. On Linux a drive path maps into the Wine prefix
// ($WINEPREFIX, default ~/.wine): "X:\a\b" -> "$WINEPREFIX/dosdevices/x:/a/b",
// each component matched case-insensitively when the exact name is missing;
// an absolute host path ("/...") is used as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::platform {

// Host path for a path of the core. Never fails; a path that cannot be mapped
// comes back with its separators turned into the host's.
std::string to_host(std::string_view path);

// A path of the core as a message shows it on this machine, its parts joined
// the platform's way: Windows: the path itself. Linux: a host path ("/...")
// with "/" between its parts (the core joins names with "\\"), a drive path
// as it is.
std::string display_path(std::string_view path);

// Windows form of a host path (Linux: like `winepath -w`, the longest matching
// drive wins and z: comes last; none when no drive covers it). Windows: the path itself.
std::optional<std::string> to_windows(std::string_view host_path);

// The Windows environment variables the core reads: "APPDATA", "PROGRAMFILES",
// "PROGRAMFILES(X86)", "USERPROFILE". On Linux they describe the Wine prefix
// (C:\users\<user>\AppData\Roaming, C:\Program Files, ...). None when unset.
std::optional<std::string> windows_env(std::string_view name);

// The user's home folder in Windows form (Linux: C:\users\<user> of the prefix).
std::string home_dir();

// Drive letters that exist, in upper case and alphabetical order.
std::vector<char> drive_letters();

// Folder of the running executable; the environment variable KVO_APP_DIR overrides it.
std::string app_dir();

// The system's temporary folder (host path).
std::string temp_dir();

// Linux: the Wine prefix in use (host path). Windows: empty.
std::string wine_prefix();

}  // namespace kvo::platform
