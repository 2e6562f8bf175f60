// One argument of a Windows command line, shared by the processes the core
// starts, the shortcuts it makes and the Run entry it writes.
#pragma once

#include <string>

namespace kvo::platform::win32 {

// The argument quoted by the rules the C runtime (and CommandLineToArgvW)
// uses to split a command line, so that it reads back unchanged.
inline std::wstring quote_arg(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace kvo::platform::win32
