/*
 * POSIX version of the loopback socket helpers. Each timed call first polls one descriptor for
 * readability and only then accepts or receives, so neither blocks past its wait. Sockets are
 * close-on-exec, so programs started by the code under test do not inherit them.
 */
#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvo::test::net {
namespace {

bool readable_within(Socket s, int wait_ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    // poll returns 0 on timeout and -1 on error; both count as not readable.
    return ::poll(&p, 1, wait_ms) > 0;
}

}  // namespace

Socket listen_loopback(int* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return NO_SOCKET;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back.
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return NO_SOCKET;
    }
    *port = ntohs(a.sin_port);
    return s;
}

Socket connect_loopback(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return NO_SOCKET;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(s);
        return NO_SOCKET;
    }
    return s;
}

Socket accept_within(Socket listener, int wait_ms) {
    if (!readable_within(listener, wait_ms)) return NO_SOCKET;
    const int c = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return c < 0 ? NO_SOCKET : c;
}

int receive_within(Socket s, char* buf, int size, int wait_ms) {
    if (!readable_within(s, wait_ms)) return -2;
    const ssize_t n = ::recv(static_cast<int>(s), buf, static_cast<size_t>(size), 0);
    // Errors fold into -1, while 0 stays the peer's orderly close.
    return n < 0 ? -1 : static_cast<int>(n);
}

bool send_all(Socket s, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. send may write only part of the
        // bytes, so the loop drops what went and sends the rest.
        const ssize_t n = ::send(static_cast<int>(s), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void close_socket(Socket s) {
    if (s != NO_SOCKET) ::close(static_cast<int>(s));
}

}  // namespace kvo::test::net
