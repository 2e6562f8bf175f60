// Console service: makes the process's standard output take UTF-8 text
// (Windows consoles otherwise print Chinese text as garbage). Linux: nothing to do.
#pragma once

namespace kvo::platform {

void use_utf8_console();

}  // namespace kvo::platform
