/*
 * Starts a program with its standard input and output on pipes and its error output sent to
 * /dev/null, then talks to it line by line. start makes three close-on-exec pipes, spawns through
 * posix_spawnp, and hands the parent's pipe ends and a non-blocking wake pipe to PosixChild.
 * read_line polls the output pipe and the wake pipe together, so interrupt from another thread
 * ends a wait early. kill closes both pipes, sends SIGKILL and reaps the child. The helpers after
 * it read environment variables and turn a script path into Windows form when the command runs
 * under wine.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/paths.h"

extern char** environ;

namespace kvo::platform {
namespace {

class PosixChild : public ChildProcess {
  public:
    PosixChild(pid_t pid, int in_fd, int out_fd, int wake_r, int wake_w)
        : pid_(pid), in_(in_fd), out_(out_fd), wake_r_(wake_r), wake_w_(wake_w) {}
    ~PosixChild() override {
        kill();
        ::close(wake_r_);
        ::close(wake_w_);
    }

    bool write_line(std::string_view line) override {
        if (in_ < 0) return false;
        std::string data(line);
        data += '\n';
        std::string_view rest = data;
        while (!rest.empty()) {
            ssize_t n = ::write(in_, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            rest.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Lines already buffered come first; otherwise it waits on the pipe until the deadline. A line
    // longer than max_bytes, or more than max_bytes without a newline, gives nullopt. At end of
    // output, out_ is closed and the loop goes on, so buffered lines are still handed out before
    // nullopt.
    std::optional<std::string> read_line(int timeout_ms, size_t max_bytes) override {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (auto line = buffer_.take_line()) {
                if (line->size() > max_bytes) return std::nullopt;
                return line;
            }
            if (buffer_.pending() > max_bytes || out_ < 0 || interrupted_) return std::nullopt;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p[2] = {{out_, POLLIN, 0}, {wake_r_, POLLIN, 0}};
            int r = ::poll(p, 2, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            // A timeout, a poll error or any activity on the wake pipe ends the wait. The wake
            // byte is never read, so later polls also return at once.
            if (r <= 0 || p[1].revents != 0) return std::nullopt;
            char buf[65536];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(out_);
                out_ = -1;
                continue;
            }
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    void interrupt() override {
        interrupted_ = true;
        char one = 1;
        // the pipe only needs to become readable; a full pipe already is
        [[maybe_unused]] ssize_t n = ::write(wake_w_, &one, 1);
    }

    void kill() override {
        if (in_ >= 0) ::close(in_), in_ = -1;
        if (out_ >= 0) ::close(out_), out_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // Reaping leaves no zombie behind; the wait is retried only when a signal interrupts
            // it.
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

    bool alive() override {
        if (pid_ <= 0) return false;
        int status = 0;
        // WNOHANG checks without blocking. A reaped child sets pid_ to -1, so a later kill signals
        // nothing. An error from waitpid still reports the child as alive.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

  private:
    pid_t pid_;
    int in_;
    int out_;
    int wake_r_;
    int wake_w_;
    std::atomic<bool> interrupted_{false};
    LineBuffer buffer_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
    if (argv.empty()) return nullptr;
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]), ::close(to_child[1]);
        return nullptr;
    }
    int wake[2];
    // The wake pipe is non-blocking, so interrupt never stalls on a full pipe.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(to_child[0]), ::close(to_child[1]);
        ::close(from_child[0]), ::close(from_child[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (rc != 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::close(wake[0]), ::close(wake[1]);
        return nullptr;
    }
    // a child that died must not kill the manager with SIGPIPE on the next write
    signal(SIGPIPE, SIG_IGN);
    return std::make_unique<PosixChild>(pid, to_child[1], from_child[0], wake[0], wake[1]);
}

}  // namespace kvo::platform

namespace kvo::platform {

std::optional<std::string> env_var(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    // An empty value counts as unset.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::vector<std::string> default_python_command() {
    return {"wine", "python.exe"};
}

std::string script_path_for(const std::vector<std::string>& command, const std::string& host_path) {
    if (command.empty()) return host_path;
    const std::string& prog = command.front();
    std::string base = prog.substr(prog.find_last_of('/') + 1);
    // Only a program whose base name starts with wine gets a converted path; if conversion fails,
    // the host path is kept. With no slash, npos + 1 wraps to 0 and the whole name is the base.
    // Example: /usr/bin/wine64 gives wine64, which matches.
    if (base.rfind("wine", 0) != 0) return host_path;
    return to_windows(host_path).value_or(host_path);
}

}  // namespace kvo::platform
