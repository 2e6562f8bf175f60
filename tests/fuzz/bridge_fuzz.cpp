// What the MetaTrader 5 bridge prints, as the client reads it: any line gives
// the greeting, an answer or the bridge's error, and any answer gives each
// operation's record or the bridge's error. No other exception escapes, and
// every figure read is a finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ea/mt5_bridge_protocol.h"

namespace {

using namespace kvo::mt5;
using nlohmann::json;

void finite(double v) {
    if (!std::isfinite(v)) std::abort();
}

// Every operation's reading of one result; the bridge's errors are expected.
void read_results(const json& r) {
    auto guarded = [&](auto read) {
        try {
            read();
        } catch (const Mt5Error&) {
        }
    };
    guarded([&] { bridge::initialize_result(r); });
    guarded([&] {
        if (auto a = bridge::account_result(r)) finite(a->balance + a->equity + a->profit);
    });
    guarded([&] { bridge::terminal_result(r); });
    guarded([&] { bridge::symbols_result(r); });
    guarded([&] {
        if (auto t = bridge::tick_result(r)) finite(t->bid + t->ask);
    });
    guarded([&] {
        if (auto deals = bridge::deals_result(r))
            for (const Deal& d : *deals) finite(d.profit + d.commission + d.swap);
    });
    guarded([&] {
        if (auto positions = bridge::positions_result(r))
            for (const Position& p : *positions) finite(p.volume);
    });
    guarded([&] { bridge::order_result(r); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        try {
            bridge::read_hello(line);
        } catch (const Mt5Error&) {
        }
        try {
            bridge::Answer a = bridge::read_answer(line, 7);
            if (a.kind == bridge::Answer::Kind::ok) read_results(a.result);
        } catch (const Mt5Error&) {
        }
        // the line itself as a result, whatever the envelope says
        read_results(json::parse(line, nullptr, false));
    }
    return 0;
}
