// Console service: makes the process's standard output and error take UTF-8
// text (Windows consoles otherwise print Chinese text as garbage). Windows:
// std::cout, std::cerr and std::clog write to a console as UTF-16, C stdio
// through the console's UTF-8 code page, and the console gets its own code
// pages back when the program ends; pipes and files receive UTF-8 bytes.
// Linux: nothing to do.
#pragma once

namespace kvo::platform {

void use_utf8_console();

}  // namespace kvo::platform
