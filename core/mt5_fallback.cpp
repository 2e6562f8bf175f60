// Figures and closing through the MetaTrader 5 package, for terminals that do
// not run the trading EA (no status file of it).
#include <cmath>
#include <map>

#include "ea_channel.h"
#include "mt5_api.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "processes.h"
#include "text.h"

namespace kvo {
namespace {

constexpr int kChinaOffsetS = 8 * 3600;    // the trading day is the calendar day of UTC+8
// The server clock's offset assumed when no probed symbol gives a tick.
constexpr int kDefaultServerOffsetS = 10800;
// Bounds the tick round-trips of the probe.
constexpr size_t kOffsetProbeSymbols = 50;

struct CacheEntry {
    // Monotonic seconds when the read started.
    double at = 0.0;
    std::optional<TerminalStatus> result;
};

// Results per data folder in normalised case, failed reads included.
std::map<std::string, CacheEntry>& mt5_api_cache() {
    static std::map<std::string, CacheEntry> cache;
    return cache;
}

std::string two_decimals(double v) { return format_fixed(v, 2); }

// The package attaches to whichever terminal it likes when several run: the
// connection counts only when it reached the terminal that was asked for.
bool connected_to(mt5::Mt5Api& api, std::string_view folder) {
    auto info = api.terminal_info();
    // A missing terminal_info counts as not connected.
    return info && norm_path(info->path) == norm_path(folder);
}

// Shuts the connection down, whatever the package does meanwhile.
void shutdown_quietly(mt5::Mt5Api& api) {
    // Only Mt5Error is swallowed; any other exception still propagates.
    try {
        api.shutdown();
    } catch (const mt5::Mt5Error&) {
    }
}

double day_pnl(mt5::Mt5Api& api) {
    const double now = platform::wall_time_s();
    // The last midnight of UTC+8 in UTC seconds: now = 1,000,000 gives floor(1,028,800 / 86400) =
    // 11, and 11 × 86400 − 28,800 = 921,600.
    const double day_start =
        std::floor((now + kChinaOffsetS) / 86400.0) * 86400.0 - kChinaOffsetS;
    double offset = kDefaultServerOffsetS;
    try {
        auto symbols = api.symbols_get().value_or(std::vector<std::string>{});
        for (size_t i = 0; i < symbols.size() && i < kOffsetProbeSymbols; ++i) {
            auto tick = api.symbol_info_tick(symbols[i]);
            if (tick && tick->time != 0) {
                // Server-clock seconds minus the wall clock, truncated toward zero; the first
                // symbol with a non-zero tick time decides.
                offset = std::trunc(static_cast<double>(tick->time) - platform::wall_time_s());
                break;
            }
        }
    } catch (const mt5::Mt5Error&) {
        offset = kDefaultServerOffsetS;
    }
    // Moves the day start onto the server's clock, on which deal times are given.
    const double threshold = day_start + offset;
    double sum = 0.0;
    // This call is outside the probe's try, so its Mt5Error reaches read_once's handler and drops
    // the whole result.
    auto deals = api.history_deals_get(now - 86400.0, now + 3600.0, kChinaOffsetS);
    for (const mt5::Deal& d : deals.value_or(std::vector<mt5::Deal>{})) {
        if (static_cast<double>(d.time) < threshold) continue;
        if (d.type != mt5::DEAL_TYPE_BUY && d.type != mt5::DEAL_TYPE_SELL) continue;
        // Only closing deals count, each with its own commission and swap, so a position opened
        // today adds nothing until it closes.
        if (d.entry == mt5::DEAL_ENTRY_OUT || d.entry == mt5::DEAL_ENTRY_INOUT ||
            d.entry == mt5::DEAL_ENTRY_OUT_BY)
            sum += d.profit + d.commission + d.swap;
    }
    return sum;
}

std::optional<TerminalStatus> read_once(std::string_view folder) {
    const std::string program = path_join(folder, TERM_EXE);
    if (!platform::is_file(program)) return std::nullopt;  // an installed terminal's data folder
    if (!mt5::api_available()) return std::nullopt;
    mt5::Mt5Api& api = mt5::api();
    try {
        // Reading always connects in portable mode.
        if (!api.initialize(program, true)) return std::nullopt;
    } catch (const mt5::Mt5Error&) {
        return std::nullopt;
    }
    std::optional<TerminalStatus> result;
    try {
        if (connected_to(api, folder)) {
            if (auto acc = api.account_info()) {
                // Fields that only the EA's status supplies are left empty, or "0" for paused.
                result = TerminalStatus{{"login", std::to_string(acc->login)},
                                        {"balance", two_decimals(acc->balance)},
                                        {"equity", two_decimals(acc->equity)},
                                        {"pnl", two_decimals(acc->profit)},
                                        {"day_pnl", two_decimals(day_pnl(api))},
                                        {"basket", ""},
                                        {"dir", ""},
                                        {"paused", "0"}};
            }
        }
    } catch (const mt5::Mt5Error&) {
        // A failure midway discards the partial record rather than returning it.
        result.reset();
    }
    // Runs on every path after a successful initialize, so the next terminal's connection starts
    // fresh.
    shutdown_quietly(api);
    return result;
}

}  // namespace

std::optional<TerminalStatus> _read_via_mt5_api(const Config& cfg, int term_index,
                                                double cache_sec) {
    // Connecting starts a terminal that is not running: offline ones are never asked.
    if (!_terminal_online(cfg, term_index)) return std::nullopt;
    const std::string folder = term_dir_path(cfg, term_index);
    // Folders differing only in case share one entry.
    const std::string key = norm_case(folder);
    const double now = platform::monotonic_s();
    auto& cache = mt5_api_cache();
    // A fresh entry is returned even when it holds no result, so a failed read is not retried
    // within cache_sec: with 10 s, a read at 100 answers a call at 105, and a call at 110 reads
    // again.
    if (auto it = cache.find(key); it != cache.end() && now - it->second.at < cache_sec)
        return it->second.result;
    auto result = read_once(folder);
    // Stamped with the time before the read, so a slow read ages from when it began.
    cache[key] = {now, result};
    return result;
}

void _clear_mt5_api_cache() { mt5_api_cache().clear(); }

std::pair<bool, std::string> _close_via_mt5_api(std::string_view term_dir,
                                                std::optional<std::string_view> close_side,
                                                bool portable) {
    const std::string program = path_join(term_dir, TERM_EXE);
    if (!platform::is_file(program)) return {false, "终端不存在"};
    if (!mt5::api_available()) return {false, "MT5 接口不可用"};
    mt5::Mt5Api& api = mt5::api();
    try {
        if (!api.initialize(program, portable)) return {false, "连接终端失败"};
    } catch (const mt5::Mt5Error&) {
        return {false, "连接终端失败"};
    }
    std::pair<bool, std::string> answer;
    try {
        if (!connected_to(api, term_dir)) {
            answer = {false, "连接终端失败"};
        } else {
            auto positions = api.positions_get();
            // No result, or no positions, counts as success with nothing closed.
            if (!positions || positions->empty()) {
                answer = {true, "无持仓"};
            } else {
                int done = 0;
                for (const mt5::Position& p : *positions) {
                    // With no side, every position is closed; "long" keeps only buys and "short"
                    // only sells.
                    if (close_side == "long" && p.type != mt5::POSITION_TYPE_BUY) continue;
                    if (close_side == "short" && p.type != mt5::POSITION_TYPE_SELL) continue;
                    auto tick = api.symbol_info_tick(p.symbol);
                    // A position whose symbol gives no tick is skipped and not counted.
                    if (!tick) continue;
                    const bool buy = p.type == mt5::POSITION_TYPE_BUY;
                    mt5::CloseRequest req;
                    req.symbol = p.symbol;
                    req.volume = p.volume;
                    // Closes with the opposite order at the price it fills at: a buy is sold at
                    // the bid, a sell bought back at the ask.
                    req.type = buy ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY;
                    req.position = p.ticket;
                    req.price = buy ? tick->bid : tick->ask;
                    auto res = api.order_send(req);
                    // Only DONE retcodes are counted; the answer stays true even when fewer
                    // positions, or none, were closed.
                    if (res && res->retcode == mt5::TRADE_RETCODE_DONE) ++done;
                }
                answer = {true, "已平 " + std::to_string(done) + " 笔持仓"};
            }
        }
    } catch (const mt5::Mt5Error&) {
        // Any Mt5Error after connecting gives false, even when some orders were already sent.
        answer = {false, "MT5 接口不可用"};
    }
    shutdown_quietly(api);
    return answer;
}

}  // namespace kvo
