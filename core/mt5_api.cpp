/*
 * Implements Mt5Api by running a Python interpreter as a long-lived child that speaks JSON lines.
 * available() starts the child and checks its hello line. call() sends one request with a fresh id
 * and reads lines until the answer carrying that id. Each typed operation turns its arguments into
 * JSON and the answer's fields back into the header's records, falling back to defaults for
 * missing or mistyped fields. A child that cannot be written to, times out or writes non-JSON is
 * stopped, so the next call starts a new one, while a failed start holds back new attempts for
 * retry_after_s. api() hands out one lazily built bridge unless a test installed another
 * implementation.
 */
#include "mt5_api.h"

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "text.h"

namespace kvo::mt5 {

using nlohmann::json;

namespace {

// Splits on runs of spaces and tabs only, with no quoting: "wine  python.exe" gives {"wine",
// "python.exe"}, and a blank text gives no words, which makes default_options fall back to the
// default command.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Returns the fallback when the key is absent, null, or of a type get<T> cannot convert (it throws
// json::exception then), so a malformed field never raises out of the record builders.
template <typename T>
T get_or(const json& j, const char* key, T fallback) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    try {
        return it->get<T>();
    } catch (const json::exception&) {
        return fallback;
    }
}

}  // namespace

struct BridgeApi::Impl {
    Options options;
    std::unique_ptr<platform::ChildProcess> child;
    // Ids rise with every call, including calls whose answer was abandoned, so a late answer to an
    // earlier request can never match a newer id.
    long long next_id = 1;
    // Far in the past, so the first available() is never held back by retry_after_s.
    double failed_at = -1e18;

    // Safe with no child: nothing is killed and the pointer stays empty.
    void stop() {
        if (child) child->kill();
        child.reset();
    }
};

BridgeApi::Options BridgeApi::default_options() {
    Options o;
    if (auto cmd = platform::env_var("KVO_MT5_PYTHON")) o.command = split_words(*cmd);
    if (o.command.empty()) o.command = platform::default_python_command();
    std::string script;
    if (auto s = platform::env_var("KVO_MT5_BRIDGE")) {
        script = *s;
    } else {
        script = path_join(path_join(platform::app_dir(), "mt5bridge"), "kvo_mt5_bridge.py");
        // A path given in KVO_MT5_BRIDGE is used as is, even when no file is there; only the
        // default beside the application is checked before the source-tree path is taken.
        if (!platform::is_file(script)) script = KVO_MT5_BRIDGE_SOURCE;
    }
    o.script = platform::script_path_for(o.command, platform::to_host(script));
    if (auto t = platform::env_var("KVO_MT5_TIMEOUT_MS")) {
        // A positive value sets the per-request timeout and double it for slow requests (3000
        // gives 3000 and 6000); zero, a negative number or unparsable text keeps 5000 and 10000.
        if (auto v = parse_int(*t); v && *v > 0) {
            o.timeout_ms = static_cast<int>(*v);
            o.init_timeout_ms = static_cast<int>(*v) * 2;
        }
    }
    return o;
}

BridgeApi::BridgeApi(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

BridgeApi::~BridgeApi() { impl_->stop(); }

bool BridgeApi::available() {
    Impl& m = *impl_;
    // A live child is reused as is; a dead one is reaped by stop() before any restart.
    if (m.child && m.child->alive()) return true;
    m.stop();
    const double now = platform::monotonic_s();
    // With the default 60 s, a failure at 100 s blocks new starts until 160 s, returning false
    // with problem_ still holding the earlier reason.
    if (now - m.failed_at < m.options.retry_after_s) return false;
    // Records the reason and time and stops the child, so a half-started bridge does not linger
    // until the next try.
    auto fail = [&](std::string why) {
        problem_ = std::move(why);
        m.failed_at = now;
        m.stop();
        return false;
    };
    std::vector<std::string> argv = m.options.command;
    argv.push_back(m.options.script);
    m.child = platform::ChildProcess::start(argv);
    if (!m.child) return fail("cannot start " + argv.front());
    // The hello gets the long timeout because the interpreter's start and the package import come
    // before it.
    auto hello_line = m.child->read_line(m.options.init_timeout_ms);
    if (!hello_line) return fail("the bridge did not answer");
    // Parsing without exceptions yields a discarded value on bad text, which fails the is_object
    // test.
    json hello = json::parse(*hello_line, nullptr, false);
    if (!hello.is_object() || hello.value("hello", "") != "kvo_mt5_bridge")
        return fail("the bridge answered something else");
    // A bridge that runs but could not import the package reports package false; its error text is
    // appended to the reason.
    if (!hello.value("package", false))
        return fail("the MetaTrader5 package is missing: " + get_or<std::string>(hello, "error", ""));
    problem_.clear();
    return true;
}

json BridgeApi::call(const char* op, json args, bool slow) {
    // available() may start a new bridge here, so the first call after a failure pays for the
    // start.
    if (!available()) throw Mt5Error("MT5 bridge unavailable: " + problem_);
    Impl& m = *impl_;
    const long long id = m.next_id++;
    json req = {{"id", id}, {"op", op}, {"args", std::move(args)}};
    auto fail = [&](const std::string& why) -> json {
        // a bridge that hangs, dies or talks nonsense is replaced at the next call
        m.stop();
        throw Mt5Error(why);
    };
    if (!m.child->write_line(req.dump())) return fail("the bridge has gone");
    // Only initialize and order_send pass slow, getting init_timeout_ms.
    const int timeout = slow ? m.options.init_timeout_ms : m.options.timeout_ms;
    for (;;) {
        // The timeout applies to each line read, not to the whole loop.
        auto line = m.child->read_line(timeout);
        if (!line) return fail(std::string("no answer to ") + op + " in time");
        json ans = json::parse(*line, nullptr, false);
        if (!ans.is_object()) return fail("the bridge wrote something that is not JSON");
        if (!ans.contains("id") || ans["id"] != id) continue;  // an answer to an abandoned request
        // An ok-false answer raises the bridge's own error but leaves the child running, unlike
        // the transport failures above.
        if (!ans.value("ok", false)) throw Mt5Error(get_or<std::string>(ans, "error", "failed"));
        // A missing result becomes null, which every operation below treats as no result.
        return ans.contains("result") ? ans["result"] : json();
    }
}

bool BridgeApi::initialize(const std::string& path, bool portable) {
    json r = call("initialize", json{{"path", path}, {"portable", portable}}, true);
    // Only a JSON true counts as success; null or any other value gives false.
    return r.is_boolean() && r.get<bool>();
}

std::optional<AccountInfo> BridgeApi::account_info() {
    json r = call("account_info", json::object(), false);
    if (!r.is_object()) return std::nullopt;
    // Missing fields become zeros; only a non-object result makes the record absent.
    return AccountInfo{get_or<std::int64_t>(r, "login", 0), get_or<double>(r, "balance", 0),
                       get_or<double>(r, "equity", 0), get_or<double>(r, "profit", 0)};
}

std::optional<TerminalInfo> BridgeApi::terminal_info() {
    json r = call("terminal_info", json::object(), false);
    if (!r.is_object()) return std::nullopt;
    return TerminalInfo{get_or<std::string>(r, "path", ""), get_or<std::string>(r, "data_path", "")};
}

std::optional<std::vector<std::string>> BridgeApi::symbols_get() {
    json r = call("symbols_get", json::object(), false);
    if (!r.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const json& s : r)
        if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
}

std::optional<Tick> BridgeApi::symbol_info_tick(const std::string& symbol) {
    json r = call("symbol_info_tick", json{{"symbol", symbol}}, false);
    if (!r.is_object()) return std::nullopt;
    return Tick{get_or<std::int64_t>(r, "time", 0), get_or<double>(r, "bid", 0),
                get_or<double>(r, "ask", 0)};
}

std::optional<std::vector<Deal>> BridgeApi::history_deals_get(double from_s, double to_s,
                                                              int utc_offset_s) {
    json r = call("history_deals_get",
                      (json{{"from", from_s}, {"to", to_s}, {"utc_offset", utc_offset_s}}), false);
    if (!r.is_array()) return std::nullopt;
    std::vector<Deal> out;
    for (const json& d : r)
        out.push_back(Deal{get_or<std::int64_t>(d, "time", 0), get_or<int>(d, "type", -1),
                           get_or<int>(d, "entry", -1), get_or<double>(d, "profit", 0),
                           get_or<double>(d, "commission", 0), get_or<double>(d, "swap", 0)});
    return out;
}

std::optional<std::vector<Position>> BridgeApi::positions_get() {
    json r = call("positions_get", json::object(), false);
    if (!r.is_array()) return std::nullopt;
    std::vector<Position> out;
    for (const json& p : r)
        out.push_back(Position{get_or<std::uint64_t>(p, "ticket", 0),
                               get_or<std::string>(p, "symbol", ""), get_or<int>(p, "type", -1),
                               get_or<double>(p, "volume", 0)});
    return out;
}

std::optional<OrderResult> BridgeApi::order_send(const CloseRequest& q) {
    json req = {{"action", q.action},       {"symbol", q.symbol},   {"volume", q.volume},
                {"type", q.type},           {"position", q.position}, {"price", q.price},
                {"deviation", q.deviation}, {"magic", q.magic},     {"comment", q.comment},
                {"type_time", q.type_time}, {"type_filling", q.type_filling}};
    json r = call("order_send", json{{"request", req}}, true);
    if (!r.is_object()) return std::nullopt;
    // A missing retcode becomes 0, which is not TRADE_RETCODE_DONE.
    return OrderResult{get_or<int>(r, "retcode", 0)};
}

// Raises Mt5Error like any call, so callers that must not fail wrap it.
void BridgeApi::shutdown() { call("shutdown", json::object(), false); }

namespace {

Mt5Api* g_test_api = nullptr;

BridgeApi& bridge() {
    // Built on first use, reading the environment then; its destructor kills the child at process
    // exit.
    static BridgeApi instance(BridgeApi::default_options());
    return instance;
}

}  // namespace

Mt5Api& api() { return g_test_api ? *g_test_api : bridge(); }

void set_api_for_tests(Mt5Api* a) { g_test_api = a; }

// With a test implementation in place the bridge is never started.
bool api_available() { return g_test_api ? true : bridge().available(); }

}  // namespace kvo::mt5
