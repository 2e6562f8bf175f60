// The manager's own /metrics endpoint, for a machine without windows_exporter
// or node_exporter: the text of the last pass over HTTP, on a thread of its
// own. Only the holder of kvo_watchdog.lock serves it.
//
// With a token every request must carry it as a bearer token, compared in
// constant time (401 without it), whichever address it comes from; the
// caller leaves the token out only on a loopback address.
//
// Clients that misbehave cannot stop it: one thread waits on every socket at
// once, so an idle connection holds no worker; a request's head must arrive
// whole within HEAD_DEADLINE_S of the connection (a client trickling bytes
// gains nothing), and the answer must be taken within ANSWER_DEADLINE_S; at
// most MAX_CONNECTIONS are held, and a new one pushes out the oldest that is
// still waiting for its head. Every answer closes its connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/tcp.h"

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
    static constexpr double HEAD_DEADLINE_S = 2.0;
    static constexpr double ANSWER_DEADLINE_S = 10.0;
    static constexpr std::size_t MAX_CONNECTIONS = 64;
    static constexpr std::size_t MAX_HEAD_BYTES = 8192;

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

    // Connections held now, and those pushed out or timed out so far (tests).
    std::size_t connections_for_testing() const { return held_; }
    std::size_t dropped_for_testing() const { return dropped_; }

  private:
    struct Connection;
    void serve(platform::TcpSocket listener);
    std::string answer_head(const std::string& request, bool* with_body,
                            std::shared_ptr<const std::string>* body) const;

    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> held_{0}, dropped_{0};
    int port_ = 0;
    std::string token_;
    mutable std::mutex mutex_;
    std::shared_ptr<const std::string> text_;
};

}  // namespace kvo
