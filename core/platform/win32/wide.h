// UTF-8 <-> UTF-16 at the Win32 boundary, the long-path form of a path, and
// the system's words for an error code.
#pragma once

#include <string>
#include <string_view>

namespace kvo::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The path for a wide file API call: separators made backslashes and, for a
// long absolute path, the \\?\ prefix so that it passes MAX_PATH.
std::wstring host_path(std::string_view path);

// The system's message for an error code without its line end; empty when it has none.
std::string system_message(unsigned long code);
// The message for GetLastError(), or "error {code}" when the system has none.
std::string last_error_text();

}  // namespace kvo::platform::win32
