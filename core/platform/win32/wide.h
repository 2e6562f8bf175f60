// UTF-8 <-> UTF-16 at the Win32 boundary, and the long-path form of a path.
#pragma once

#include <string>
#include <string_view>

namespace kvo::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The path for a wide file API call: separators made backslashes and, for a
// long absolute path, the \\?\ prefix so that it passes MAX_PATH.
std::wstring host_path(std::string_view path);

}  // namespace kvo::platform::win32
