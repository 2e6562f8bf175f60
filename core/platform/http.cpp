/*
 * Pulls the host out of an http or https address for logs: the scheme is matched
 * case-insensitively, and the rest is cut at the first '/', '?' or '#'.
 */
#include "platform/http.h"

#include "base/text.h"

namespace kvo::platform {

std::string url_host(std::string_view url) {
    std::string_view rest;
    if (starts_with_icase(url, "http://"))
        rest = url.substr(7);
    else if (starts_with_icase(url, "https://"))
        rest = url.substr(8);
    else
        return {};
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // user information never goes into a log
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    return std::string(rest);
}

}  // namespace kvo::platform
