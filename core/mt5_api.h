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

// Raised by an operation when the package itself fails: it is missing, its
// bridge died or did not answer in time, or the package raised an error.
struct Mt5Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One connection at a time, as the package has it. "No result" of the
// package is an empty optional.
class Mt5Api {
public:
    virtual ~Mt5Api() = default;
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
// child running kvo_mt5_bridge.py, JSON lines, one request per call.
class BridgeApi : public Mt5Api {
public:
    struct Options {
        std::vector<std::string> command;  // interpreter and its leading arguments
        std::string script;                // the bridge script, as the interpreter sees it
        int timeout_ms = 5000;             // per request
        int init_timeout_ms = 10000;       // initialize may start a terminal
        double retry_after_s = 60.0;       // after a failed start, wait before the next try
    };

    // From the environment: KVO_MT5_PYTHON (default "pythonw" on Windows,
    // "wine python.exe" on Linux), KVO_MT5_BRIDGE (default: the script beside
    // the application, else in the source tree), KVO_MT5_TIMEOUT_MS.
    static Options default_options();

    explicit BridgeApi(Options options);
    ~BridgeApi() override;

    // True when the bridge runs and the package imports. Starts the bridge if needed.
    bool available();
    // Why the bridge is not available ("" when it is).
    std::string problem() const { return problem_; }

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
    // One request and its answer; raises Mt5Error for anything but a clean answer.
    nlohmann::json call(const char* op, nlohmann::json args, bool slow);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string problem_;
};

// The process's package access: the bridge unless a test put another in place.
Mt5Api& api();
// Tests: use this implementation (not owned); nullptr returns to the bridge.
void set_api_for_tests(Mt5Api* api);
// True when api() can be used at all (the bridge starts and has the package).
bool api_available();

}  // namespace kvo::mt5
