#include "platform/shell.h"

namespace kvo::platform {

const std::string_view SHORTCUT_EXTENSION = ".desktop";

}  // namespace kvo::platform
