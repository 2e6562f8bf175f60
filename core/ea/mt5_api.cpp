/*
 * Drives a child process, the bridge, that runs a script around the MetaTrader5 package and
 * exchanges one JSON line per request and per answer over its pipes. BridgeApi::available starts
 * the process and checks its hello line; call writes a request tagged with a fresh id and reads
 * lines until the answer with that id arrives or one deadline passes. The functions in bridge
 * parse those lines and turn each result into a typed record, throwing Mt5Error on a malformed
 * field. A hang, a death or a malformed line ends the process through Impl::lose, and after that
 * only an "initialize" call can start another one. abandon may be called from another thread; it
 * interrupts the child and keeps every later call from going ahead.
 */
#include "ea/mt5_api.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/text.h"
#include "ea/mt5_bridge_protocol.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kvo::mt5 {

using nlohmann::json;

namespace {

// Splits on spaces and tabs only and drops empty words: "py -3  -u" gives "py", "-3", "-u". Blank
// text gives an empty list, which default_options replaces with the platform's default command.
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

}  // namespace

// ---- the lines of the bridge ----

namespace bridge {
namespace {

// Used only while reading a result after call has returned, so a bad field fails that one request
// and the bridge keeps running.
[[noreturn]] void bad_result(std::string_view what) {
    throw Mt5Error("the bridge's answer has a bad " + std::string(what));
}

// A record that is not an object and a missing key both throw, naming "record" or the key.
const json& field(const json& obj, const char* key) {
    if (!obj.is_object()) bad_result("record");
    auto it = obj.find(key);
    if (it == obj.end()) bad_result(key);
    return *it;
}

// A whole number of type T: a JSON integer in T's range, or a decimal with
// nothing after the point that is in that range.
template <typename T>
T whole(const json& obj, const char* key) {
    // Worked example for T = int: 2147483647.0 passes, but 2147483648.0 (equal to beyond) and 3.5
    // (not whole) throw.
    const json& v = field(obj, key);
    using limits = std::numeric_limits<T>;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(limits::max())) bad_result(key);
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        // A signed T is checked at both ends; an unsigned T only refuses a negative value.
        if constexpr (limits::is_signed) {
            if (i < static_cast<std::int64_t>(limits::min()) ||
                i > static_cast<std::int64_t>(limits::max()))
                bad_result(key);
        } else {
            if (i < 0) bad_result(key);
        }
        return static_cast<T>(i);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        const double lowest = static_cast<double>(limits::min());
        // Using max() + 1 instead of max() matters for 64-bit types: double(max()) would round up
        // to 2^63 or 2^64 and let that out-of-range value through.
        const double beyond = std::ldexp(1.0, limits::digits);  // max + 1, exactly
        if (!std::isfinite(d) || d != std::trunc(d) || d < lowest || d >= beyond) bad_result(key);
        return static_cast<T>(d);
    }
    bad_result(key);
}

// Accepts any JSON number, integers included, but refuses NaN and infinity.
double decimal(const json& obj, const char* key) {
    const json& v = field(obj, key);
    if (!v.is_number()) bad_result(key);
    const double d = v.get<double>();
    if (!std::isfinite(d)) bad_result(key);
    return d;
}

std::string text(const json& obj, const char* key) {
    const json& v = field(obj, key);
    if (!v.is_string()) bad_result(key);
    return v.get<std::string>();
}

// A record (object) or a list of records, or null.
bool none(const json& r, bool list) {
    if (r.is_null()) return true;
    if (list ? !r.is_array() : !r.is_object()) bad_result(list ? "list" : "record");
    return false;
}

}  // namespace

// The first line the bridge writes. It must be an object whose "hello" matches the marker and
// whose "package" is a boolean, or the bridge counts as lost. An "error" is taken only when it is
// a string.
Hello read_hello(std::string_view line) {
    const json j = parse_json_bounded<json>(line);
    auto is = [&](const char* key, auto test) {
        auto it = j.find(key);
        return it != j.end() && test(*it);
    };
    if (!j.is_object() || !is("hello", [](const json& v) { return v == "kvo_mt5_bridge"; }) ||
        !is("package", [](const json& v) { return v.is_boolean(); }))
        throw Mt5Lost("the bridge answered something else");
    Hello hello;
    hello.package = j["package"].get<bool>();
    if (is("error", [](const json& v) { return v.is_string(); })) hello.error = j["error"];
    return hello;
}

// Indent -1 dumps the request on a single line with no line break inside, so each request is
// exactly one line.
std::string request_line(long long id, std::string_view op, const json& args) {
    // text that is not UTF-8 travels with replacement characters instead of raising
    return json{{"id", id}, {"op", op}, {"args", args}}.dump(-1, ' ', false,
                                                             json::error_handler_t::replace);
}

// A null or missing id stands for a request the bridge could not read; such lines give an empty
// Answer and do not throw.
Answer read_answer(std::string_view line, long long id) {
    json j = parse_json_bounded<json>(line);
    if (!j.is_object()) throw Mt5Lost("the bridge wrote something that is not an answer");
    auto id_it = j.find("id");
    if (id_it == j.end() || id_it->is_null())
        return {};  // an answer to a request it could not read
    if (!id_it->is_number_integer()) throw Mt5Lost("the bridge's answer has a bad id");
    auto ok_it = j.find("ok");
    if (ok_it == j.end() || !ok_it->is_boolean()) throw Mt5Lost("the bridge's answer has a bad ok");
    auto error_it = j.find("error");
    const bool ok = ok_it->get<bool>();
    if (!ok && error_it != j.end() && !error_it->is_string() && !error_it->is_null())
        throw Mt5Lost("the bridge's answer has a bad error");
    // The shape is checked before the id is compared, so a malformed answer to any request, even
    // an older one, still ends the bridge.
    if (id_it->get<std::int64_t>() != id) return {};
    Answer a;
    if (ok) {
        a.kind = Answer::Kind::ok;
        if (auto r = j.find("result"); r != j.end()) a.result = std::move(*r);
    } else {
        a.kind = Answer::Kind::failed;
        // A failure that carries no string error is reported as "failed".
        a.error =
            error_it != j.end() && error_it->is_string() ? error_it->get<std::string>() : "failed";
    }
    return a;
}

// A null result counts as false; any value that is neither null nor a boolean throws.
bool initialize_result(const json& r) {
    if (r.is_null()) return false;
    if (!r.is_boolean()) bad_result("initialize result");
    return r.get<bool>();
}

std::optional<AccountInfo> account_result(const json& r) {
    if (none(r, false)) return std::nullopt;
    return AccountInfo{whole<std::int64_t>(r, "login"), decimal(r, "balance"), decimal(r, "equity"),
                       decimal(r, "profit")};
}

std::optional<TerminalInfo> terminal_result(const json& r) {
    if (none(r, false)) return std::nullopt;
    return TerminalInfo{text(r, "path"), text(r, "data_path")};
}

std::optional<std::vector<std::string>> symbols_result(const json& r) {
    if (none(r, true)) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(r.size());
    for (const json& s : r) {
        if (!s.is_string()) bad_result("symbol name");
        out.push_back(s.get<std::string>());
    }
    return out;
}

std::optional<Tick> tick_result(const json& r) {
    if (none(r, false)) return std::nullopt;
    return Tick{whole<std::int64_t>(r, "time"), decimal(r, "bid"), decimal(r, "ask")};
}

std::optional<std::vector<Deal>> deals_result(const json& r) {
    if (none(r, true)) return std::nullopt;
    std::vector<Deal> out;
    out.reserve(r.size());
    for (const json& d : r)
        out.push_back(Deal{whole<std::int64_t>(d, "time"), whole<int>(d, "type"),
                           whole<int>(d, "entry"), decimal(d, "profit"), decimal(d, "commission"),
                           decimal(d, "swap")});
    return out;
}

std::optional<std::vector<Position>> positions_result(const json& r) {
    if (none(r, true)) return std::nullopt;
    std::vector<Position> out;
    out.reserve(r.size());
    for (const json& p : r)
        out.push_back(Position{whole<std::uint64_t>(p, "ticket"), text(p, "symbol"),
                               whole<int>(p, "type"), decimal(p, "volume")});
    return out;
}

std::optional<OrderResult> order_result(const json& r) {
    if (none(r, false)) return std::nullopt;
    return OrderResult{whole<int>(r, "retcode")};
}

// Every field of the close request is sent, nested under "request".
json request_args(const CloseRequest& q) {
    json req = {{"action", q.action},
                {"symbol", q.symbol},
                {"volume", q.volume},
                {"type", q.type},
                {"position", q.position},
                {"price", q.price},
                {"deviation", q.deviation},
                {"magic", q.magic},
                {"comment", q.comment},
                {"type_time", q.type_time},
                {"type_filling", q.type_filling}};
    return json{{"request", std::move(req)}};
}

}  // namespace bridge

// ---- the bridge process ----

struct BridgeApi::Impl {
    Options options;
    // Guards `child` (the pointer) between the calling thread, which alone
    // replaces it, and abandon() from any other thread.
    std::mutex lock;
    std::unique_ptr<platform::ChildProcess> child;
    std::atomic<bool> abandoned{false};
    long long next_id = 1;
    // Set far in the past, so the first call to available is never held back by retry_after_s.
    double failed_at = -1e18;
    // The text of the last failure, cleared once a start succeeds.
    std::string problem;

    // A child that has exited counts as not running, even when the pointer is still set.
    bool running() { return child && child->alive(); }

    // The pointer is moved out under the lock and the child is killed outside it, so abandon never
    // interrupts a child that is being killed and kill never holds the lock.
    void stop() {
        std::unique_ptr<platform::ChildProcess> old;
        {
            std::lock_guard<std::mutex> hold(lock);
            old = std::move(child);
        }
        if (old) old->kill();
    }

    // If abandon ran before this child existed, the child is interrupted at once, so a start
    // already under way is stopped as well.
    void adopt(std::unique_ptr<platform::ChildProcess> c) {
        std::lock_guard<std::mutex> hold(lock);
        child = std::move(c);
        if (abandoned && child) child->interrupt();
    }

    // A bridge that hangs, dies or talks nonsense is ended; only the next
    // initialize starts another.
    [[noreturn]] void lose(const std::string& why) {
        stop();
        throw Mt5Lost(abandoned ? "the bridge was abandoned" : why);
    }
};

// Environment variables override the command, the script and the timeout. A KVO_MT5_TIMEOUT_MS
// value from 1 to 3600000 sets both timeouts: 5000 gives 5000 ms per call and 10000 ms for
// starting and for slow calls.
BridgeApi::Options BridgeApi::default_options() {
    Options o;
    if (auto cmd = platform::env_var("KVO_MT5_PYTHON")) o.command = split_words(*cmd);
    if (o.command.empty()) o.command = platform::default_python_command();
    std::string script;
    if (auto s = platform::env_var("KVO_MT5_BRIDGE")) {
        script = *s;
    } else {
        script = path_join(path_join(platform::app_dir(), "mt5bridge"), "kvo_mt5_bridge.py");
        if (!platform::is_file(script)) script = KVO_MT5_BRIDGE_SOURCE;
    }
    o.script = platform::script_path_for(o.command, platform::to_host(script));
    if (auto t = platform::env_var("KVO_MT5_TIMEOUT_MS")) {
        if (auto v = parse_int(*t); v && *v > 0 && *v <= 3600000) {
            o.timeout_ms = static_cast<int>(*v);
            o.init_timeout_ms = static_cast<int>(*v) * 2;
        }
    }
    return o;
}

BridgeApi::BridgeApi(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

BridgeApi::~BridgeApi() {
    impl_->stop();
}

std::string BridgeApi::problem() const {
    return impl_->problem;
}

// The flag is set before the lock is taken, and adopt reads it while holding the lock, so any
// child is interrupted either here or in adopt. Nothing resets the flag.
void BridgeApi::abandon() {
    Impl& m = *impl_;
    m.abandoned = true;
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.child) m.child->interrupt();
}

// Returns true while the bridge is running. After a failed start, calls within retry_after_s
// return false at once and keep the earlier problem text: with 30 s and a failure at t = 100, no
// new start is tried before t = 130.
bool BridgeApi::available() {
    Impl& m = *impl_;
    if (m.abandoned) {
        m.problem = "the bridge was abandoned";
        return false;
    }
    if (m.running()) return true;
    m.stop();
    const double now = platform::monotonic_s();
    if (now - m.failed_at < m.options.retry_after_s) return false;
    auto fail = [&](std::string why) {
        m.problem = std::move(why);
        m.failed_at = now;
        m.stop();
        return false;
    };
    std::vector<std::string> argv = m.options.command;
    argv.push_back(m.options.script);
    // The child is adopted before its hello is read, so abandon can interrupt that wait.
    m.adopt(platform::ChildProcess::start(argv));
    if (!m.child) return fail("cannot start " + argv.front());
    auto hello_line = m.child->read_line(m.options.init_timeout_ms, m.options.max_line_bytes);
    if (!hello_line) return fail("the bridge did not answer");
    bridge::Hello hello;
    try {
        hello = bridge::read_hello(*hello_line);
    } catch (const Mt5Error& e) {
        return fail(e.what());
    }
    if (!hello.package) return fail("the MetaTrader5 package is missing: " + hello.error);
    m.problem.clear();
    return true;
}

// slow selects init_timeout_ms instead of timeout_ms for the whole exchange.
json BridgeApi::call(const char* op, json args, bool slow) {
    Impl& m = *impl_;
    if (m.abandoned) throw Mt5Lost("the bridge was abandoned");
    if (!m.running()) {
        // a new bridge has no connection: only initialize may start one
        if (std::string_view(op) != "initialize")
            m.lose(std::string("no connection for ") + op + ": the bridge is not running");
        if (!available()) throw Mt5Error("MT5 bridge unavailable: " + m.problem);
    }
    // Each request gets a new id, so lines that belong to earlier requests are skipped by
    // read_answer.
    const long long id = m.next_id++;
    if (!m.child->write_line(bridge::request_line(id, op, args))) m.lose("the bridge has gone");
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(slow ? m.options.init_timeout_ms
                                                                        : m.options.timeout_ms);
    // One deadline for the request: lines of other requests and endless
    // output do not extend it.
    for (;;) {
        // Rounding up means a remainder under 1 ms still waits 1 ms; only a deadline that has
        // really passed gives zero or less.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) m.lose(std::string("no answer to ") + op + " in time");
        auto line = m.child->read_line(static_cast<int>(left), m.options.max_line_bytes);
        if (!line)
            m.lose(std::string("no answer to ") + op +
                   " (the bridge hung, died or wrote too much)");
        bridge::Answer answer;
        try {
            answer = bridge::read_answer(*line, id);
        } catch (const Mt5Error& e) {
            m.lose(e.what());
        }
        switch (answer.kind) {
            case bridge::Answer::Kind::other:
                continue;
            // A failure reported by the bridge ends only this request; the process stays up.
            case bridge::Answer::Kind::failed:
                throw Mt5Error(answer.error);
            case bridge::Answer::Kind::ok:
                return std::move(answer.result);
        }
    }
}

bool BridgeApi::initialize(const std::string& path, bool portable) {
    return bridge::initialize_result(
        call("initialize", json{{"path", path}, {"portable", portable}}, true));
}

std::optional<AccountInfo> BridgeApi::account_info() {
    return bridge::account_result(call("account_info", json::object(), false));
}

std::optional<TerminalInfo> BridgeApi::terminal_info() {
    return bridge::terminal_result(call("terminal_info", json::object(), false));
}

std::optional<std::vector<std::string>> BridgeApi::symbols_get() {
    return bridge::symbols_result(call("symbols_get", json::object(), false));
}

std::optional<Tick> BridgeApi::symbol_info_tick(const std::string& symbol) {
    return bridge::tick_result(call("symbol_info_tick", json{{"symbol", symbol}}, false));
}

std::optional<std::vector<Deal>> BridgeApi::history_deals_get(double from_s, double to_s,
                                                              int utc_offset_s) {
    return bridge::deals_result(
        call("history_deals_get",
             json{{"from", from_s}, {"to", to_s}, {"utc_offset", utc_offset_s}}, false));
}

std::optional<std::vector<Position>> BridgeApi::positions_get() {
    return bridge::positions_result(call("positions_get", json::object(), false));
}

std::optional<OrderResult> BridgeApi::order_send(const CloseRequest& q) {
    return bridge::order_result(call("order_send", bridge::request_args(q), true));
}

// Errors from the bridge reach the caller through call.
void BridgeApi::shutdown() {
    // without a running bridge there is no connection to shut down
    if (!impl_->running()) return;
    call("shutdown", json::object(), false);
}

}  // namespace kvo::mt5
