// The MetaTrader 5 package operations the core needs, as plain C++ records,
// and the real implementation: a Python bridge process that has the package.
// The fallback figures and closing built on it live with the EA channel.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvo::mt5 {

// The package's constants, with its values.
inline constexpr int DEAL_TYPE_BUY = 0;
inline constexpr int DEAL_TYPE_SELL = 1;
inline constexpr int DEAL_ENTRY_IN = 0;
inline constexpr int DEAL_ENTRY_OUT = 1;
inline constexpr int DEAL_ENTRY_INOUT = 2;
inline constexpr int DEAL_ENTRY_OUT_BY = 3;
inline constexpr int POSITION_TYPE_BUY = 0;
inline constexpr int POSITION_TYPE_SELL = 1;
inline constexpr int TRADE_ACTION_DEAL = 1;
inline constexpr int ORDER_TYPE_BUY = 0;
inline constexpr int ORDER_TYPE_SELL = 1;
inline constexpr int ORDER_TIME_GTC = 0;
inline constexpr int ORDER_FILLING_IOC = 1;
inline constexpr int TRADE_RETCODE_DONE = 10009;

struct AccountInfo {
    std::int64_t login = 0;
    double balance = 0.0;
    double equity = 0.0;
    double profit = 0.0;
};

struct TerminalInfo {
    std::string path;       // the installation (program) folder
    std::string data_path;  // the data folder
};

struct Tick {
    std::int64_t time = 0;  // seconds since 1970 on the trade server's clock
    double bid = 0.0;
    double ask = 0.0;
};

struct Deal {
    std::int64_t time = 0;  // server clock, as for ticks
    int type = 0;
    int entry = 0;
    double profit = 0.0;
    double commission = 0.0;
    double swap = 0.0;
};

struct Position {
    std::uint64_t ticket = 0;
    std::string symbol;
    int type = 0;
    double volume = 0.0;
};

struct CloseRequest {
    int action = TRADE_ACTION_DEAL;
    std::string symbol;
    double volume = 0.0;
    int type = ORDER_TYPE_SELL;
    std::uint64_t position = 0;
    double price = 0.0;
    int deviation = 20;
    int magic = 0;
    std::string comment = "多开器平仓";
    int type_time = ORDER_TIME_GTC;
    int type_filling = ORDER_FILLING_IOC;
};

struct OrderResult {
    int retcode = 0;
};

// Raised by an operation when the package itself fails: it is missing, or the
// package raised an error, or its answer does not have the form of the result.
struct Mt5Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Raised when the process that held the package's connection was lost during
// a call (it died, did not answer in time, wrote something that is not an
// answer, or was abandoned), and by every call but initialize until the next
// initialize: the connection went with that process, so nothing begun on it
// can be finished.
struct Mt5Lost : Mt5Error {
    using Mt5Error::Mt5Error;
};

// One connection at a time, as the package has it. "No result" of the
// package is an empty optional.
class Mt5Api {
  public:
    virtual ~Mt5Api() = default;
    // Whether the package can be used at all (for the bridge: it starts and has the package).
    virtual bool available() { return true; }
    // From any thread: a call under way gives up at once with Mt5Lost, and so
    // does every later call. For ending a worker that waits on a hanging package.
    virtual void abandon() {}

    virtual bool initialize(const std::string& path, bool portable) = 0;
    virtual std::optional<AccountInfo> account_info() = 0;
    virtual std::optional<TerminalInfo> terminal_info() = 0;
    virtual std::optional<std::vector<std::string>> symbols_get() = 0;  // symbol names
    virtual std::optional<Tick> symbol_info_tick(const std::string& symbol) = 0;
    // Deals from..to (seconds since 1970), passed as date-times carrying utc_offset_s.
    virtual std::optional<std::vector<Deal>> history_deals_get(double from_s, double to_s,
                                                               int utc_offset_s) = 0;
    virtual std::optional<std::vector<Position>> positions_get() = 0;
    virtual std::optional<OrderResult> order_send(const CloseRequest& request) = 0;
    virtual void shutdown() = 0;
};

// The bridge to a Python that has the MetaTrader5 package: one long-lived
// child running kvo_mt5_bridge.py, JSON lines, one request per call. Each
// request has one deadline, whatever the child writes meanwhile; a child that
// misses it, dies, or writes a line that is not an answer (or one longer than
// max_line_bytes) is ended, and the call raises Mt5Lost. Only initialize
// starts a new child: until then every other call raises Mt5Lost, and
// shutdown does nothing (no child, no connection).
class BridgeApi : public Mt5Api {
  public:
    struct Options {
        std::vector<std::string> command;   // interpreter and its leading arguments
        std::string script;                 // the bridge script, as the interpreter sees it
        int timeout_ms = 5000;              // per request
        int init_timeout_ms = 10000;        // initialize may start a terminal
        double retry_after_s = 60.0;        // after a failed start, wait before the next try
        size_t max_line_bytes = 16u << 20;  // no answer of the package comes near it
    };

    // From the environment: KVO_MT5_PYTHON (default "pythonw" on Windows,
    // "wine python.exe" on Linux), KVO_MT5_BRIDGE (default: the script beside
    // the application, else in the source tree), KVO_MT5_TIMEOUT_MS.
    static Options default_options();

    explicit BridgeApi(Options options);
    ~BridgeApi() override;

    // True when the bridge runs and the package imports. Starts the bridge if needed.
    bool available() override;
    // Why the bridge is not available ("" when it is).
    std::string problem() const;
    void abandon() override;

    bool initialize(const std::string& path, bool portable) override;
    std::optional<AccountInfo> account_info() override;
    std::optional<TerminalInfo> terminal_info() override;
    std::optional<std::vector<std::string>> symbols_get() override;
    std::optional<Tick> symbol_info_tick(const std::string& symbol) override;
    std::optional<std::vector<Deal>> history_deals_get(double from_s, double to_s,
                                                       int utc_offset_s) override;
    std::optional<std::vector<Position>> positions_get() override;
    std::optional<OrderResult> order_send(const CloseRequest& request) override;
    void shutdown() override;

  private:
    // One request and its answer's result; raises Mt5Error for anything but a clean answer.
    nlohmann::json call(const char* op, nlohmann::json args, bool slow);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::mt5
