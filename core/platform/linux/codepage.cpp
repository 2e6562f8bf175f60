#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>

namespace kvo::platform {
namespace {

// One conversion of the whole input; none on any byte iconv refuses.
std::optional<std::string> convert(const char* to, const char* from, std::string_view in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char buffer[4096];
    char* in_ptr = const_cast<char*>(in.data());
    size_t in_left = in.size();
    bool ok = true;
    for (;;) {
        char* out_ptr = buffer;
        size_t out_left = sizeof buffer;
        // a null input flushes the converter's state at the end
        const size_t r = in_left ? iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left)
                                 : iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
        out.append(buffer, static_cast<size_t>(out_ptr - buffer));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            ok = false;  // EILSEQ, EINVAL (a sequence cut at the end)
            break;
        }
        // iconv counts characters it replaced instead of failing; none are taken
        if (r != 0) {
            ok = false;
            break;
        }
        if (in_left == 0 && out_ptr == buffer) break;
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
    return convert("UTF-8", "GBK", gbk);
}

std::optional<std::string> utf8_to_gbk(std::string_view utf8) {
    return convert("GBK", "UTF-8", utf8);
}

}  // namespace kvo::platform
