// A small HTTP server on 127.0.0.1 for tests of what the manager posts: it
// records every request and answers each as it was told (a status and a body,
// after a delay, or not at all until the server goes).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_socket.h"

namespace kvo::test {

class HttpTestServer {
  public:
    struct Answer {
        int status = 200;
        std::string body = R"({"errcode":0,"errmsg":"ok"})";
        int delay_ms = 0;     // wait before answering
        bool respond = true;  // false: read the request, then never answer
    };
    struct Request {
        std::string method;
        std::string target;  // path and query as sent
        std::string content_type;
        std::string body;
    };

    HttpTestServer();
    ~HttpTestServer();  // closes every connection, answered or held
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:<port><path>".
    std::string url(std::string_view path = "/hook") const;
    // The next requests get these answers in order; later ones get the default.
    void answer_next(std::vector<Answer> answers);
    void set_default_answer(Answer answer);
    // Every request whose path (the target without its query) is `path` gets
    // this answer, before the answers of answer_next; for posts that arrive
    // in no fixed order.
    void answer_path(std::string path, Answer answer);

    std::vector<Request> requests() const;
    std::size_t answered() const;  // requests that got an answer
    // Waits at most max_wait_s (a safety net, not a measure) until n requests came.
    bool wait_for_requests(std::size_t n, double max_wait_s = 60) const;

  private:
    void accept_loop();
    void serve(net::Socket s);

    net::Socket listener_ = net::NO_SOCKET;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Answer> next_;
    std::vector<std::pair<std::string, Answer>> by_path_;
    Answer default_;
    std::vector<Request> requests_;
    std::size_t answered_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace kvo::test
