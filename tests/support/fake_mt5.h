// A scripted MetaTrader 5 package: what the terminal holds, and a record of
// what the manager asked of it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mt5_api.h"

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

    // what the manager did
    int initialized = 0, shutdowns = 0;
    std::string init_path;
    std::vector<CloseRequest> sent;
    double deals_from = 0, deals_to = 0;
    int deals_offset = 0;

    bool initialize(const std::string& path, bool) override {
        ++initialized;
        init_path = path;
        return connects;
    }
    std::optional<AccountInfo> account_info() override { return account; }
    std::optional<TerminalInfo> terminal_info() override {
        return TerminalInfo{terminal_path, terminal_path};
    }
    std::optional<std::vector<std::string>> symbols_get() override { return symbols; }
    std::optional<Tick> symbol_info_tick(const std::string& s) override {
        auto it = ticks.find(s);
        if (it == ticks.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::vector<Deal>> history_deals_get(double from, double to, int off) override {
        deals_from = from, deals_to = to, deals_offset = off;
        return deals;
    }
    std::optional<std::vector<Position>> positions_get() override { return positions; }
    std::optional<OrderResult> order_send(const CloseRequest& r) override {
        sent.push_back(r);
        return OrderResult{retcode};
    }
    void shutdown() override { ++shutdowns; }
};

// Puts a fake in place of the package for the life of a test.
class UseFakeMt5 {
public:
    explicit UseFakeMt5(Mt5Api& api) { set_api_for_tests(&api); }
    ~UseFakeMt5() { set_api_for_tests(nullptr); }
};

}  // namespace kvo::test
