#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/paths.h"

extern char** environ;

namespace kvo::platform {
namespace {

class PosixChild : public ChildProcess {
public:
    PosixChild(pid_t pid, int in_fd, int out_fd) : pid_(pid), in_(in_fd), out_(out_fd) {}
    ~PosixChild() override { kill(); }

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

    std::optional<std::string> read_line(int timeout_ms) override {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (out_ < 0) return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            char buf[4096];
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

    void kill() override {
        if (in_ >= 0) ::close(in_), in_ = -1;
        if (out_ >= 0) ::close(out_), out_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

    bool alive() override {
        if (pid_ <= 0) return false;
        int status = 0;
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
    std::string buffer_;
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
        return nullptr;
    }
    // a child that died must not kill the manager with SIGPIPE on the next write
    signal(SIGPIPE, SIG_IGN);
    return std::make_unique<PosixChild>(pid, to_child[1], from_child[0]);
}

}  // namespace kvo::platform

namespace kvo::platform {

std::optional<std::string> env_var(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::vector<std::string> default_python_command() { return {"wine", "python.exe"}; }

std::string script_path_for(const std::vector<std::string>& command, const std::string& host_path) {
    if (command.empty()) return host_path;
    const std::string& prog = command.front();
    std::string base = prog.substr(prog.find_last_of('/') + 1);
    if (base.rfind("wine", 0) != 0) return host_path;
    return to_windows(host_path).value_or(host_path);
}

}  // namespace kvo::platform
