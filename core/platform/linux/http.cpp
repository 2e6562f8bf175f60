/*
 * Sends one HTTP or HTTPS POST through libcurl and returns the status code and a capped copy of
 * the response body, or else a fixed error text. http_post checks that the URL has a host and
 * initialises libcurl once per process. It then configures an easy handle owned by EasyHandle,
 * runs the transfer synchronously and maps any failure code through failure_text. keep_answer is
 * the write callback that fills result.body.
 */
#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "base/text.h"
#include "platform/http.h"

namespace kvo::platform {
namespace {

// Upper limit on response bytes kept; anything beyond it is read and dropped.
constexpr size_t MAX_ANSWER_BYTES = 64 * 1024;

// Always returns n, because returning less makes libcurl abort the transfer. For example, with
// 65,000 bytes already kept, a 4,096-byte chunk adds only 536.
size_t keep_answer(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (out->size() < MAX_ANSWER_BYTES)
        out->append(data, std::min(n, MAX_ANSWER_BYTES - out->size()));
    return n;
}

// Discards what a failed transfer would have printed to standard error.
size_t ignore_debug(CURL*, curl_infotype, char*, size_t, void*) {
    return 0;
}

// Frees the header list and the handle on every return path from http_post; curl may be null if
// initialisation failed.
struct EasyHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

// The words for a failed transfer, as the trader reads them in the event
// log (the same as WinHTTP's on Windows); they never name the path or query.
std::string failure_text(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return "超时：对方在限定时间内没有回应";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "无法解析主机名（域名错误或没有网络）";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "无法解析代理服务器的主机名";
        case CURLE_COULDNT_CONNECT:
            return "无法连接到服务器";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return "连接被对方断开";
        case CURLE_GOT_NOTHING:
            return "服务器没有返回任何内容";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return "HTTPS 证书或握手失败";
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return "不是 http 或 https 地址";
        case CURLE_OUT_OF_MEMORY:
            return "内存不足";
        default:
            break;
    }
    // Any other code gets a generic text that includes its number.
    return "网络错误（libcurl 错误码 " + std::to_string(static_cast<int>(rc)) + "）";
}

}  // namespace

HttpResult http_post(std::string_view url, std::string_view body, std::string_view content_type,
                     int timeout_ms) {
    HttpResult result;
    // A URL for which url_host yields nothing is rejected before libcurl is touched.
    if (url_host(url).empty()) {
        result.error = "不是 http 或 https 地址";
        return result;
    }
    static std::once_flag global_init;
    // call_once keeps global initialisation to a single run even when the first calls come from
    // several threads at once.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    EasyHandle h;
    if (!h.curl) {
        result.error = "libcurl 无法初始化";
        return result;
    }
    const std::string url_text(url);
    const std::string header = "Content-Type: " + std::string(content_type);
    h.headers = curl_slist_append(nullptr, header.c_str());
    curl_easy_setopt(h.curl, CURLOPT_URL, url_text.c_str());
    // Only these two schemes are allowed. With redirects not followed, the status is that of the
    // first response.
    curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
    curl_easy_setopt(h.curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h.curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // the machine's own addresses never go through a proxy; the user's own
    // exceptions stay (this option replaces no_proxy)
    std::string no_proxy = "127.0.0.1,localhost,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* user = std::getenv(name);
        if (!user || !*user) continue;
        no_proxy = std::string_view(user) == "*" ? "*" : std::string(user) + "," + no_proxy;
        break;
    }
    curl_easy_setopt(h.curl, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h.curl, CURLOPT_POST, 1L);
    // libcurl reads the body from this pointer during the transfer, which ends before http_post
    // returns.
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    // A non-positive timeout becomes 1 ms, because 0 would mean no limit in libcurl.
    curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(timeout_ms > 0 ? timeout_ms : 1));
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, keep_answer);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(h.curl, CURLOPT_DEBUGFUNCTION, ignore_debug);
    curl_easy_setopt(h.curl, CURLOPT_USERAGENT, "kvo-manager");
    const CURLcode rc = curl_easy_perform(h.curl);
    if (rc != CURLE_OK) {
        result.error = failure_text(rc);
        result.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        // A partial body from a failed transfer is not returned.
        result.body.clear();
        return result;
    }
    long status = 0;
    // Stays 0 if libcurl has no response code.
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    return result;
}

}  // namespace kvo::platform
