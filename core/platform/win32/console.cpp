#include "platform/console.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/win32/wide.h"

namespace kvo::platform {
namespace {

// The console is shared with the shell that started the program: its code
// pages are given back at exit, so that cmd.exe and the programs run after
// this one in the same window keep theirs.
UINT saved_output_cp = 0;
UINT saved_input_cp = 0;

void restore_code_pages() {
    std::cout.flush();
    std::cerr.flush();
    if (saved_output_cp) SetConsoleOutputCP(saved_output_cp);
    if (saved_input_cp) SetConsoleCP(saved_input_cp);
}

// Bytes at the end of text that begin a UTF-8 sequence not yet complete.
size_t incomplete_tail(const std::string& text) {
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// A stream buffer that hands UTF-8 text to a console as UTF-16 (WriteConsoleW):
// the characters appear as they are, whatever the console's code page and
// whatever the C runtime does with bytes written to a console.
class ConsoleBuffer : public std::streambuf {
  public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_.push_back(traits_type::to_char_type(c));
        if (c == '\n' || pending_.size() >= 4096) write_complete();
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<size_t>(n));
        if (pending_.find('\n') != std::string::npos || pending_.size() >= 4096) write_complete();
        return n;
    }

    int sync() override {
        write_complete();
        return 0;
    }

  private:
    void write_complete() {
        const size_t end = pending_.size() - incomplete_tail(pending_);
        const std::wstring text = win32::widen(std::string_view(pending_).substr(0, end));
        pending_.erase(0, end);
        for (size_t done = 0; done < text.size();) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
            if (!WriteConsoleW(console_, text.data() + done, chunk, &written, nullptr) || !written)
                return;
            done += written;
        }
    }

    HANDLE console_;
    std::string pending_;
};

// Points the stream at the console when the handle is one; a pipe or a file
// keeps the stream's bytes as they are (UTF-8).
void to_console(std::ostream& stream, DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return;
    stream.flush();
    stream.rdbuf(new ConsoleBuffer(handle));  // lives as long as the program: streams flush at exit
}

}  // namespace

void use_utf8_console() {
    to_console(std::cout, STD_OUTPUT_HANDLE);
    to_console(std::cerr, STD_ERROR_HANDLE);
    to_console(std::clog, STD_ERROR_HANDLE);
    // C stdio still writes bytes: the console takes them as UTF-8 while the program runs
    const UINT output_cp = GetConsoleOutputCP();
    const UINT input_cp = GetConsoleCP();
    if (output_cp == 0) return;  // no console
    if (output_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) saved_output_cp = output_cp;
    if (input_cp != CP_UTF8 && SetConsoleCP(CP_UTF8)) saved_input_cp = input_cp;
    if (saved_output_cp || saved_input_cp) std::atexit(restore_code_pages);
}

}  // namespace kvo::platform
