/*
 * Non-blocking TCP over Winsock: listening, accepting, sending and receiving, and waiting with
 * WSAPoll. Winsock is started once, on the first listen. Listening and accepted sockets are both
 * made non-blocking. Receive and send therefore return TCP_WOULD_BLOCK instead of waiting, and
 * callers use tcp_wait to learn when to try again.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/tcp.h"

namespace kvo::platform {
namespace {

void start_winsock() {
    static std::once_flag once;
    // call_once runs WSAStartup a single time even with concurrent listeners. Its result is
    // ignored.
    std::call_once(once, [] {
        WSADATA data;
        (void)WSAStartup(MAKEWORD(2, 2), &data);  // a failure shows at socket()
    });
}

// WSAEINTR is treated like WSAEWOULDBLOCK, so the caller simply retries.
bool would_block(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

// Both getaddrinfo return codes and WSA error codes appear only as numbers.
std::string error_text(int code) {
    return "error " + std::to_string(code);
}

}  // namespace

std::optional<TcpListener> tcp_listen(const std::string& host, int port, std::string* error) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_NUMERICSERV matches the service string, which is always the decimal port.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        if (error) *error = "cannot listen on " + host + ":" + service + ": " + error_text(rc);
        return std::nullopt;
    }
    std::string why = "no address";
    // Each resolved address is tried in order, and the first that binds, listens and turns
    // non-blocking wins. why keeps the last failure for the error message.
    for (addrinfo* a = found; a; a = a->ai_next) {
        const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            why = error_text(WSAGetLastError());
            continue;
        }
        // without it Windows lets another socket bind the same port more narrowly
        BOOL exclusive = TRUE;
        ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive);
        u_long nonblocking = 1;
        if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 ||
            ::listen(s, SOMAXCONN) != 0 || ::ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
            why = error_text(WSAGetLastError());
            ::closesocket(s);
            continue;
        }
        sockaddr_storage bound{};
        int len = sizeof bound;
        // With port 0 the system picks a port, and getsockname reports the real one. If
        // getsockname fails, the requested port is reported.
        int bound_port = port;
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
            bound_port = bound.ss_family == AF_INET6
                             ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                             : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        ::freeaddrinfo(found);
        return TcpListener{static_cast<TcpSocket>(s), bound_port};
    }
    ::freeaddrinfo(found);
    if (error) *error = "cannot listen on " + host + ":" + service + ": " + why;
    return std::nullopt;
}

TcpSocket tcp_accept(TcpSocket listener) {
    // On a non-blocking listener this also returns NO_TCP_SOCKET when no connection is waiting.
    const SOCKET c = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (c == INVALID_SOCKET) return NO_TCP_SOCKET;
    u_long nonblocking = 1;
    if (::ioctlsocket(c, FIONBIO, &nonblocking) != 0) {
        ::closesocket(c);
        return NO_TCP_SOCKET;
    }
    return static_cast<TcpSocket>(c);
}

long tcp_receive(TcpSocket s, char* buf, std::size_t size) {
    const int n = ::recv(static_cast<SOCKET>(s), buf, static_cast<int>(size), 0);
    // 0 means the peer closed the connection and is passed back unchanged.
    if (n >= 0) return n;
    return would_block(WSAGetLastError()) ? TCP_WOULD_BLOCK : TCP_FAILED;
}

long tcp_send(TcpSocket s, const char* bytes, std::size_t size) {
    const int n = ::send(static_cast<SOCKET>(s), bytes, static_cast<int>(size), 0);
    if (n > 0) return n;
    // A send that accepted no bytes is reported as would-block.
    if (n == 0) return TCP_WOULD_BLOCK;
    return would_block(WSAGetLastError()) ? TCP_WOULD_BLOCK : TCP_FAILED;
}

void tcp_close(TcpSocket s) {
    if (s != NO_TCP_SOCKET) ::closesocket(static_cast<SOCKET>(s));
}

bool tcp_wait(std::vector<TcpWait>& sockets, int wait_ms) {
    // Every ready flag is reset first. A poll that times out returns true with nothing ready.
    // revents also carries error and hang-up bits, so a broken socket shows as ready.
    std::vector<WSAPOLLFD> fds(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) {
        fds[i].fd = static_cast<SOCKET>(sockets[i].socket);
        fds[i].events = static_cast<SHORT>((sockets[i].want_read ? POLLRDNORM : 0) |
                                           (sockets[i].want_write ? POLLWRNORM : 0));
        fds[i].revents = 0;
        sockets[i].ready = false;
    }
    const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), wait_ms);
    if (n == SOCKET_ERROR) return false;
    for (size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = fds[i].revents != 0;
    return true;
}

}  // namespace kvo::platform
