/*
 * Runs the tests' HTTP server. One acceptor thread polls the loopback listener every 50 ms and
 * starts a thread for each connection. That thread reads one request, records it and picks its
 * answer under the shared mutex: a matching path rule first, then the queue of next answers, then
 * the default. changed_ wakes waiters when a request is recorded, when an answer is sent and when
 * the server stops. Delays also wait on changed_, so destruction cuts them short.
 */
#include "http_test_server.h"

#include <algorithm>

#include <chrono>

namespace kvo::test {
namespace {

// Lowers ASCII letters only; this is enough to find header names without regard to case.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

HttpTestServer::HttpTestServer() {
    listener_ = net::listen_loopback(&port_);
    // If listening fails, no thread starts, port_ stays 0 and no request ever arrives.
    if (listener_ != net::NO_SOCKET) acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock before notifying, so a delayed answer wakes at once. The
        // acceptor and the connection loops check the flag at least every 50 ms.
        stopping_ = true;
    }
    changed_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    // The acceptor is joined first, so connections_ no longer grows while it is walked.
    for (std::thread& t : connections_) t.join();
    net::close_socket(listener_);
}

std::string HttpTestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpTestServer::answer_next(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    for (Answer& a : answers) next_.push_back(std::move(a));
}

void HttpTestServer::answer_path(std::string path, Answer answer) {
    std::lock_guard lock(mutex_);
    by_path_.emplace_back(std::move(path), std::move(answer));
}

void HttpTestServer::set_default_answer(Answer answer) {
    std::lock_guard lock(mutex_);
    default_ = std::move(answer);
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HttpTestServer::answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

bool HttpTestServer::wait_for_requests(std::size_t n, double max_wait_s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(max_wait_s),
                             [&] { return requests_.size() >= n; });
}

void HttpTestServer::accept_loop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        // The 50 ms wait bounds how long a stop request goes unseen.
        const net::Socket c = net::accept_within(listener_, 50);
        if (c == net::NO_SOCKET) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, c] { serve(c); });
    }
}

void HttpTestServer::serve(net::Socket s) {
    const auto stopping = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    // one request per connection: the head, then Content-Length bytes
    std::string data;
    size_t head_end = std::string::npos, length = 0;
    char buf[4096];
    while (!stopping()) {
        // The request is whole once the head, its 4-byte blank line and the body are in. For
        // example, a head ending at 120 with Content-Length 30 needs 154 bytes.
        if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
        const int n = net::receive_within(s, buf, sizeof(buf), 50);
        // -2 means nothing arrived within 50 ms, so the loop checks for stopping and waits again.
        if (n == -2) continue;
        // The peer closed or an error came before a full request, so nothing is recorded.
        if (n <= 0) {
            net::close_socket(s);
            return;
        }
        data.append(buf, static_cast<size_t>(n));
        if (head_end == std::string::npos &&
            (head_end = data.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = lower(data.substr(0, head_end));
            const size_t at = head.find("\r\ncontent-length:");
            // 17 is the length of "\r\ncontent-length:"; stoul skips any spaces after the colon.
            if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
        }
    }
    // The server stopped before the head was complete, so the connection is dropped without a
    // record.
    if (head_end == std::string::npos) {
        net::close_socket(s);
        return;
    }
    Request r;
    const std::string head = data.substr(0, head_end);
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    r.method = head.substr(0, sp1);
    // The target lies between the first two spaces of the request line; "POST /hook?x=1 HTTP/1.1"
    // gives "/hook?x=1".
    r.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string lowered = lower(head);
    if (const size_t at = lowered.find("\r\ncontent-type:"); at != std::string::npos) {
        // 15 is the length of "\r\ncontent-type:". Offsets found in the lowered copy hold in head
        // because lowering keeps the length.
        const size_t start = head.find_first_not_of(' ', at + 15);
        r.content_type = head.substr(start, head.find("\r\n", start) - start);
    }
    // The body is cut to Content-Length bytes; any bytes after it are ignored.
    r.body = data.substr(head_end + 4, length);
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        // Path rules compare the target with its query removed, and find_if lets the first rule
        // added for a path win. Path answers are copied, so they serve every request; queued
        // answers are used once.
        const std::string path = r.target.substr(0, r.target.find('?'));
        const auto by_path = std::find_if(by_path_.begin(), by_path_.end(),
                                          [&](const auto& p) { return p.first == path; });
        if (by_path != by_path_.end()) {
            answer = by_path->second;
        } else if (!next_.empty()) {
            answer = std::move(next_.front());
            next_.pop_front();
        } else {
            answer = default_;
        }
        // The request is recorded before any delay or hold, so wait_for_requests can return while
        // the reply is still pending.
        requests_.push_back(std::move(r));
    }
    changed_.notify_all();
    if (!answer.respond) {
        // hold the connection until the client gives up or the server goes
        while (!stopping() && net::receive_within(s, buf, sizeof(buf), 50) == -2) {
        }
        net::close_socket(s);
        return;
    }
    if (answer.delay_ms > 0) {
        // After the wait, the reply is sent even if the server is stopping.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(answer.delay_ms),
                          [this] { return stopping_; });
    }
    // The reply always has the status line reason "X", a JSON content type and Connection: close,
    // since each connection carries one request.
    const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) +
                              " X\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" +
                              answer.body;
    net::send_all(s, reply);
    {
        std::lock_guard lock(mutex_);
        // Only connections that got a reply are counted; held connections never are.
        ++answered_;
    }
    changed_.notify_all();
    net::close_socket(s);
}

}  // namespace kvo::test
