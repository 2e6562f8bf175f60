/*
 * Serves one HTTP endpoint on a single background thread. start() opens the listener and launches
 * serve(), and each round serve() waits up to WAIT_MS on the listener and every held connection at
 * once. A connection first gathers its request head; answer_head() then turns it into a response
 * head plus a shared pointer to the current text, which is sent before the socket closes.
 * set_text() swaps that pointer under mutex_, while stopping_, held_ and dropped_ are atomics read
 * across threads.
 */
#include "metrics/metrics_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <list>
#include <utility>
#include <vector>

namespace kvo {
namespace {

// How long one wait lasts at most: how soon stop() is seen.
constexpr int WAIT_MS = 100;

// Deadlines run on the steady clock, never the fakeable one: a test that
// stops the clock must not stop the endpoint.
double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Case is folded through tolower on unsigned char, so bytes above 127 never reach it as negative
// values.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Carriage returns are stripped only from the back, so a line split on LF alone loses the CR of
// its CRLF ending.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Where the head ends (just past its blank line), or npos while it has not.
size_t head_end(const std::string& bytes) {
    // Whichever blank line comes first wins, CRLF CRLF or LF LF, and the result points just past
    // it; a plain CRLF request ending in \r\n\r\n has no LF LF pair, so the CRLF position plus 4
    // is returned.
    const size_t crlf = bytes.find("\r\n\r\n");
    const size_t lf = bytes.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
    if (lf == std::string::npos || (crlf != std::string::npos && crlf + 2 < lf)) return crlf + 4;
    return lf + 2;
}

// length is the size of the body the caller sends after this head, and extra must already end in
// CRLF.
std::string status_head(int status, std::string_view reason, std::string_view type, size_t length,
                        std::string_view extra = {}) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " ";
    h += reason;
    h += "\r\nContent-Type: ";
    h += type;
    h += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
    h += extra;
    h += "Connection: close\r\n\r\n";
    return h;
}

}  // namespace

// One client: its head as it arrives, then the answer as it leaves.
struct MetricsServer::Connection {
    platform::TcpSocket socket = platform::NO_TCP_SOCKET;
    // Reset when the answer starts, so it marks the start of whichever deadline applies now.
    double since_s = 0.0;  // accepted at
    std::string head;      // what came so far
    // Decides whether the wait asks to read or to write, and which deadline applies.
    bool answering = false;
    std::string out_head;                     // the answer's head (and a short body)
    std::shared_ptr<const std::string> body;  // the text, shared with the publisher
    // One offset across out_head and then body: with a 120-byte head, a sent value of 130 means 10
    // body bytes have gone.
    size_t sent = 0;                          // of out_head then body
};

// "[::1]:9871" gives host "::1" and port "9871"; without brackets exactly one colon is allowed, so
// a bare "::1:9871" is refused, and the port must parse whole as 1 to 65535.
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

// Needs exactly four dot-separated parts, each 1 to 3 characters that parse whole as a number up
// to 255: "127.1" has two parts, and "127.0.0.1." ends in an empty part.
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

// The scheme matches without regard to case, so "bearer abc" against token "abc" is true; an empty
// token never matches.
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

// text_ starts as an empty string, so a request before the first set_text() gets 200 with an empty
// body.
MetricsServer::MetricsServer() : text_(std::make_shared<const std::string>()) {}

MetricsServer::~MetricsServer() {
    stop();
}

// stop() first joins any earlier thread, so one object never runs two serve loops. stopping_ is
// cleared before the new thread starts, or it would exit at once.
bool MetricsServer::start(const ListenAddress& address, std::string token, std::string* error) {
    stop();
    const auto listener = platform::tcp_listen(address.host, address.port, error);
    if (!listener) return false;
    token_ = std::move(token);
    port_ = listener->port;
    stopping_ = false;
    thread_ = std::thread([this, s = listener->socket] { serve(s); });
    return true;
}

// The thread sees stopping_ after its current round and closes every socket itself before join
// returns.
void MetricsServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    port_ = 0;
    token_.clear();
}

// The string is wrapped outside the lock, so mutex_ guards only the pointer swap. A connection
// already sending keeps its own reference to the old text.
void MetricsServer::set_text(std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(shared);
}

// Checks run in order: a request line with two spaces and an HTTP/1. version (400), the path
// /metrics with any query dropped (404), GET or HEAD (405), then the token when one is set (401).
// Error answers carry their short body inside the returned head.
std::string MetricsServer::answer_head(const std::string& request, bool* with_body,
                                       std::shared_ptr<const std::string>* body) const {
    *with_body = true;
    const auto simple = [](int status, std::string_view reason, std::string_view text,
                           std::string_view extra = {}) {
        return status_head(status, reason, "text/plain; charset=utf-8", text.size(), extra) +
               std::string(text);
    };
    std::string_view rest(request);
    const size_t line_end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, line_end));
    rest.remove_prefix(line_end + 1);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0)
        return simple(400, "Bad Request", "bad request\n");
    const std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find('?'));
    std::string_view authorization;
    // Every later line is scanned for Authorization, matched without regard to case; if the header
    // appears twice, the last one wins.
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view header = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const size_t colon = header.find(':');
        if (colon != std::string_view::npos &&
            same_ascii_nocase(trimmed(header.substr(0, colon)), "Authorization"))
            authorization = trimmed(header.substr(colon + 1));
    }
    // The path is tested before the token, so an unauthenticated request for another path gets
    // 404, not 401.
    if (target != "/metrics") return simple(404, "Not Found", "not found\n");
    if (method != "GET" && method != "HEAD")
        return simple(405, "Method Not Allowed", "method not allowed\n", "Allow: GET, HEAD\r\n");
    if (!token_.empty() && !bearer_matches(authorization, token_))
        return simple(401, "Unauthorized", "unauthorized\n", "WWW-Authenticate: Bearer\r\n");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *body = text_;
    }
    *with_body = method == "GET";
    return status_head(200, "OK", "text/plain; version=0.0.4; charset=utf-8", (*body)->size());
}

// waits holds the listener at index 0 and held connection k at index k; new clients are appended
// only after the connection loop, so the indices stay aligned while drops erase entries.
void MetricsServer::serve(platform::TcpSocket listener) {
    std::list<Connection> held;  // oldest first
    // early marks a push-out or timeout and counts it in dropped_; finished or broken connections
    // are not counted.
    const auto drop = [&](std::list<Connection>::iterator it, bool early) {
        platform::tcp_close(it->socket);
        if (early) ++dropped_;
        return held.erase(it);
    };
    std::vector<platform::TcpWait> waits;
    char buf[4096];
    while (!stopping_) {
        waits.clear();
        waits.push_back({listener, true, false, false});
        for (const Connection& c : held)
            waits.push_back({c.socket, !c.answering, c.answering, false});
        if (!platform::tcp_wait(waits, WAIT_MS))
            std::this_thread::sleep_for(
                std::chrono::milliseconds(WAIT_MS));  // a failed wait must not spin
        const double now = now_s();

        size_t i = 1;
        for (auto it = held.begin(); it != held.end(); ++i) {
            Connection& c = *it;
            // A connection accepted at 100.0 must have its head whole by 102.0; if the head
            // completes at 101.5, the answer must be out by 111.5.
            const double deadline = c.since_s + (c.answering ? ANSWER_DEADLINE_S : HEAD_DEADLINE_S);
            if (!waits[i].ready) {
                it = now > deadline ? drop(it, true) : std::next(it);
                continue;
            }
            if (!c.answering) {
                const long n = platform::tcp_receive(c.socket, buf, sizeof buf);
                if (n == platform::TCP_WOULD_BLOCK) {
                    it = now > deadline ? drop(it, true) : std::next(it);
                    continue;
                }
                if (n <= 0) {  // closed before its request was whole, or broken
                    it = drop(it, false);
                    continue;
                }
                c.head.append(buf, static_cast<size_t>(n));
                const size_t end = head_end(c.head);
                if (end == std::string::npos) {
                    // A head past MAX_HEAD_BYTES with no blank line yet gets a bodiless 431, sent
                    // through the same path as any answer.
                    if (c.head.size() > MAX_HEAD_BYTES) {
                        c.out_head = status_head(431, "Request Header Fields Too Large",
                                                 "text/plain; charset=utf-8", 0);
                        c.answering = true;
                    } else if (now > deadline) {
                        it = drop(it, true);
                        continue;
                    }
                } else {
                    // Bytes after the blank line are discarded before parsing.
                    c.head.resize(end);
                    bool with_body = true;
                    c.out_head = answer_head(c.head, &with_body, &c.body);
                    if (!with_body) c.body.reset();
                    c.answering = true;
                }
                if (c.answering) c.since_s = now;  // the answer's own deadline from here
                ++it;
                continue;
            }
            // sending: the head, then the shared text
            bool broken = false;
            // Sends until all is out, the socket would block, or the send fails; each call covers
            // the rest of the current piece, head before body.
            for (;;) {
                const size_t head_size = c.out_head.size();
                const size_t total = head_size + (c.body ? c.body->size() : 0);
                if (c.sent >= total) break;
                const char* from = c.sent < head_size ? c.out_head.data() + c.sent
                                                      : c.body->data() + (c.sent - head_size);
                const size_t size = c.sent < head_size ? head_size - c.sent : total - c.sent;
                const long n = platform::tcp_send(c.socket, from, size);
                if (n == platform::TCP_WOULD_BLOCK) break;
                if (n < 0) {
                    broken = true;
                    break;
                }
                c.sent += static_cast<size_t>(n);
            }
            const size_t total = c.out_head.size() + (c.body ? c.body->size() : 0);
            if (broken || c.sent >= total)
                it = drop(it, false);
            else
                it = now > deadline ? drop(it, true) : std::next(it);
        }

        // new clients: every one waiting is taken; beyond the cap the oldest
        // still waiting for its head goes first, else the oldest answer
        if (waits[0].ready) {
            // At MAX_CONNECTIONS the first connection still reading its head is dropped (held
            // keeps accept order, so it is the oldest); failing that, the oldest overall is
            // dropped.
            size_t accepted = 0;
            for (platform::TcpSocket s;
                 (s = platform::tcp_accept(listener)) != platform::NO_TCP_SOCKET;) {
                ++accepted;
                if (held.size() >= MAX_CONNECTIONS) {
                    auto idle = std::find_if(held.begin(), held.end(),
                                             [](const Connection& c) { return !c.answering; });
                    drop(idle != held.end() ? idle : held.begin(), true);
                }
                Connection c;
                c.socket = s;
                c.since_s = now;
                held.push_back(std::move(c));
            }
            // a client waits that cannot be taken (no descriptor left): the
            // listener stays readable, and the loop must not spin on it
            if (accepted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_MS));
        }
        // Published once per round, so the test accessor never touches the list the thread owns.
        held_ = held.size();
    }
    for (Connection& c : held) platform::tcp_close(c.socket);
    held_ = 0;
    platform::tcp_close(listener);
}

}  // namespace kvo
