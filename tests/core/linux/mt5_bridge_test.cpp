// The real bridge script driven through the C++ client, with a fake
// MetaTrader5 module of our own on PYTHONPATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fake_machine.h"
#include "mt5_api.h"
#include "platform/files.h"
#include "text.h"

namespace kvo::mt5 {
namespace {

using nlohmann::json;

class BridgeTest : public testing::Test {
protected:
    void SetUp() override {
        state_file = machine.root_host() + "/mt5_state.json";
        log_file = machine.root_host() + "/mt5_calls.log";
        set_env("PYTHONPATH", KVO_TEST_FIXTURES "/mt5fake");
        set_env("KVO_FAKE_MT5_STATE", state_file);
        set_env("KVO_FAKE_MT5_LOG", log_file);
        state = {
            {"terminals",
             {{"D:\\MT5-2\\terminal64.exe",
               {{"terminal_path", "D:\\MT5-2"},
                {"account", {{"login", 5012345}, {"balance", 1000.5}, {"equity", 990.25},
                             {"profit", -10.25}}},
                {"symbols", {"EURUSD", "XAUUSD.c"}},
                {"ticks", {{"XAUUSD.c", {{"time", 1700000000}, {"bid", 2000.1}, {"ask", 2000.4}}}}},
                {"deals", {{{"time", 1700000000}, {"type", 1}, {"entry", 1}, {"profit", 12.5},
                            {"commission", -1.0}, {"swap", 0.0}}}},
                {"positions", {{{"ticket", 77}, {"symbol", "XAUUSD.c"}, {"type", 0},
                                {"volume", 0.3}}}}}}}},
            {"misbehave", json::object()}};
        save_state();
    }

    void TearDown() override {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

    void set_env(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }

    void save_state() { machine.write(state_file, state.dump()); }

    BridgeApi::Options options(int timeout_ms = 3000) {
        BridgeApi::Options o;
        o.command = {"python3"};
        o.script = KVO_MT5_BRIDGE_SCRIPT;
        o.timeout_ms = timeout_ms;
        o.init_timeout_ms = 5000;
        o.retry_after_s = 0;
        return o;
    }

    std::vector<json> calls() {
        std::vector<json> out;
        const std::string text = machine.read(log_file);
        for (auto line : split_lines(text)) out.push_back(json::parse(line));
        return out;
    }

    test::FakeMachine machine;
    std::string state_file, log_file;
    json state;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(BridgeTest, ReadsFiguresAndClosesEndToEnd) {
    BridgeApi api(options());
    ASSERT_TRUE(api.available()) << api.problem();
    EXPECT_FALSE(api.initialize("D:\\MT5-9\\terminal64.exe", true));
    ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
    EXPECT_EQ(api.terminal_info()->path, "D:\\MT5-2");
    auto acc = api.account_info();
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->login, 5012345);
    EXPECT_DOUBLE_EQ(acc->balance, 1000.5);
    EXPECT_DOUBLE_EQ(acc->profit, -10.25);
    EXPECT_EQ(api.symbols_get(), (std::vector<std::string>{"EURUSD", "XAUUSD.c"}));
    EXPECT_FALSE(api.symbol_info_tick("EURUSD"));
    EXPECT_EQ(api.symbol_info_tick("XAUUSD.c")->time, 1700000000);
    auto deals = api.history_deals_get(1700000000, 1700003600, 8 * 3600);
    ASSERT_TRUE(deals);
    ASSERT_EQ(deals->size(), 1u);
    EXPECT_DOUBLE_EQ((*deals)[0].profit, 12.5);
    auto positions = api.positions_get();
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].ticket, 77u);

    CloseRequest req;
    req.symbol = "XAUUSD.c";
    req.volume = 0.3;
    req.position = 77;
    req.price = 2000.1;
    EXPECT_EQ(api.order_send(req)->retcode, TRADE_RETCODE_DONE);
    api.shutdown();

    auto log = calls();
    ASSERT_GE(log.size(), 10u);
    json sent;
    for (const json& c : log) {
        if (c["op"] == "order_send") sent = c["args"]["request"];
        if (c["op"] == "history_deals_get") {
            // date-times carry UTC+8
            EXPECT_EQ(c["args"]["date_from"], "2023-11-15T06:13:20+08:00");
        }
    }
    EXPECT_EQ(sent["comment"], "多开器平仓");
    EXPECT_EQ(sent["type_filling"], ORDER_FILLING_IOC);
    EXPECT_EQ(sent["deviation"], 20);
    EXPECT_EQ(sent["position"], 77);
}

TEST_F(BridgeTest, PackageErrorsAreRaisedAndTheBridgeStays) {
    BridgeApi api(options());
    ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
    state["misbehave"] = {{"account_info", "raise"}};
    save_state();
    EXPECT_THROW(api.account_info(), Mt5Error);
    state["misbehave"] = json::object();
    save_state();
    EXPECT_TRUE(api.account_info());  // same bridge, same connection
}

TEST_F(BridgeTest, HangDeathAndNonsenseRestartTheBridge) {
    for (const char* how : {"hang", "die", "garbage"}) {
        SCOPED_TRACE(how);
        BridgeApi api(options(400));
        ASSERT_TRUE(api.available());
        state["misbehave"] = {{"positions_get", how}};
        save_state();
        EXPECT_THROW(api.positions_get(), Mt5Error);
        state["misbehave"] = json::object();
        save_state();
        // a fresh bridge answers the next request
        ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
        EXPECT_EQ(api.positions_get()->size(), 1u);
    }
}

TEST_F(BridgeTest, MissingPackageOrInterpreterMakesItUnavailable) {
    set_env("PYTHONPATH", machine.root_host());  // no MetaTrader5 here
    BridgeApi no_package(options());
    EXPECT_FALSE(no_package.available());
    EXPECT_NE(no_package.problem().find("MetaTrader5"), std::string::npos);
    EXPECT_THROW(no_package.initialize("D:\\MT5-2\\terminal64.exe", true), Mt5Error);

    auto o = options();
    o.command = {machine.root_host() + "/no-such-python"};
    BridgeApi no_python(o);
    EXPECT_FALSE(no_python.available());
    EXPECT_THROW(no_python.account_info(), Mt5Error);
}

TEST_F(BridgeTest, ArgumentsTravelAsDataNotAsCode) {
    BridgeApi api(options());
    ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
    const std::string nasty = "XAU\"; import os; os._exit(9) #\n$(rm -rf /)";
    EXPECT_FALSE(api.symbol_info_tick(nasty));
    EXPECT_TRUE(api.account_info());  // still the same live bridge
    EXPECT_EQ(calls()[1]["args"]["symbol"], nasty);
}

}  // namespace
}  // namespace kvo::mt5
