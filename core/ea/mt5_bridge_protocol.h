// What travels over the MetaTrader 5 bridge's pipes: the request lines the
// manager writes and the lines the bridge prints, read field by field. Nothing
// the bridge prints escapes as anything but Mt5Error (or Mt5Lost).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ea/mt5_api.h"

namespace kvo::mt5::bridge {

// The bridge's first line: whether it imported the package, and why not.
struct Hello {
    bool package = false;
    std::string error;
};
// Mt5Lost when the line is not the bridge's greeting.
Hello read_hello(std::string_view line);

// One request: {"id": id, "op": op, "args": args}.
std::string request_line(long long id, std::string_view op, const nlohmann::json& args);

// A line read while waiting for the answer to request `id`.
struct Answer {
    enum class Kind {
        other,   // the answer to another request (one given up on earlier)
        ok,      // the package answered: result (null is its "no result")
        failed,  // the package raised: error
    };
    Kind kind = Kind::other;
    nlohmann::json result;
    std::string error;
};
// Mt5Lost when the line is not an answer of the bridge's form: not JSON, not
// an object, or "id", "ok" or "error" of another type.
Answer read_answer(std::string_view line, long long id);

// The operations' results. None for null (the package's "no result");
// Mt5Error for a result of another form or a field missing or of another
// type (a whole number that is fractional or out of range included).
bool initialize_result(const nlohmann::json& r);
std::optional<AccountInfo> account_result(const nlohmann::json& r);
std::optional<TerminalInfo> terminal_result(const nlohmann::json& r);
std::optional<std::vector<std::string>> symbols_result(const nlohmann::json& r);
std::optional<Tick> tick_result(const nlohmann::json& r);
std::optional<std::vector<Deal>> deals_result(const nlohmann::json& r);
std::optional<std::vector<Position>> positions_result(const nlohmann::json& r);
std::optional<OrderResult> order_result(const nlohmann::json& r);

// The arguments of order_send.
nlohmann::json request_args(const CloseRequest& q);

}  // namespace kvo::mt5::bridge
