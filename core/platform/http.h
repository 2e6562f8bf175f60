// HTTP service: one POST of a body to a URL, for the alerts that leave the PC.
// Windows: WinHTTP. Linux: libcurl, HTTPS verified against the system's CAs.
// Only "http://" and "https://" addresses are taken; an http address is sent
// in the clear only because the address itself says so. Redirects are not
// followed (the body would go to a host the user never named). The URL may
// carry an access token: neither it nor the body ever appears in `error`.
#pragma once

#include <string>
#include <string_view>

namespace kvo::platform {

struct HttpResult {
    int status = 0;    // the answer's HTTP status; 0 when there was no answer
    std::string body;  // the answer's body, at most its first 64 KB
    std::string
        error;  // why there was no answer (refused address, connection, time-out); empty otherwise
    bool timed_out = false;  // no answer within the time allowed
};

// POSTs `body` with the header "Content-Type: <content_type>" and waits at most
// about `timeout_ms` for the whole exchange. Never throws.
HttpResult http_post(std::string_view url, std::string_view body, std::string_view content_type,
                     int timeout_ms);

// The host of an http(s) address ("oapi.dingtalk.com", "127.0.0.1:8080"),
// for logs that must not show the address's path or query; empty when the
// address is not http or https.
std::string url_host(std::string_view url);

}  // namespace kvo::platform
