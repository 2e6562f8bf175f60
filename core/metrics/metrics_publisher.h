// Where the fleet's figures go for Prometheus: kvo.prom in the folder of
// METRICS_DIR (the folder a textfile collector reads) and, with
// METRICS_LISTEN, the manager's own /metrics endpoint. Settings of
// kvo_manager.ini, both off when absent:
//
//   METRICS_DIR=C:\Program Files\windows_exporter\textfile_inputs
//   METRICS_LISTEN=127.0.0.1:9871        loopback: no token needed
//   METRICS_TOKEN=sbox:...                the bearer token an address beyond
//                                         loopback asks for; protected by
//                                         `kvoctl metrics protect-token`
//
// Only the holder of kvo_watchdog.lock publishes (Unattended does it after
// each pass), so that one process writes the file and listens. Two
// installations given the same METRICS_DIR would overwrite each other's
// kvo.prom at every pass: the writer holds kvo.prom.lock in that folder (a
// name no textfile collector reads) while it publishes there, and a second
// one does not write and says so.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "metrics/metrics_server.h"
#include "platform/file_lock.h"

namespace kvo {

inline constexpr std::string_view METRICS_FILE = "kvo.prom";
inline constexpr std::string_view METRICS_LOCK_FILE = "kvo.prom.lock";

struct MetricsSettings {
    std::string dir;  // where kvo.prom goes (relative: to the application folder); empty: nowhere
    std::string listen;         // METRICS_LISTEN as written; empty: no endpoint
    std::string token;          // the opened token; never shown or logged
    std::string token_problem;  // a protected token that cannot be opened (Chinese)

    bool active() const { return !dir.empty() || !listen.empty(); }
    bool operator==(const MetricsSettings&) const = default;
};

// The metrics settings of kvo_manager.ini's bytes.
MetricsSettings parse_metrics_settings(std::string_view ini_bytes);

// The folder of a METRICS_DIR value (a relative one lies in the application
// folder), and the path of kvo.prom in it.
std::string metrics_folder(const std::string& dir);
std::string metrics_file_path(const std::string& dir);

class MetricsPublisher {
  public:
    MetricsPublisher() = default;
    ~MetricsPublisher();  // writes what is still waiting, stops the endpoint
    MetricsPublisher(const MetricsPublisher&) = delete;
    MetricsPublisher& operator=(const MetricsPublisher&) = delete;

    // Follows the settings: the endpoint starts, moves or stops. A token is
    // required beyond loopback: without one the endpoint does not start.
    void use_settings(const MetricsSettings& settings);
    bool active() const { return settings_.active(); }

    // Hands the text to the endpoint and has kvo.prom written (atomically: a
    // temporary name that does not end in .prom, flushed to disk, then a
    // rename over it) on a thread of its own, so that the pass never waits for
    // the disk; a text not yet written when the next comes is skipped.
    void publish(const std::string& text);
    // Waits until the last text handed over is in the file (or failed).
    void wait_written();

    // What the trader must know, one Chinese line each: an endpoint served
    // beyond loopback (said for as long as it is), a folder that cannot be
    // written or that another installation writes to, an address that cannot
    // be listened on, a missing token.
    std::vector<std::string> problems() const;

    // The endpoint's port while it serves, else 0.
    int port() const { return server_.serving() ? server_.port() : 0; }

  private:
    struct Pending {
        std::string path, folder, text;  // folder empty: only give the folder's lock back
    };
    void write_loop();

    MetricsSettings settings_;
    bool applied_ = false;
    MetricsServer server_;
    std::string listen_problem_;  // the endpoint could not start, or serves beyond loopback
    // the file's writer and what it shares with the pass
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Pending> pending_;
    bool writing_ = false;
    bool closing_ = false;
    std::string write_problem_;                        // the last write of kvo.prom failed
    std::unique_ptr<platform::FileLock> folder_lock_;  // the writer thread's alone
    std::thread writer_;                               // last: started when the first file is due
    std::string listen_failed_;  // why the endpoint could not listen: tried again at each pass
};

}  // namespace kvo
