/*
 * Reads the metrics settings and carries them out: use_settings starts, moves or stops the
 * endpoint, and publish gives the text to the endpoint and queues one file write. A writer thread,
 * started by the first publish, takes the newest queued job under mutex_ and writes it with the
 * lock released, holding the folder's lock file meanwhile. pending_, writing_, closing_ and
 * write_problem_ are shared with that thread under mutex_. wait_written, the destructor and the
 * thread all wait on wake_.
 */
#include "metrics/metrics_publisher.h"

#include <utility>

#include "base/app_settings.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/secrets.h"

namespace kvo {
namespace {

// A drive path ("C:\..."), a share ("\\server\...") or a host path ("/...").
bool absolute_path(std::string_view path) {
    // A second character ':' counts as a drive path, so "C:\x" and also "C:x" are taken as
    // absolute.
    if (path.size() >= 2 && path[1] == ':') return true;
    return !path.empty() && (path.front() == '/' || path.front() == '\\');
}

}  // namespace

MetricsSettings parse_metrics_settings(std::string_view ini_bytes) {
    MetricsSettings s;
    if (auto dir = parse_setting(ini_bytes, "METRICS_DIR")) s.dir = *dir;
    if (auto listen = parse_setting(ini_bytes, "METRICS_LISTEN")) s.listen = *listen;
    // An empty METRICS_TOKEN counts as absent. The parsed copy is wiped whether it was protected
    // or plain.
    if (auto token = parse_setting(ini_bytes, "METRICS_TOKEN"); token && !token->empty()) {
        if (platform::is_protected_secret(*token)) {
            if (auto opened = platform::unprotect_secret(*token))
                s.token = std::move(*opened);
            else
                s.token_problem =
                    "METRICS_TOKEN 无法解开（由另一用户或另一台机器保护，或密钥已丢失）";
        } else {
            s.token = *token;
        }
        platform::wipe_secret(*token);
    }
    return s;
}

std::string metrics_folder(const std::string& dir) {
    // A relative value such as "metrics" becomes that folder inside app_dir().
    return absolute_path(dir) ? dir : path_join(platform::app_dir(), dir);
}

std::string metrics_file_path(const std::string& dir) {
    return path_join(metrics_folder(dir), METRICS_FILE);
}

void MetricsPublisher::use_settings(const MetricsSettings& settings) {
    // an endpoint that could not listen (the port still taken) tries again at each pass
    const bool retry = !listen_failed_.empty();
    // Once applied, identical settings do nothing unless an earlier listen failed and is to be
    // tried again.
    if (applied_ && settings == settings_ && !retry) return;
    const bool endpoint_changed = !applied_ || retry || settings.listen != settings_.listen ||
                                  settings.token != settings_.token;
    settings_ = settings;
    applied_ = true;
    // With no folder, an empty Pending makes the writer thread give the folder's lock back. This
    // is queued only when that thread exists.
    if (settings_.dir.empty()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            write_problem_.clear();
            if (writer_.joinable()) pending_ = Pending{};  // the folder's lock goes back
        }
        wake_.notify_all();
    }
    // A change of dir alone leaves a running endpoint as it is.
    if (!endpoint_changed) return;
    server_.stop();
    listen_problem_.clear();
    listen_failed_.clear();
    if (settings_.listen.empty()) return;
    const auto address = parse_listen_address(settings_.listen);
    if (!address) {
        listen_problem_ = "METRICS_LISTEN=" + settings_.listen +
                          " 不是“地址:端口”（例如 127.0.0.1:9871），指标端点未启动";
        return;
    }
    const bool loopback = loopback_host(address->host);
    // Beyond loopback the endpoint only starts with a token. When a protected token could not be
    // opened, its reason is added to the message.
    if (!loopback && settings_.token.empty()) {
        listen_problem_ = "指标端点未启动：METRICS_LISTEN=" + settings_.listen +
                          " 不是本机回环地址，需要先设置令牌（kvoctl metrics protect-token）" +
                          (settings_.token_problem.empty() ? "" : "；" + settings_.token_problem);
        return;
    }
    std::string error;
    // on loopback the token is not asked for: whoever reaches it is on this machine
    if (!server_.start(*address, loopback ? std::string() : settings_.token, &error)) {
        listen_problem_ =
            "指标端点无法在 " + settings_.listen + " 上监听（端口被占用或地址不属于本机）";
        listen_failed_ = error;
        return;
    }
    // A successful start beyond loopback still sets listen_problem_, so problems() keeps warning
    // that the endpoint serves off this machine.
    if (!loopback)
        listen_problem_ = "指标端点 /metrics 在 " + settings_.listen +
                          " 上对本机以外提供，请求须带令牌（Authorization: Bearer）";
}

MetricsPublisher::~MetricsPublisher() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    // write_loop returns only once pending_ is empty, so a job queued before closing_ is still
    // written before the join returns.
    if (writer_.joinable()) writer_.join();  // the last text still goes to the file
}

void MetricsPublisher::publish(const std::string& text) {
    if (server_.serving()) server_.set_text(text);
    if (settings_.dir.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // a write still waiting is replaced: only the newest text matters
        pending_ = Pending{metrics_file_path(settings_.dir), metrics_folder(settings_.dir), text};
    }
    if (!writer_.joinable()) writer_ = std::thread([this] { write_loop(); });
    wake_.notify_all();
}

void MetricsPublisher::wait_written() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns only when nothing is queued and no write is in progress, so the last handed text is
    // written or has failed.
    wake_.wait(lock, [this] { return !pending_ && !writing_; });
}

void MetricsPublisher::write_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || closing_; });
        // Both conditions are checked so that closing_ still drains a waiting job first.
        if (!pending_) return;
        const Pending job = std::move(*pending_);
        pending_.reset();
        writing_ = true;
        lock.unlock();
        std::string problem;
        if (job.folder.empty()) {
            folder_lock_.reset();
        } else {
            // the folder is the exporter's; made when missing, so that the first
            // pass after setting it up already writes
            (void)platform::make_dirs(job.folder);  // a failure shows in the lock or the write
            const std::string lock_path = path_join(job.folder, METRICS_LOCK_FILE);
            if (!folder_lock_ || folder_lock_->path() != lock_path)
                folder_lock_ = std::make_unique<platform::FileLock>(lock_path);
            // A lock held elsewhere with no open error means another installation writes here. A
            // lock file that cannot be opened falls through to the write, whose error then names
            // the cause.
            if (!folder_lock_->held() && !folder_lock_->try_lock() &&
                folder_lock_->open_error().empty()) {
                problem = "指标文件 " + platform::display_path(job.path) +
                          " 正由另一个管理器（另一安装，METRICS_DIR 相同）写入，本安装不写；"
                          "请给每个安装设置各自的 METRICS_DIR";
            } else {
                // a lock file that cannot be opened (a read-only folder): the
                // write says why
                std::string error;
                if (!platform::write_file_atomic(job.path, job.text, &error))
                    problem = "无法写入指标文件 " + platform::display_path(job.path) + "：" + error;
            }
        }
        lock.lock();
        writing_ = false;
        // Each finished job replaces the last problem, so a successful write clears an earlier
        // failure.
        write_problem_ = problem;
        wake_.notify_all();
    }
}

std::vector<std::string> MetricsPublisher::problems() const {
    std::vector<std::string> out;
    if (!listen_problem_.empty()) out.push_back(listen_problem_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!write_problem_.empty()) out.push_back(write_problem_);
    return out;
}

}  // namespace kvo
