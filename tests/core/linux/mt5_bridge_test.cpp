// The real bridge script driven through the C++ client, with a fake
// MetaTrader5 module of our own on PYTHONPATH.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/text.h"
#include "ea/mt5_api.h"
#include "ea/mt5_fallback.h"
#include "fake_machine.h"
#include "platform/files.h"

namespace kvo::mt5 {
namespace {

using nlohmann::json;

// Each test gets a fake machine, a JSON state file that the fake MetaTrader5 module reads, and a
// call log it appends one JSON line to per operation; the environment variables that point the
// bridge's Python at them are put back after the test.
class BridgeTest : public testing::Test {
  protected:
    void SetUp() override {
        // The state file and the call log live inside the fake machine's host root, so each test
        // starts with its own copies.
        state_file = machine.root_host() + "/mt5_state.json";
        log_file = machine.root_host() + "/mt5_calls.log";
        set_env("PYTHONPATH", KVO_TEST_FIXTURES "/mt5fake");
        set_env("KVO_FAKE_MT5_STATE", state_file);
        set_env("KVO_FAKE_MT5_LOG", log_file);
        // One terminal, keyed by its executable path. An empty "misbehave" object means every
        // operation answers normally; tests put an operation name and a mode in it to make that
        // operation fail.
        state = {
            {"terminals",
             {{"D:\\MT5-2\\terminal64.exe",
               {{"terminal_path", "D:\\MT5-2"},
                {"account",
                 {{"login", 5012345}, {"balance", 1000.5}, {"equity", 990.25}, {"profit", -10.25}}},
                {"symbols", {"EURUSD", "XAUUSD.c"}},
                {"ticks", {{"XAUUSD.c", {{"time", 1700000000}, {"bid", 2000.1}, {"ask", 2000.4}}}}},
                {"deals",
                 {{{"time", 1700000000},
                   {"type", 1},
                   {"entry", 1},
                   {"profit", 12.5},
                   {"commission", -1.0},
                   {"swap", 0.0}}}},
                {"positions",
                 {{{"ticket", 77}, {"symbol", "XAUUSD.c"}, {"type", 0}, {"volume", 0.3}}}}}}}},
            {"misbehave", json::object()}};
        // The bridge reads this file, so it has to be written before any BridgeApi starts.
        save_state();
    }

    void TearDown() override {
        // Restoring in reverse order means a variable set twice in one test gets back the value it
        // had before the test, not the value from the first set_env.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

    // Records the old value, or that there was none, before overwriting it, so TearDown can undo
    // the change.
    void set_env(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }

    // Tests rewrite the whole state between calls to change how the bridge's next call behaves,
    // without restarting it.
    void save_state() { machine.write(state_file, state.dump()); }

    // timeout_ms bounds each call and is shortened to 400 ms where a call is meant to fail.
    // init_timeout_ms stays at 5000 ms so that starting the bridge is not what fails.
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
        // Each log line is one JSON record with "op" and "args"; the tests index into it by
        // position.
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
    // An unknown terminal path makes initialize return false. The bridge is not ended, since the
    // next initialize on the same api succeeds.
    EXPECT_FALSE(api.initialize("D:\\MT5-9\\terminal64.exe", true));
    ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
    EXPECT_EQ(api.terminal_info()->path, "D:\\MT5-2");
    auto acc = api.account_info();
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->login, 5012345);
    EXPECT_DOUBLE_EQ(acc->balance, 1000.5);
    EXPECT_DOUBLE_EQ(acc->profit, -10.25);
    EXPECT_EQ(api.symbols_get(), (std::vector<std::string>{"EURUSD", "XAUUSD.c"}));
    // The state holds a tick only for XAUUSD.c, so asking for EURUSD gives an empty result.
    EXPECT_FALSE(api.symbol_info_tick("EURUSD"));
    EXPECT_EQ(api.symbol_info_tick("XAUUSD.c")->time, 1700000000);
    // The third argument is an offset of 8 * 3600 = 28800 s; the log check below shows the times
    // sent with a +08:00 suffix.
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
        // Keeps the last order_send request. The client fills in comment, type_filling, deviation
        // and position itself; req set none of the first three.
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
    // An exception the package raises comes back as Mt5Error, not Mt5Lost.
    EXPECT_THROW(api.account_info(), Mt5Error);
    state["misbehave"] = json::object();
    save_state();
    EXPECT_TRUE(api.account_info());  // same bridge, same connection
}

TEST_F(BridgeTest, HangDeathNonsenseAndEndlessOutputEndTheBridge) {
    // "chatter" prints answers to another request without end: they do not extend the deadline
    for (const char* how : {"hang", "die", "garbage", "chatter"}) {
        SCOPED_TRACE(how);
        BridgeApi api(options(400));
        ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
        state["misbehave"] = {{"positions_get", how}};
        save_state();
        EXPECT_THROW(api.positions_get(), Mt5Lost);
        state["misbehave"] = json::object();
        save_state();
        // the connection went with the bridge: no new bridge answers in its name
        EXPECT_THROW(api.account_info(), Mt5Lost);
        api.shutdown();  // nothing to shut down, nothing started
        // the next connect starts a fresh bridge
        ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
        EXPECT_EQ(api.positions_get()->size(), 1u);
    }
}

TEST_F(BridgeTest, ALineBeyondTheLimitEndsTheBridge) {
    // 100 MB on one line: read up to the limit (16 MB) and no further, well before the deadline
    BridgeApi api(options(60000));
    ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
    state["misbehave"] = {{"account_info", "huge"}};
    save_state();
    EXPECT_THROW(api.account_info(), Mt5Lost);
    state["misbehave"] = json::object();
    save_state();
    ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
    EXPECT_TRUE(api.account_info());
}

TEST_F(BridgeTest, AFieldOfTheWrongTypeIsTheBridgesError) {
    BridgeApi api(options());
    ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
    CloseRequest req;
    req.symbol = "XAUUSD.c";
    // Every operation is tried with a reply field of the wrong type. Each must end in Mt5Error,
    // not Mt5Lost and not success.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"account_info", [&] { api.account_info(); }},
        {"terminal_info", [&] { api.terminal_info(); }},
        {"symbols_get", [&] { api.symbols_get(); }},
        {"symbol_info_tick", [&] { api.symbol_info_tick("XAUUSD.c"); }},
        {"history_deals_get", [&] { api.history_deals_get(1700000000, 1700003600, 28800); }},
        {"positions_get", [&] { api.positions_get(); }},
        {"order_send", [&] { api.order_send(req); }},
    };
    for (const auto& [op, call] : calls) {
        SCOPED_TRACE(op);
        state["misbehave"] = {{op, "wrongtype"}};
        save_state();
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const Mt5Lost& e) {
            ADD_FAILURE() << "the bridge was ended: " << e.what();
        } catch (const Mt5Error& e) {
            // The message has to contain "bad"; the else branches fail the test.
            EXPECT_NE(std::string(e.what()).find("bad"), std::string::npos) << e.what();
        }
        // the bridge and its connection stay
        state["misbehave"] = json::object();
        save_state();
        EXPECT_EQ(api.account_info()->login, 5012345);
    }
}

TEST_F(BridgeTest, AbandonEndsAHangingCallAtOnce) {
    // a deadline of an hour: only abandon() can end this call before the test's time limit
    BridgeApi api(options(3600 * 1000));
    ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
    state["misbehave"] = {{"account_info", "hang"}};
    save_state();
    std::thread caller([&] { EXPECT_THROW(api.account_info(), Mt5Lost); });
    // Polls up to 3000 × 10 ms = 30 s until the log holds initialize and account_info. That way
    // abandon() arrives while the call hangs, not before it is sent.
    for (int i = 0; i < 3000 && calls().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    api.abandon();
    caller.join();
    // After abandon() the api stays unusable: it is no longer available, and even initialize
    // throws Mt5Lost.
    EXPECT_FALSE(api.available());
    EXPECT_THROW(api.initialize("D:\\MT5-2\\terminal64.exe", true), Mt5Lost);
}

TEST_F(BridgeTest, ABridgeLostDuringTheServerOffsetSearchGivesNoFigures) {
    // Writes "MZ" at the terminal's executable path so the fallback finds a terminal file in the
    // folder.
    machine.write("D:\\MT5-2\\terminal64.exe", "MZ");
    const std::string folder = "D:\\MT5-2";
    // a closing deal that counts whatever the server offset: tomorrow
    const auto tomorrow = static_cast<std::int64_t>(std::time(nullptr)) + 86400;
    state["terminals"]["D:\\MT5-2\\terminal64.exe"]["deals"][0]["time"] = tomorrow;
    save_state();
    Mt5Fallback fallback(std::make_unique<BridgeApi>(options(400)));
    // Clears the cache and asks for figures, which may not be ready yet. It then waits up to 60
    // for the folder and asks again. Returns the status map, or nothing when no figures came.
    auto read = [&] {
        fallback.clear();
        fallback.figures(folder, 30);
        EXPECT_TRUE(fallback.wait({folder}, 60));
        auto f = fallback.figures(folder, 30);
        return f ? f->status : std::nullopt;
    };
    auto day_result = [&] {
        auto st = read();
        return st ? st->at("day_pnl") : std::string("none");
    };
    // The one deal gives profit 12.5 + commission -1.0 + swap 0.0 = 11.50.
    EXPECT_EQ(day_result(), "11.50");
    // the first symbol asked for a tick (EURUSD) misbehaves
    for (const char* how : {"hang", "die", "garbage"}) {
        SCOPED_TRACE(how);
        state["misbehave"] = {{"symbol_info_tick", how}};
        save_state();
        // A bridge lost while the server offset is being found gives no figures at all, rather
        // than figures built on a guessed offset.
        EXPECT_EQ(day_result(), "none");
    }
    // an error the package raised leaves the default offset; the figures stand
    state["misbehave"] = {{"symbol_info_tick", "raise"}};
    save_state();
    EXPECT_EQ(day_result(), "11.50");

    // an initialize that raises is still followed by a shutdown
    state["misbehave"] = {{"initialize", "raise"}};
    save_state();
    // Empties the log so that only the operations of the next read are counted.
    machine.write(log_file, "");
    EXPECT_EQ(day_result(), "none");
    std::vector<std::string> ops;
    for (const json& c : calls()) ops.push_back(c["op"]);
    // A raising initialize is followed by exactly one shutdown and nothing else.
    EXPECT_EQ(ops, (std::vector<std::string>{"initialize", "shutdown"}));
}

TEST_F(BridgeTest, MissingPackageOrInterpreterMakesItUnavailable) {
    // Points PYTHONPATH at a folder without the fake module, so importing MetaTrader5 fails.
    set_env("PYTHONPATH", machine.root_host());  // no MetaTrader5 here
    BridgeApi no_package(options());
    EXPECT_FALSE(no_package.available());
    EXPECT_NE(no_package.problem().find("MetaTrader5"), std::string::npos);
    // An unavailable bridge throws Mt5Error, not Mt5Lost.
    EXPECT_THROW(no_package.initialize("D:\\MT5-2\\terminal64.exe", true), Mt5Error);

    auto o = options();
    // A missing interpreter also makes the api unavailable.
    o.command = {machine.root_host() + "/no-such-python"};
    BridgeApi no_python(o);
    EXPECT_FALSE(no_python.available());
    EXPECT_THROW(no_python.account_info(), Mt5Error);
}

TEST_F(BridgeTest, ArgumentsTravelAsDataNotAsCode) {
    BridgeApi api(options());
    ASSERT_TRUE(api.initialize("D:\\MT5-2\\terminal64.exe", true));
    // A quote, a newline and shell syntax in one argument. The bridge has to survive, and the fake
    // module has to receive the text unchanged.
    const std::string nasty = "XAU\"; import os; os._exit(9) #\n$(rm -rf /)";
    EXPECT_FALSE(api.symbol_info_tick(nasty));
    EXPECT_TRUE(api.account_info());  // still the same live bridge
    // Index 0 is initialize, so index 1 is the symbol_info_tick call.
    EXPECT_EQ(calls()[1]["args"]["symbol"], nasty);
    // bytes that are not UTF-8 travel replaced, not as an exception
    EXPECT_FALSE(api.symbol_info_tick("EUR\xff"));
    // Index 3 follows initialize, the first tick call and account_info; the byte 0xFF arrives as
    // U+FFFD.
    EXPECT_EQ(calls()[3]["args"]["symbol"], "EUR\uFFFD");
}

}  // namespace
}  // namespace kvo::mt5
