// Figures and closing through the MetaTrader 5 package, for terminals that do
// not run the trading EA (no status file of it).
#include "ea/mt5_fallback.h"

#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>

#include "base/in_use.h"
#include "base/text.h"
#include "machine/processes.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvo {
namespace {

// Used twice: to find where the UTC+8 calendar day starts, and as the offset the deal dates carry
// when handed to history_deals_get.
constexpr int kChinaOffsetS = 8 * 3600;  // the trading day is the calendar day of UTC+8
// The amount the server clock is taken to run ahead of the wall clock when no probed symbol gives
// a tick with a time, or the probe fails with a package error: 10800 s, three hours.
constexpr int kDefaultServerOffsetS = 10800;
// Caps how many symbols are asked for a tick, so one read spends at most this many bridge calls on
// the probe.
constexpr size_t kOffsetProbeSymbols = 50;

std::string two_decimals(double v) {
    return format_fixed(v, 2);
}

// The package attaches to whichever terminal it likes when several run: the
// connection counts only when it reached the terminal that was asked for.
bool connected_to(mt5::Mt5Api& api, std::string_view folder) {
    // No terminal info counts as not connected; both sides go through norm_path before they are
    // compared.
    auto info = api.terminal_info();
    return info && norm_path(info->path) == norm_path(folder);
}

// Shuts the connection down, whatever the package does meanwhile.
void shutdown_quietly(mt5::Mt5Api& api) {
    // Only Mt5Error and its subclass Mt5Lost are swallowed; any other exception still leaves.
    try {
        api.shutdown();
    } catch (const mt5::Mt5Error&) {
    }
}

// Profit, commission and swap of every closing buy or sell deal since the start of the UTC+8 day,
// with that day start moved onto the server clock before deals are compared with it.
double day_pnl(mt5::Mt5Api& api) {
    const double now = platform::wall_time_s();
    // Midnight of the UTC+8 day in UTC seconds: now = 1,700,000,000 gives floor(1,700,028,800 /
    // 86400) = 19676, then 19676 × 86400 − 28800 = 1,699,977,600.
    const double day_start = std::floor((now + kChinaOffsetS) / 86400.0) * 86400.0 - kChinaOffsetS;
    double offset = kDefaultServerOffsetS;
    try {
        auto symbols = api.symbols_get().value_or(std::vector<std::string>{});
        for (size_t i = 0; i < symbols.size() && i < kOffsetProbeSymbols; ++i) {
            auto tick = api.symbol_info_tick(symbols[i]);
            if (tick && tick->time != 0) {
                // Tick times are on the server clock, so their distance from the wall clock is the
                // server's lead: tick 1,700,010,800 read at wall 1,700,000,000.4 gives
                // trunc(10799.6) = 10799.
                offset = std::trunc(static_cast<double>(tick->time) - platform::wall_time_s());
                break;
            }
        }
    } catch (const mt5::Mt5Lost&) {
        // This handler must come before the Mt5Error one: Mt5Lost derives from Mt5Error and would
        // otherwise be swallowed there.
        throw;  // the connection went with the bridge: nothing more can be read on it
    } catch (const mt5::Mt5Error&) {
        // Any other package error keeps the default, so a failed probe still yields a day figure.
        offset = kDefaultServerOffsetS;
    }
    // Deal times are on the server clock, so the UTC+8 day start is shifted by the server's lead
    // before the comparison below.
    const double threshold = day_start + offset;
    double sum = 0.0;
    // The window of a day back and an hour ahead is wide on purpose; the threshold does the real
    // cut. Errors here are not caught: they reach read_once, which drops the whole read.
    auto deals = api.history_deals_get(now - 86400.0, now + 3600.0, kChinaOffsetS);
    for (const mt5::Deal& d : deals.value_or(std::vector<mt5::Deal>{})) {
        if (static_cast<double>(d.time) < threshold) continue;
        // Deals of any type other than buy or sell add nothing.
        if (d.type != mt5::DEAL_TYPE_BUY && d.type != mt5::DEAL_TYPE_SELL) continue;
        // Only exits realise a result; DEAL_ENTRY_IN deals are skipped.
        if (d.entry == mt5::DEAL_ENTRY_OUT || d.entry == mt5::DEAL_ENTRY_INOUT ||
            d.entry == mt5::DEAL_ENTRY_OUT_BY)
            sum += d.profit + d.commission + d.swap;
    }
    return sum;
}

// One read of the eight figures; runs on the worker.
std::optional<TerminalStatus> read_once(mt5::Mt5Api& api, std::string_view folder) {
    const std::string program = path_join(folder, TERM_EXE);
    if (!platform::is_file(program)) return std::nullopt;  // an installed terminal's data folder
    if (!api.available()) return std::nullopt;
    try {
        // Reads always connect portable, unlike close_once, which takes portable from its caller.
        if (!api.initialize(program, true)) return std::nullopt;
    } catch (const mt5::Mt5Error&) {
        shutdown_quietly(api);  // the package may hold half a connection
        return std::nullopt;
    }
    std::optional<TerminalStatus> result;
    try {
        // Without this check the figures of whatever account the package attached to would be
        // reported for this folder.
        if (connected_to(api, folder)) {
            if (auto acc = api.account_info()) {
                // basket and dir stay empty and paused is "0": the package is not asked for them.
                // day_pnl runs inside this try, so its Mt5Lost also drops the whole result.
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
        // a package error, or a bridge lost in the middle: no figure of this read is sure
        result.reset();
    }
    // Every read ends with a shutdown, whether it succeeded or not, so the next job, perhaps for
    // another terminal, starts with no connection.
    shutdown_quietly(api);
    return result;
}

// Each matching position is closed by an opposite deal tied to its ticket. A failure before
// connecting, a wrong connection or a package error gives false; anything else gives true with a
// count.
std::pair<bool, std::string> close_once(mt5::Mt5Api& api, std::string_view term_dir,
                                        std::optional<std::string_view> close_side, bool portable) {
    const std::string program = path_join(term_dir, TERM_EXE);
    if (!platform::is_file(program)) return {false, "终端不存在"};
    if (!api.available()) return {false, "MT5 接口不可用"};
    try {
        if (!api.initialize(program, portable)) return {false, "连接终端失败"};
    } catch (const mt5::Mt5Error&) {
        shutdown_quietly(api);
        return {false, "连接终端失败"};
    }
    std::pair<bool, std::string> answer;
    try {
        if (!connected_to(api, term_dir)) {
            answer = {false, "连接终端失败"};
        } else {
            auto positions = api.positions_get();
            // A "no result" from positions_get is answered the same as no positions.
            if (!positions || positions->empty()) {
                answer = {true, "无持仓"};
            } else {
                int done = 0;
                for (const mt5::Position& p : *positions) {
                    // An empty close_side never equals "long" or "short", so neither filter
                    // applies and every position is closed.
                    if (close_side == "long" && p.type != mt5::POSITION_TYPE_BUY) continue;
                    if (close_side == "short" && p.type != mt5::POSITION_TYPE_SELL) continue;
                    // A position whose symbol gives no tick is skipped and not counted.
                    auto tick = api.symbol_info_tick(p.symbol);
                    if (!tick) continue;
                    const bool buy = p.type == mt5::POSITION_TYPE_BUY;
                    mt5::CloseRequest req;
                    req.symbol = p.symbol;
                    req.volume = p.volume;
                    req.type = buy ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY;
                    req.position = p.ticket;
                    // A buy position is closed by a sell at the bid, a sell position by a buy at
                    // the ask.
                    req.price = buy ? tick->bid : tick->ask;
                    auto res = api.order_send(req);
                    // A refused order is only left out of the count: the answer is still true, say
                    // "已平 2 笔持仓" for three positions with one refused.
                    if (res && res->retcode == mt5::TRADE_RETCODE_DONE) ++done;
                }
                answer = {true, "已平 " + std::to_string(done) + " 笔持仓"};
            }
        }
    } catch (const mt5::Mt5Error&) {
        // Orders already sent before the error stay sent; the answer then carries no count.
        answer = {false, "MT5 接口不可用"};
    }
    shutdown_quietly(api);
    return answer;
}

// The fallbacks put in place, the one in use last.
detail::InUse<Mt5Fallback>& fallbacks_in_use() {
    // A function-local static, so it is built on first use and its construction is thread-safe.
    static detail::InUse<Mt5Fallback> fallbacks;
    return fallbacks;
}

}  // namespace

// ---- Mt5Fallback ----

struct Mt5Fallback::CloseJob {
    std::string term_dir;
    std::optional<std::string> side;
    bool portable = true;
    std::promise<std::pair<bool, std::string>> answer;
};

// owned_ is declared before api_, so it is already filled from the moved pointer when api_ takes
// its address.
Mt5Fallback::Mt5Fallback(std::unique_ptr<mt5::Mt5Api> api)
    : owned_(std::move(api)), api_(owned_.get()) {}

// owned_ stays empty: the caller keeps the api alive.
Mt5Fallback::Mt5Fallback(mt5::Mt5Api& api) : api_(&api) {}

Mt5Fallback::~Mt5Fallback() {
    {
        // stopping_ is set under the lock before the abandon, so a worker whose call comes back
        // with Mt5Lost finds it and returns instead of taking another job.
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    // Abandoning before the join keeps join from waiting on a package that hangs.
    api_->abandon();
    work_.notify_all();
    if (worker_.joinable()) worker_.join();
    // Only after the join is closes_ touched without the lock: no worker is left. Queued reads are
    // just dropped.
    for (auto& job : closes_) job->answer.set_value({false, "MT5 接口不可用"});
}

void Mt5Fallback::start_worker() {
    // Started lazily by the first job, and only with lock_ held, so two callers cannot both start
    // one.
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
}

std::optional<PackageFigures> Mt5Fallback::figures(std::string_view folder, double max_age_s) {
    const std::string key = norm_case(folder);
    const double now = platform::monotonic_s();
    std::lock_guard<std::mutex> hold(lock_);
    auto it = cache_.find(key);
    // With figures read at 100 and max_age_s 30, a call at 125 is fresh; at 130 it is not, as 30
    // is not below 30.
    const bool fresh = it != cache_.end() && now - it->second.read_at_s < max_age_s;
    // pending_ keeps one read per key: calls while one is queued or under way add nothing.
    if (!fresh && !pending_.count(key)) {
        pending_.insert(key);
        reads_.emplace_back(key, std::string(folder));
        start_worker();
        work_.notify_one();
    }
    // The old entry is still given even when a new read was just queued.
    if (it == cache_.end()) return std::nullopt;
    return PackageFigures{it->second.status, it->second.read_at_s};
}

bool Mt5Fallback::wait(const std::vector<std::string>& folders, double timeout_s) {
    std::vector<std::string> keys;
    for (const std::string& f : folders) keys.push_back(norm_case(f));
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate is checked again on every wake-up; a key that has no read queued or under way
    // counts as done at once.
    return done_.wait_for(hold, std::chrono::duration<double>(timeout_s), [&] {
        for (const std::string& k : keys)
            if (pending_.count(k)) return false;
        return true;
    });
}

std::pair<bool, std::string> Mt5Fallback::close(std::string_view term_dir,
                                                std::optional<std::string_view> close_side,
                                                bool portable) {
    // Blocks the calling thread until the worker sets the answer.
    return close_later(term_dir, close_side, portable).get();
}

std::shared_future<std::pair<bool, std::string>> Mt5Fallback::close_later(
    std::string_view term_dir, std::optional<std::string_view> close_side, bool portable) {
    // Shared by the queue and the worker; the promise that answers the caller lives in it.
    auto job = std::make_shared<CloseJob>();
    job->term_dir = std::string(term_dir);
    if (close_side) job->side = std::string(*close_side);
    job->portable = portable;
    std::shared_future<std::pair<bool, std::string>> answer = job->answer.get_future().share();
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Once the destructor has begun no job is queued: it is answered at once, so get() cannot
        // wait forever.
        if (stopping_) {
            job->answer.set_value({false, "MT5 接口不可用"});
            return answer;
        }
        closes_.push_back(job);
        start_worker();
    }
    work_.notify_one();
    return answer;
}

std::uint64_t Mt5Fallback::version() const {
    std::lock_guard<std::mutex> hold(lock_);
    return version_;
}

std::size_t Mt5Fallback::queued() const {
    std::lock_guard<std::mutex> hold(lock_);
    // The job under way has already been popped from its queue.
    return reads_.size() + closes_.size();
}

void Mt5Fallback::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    // pending_ is left alone, so queued reads still run and fill the cache again; version_ does
    // not change.
    cache_.clear();
}

void Mt5Fallback::run() {
    // The lock is held except while a package call runs, so callers of figures, wait and the rest
    // never wait on the package.
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        work_.wait(hold, [&] { return stopping_ || !closes_.empty() || !reads_.empty(); });
        // Stopping wins over queued jobs: closes left are answered by the destructor, reads left
        // are dropped.
        if (stopping_) return;
        if (!closes_.empty()) {
            // a trader waits on a close: it goes before every figure read
            std::shared_ptr<CloseJob> job = closes_.front();
            closes_.pop_front();
            hold.unlock();
            std::optional<std::string_view> side;
            if (job->side) side = *job->side;
            job->answer.set_value(close_once(*api_, job->term_dir, side, job->portable));
            hold.lock();
            continue;
        }
        auto [key, folder] = std::move(reads_.front());
        reads_.pop_front();
        hold.unlock();
        // Taken before the read, so the figures' age counts from when it began.
        const double started = platform::monotonic_s();
        std::optional<TerminalStatus> status = read_once(*api_, folder);
        hold.lock();
        auto it = cache_.find(key);
        // No entry and a read that gives none: unchanged; figures replaced by none, or by other
        // figures: changed.
        const bool changed = it == cache_.end() ? status.has_value() : it->second.status != status;
        // A failed read is stored too, so the next try for that folder waits max_age_s like any
        // other.
        cache_[key] = Entry{started, std::move(status)};
        if (changed) ++version_;
        pending_.erase(key);
        // notify_all: several wait calls may be watching different keys.
        done_.notify_all();
    }
}

Mt5Fallback& mt5_fallback() {
    if (Mt5Fallback* fallback = fallbacks_in_use().current()) return *fallback;
    throw std::logic_error("no MetaTrader 5 fallback: the program makes its ProgramServices first");
}

namespace detail {

UseMt5Fallback::UseMt5Fallback(Mt5Fallback& fallback) : fallback_(&fallback) {
    fallbacks_in_use().put(fallback_);
}

UseMt5Fallback::~UseMt5Fallback() {
    fallbacks_in_use().take(fallback_);
}

}  // namespace detail

std::optional<PackageFigures> mt5_figures(const Config& cfg, int term_index, double cache_sec) {
    // Connecting starts a terminal that is not running: offline ones are never asked.
    if (!terminal_online(cfg, term_index)) return std::nullopt;
    return mt5_fallback().figures(term_dir_path(cfg, term_index), cache_sec);
}

std::optional<TerminalStatus> read_via_mt5_api(const Config& cfg, int term_index,
                                               double cache_sec) {
    auto figures = mt5_figures(cfg, term_index, cache_sec);
    if (!figures) return std::nullopt;
    return figures->status;
}

std::pair<bool, std::string> close_via_mt5_api(std::string_view term_dir,
                                               std::optional<std::string_view> close_side,
                                               bool portable) {
    return mt5_fallback().close(term_dir, close_side, portable);
}

}  // namespace kvo
