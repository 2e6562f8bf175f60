// The manager's own /metrics endpoint, for a machine without windows_exporter
// or node_exporter: the text of the last pass over HTTP (cpp-httplib), on a
// thread of its own. Only the holder of kvo_watchdog.lock serves it.
//
// A loopback address (127.0.0.0/8, ::1, localhost) is served to anyone who
// can reach it; any other address only with a bearer token, compared in
// constant time: a request without it gets 401.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace kvo {

// METRICS_LISTEN's "host:port" ("127.0.0.1:9871", "[::1]:9871", "0.0.0.0:9871").
struct ListenAddress {
    std::string host;  // without brackets
    int port = 0;
};
// None when the text is not a host and a port from 1 to 65535.
std::optional<ListenAddress> parse_listen_address(std::string_view text);
// Whether only this machine can reach the host: 127.0.0.0/8, ::1, "localhost".
bool loopback_host(std::string_view host);

// Whether the request's Authorization header carries the token as
// "Bearer <token>"; the comparison takes the same time wherever they differ.
bool bearer_matches(std::string_view authorization, std::string_view token);

class MetricsServer {
  public:
    MetricsServer();
    ~MetricsServer();  // stops serving and waits for the thread
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Serves at the address; token empty: no token asked (the caller allows
    // that only on loopback). False, with the reason, when it cannot listen
    // there; what served before is stopped in any case.
    bool start(const ListenAddress& address, std::string token, std::string* error = nullptr);
    void stop();
    bool serving() const { return thread_.joinable(); }
    // The port it listens on (the one asked, or the system's pick for port 0).
    int port() const { return port_; }

    // What /metrics answers from now on.
    void set_text(std::string text);

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string token_;
    mutable std::mutex mutex_;
    std::shared_ptr<const std::string> text_;
};

}  // namespace kvo
