/*
 * Winsock version of the loopback socket helpers. Winsock is started once per process before the
 * first socket is made, and each timed call polls with WSAPoll before accepting or receiving.
 * Handles travel in the signed Socket type and are cast back to SOCKET for each call.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "loopback_socket.h"

namespace kvo::test::net {
namespace {

void start_winsock() {
    static std::once_flag once;
    // call_once runs the startup a single time, even when several threads create sockets at the
    // same moment.
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

bool readable_within(Socket s, int wait_ms) {
    // POLLRDNORM reports ordinary data and, on a listener, a pending connection.
    WSAPOLLFD p{static_cast<SOCKET>(s), POLLRDNORM, 0};
    return WSAPoll(&p, 1, wait_ms) > 0;
}

}  // namespace

Socket listen_loopback(int* port) {
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return NO_SOCKET;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back.
    a.sin_port = 0;
    int len = sizeof(a);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::closesocket(s);
        return NO_SOCKET;
    }
    *port = ntohs(a.sin_port);
    return static_cast<Socket>(s);
}

Socket connect_loopback(int port) {
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return NO_SOCKET;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::closesocket(s);
        return NO_SOCKET;
    }
    return static_cast<Socket>(s);
}

Socket accept_within(Socket listener, int wait_ms) {
    if (!readable_within(listener, wait_ms)) return NO_SOCKET;
    const SOCKET c = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return c == INVALID_SOCKET ? NO_SOCKET : static_cast<Socket>(c);
}

int receive_within(Socket s, char* buf, int size, int wait_ms) {
    if (!readable_within(s, wait_ms)) return -2;
    const int n = ::recv(static_cast<SOCKET>(s), buf, size, 0);
    // SOCKET_ERROR is negative, so it maps to -1; 0 stays the peer's close.
    return n < 0 ? -1 : n;
}

bool send_all(Socket s, std::string_view bytes) {
    while (!bytes.empty()) {
        const int n =
            ::send(static_cast<SOCKET>(s), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void close_socket(Socket s) {
    if (s != NO_SOCKET) ::closesocket(static_cast<SOCKET>(s));
}

}  // namespace kvo::test::net
