#include "metrics/metrics_server.h"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <utility>

namespace kvo {
namespace {

// A scrape is one small request: two workers are plenty, and a client that
// sends nothing is let go after a few seconds.
constexpr std::size_t WORKERS = 2;
constexpr time_t READ_TIMEOUT_S = 5;
constexpr std::size_t MAX_REQUEST_BYTES = 4096;

}  // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
    ListenAddress a;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        a.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
        a.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    if (a.host.empty() || port.empty()) return std::nullopt;
    for (char c : a.host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':'))
            return std::nullopt;
    const auto r = std::from_chars(port.data(), port.data() + port.size(), a.port);
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || a.port < 1 || a.port > 65535)
        return std::nullopt;
    return a;
}

bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8 written as four decimal numbers
    if (host.substr(0, 4) != "127.") return false;
    int parts = 0;
    size_t at = 0;
    while (at <= host.size()) {
        size_t dot = host.find('.', at);
        if (dot == std::string_view::npos) dot = host.size();
        const std::string_view part = host.substr(at, dot - at);
        int value = -1;
        const auto r = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || r.ec != std::errc() ||
            r.ptr != part.data() + part.size() || value > 255)
            return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

bool bearer_matches(std::string_view authorization, std::string_view token) {
    constexpr std::string_view scheme = "Bearer ";
    if (token.empty() || authorization.size() < scheme.size()) return false;
    bool scheme_ok = true;
    for (size_t i = 0; i < scheme.size(); ++i)
        scheme_ok &= std::tolower(static_cast<unsigned char>(authorization[i])) ==
                     std::tolower(static_cast<unsigned char>(scheme[i]));
    const std::string_view given = authorization.substr(scheme.size());
    // every byte of the token is compared whatever the given text is, and the
    // difference gathered without an early return
    unsigned diff = given.size() == token.size() ? 0u : 1u;
    for (size_t i = 0; i < token.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= g ^ static_cast<unsigned char>(token[i]);
    }
    return scheme_ok && diff == 0;
}

MetricsServer::MetricsServer() : text_(std::make_shared<const std::string>()) {}

MetricsServer::~MetricsServer() {
    stop();
}

bool MetricsServer::start(const ListenAddress& address, std::string token, std::string* error) {
    stop();
    token_ = std::move(token);
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
    server->set_read_timeout(READ_TIMEOUT_S, 0);
    server->set_write_timeout(READ_TIMEOUT_S, 0);
    server->set_payload_max_length(MAX_REQUEST_BYTES);
    server->set_keep_alive_max_count(10);
    // none of the library's SO_REUSEADDR and SO_REUSEPORT: with them a second
    // manager would listen on the same port and share its requests; without,
    // a port in TIME_WAIT after a restart refuses for a while (the owner tries
    // again at each pass)
    server->set_socket_options([](socket_t) {});
    server->Get("/metrics", [this](const httplib::Request& req, httplib::Response& res) {
        if (!token_.empty() && !bearer_matches(req.get_header_value("Authorization"), token_)) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Bearer");
            res.set_content("unauthorized\n", "text/plain; charset=utf-8");
            return;
        }
        std::shared_ptr<const std::string> text;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text = text_;
        }
        res.set_content(*text, "text/plain; version=0.0.4; charset=utf-8");
    });
    int port = address.port;
    bool bound = false;
    if (address.port == 0) {
        port = server->bind_to_any_port(address.host);
        bound = port > 0;
    } else {
        bound = server->bind_to_port(address.host, address.port);
    }
    if (!bound) {
        if (error) *error = "cannot listen on " + address.host + ":" + std::to_string(address.port);
        token_.clear();
        return false;
    }
    port_ = port;
    server_ = std::move(server);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([s = server_.get(), ended] {
        s->listen_after_bind();
        *ended = true;
    });
    // stop() is a no-op until the loop runs: wait for it, so that a stop
    // right after a start cannot leave the thread listening
    while (!server_->is_running() && !*ended) std::this_thread::yield();
    return true;
}

void MetricsServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    port_ = 0;
    token_.clear();
}

void MetricsServer::set_text(std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(shared);
}

}  // namespace kvo
