#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "platform/paths.h"

extern char** environ;

namespace kvo::platform {
namespace {

std::optional<std::string> read_small(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> read_link(const std::string& path) {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

// State letter from /proc/<pid>/stat; the name in brackets may hold anything, so look after the
// last ')'.
// The state letter of a /proc/<pid>/stat text.
std::optional<char> state_of_stat(const std::string& stat) {
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    return stat[close + 2];
}

// The usage in the text of /proc/<pid>/stat, which holds the times and the
// resident set both: after the name in parentheses (field 2), utime is
// field 14, stime 15, rss 24 (pages).
std::optional<ProcessUsage> usage_of_stat(const std::string& stat) {
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return std::nullopt;
    std::array<unsigned long long, 3> wanted{};  // utime, stime, rss
    const std::array<int, 3> fields{14, 15, 24};
    int field = 2;
    for (size_t i = 0; i < fields.size(); ++i) {
        while (field < fields[i]) {
            at = stat.find(' ', at + 1);
            if (at == std::string::npos) return std::nullopt;
            ++field;
        }
        char* end = nullptr;
        const char* from = stat.c_str() + at + 1;
        wanted[i] = std::strtoull(from, &end, 10);
        if (end == from) return std::nullopt;
    }
    static const long hz = sysconf(_SC_CLK_TCK);
    static const long page = sysconf(_SC_PAGESIZE);
    if (hz <= 0 || page <= 0) return std::nullopt;
    ProcessUsage u;
    u.cpu_s = static_cast<double>(wanted[0] + wanted[1]) / static_cast<double>(hz);
    u.memory_bytes = wanted[2] * static_cast<std::uint64_t>(page);
    return u;
}

bool is_wine_loader(std::string_view exe) {
    std::string_view base = path_basename(exe);
    return base.substr(0, 4) == "wine";
}

// The Windows program a Wine process runs: the first ".exe" file it has mapped.
std::optional<std::string> wine_image(const std::string& proc) {
    auto maps = read_small(proc + "/maps");
    if (!maps) return std::nullopt;
    for (std::string_view line : split_lines(*maps)) {
        size_t slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        std::string_view file = line.substr(slash);
        if (file.size() > 4 && iequals(file.substr(file.size() - 4), ".exe"))
            return std::string(file);
    }
    return std::nullopt;
}

// Host path of the program a process runs: its executable, or for a Wine loader the mapped image.
std::optional<std::string> image_host_path(const std::string& proc) {
    auto exe = read_link(proc + "/exe");
    if (!exe) return std::nullopt;
    if (is_wine_loader(*exe)) return wine_image(proc);
    return exe;
}

// A drive path when a drive of the prefix covers the host path, else the host path itself.
std::string windows_form(const std::string& host) {
    return to_windows(host).value_or(host);
}

std::vector<std::string> split_cmdline(const std::string& raw) {
    std::vector<std::string> args;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\0', pos);
        if (end == std::string::npos) end = raw.size();
        args.emplace_back(raw, pos, end - pos);
        pos = end + 1;
    }
    while (!args.empty() && args.back().empty()) args.pop_back();
    return args;
}

bool is_native_program(const std::string& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // let the start report why it cannot run
    char magic[2] = {0, 0};
    ssize_t n = ::read(fd, magic, 2);
    ::close(fd);
    return !(n == 2 && magic[0] == 'M' && magic[1] == 'Z');
}

// Full path of a program found on PATH, as a shell would find it.
std::optional<std::string> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

void close_fds_except(int keep) {
    // close_range is a plain system call, safe between fork and exec
    if (keep > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
    syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*e->d_name == '\0' || *end != '\0' || pid <= 0) continue;
        std::string proc = std::string("/proc/") + e->d_name;
        auto stat = read_small(proc + "/stat");
        auto state = stat ? state_of_stat(*stat) : std::nullopt;
        if (!state || *state == 'Z' || *state == 'X') continue;  // gone, or a zombie
        ProcessInfo info;
        info.pid = static_cast<int>(pid);
        info.usage = usage_of_stat(*stat);  // read once, with the state
        if (auto comm = read_small(proc + "/comm")) {
            info.name = *comm;
            while (!info.name.empty() && info.name.back() == '\n') info.name.pop_back();
        }
        // the image first: a process that is ending loses it before its arguments
        auto image = image_host_path(proc);
        auto raw = read_small(proc + "/cmdline");
        if (raw) info.args = split_cmdline(*raw);
        // argv[0] keeps whatever form the program was started with, so the
        // program path comes from the image itself
        info.image_unread = !image;
        if (image) {
            if (info.args.empty()) {
                info.args.push_back(windows_form(*image));
            } else {
                info.args[0] = windows_form(*image);
            }
        }
        out.push_back(std::move(info));
    }
    closedir(d);
    return out;
}

std::optional<std::string> process_image_path(int pid) {
    auto image = image_host_path("/proc/" + std::to_string(pid));
    if (!image) return std::nullopt;
    return windows_form(*image);
}

std::optional<std::string> start_process(std::string_view program,
                                         const std::vector<std::string>& args, int show_state) {
    const std::string host = to_host(program);
    const bool native = is_native_program(host);

    // Everything is built before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> argv_s;
    std::string exec_path;
    if (native) {
        exec_path = host;
        argv_s.emplace_back(program);
    } else {
        auto wine = find_on_path("wine");
        if (!wine) return "wine: " + std::string(std::strerror(ENOENT));
        exec_path = *wine;
        argv_s.emplace_back("wine");
        if (show_state == SHOW_MINIMIZE) {
            argv_s.emplace_back("start");
            argv_s.emplace_back("/min");
        }
        argv_s.emplace_back(program);
    }
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "KVO_SHOW_WINDOW=", 16) != 0) env_s.emplace_back(*e);
    if (native) env_s.push_back("KVO_SHOW_WINDOW=" + std::to_string(show_state));
    std::vector<char*> envp;
    for (std::string& v : env_s) envp.push_back(v.data());
    envp.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return std::string(std::strerror(err));
    }
    if (child == 0) {
        // First child: a new session, then a grandchild that init adopts, so
        // the caller never has to reap the program.
        ::close(pipefd[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild < 0) {
            int err = errno;
            (void)!::write(pipefd[1], &err, sizeof err);
            _exit(1);
        }
        if (grandchild > 0) _exit(0);
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        close_fds_except(pipefd[1]);
        signal(SIGPIPE, SIG_DFL);
        execve(exec_path.c_str(), argv.data(), envp.data());
        int err = errno;
        (void)!::write(pipefd[1], &err, sizeof err);
        _exit(127);
    }
    ::close(pipefd[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = ::read(pipefd[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(pipefd[0]);
    if (n == static_cast<ssize_t>(sizeof err)) return std::string(std::strerror(err));
    return std::nullopt;
}

bool terminate_process(int pid) {
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

std::optional<double> process_start_time(int pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = read_small("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // after the name in parentheses: state is field 3, starttime field 22
    size_t at = stat->rfind(')');
    if (at == std::string::npos) return std::nullopt;
    for (int field = 2; field < 22 && at != std::string::npos; ++field)
        at = stat->find(' ', at + 1);
    if (at == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const unsigned long long ticks = std::strtoull(stat->c_str() + at + 1, &end, 10);
    if (end == stat->c_str() + at + 1) return std::nullopt;
    static const std::optional<double> boot = []() -> std::optional<double> {
        auto text = read_small("/proc/stat");
        if (!text) return std::nullopt;
        size_t b = text->find("\nbtime ");
        if (b == std::string::npos) return std::nullopt;
        return std::strtod(text->c_str() + b + 7, nullptr);
    }();
    const long hz = sysconf(_SC_CLK_TCK);
    if (!boot || hz <= 0) return std::nullopt;
    return *boot + static_cast<double>(ticks) / static_cast<double>(hz);
}

std::optional<ProcessUsage> process_usage(int pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = read_small("/proc/" + std::to_string(pid) + "/stat");
    return stat ? usage_of_stat(*stat) : std::nullopt;
}

bool process_exists(int pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) == 0) return true;
    return errno == EPERM;
}

int current_process_id() {
    return static_cast<int>(getpid());
}

OpenForWriting OpenForWriting::of_processes(const std::vector<int>& pids) {
    OpenForWriting out;
    for (int pid : pids) {
        const std::string proc = "/proc/" + std::to_string(pid);
        DIR* d = opendir((proc + "/fd").c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            auto info = read_small(proc + "/fdinfo/" + e->d_name);
            if (!info) continue;
            size_t at = info->find("flags:");
            if (at == std::string::npos) continue;
            unsigned long flags = std::strtoul(info->c_str() + at + 6, nullptr, 8);
            if ((flags & O_ACCMODE) == O_RDONLY) continue;
            struct stat st;
            if (::stat((proc + "/fd/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            out.ids_.emplace_back(static_cast<std::uint64_t>(st.st_dev),
                                  static_cast<std::uint64_t>(st.st_ino));
        }
        closedir(d);
    }
    std::sort(out.ids_.begin(), out.ids_.end());
    out.ids_.erase(std::unique(out.ids_.begin(), out.ids_.end()), out.ids_.end());
    return out;
}

bool file_held(std::string_view path, const std::function<const OpenForWriting&()>& writers) {
    int fd = ::open(to_host(path).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok || !S_ISREG(st.st_mode)) return false;
    // the administrator opens read-only files anyway; they still count as held
    if ((st.st_mode & 0222) == 0) return true;
    return writers().contains(static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino));
}

}  // namespace kvo::platform
