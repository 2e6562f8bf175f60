/*
 * Sends one HTTP or HTTPS POST through WinHTTP and returns the status, a capped body and, on
 * failure, an error text for the event log. The address is checked with url_host and then split by
 * WinHttpCrackUrl into host, port and path plus query. The session, connection and request handles
 * are opened in that order, and each is held by a Handle that closes it on every return. One
 * failure lambda turns GetLastError into the error text and the timed_out flag. Once a status has
 * been read, a failed body read only ends the loop, so a cut-off answer keeps its status.
 */
#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "platform/http.h"
#include "platform/win32/wide.h"

namespace kvo::platform {
namespace {

// The largest body kept in HttpResult. Bytes past 64 KiB are still read from the connection but
// are dropped.
constexpr size_t MAX_ANSWER_BYTES = 64 * 1024;
// Wine's WinHTTP reports a receive time-out as the socket's WSAETIMEDOUT
constexpr DWORD WSAETIMEDOUT_CODE = 10060;

// Owns one HINTERNET and closes it when it leaves scope. In http_post they are declared session,
// connection, request, so they close in the reverse order.
struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

// The words for a WinHTTP failure, as the trader reads them in the event
// log (the same as libcurl's on Linux); they never name the address's path or query.
std::string failure_text(DWORD code) {
    // WinHTTP's own time-out and the socket code 10060 both map to the one time-out text. An
    // unlisted code, such as 5, falls to the default, which appends the decimal code to the
    // generic text.
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT_CODE:
            return "超时：对方在限定时间内没有回应";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "无法解析主机名（域名错误或没有网络）";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "无法连接到服务器";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "连接被对方断开";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "HTTPS 证书或握手失败";
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "不是 http 或 https 地址";
        default:
            return "网络错误（WinHTTP 错误码 " + std::to_string(code) + "）";
    }
}

}  // namespace

HttpResult http_post(std::string_view url, std::string_view body, std::string_view content_type,
                     int timeout_ms) {
    HttpResult result;
    // A URL with no host fails here without calling WinHTTP, so GetLastError is never consulted.
    // The text is the same one failure_text gives for an invalid URL or an unknown scheme.
    if (url_host(url).empty()) {
        result.error = "不是 http 或 https 地址";
        return result;
    }
    // Must run straight after the WinHTTP call that failed, before anything else can overwrite
    // GetLastError. It returns a copy with status 0 and an empty body, so a failure after the
    // headers were read reports no status.
    const auto fail = [&result] {
        const DWORD code = GetLastError();
        result.error = failure_text(code);
        result.timed_out = code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT_CODE;
        result.status = 0;
        result.body.clear();
        return result;
    };
    std::wstring wide_url = win32::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // A nonzero length with a null pointer makes WinHttpCrackUrl point the fields into wide_url's
    // buffer. host and path are copied out of that buffer right away.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return fail();
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Handle session{WinHttpOpen(L"kvo-manager", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.h) return fail();
    // A timeout_ms of zero or below becomes 1 ms. The resolve, connect, send and receive limits
    // are then all set to that value.
    const int t = timeout_ms > 0 ? timeout_ms : 1;
    WinHttpSetTimeouts(session.h, t, t, t, t);
    Handle connection{WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
    if (!connection.h) return fail();
    Handle request{WinHttpOpenRequest(connection.h, L"POST", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      secure ? WINHTTP_FLAG_SECURE : 0)};
    if (!request.h) return fail();
    // on the request as well: not every WinHTTP (Wine's) passes the session's down
    WinHttpSetTimeouts(request.h, t, t, t, t);
    // The wait for the response headers gets the same limit as the other time-outs.
    DWORD wait = static_cast<DWORD>(t);
    WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof(wait));
    // With redirects off, a 3xx answer comes back as its own status and Location is not followed.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                     sizeof(no_redirects));
    // The header length is given in wide characters. The body is sent whole in this one call, so
    // the total length equals body.size().
    const std::wstring header = L"Content-Type: " + win32::widen(content_type);
    if (!WinHttpSendRequest(request.h, header.c_str(), static_cast<DWORD>(header.size()),
                            const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                            static_cast<DWORD>(body.size()), 0))
        return fail();
    if (!WinHttpReceiveResponse(request.h, nullptr)) return fail();
    DWORD status = 0, size = sizeof(status);
    // Asks for the status line's code as a DWORD number rather than as text.
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail();
    result.status = static_cast<int>(status);
    // the body only as far as it comes; a broken answer still has its status
    for (;;) {
        DWORD available = 0;
        // Zero available bytes marks the end of the body; a failed query also ends the loop.
        if (!WinHttpQueryDataAvailable(request.h, &available) || available == 0) break;
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (!WinHttpReadData(request.h, chunk.data(), available, &read) || read == 0) break;
        // Only the room left is appended. With 65,000 bytes kept and 1,000 read, 536 are appended.
        // Later chunks are still read but discarded.
        if (result.body.size() < MAX_ANSWER_BYTES)
            result.body.append(chunk.data(),
                               std::min<size_t>(read, MAX_ANSWER_BYTES - result.body.size()));
    }
    return result;
}

}  // namespace kvo::platform
