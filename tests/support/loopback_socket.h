// The few socket calls the tests' HTTP server needs, on 127.0.0.1 only.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvo::test::net {

using Socket = std::intptr_t;
inline constexpr Socket NO_SOCKET = -1;

// A socket listening on 127.0.0.1 at a port the system picks; NO_SOCKET on failure.
Socket listen_loopback(int* port);
// A connection to 127.0.0.1:port (blocking); NO_SOCKET when refused.
Socket connect_loopback(int port);
// A connection that arrives within wait_ms; NO_SOCKET when none did.
Socket accept_within(Socket listener, int wait_ms);
// Bytes read into buf: > 0 read, 0 the peer closed, -1 an error, -2 nothing within wait_ms.
int receive_within(Socket s, char* buf, int size, int wait_ms);
bool send_all(Socket s, std::string_view bytes);
void close_socket(Socket s);

}  // namespace kvo::test::net
