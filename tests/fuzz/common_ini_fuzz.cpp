// Config\common.ini of a terminal: any bytes give a login and a server (or
// none), each one trimmed line's value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text.h"
#include "machine/terminals.h"

namespace {

void check(const std::optional<std::string>& value) {
    if (!value) return;
    if (kvo::trim(*value) != *value) std::abort();
    if (value->find_first_of("\r\n") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto [login, server] = kvo::parse_login_file(bytes);
    check(login);
    check(server);
    return 0;
}
