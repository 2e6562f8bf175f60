/*
 * Wraps POSIX sockets that are always opened non-blocking and close-on-exec. Errors map to the
 * TCP_WOULD_BLOCK and TCP_FAILED return values, and NO_TCP_SOCKET marks a missing socket. A
 * listener from tcp_listen is polled with tcp_wait before tcp_accept, and a connection is read or
 * written once tcp_wait marks it ready, until tcp_close.
 */
#include "platform/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvo::platform {
namespace {

// EINTR counts as would-block so callers just try again later.
bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

std::optional<TcpListener> tcp_listen(const std::string& host, int port, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV skips any service-name lookup, since the port is always a number.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        if (error) *error = "cannot listen on " + host + ":" + service + ": " + gai_strerror(rc);
        return std::nullopt;
    }
    std::string why = "no address";
    // Tries the resolved addresses in order and keeps the last error; the first that both binds
    // and listens is returned.
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int s =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            why = std::strerror(errno);
            continue;
        }
        if (::bind(s, a->ai_addr, a->ai_addrlen) != 0 || ::listen(s, SOMAXCONN) != 0) {
            why = std::strerror(errno);
            ::close(s);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        // With port 0 the system picks a port, and getsockname reports the real one; if
        // getsockname fails, the requested port is kept.
        int bound_port = port;
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
            bound_port = bound.ss_family == AF_INET6
                             ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                             : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        ::freeaddrinfo(found);
        return TcpListener{s, bound_port};
    }
    ::freeaddrinfo(found);
    if (error) *error = "cannot listen on " + host + ":" + service + ": " + why;
    return std::nullopt;
}

TcpSocket tcp_accept(TcpSocket listener) {
    const int c =
        ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // With a non-blocking listener, "no pending connection" also returns NO_TCP_SOCKET, the same
    // as a failure.
    return c < 0 ? NO_TCP_SOCKET : c;
}

long tcp_receive(TcpSocket s, char* buf, std::size_t size) {
    const ssize_t n = ::recv(static_cast<int>(s), buf, size, 0);
    // 0 means the peer closed the connection, which callers tell apart from TCP_WOULD_BLOCK.
    if (n >= 0) return static_cast<long>(n);
    return would_block(errno) ? TCP_WOULD_BLOCK : TCP_FAILED;
}

long tcp_send(TcpSocket s, const char* bytes, std::size_t size) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, returned as TCP_FAILED,
    // instead of a SIGPIPE.
    const ssize_t n = ::send(static_cast<int>(s), bytes, size, MSG_NOSIGNAL);
    if (n > 0) return static_cast<long>(n);
    if (n == 0) return TCP_WOULD_BLOCK;
    return would_block(errno) ? TCP_WOULD_BLOCK : TCP_FAILED;
}

void tcp_close(TcpSocket s) {
    if (s != NO_TCP_SOCKET) ::close(static_cast<int>(s));
}

bool tcp_wait(std::vector<TcpWait>& sockets, int wait_ms) {
    std::vector<pollfd> fds(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) {
        fds[i].fd = static_cast<int>(sockets[i].socket);
        fds[i].events = static_cast<short>((sockets[i].want_read ? POLLIN : 0) |
                                           (sockets[i].want_write ? POLLOUT : 0));
        // ready is cleared first, so every entry reads false after a timeout.
        sockets[i].ready = false;
    }
    const int n = ::poll(fds.data(), fds.size(), wait_ms);
    // An interrupted poll returns true with nothing ready; any other error returns false.
    if (n < 0) return errno == EINTR;
    // Any event, including POLLERR or POLLHUP, marks a socket ready, so the next receive or send
    // reports the error or the close.
    for (size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = fds[i].revents != 0;
    return true;
}

}  // namespace kvo::platform
