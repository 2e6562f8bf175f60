/*
 * Converts text between GBK (code page 936) and UTF-8 through UTF-16. Each step sizes its output
 * in a first call and converts in a second. Empty input gives empty output; input that cannot
 * convert gives none.
 */
#include "platform/codepage.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace kvo::platform {
namespace {

constexpr UINT GBK_CODE_PAGE = 936;

}  // namespace

std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
    if (gbk.empty()) return std::string();
    // MB_ERR_INVALID_CHARS makes a bad byte sequence fail the sizing call, so broken input gives
    // none instead of replacement characters.
    const int n = MultiByteToWideChar(GBK_CODE_PAGE, MB_ERR_INVALID_CHARS, gbk.data(),
                                      static_cast<int>(gbk.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(GBK_CODE_PAGE, MB_ERR_INVALID_CHARS, gbk.data(),
                        static_cast<int>(gbk.size()), wide.data(), n);
    return win32::narrow(wide);
}

std::optional<std::string> utf8_to_gbk(std::string_view utf8) {
    if (utf8.empty()) return std::string();
    const int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
    if (wn <= 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), wn);
    // Set when a character has no GBK form and the default character would stand in; the text is
    // then refused rather than changed.
    BOOL lossy = FALSE;
    const int n =
        WideCharToMultiByte(GBK_CODE_PAGE, 0, wide.data(), wn, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(GBK_CODE_PAGE, 0, wide.data(), wn, out.data(), n, nullptr, &lossy);
    if (lossy) return std::nullopt;
    return out;
}

}  // namespace kvo::platform
