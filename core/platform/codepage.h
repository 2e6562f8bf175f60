// Code page service: the text of Chinese Windows' "ANSI" code page (936,
// GBK), as Notepad saves a file there. Windows converts with
// MultiByteToWideChar(936) / WideCharToMultiByte(936); Linux with glibc's
// iconv ("GBK"). Both are strict: a byte sequence the code page does not
// define, or a character it has no form for, gives none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvo::platform {

// GBK bytes as UTF-8; none when the bytes are not GBK text.
std::optional<std::string> gbk_to_utf8(std::string_view gbk);

// UTF-8 text as GBK bytes; none when the text is not UTF-8 or a character
// has no GBK form.
std::optional<std::string> utf8_to_gbk(std::string_view utf8);

}  // namespace kvo::platform
