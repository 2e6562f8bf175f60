/*
 * Keeps the console unchanged: the call does nothing on Linux.
 */
#include "platform/console.h"

namespace kvo::platform {

void use_utf8_console() {}

}  // namespace kvo::platform
