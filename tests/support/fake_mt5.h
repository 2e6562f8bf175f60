// A scripted MetaTrader 5 package: what the terminal holds, and a record of
// what the manager asked of it. It can raise, lose its connection or hang.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ea/mt5_api.h"
#include "ea/mt5_fallback.h"

namespace kvo::test {

using namespace kvo::mt5;

class FakeMt5 : public mt5::Mt5Api {
  public:
    // what the fake terminal holds
    std::string terminal_path;  // what terminal_info reports
    bool connects = true;
    std::optional<AccountInfo> account = AccountInfo{5012345, 1000.0, 990.5, -9.5};
    std::vector<std::string> symbols;
    std::map<std::string, Tick> ticks;
    std::optional<std::vector<Deal>> deals = std::vector<Deal>{};
    std::vector<Position> positions;
    int retcode = TRADE_RETCODE_DONE;
    // runs first in every operation with its name: may raise Mt5Error or Mt5Lost
    std::function<void(std::string_view op)> before;
    // the operation that hangs as a hanging package does: it blocks until
    // release() (then answers, late) or abandon() (then raises Mt5Lost)
    std::string hang_on;

    // what the manager did
    int initialized = 0, shutdowns = 0;
    std::string init_path;
    std::vector<std::string> init_paths;  // every initialize asked for, hung ones included
    std::vector<std::string> ops;
    std::vector<CloseRequest> sent;
    double deals_from = 0, deals_to = 0;
    int deals_offset = 0;

    // Calls blocked in a hang now.
    int hanging() const {
        std::lock_guard<std::mutex> hold(gate_);
        return hanging_;
    }
    // Ends every hang, now and later: the calls answer.
    void release() { open(false); }
    // Ends every hang, now and later: the calls raise Mt5Lost.
    void abandon() override { open(true); }

    bool initialize(const std::string& path, bool) override {
        init_paths.push_back(path);
        enter("initialize");
        ++initialized;
        init_path = path;
        return connects;
    }
    std::optional<AccountInfo> account_info() override {
        enter("account_info");
        return account;
    }
    std::optional<TerminalInfo> terminal_info() override {
        enter("terminal_info");
        return TerminalInfo{terminal_path, terminal_path};
    }
    std::optional<std::vector<std::string>> symbols_get() override {
        enter("symbols_get");
        return symbols;
    }
    std::optional<Tick> symbol_info_tick(const std::string& s) override {
        enter("symbol_info_tick");
        auto it = ticks.find(s);
        if (it == ticks.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::vector<Deal>> history_deals_get(double from, double to, int off) override {
        enter("history_deals_get");
        deals_from = from, deals_to = to, deals_offset = off;
        return deals;
    }
    std::optional<std::vector<Position>> positions_get() override {
        enter("positions_get");
        return positions;
    }
    std::optional<OrderResult> order_send(const CloseRequest& r) override {
        enter("order_send");
        sent.push_back(r);
        return OrderResult{retcode};
    }
    void shutdown() override {
        enter("shutdown");
        ++shutdowns;
    }

  private:
    void enter(std::string_view op) {
        ops.emplace_back(op);
        if (op == hang_on) {
            std::unique_lock<std::mutex> hold(gate_);
            ++hanging_;
            opened_.wait(hold, [&] { return released_; });
            --hanging_;
            if (abandoned_) throw Mt5Lost("abandoned");
        }
        if (before) before(op);
    }

    void open(bool abandoned) {
        std::lock_guard<std::mutex> hold(gate_);
        released_ = true;
        abandoned_ = abandoned_ || abandoned;
        opened_.notify_all();
    }

    mutable std::mutex gate_;
    std::condition_variable opened_;
    int hanging_ = 0;
    bool released_ = false;
    bool abandoned_ = false;
};

// Puts a fallback over the fake in place of the process's for the life of a test.
class UseFakeMt5 {
  public:
    explicit UseFakeMt5(Mt5Api& api) : fallback(api) {}
    Mt5Fallback fallback;
    detail::UseMt5Fallback use{fallback};
};

}  // namespace kvo::test
