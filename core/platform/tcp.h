// TCP service for the manager's own endpoint: a listening socket and its
// connections, every one non-blocking, and one wait over many of them, so
// that a single thread serves every client and an idle client holds nothing
// but its socket. Windows: Winsock (WSAPoll). Linux: poll(2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvo::platform {

using TcpSocket = std::intptr_t;
inline constexpr TcpSocket NO_TCP_SOCKET = -1;

struct TcpListener {
    TcpSocket socket = NO_TCP_SOCKET;
    int port = 0;  // the port it listens on (the system's pick for port 0)
};

// Listens on host ("127.0.0.1", "::1", "0.0.0.0", "localhost") and port
// (0: the system picks one), non-blocking. The port is never shared with
// another listener (no SO_REUSEADDR / SO_REUSEPORT; SO_EXCLUSIVEADDRUSE on
// Windows). None, with the reason in `error`, when it cannot listen there.
[[nodiscard]] std::optional<TcpListener> tcp_listen(const std::string& host, int port,
                                                    std::string* error = nullptr);

// A connection waiting on the listener, non-blocking; NO_TCP_SOCKET when none waits.
[[nodiscard]] TcpSocket tcp_accept(TcpSocket listener);

// What a read or a write did.
inline constexpr long TCP_WOULD_BLOCK = -1;  // nothing to do now: wait for the socket
inline constexpr long TCP_FAILED = -2;       // the connection is broken: close it

// Bytes read (> 0), 0 when the peer closed its side, or one of the two above.
[[nodiscard]] long tcp_receive(TcpSocket s, char* buf, std::size_t size);
// Bytes sent (> 0), or one of the two above. Never raises SIGPIPE.
[[nodiscard]] long tcp_send(TcpSocket s, const char* bytes, std::size_t size);

void tcp_close(TcpSocket s);

// One socket of a wait: what it waits for, then what came.
struct TcpWait {
    TcpSocket socket = NO_TCP_SOCKET;
    bool want_read = false;
    bool want_write = false;
    bool ready = false;  // readable or writable as asked, or broken (the next call says which)
};

// Waits at most wait_ms for one of the sockets to be ready and marks every
// one that is. False when the wait itself failed (then none is marked).
[[nodiscard]] bool tcp_wait(std::vector<TcpWait>& sockets, int wait_ms);

}  // namespace kvo::platform
