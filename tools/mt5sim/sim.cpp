/*
 * Plays a terminal's files on disk. read_options merges the environment with mt5sim.ini into
 * Options. The constructor then picks the data folder and records origin.txt, and start reads the
 * account and window rectangle from Config and holds the day's UTF-16 LE log. main calls start
 * before the host loop, which reads window_title and window_rect and then calls tick on each
 * timer. tick polls the command file and, once per status period, steps a simulated martingale
 * market and rewrites the status file, sharing positions_, balance_, day_pnl_, price_, paused_,
 * params_ and the command queue with apply.
 */
#include "sim.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/text.h"
#include "ledger/ledger.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace mt5sim {
namespace {

// An unset variable and an empty one both give "", so read_options treats them the same way.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Rounds to cents before printing. Adding 0.0 turns a negative zero, as from -0.004, into 0.0, so
// the text is "0.00" and never "-0.00".
std::string money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::round(v * 100.0) / 100.0 + 0.0);
    return buf;
}

// Pads values from 0 to 9 with a zero, so 7 gives "07" while 12 stays "12".
std::string two_digits(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

std::tm local_now() {
    std::time_t t = std::time(nullptr);
    std::tm out{};
    // If localtime fails, the result is a zeroed tm instead of a crash.
    if (const std::tm* p = std::localtime(&t)) out = *p;
    return out;
}

// MD5 of a byte string (RFC 1321), the digest MetaTrader names its data folders by.
std::array<std::uint8_t, 16> md5(const std::string& data) {
    static constexpr std::uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static constexpr int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // Padding adds one 0x80 byte, then zeros up to a length of 56 mod 64, then the bit count as 8
    // little-endian bytes. For example, 10 bytes become 10 + 1 + 45 = 56, plus 8, which is one
    // 64-byte block.
    std::string msg = data;
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    msg += static_cast<char>(0x80);
    while (msg.size() % 64 != 56) msg += '\0';
    for (int i = 0; i < 8; ++i) msg += static_cast<char>((bits >> (8 * i)) & 0xff);
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t block = 0; block < msg.size(); block += 64) {
        std::uint32_t w[16];
        // Each block is read as sixteen little-endian 32-bit words.
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            for (int b = 0; b < 4; ++b)
                w[i] |=
                    static_cast<std::uint32_t>(static_cast<unsigned char>(msg[block + 4 * i + b]))
                    << (8 * b);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        // Each of the 64 steps shifts the four registers along and adds the rotated sum into b,
        // choosing the mixing function and the word index by quarter.
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const std::uint32_t sum = a + f + K[i] + w[g];
            a = d;
            d = c;
            c = b;
            b += (sum << R[i]) | (sum >> (32 - R[i]));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::array<std::uint8_t, 16> out{};
    // The digest takes h[0] to h[3] in order, each low byte first.
    for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
    return out;
}

// The name of an installation's data folder, as MetaTrader 5 gives it: the MD5
// of the installation folder's path, upper case, in UTF-16 LE, in 32 hexadecimal digits.
std::string folder_code(const std::string& install_dir) {
    std::string upper = kvo::norm_path(install_dir);
    // The path is upper-cased byte by byte and then written as UTF-16 with each unit's low byte
    // first, so 'C' becomes 0x43 0x00.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string utf16;
    for (char16_t unit : kvo::utf8_to_utf16(upper)) {
        utf16 += static_cast<char>(unit & 0xff);
        utf16 += static_cast<char>(unit >> 8);
    }
    char buf[33];
    const auto digest = md5(utf16);
    // A size of 3 lets snprintf write two hex digits plus a terminator on each step. The last
    // terminator lands in buf[32], outside the 32 characters kept.
    for (int i = 0; i < 16; ++i) std::snprintf(buf + 2 * i, 3, "%02X", digest[i]);
    return std::string(buf, 32);
}

std::optional<int> int_value(std::string_view text) {
    auto v = kvo::parse_int(kvo::trim(text));
    // Unparsable values, and values outside ±100000, give nullopt, so read_window_rect skips that
    // key.
    if (!v || *v < -100000 || *v > 100000) return std::nullopt;
    return static_cast<int>(*v);
}

}  // namespace

Options read_options(std::string program, std::vector<std::string> args, int show_state) {
    Options o;
    o.program = std::move(program);
    o.args = std::move(args);
    o.show_state = show_state;
    std::string period = env("KVO_SIM_STATUS_PERIOD_MS");
    std::string ea = env("KVO_SIM_EA");
    o.data_dir_override = env("KVO_SIM_DATA_DIR");
    std::string exit_at_start = env("KVO_SIM_EXIT_AT_START");
    std::string hang_after = env("KVO_SIM_HANG_AFTER_MS");
    std::string hang_for = env("KVO_SIM_HANG_FOR_MS");
    std::string command_delay = env("KVO_SIM_COMMAND_DELAY_MS");
    // mt5sim.ini beside the program sets the same per terminal
    if (auto bytes =
            kvo::platform::read_file(kvo::path_join(kvo::path_dirname(o.program), "mt5sim.ini"))) {
        const std::string text = kvo::decode_lenient(*bytes).text;
        kvo::for_each_key_value(text, {}, [&](const kvo::KeyValue& kv) {
            if (kvo::iequals(kv.key, "status_period_ms")) period = kv.value;
            if (kvo::iequals(kv.key, "ea")) ea = kv.value;
            if (kvo::iequals(kv.key, "data_dir")) o.data_dir_override = kv.value;
            if (kvo::iequals(kv.key, "exit_at_start")) exit_at_start = kv.value;
            if (kvo::iequals(kv.key, "hang_after_ms")) hang_after = kv.value;
            if (kvo::iequals(kv.key, "hang_for_ms")) hang_for = kv.value;
            if (kvo::iequals(kv.key, "command_delay_ms")) command_delay = kv.value;
        });
    }
    // A positive period is raised to at least 50, so 20 becomes 50. Zero, negative or unparsable
    // values keep the Options default.
    if (auto ms = kvo::parse_int(period); ms && *ms > 0)
        o.status_period_ms = static_cast<int>(std::max<std::int64_t>(*ms, 50));
    // Any ea value other than "0", including an empty one, plays the EA. exit_at_start needs
    // exactly "1".
    o.play_ea = ea != "0";
    o.exit_at_start = exit_at_start == "1";
    // Hang times must lie between 0 and 86400000 and the command delay between 0 and 600000.
    // Anything else keeps the Options default.
    if (auto ms = kvo::parse_int(hang_after); ms && *ms >= 0 && *ms <= 86400000)
        o.hang_after_ms = static_cast<int>(*ms);
    if (auto ms = kvo::parse_int(hang_for); ms && *ms >= 0 && *ms <= 86400000)
        o.hang_for_ms = static_cast<int>(*ms);
    if (auto ms = kvo::parse_int(command_delay); ms && *ms >= 0 && *ms <= 600000)
        o.command_delay_ms = static_cast<int>(*ms);
    return o;
}

Terminal::Terminal(Options options) : options_(std::move(options)) {
    portable_ = false;
    // The portable switch may appear anywhere among the arguments, in any case. It wins over a
    // data folder override, and when APPDATA is unset the install folder takes its place.
    for (const std::string& a : options_.args)
        if (kvo::iequals(a, kvo::PORTABLE_SWITCH)) portable_ = true;
    const std::string install_dir(kvo::path_dirname(options_.program));
    if (portable_) {
        data_dir_ = install_dir;
    } else if (!options_.data_dir_override.empty()) {
        data_dir_ = options_.data_dir_override;
    } else {
        std::string appdata = kvo::platform::windows_env("APPDATA").value_or(install_dir);
        data_dir_ = kvo::path_join(kvo::path_join(appdata, "MetaQuotes\\Terminal"),
                                   folder_code(install_dir));
    }
    // origin.txt holds the install path in UTF-16 LE. It is written once into non-portable folders
    // and never overwritten.
    if (!portable_) {
        std::string origin = kvo::path_join(data_dir_, "origin.txt");
        kvo::platform::make_dirs(data_dir_);
        if (!kvo::platform::path_exists(origin))
            kvo::platform::write_file_atomic(origin,
                                             kvo::encode(install_dir, kvo::Encoding::utf16le));
    }
}

bool Terminal::start() {
    // The account and window rectangle are read first so that the log lines and the title can use
    // them.
    read_account();
    read_window_rect();
    std::tm now = local_now();
    const std::string logs = kvo::path_join(data_dir_, "MQL5\\logs");
    kvo::platform::make_dirs(logs);
    // The log is named tm_year+1900 followed by the two-digit month and day. Freshness is checked
    // before hold_file because opening the file creates it, and the byte-order mark goes only into
    // a new file.
    const std::string day =
        std::to_string(now.tm_year + 1900) + two_digits(now.tm_mon + 1) + two_digits(now.tm_mday);
    const std::string log_path = kvo::path_join(logs, day + ".log");
    const bool fresh = !kvo::platform::path_exists(log_path);
    log_ = hold_file(log_path);
    // If the log cannot be held, start returns false and main exits with 1.
    if (!log_) return false;
    if (fresh) log_->append("\xFF\xFE");

    std::string args;
    for (const std::string& a : options_.args) args += " " + a;
    log("Terminal",
        "MetaTrader 5 stand-in started:" + args + " show=" + std::to_string(options_.show_state));
    log("Terminal", "data folder " + data_dir_);
    if (!login_.empty()) log("Network", "'" + login_ + "': authorized on " + server_);

    // The seed depends on login and data folder, so each terminal gets its own price walk,
    // repeated on every start of the same build.
    rng_.seed(static_cast<unsigned>(std::hash<std::string>{}(login_ + data_dir_)));
    const std::string files = kvo::path_join(data_dir_, "MQL5\\Files");
    kvo::platform::make_dirs(files);
    if (auto existing = kvo::platform::read_file(kvo::path_join(files, kvo::CMD_FILE)))
        cmd_offset_ = existing->size();  // commands sent before the start are old
    if (ea_running()) {
        log("Experts", "expert KavoVIP6.1 loaded successfully");
        write_status();
    }
    // The first periodic status write comes one full period after start.
    next_status_ = kvo::platform::monotonic_s() + options_.status_period_ms / 1000.0;
    return true;
}

void Terminal::tick() {
    // Commands are polled on every tick, but the market steps only once per status period.
    // poll_commands may also write the status on its own.
    if (!ea_running()) return;
    poll_commands();
    if (kvo::platform::monotonic_s() >= next_status_) {
        step_market();
        write_status();
        next_status_ = kvo::platform::monotonic_s() + options_.status_period_ms / 1000.0;
    }
}

std::string Terminal::window_title() const {
    if (login_.empty()) return "MetaTrader 5";
    return login_ + " - " + server_ + ": Demo Account - Hedge - MetaTrader 5";
}

// Writes a tab-separated line with a fixed .000 millisecond field, ending in CRLF, encoded as
// UTF-16 LE. Before start, log_ is null and the message is dropped.
void Terminal::log(const std::string& source, const std::string& message) {
    if (!log_) return;
    std::tm t = local_now();
    std::string line = "LG\t0\t" + two_digits(t.tm_hour) + ":" + two_digits(t.tm_min) + ":" +
                       two_digits(t.tm_sec) + ".000\t" + source + "\t" + message + "\r\n";
    std::string bytes = kvo::encode(line, kvo::Encoding::utf16le);
    log_->append(bytes.substr(2));  // the mark only starts the file
}

void Terminal::read_account() {
    auto bytes = kvo::platform::read_file(kvo::path_join(data_dir_, "Config\\common.ini"));
    if (!bytes) return;
    std::string text = kvo::decode_lenient(*bytes).text;
    // Keys are matched case-insensitively and the last login= or server= line wins. A missing file
    // leaves both values empty.
    for (std::string_view raw : kvo::split_lines(text)) {
        std::string_view line = kvo::trim(raw);
        if (kvo::starts_with_icase(line, "login=")) {
            login_ = std::string(kvo::trim(line.substr(6)));
        } else if (kvo::starts_with_icase(line, "server=")) {
            server_ = std::string(kvo::trim(line.substr(7)));
        }
    }
}

void Terminal::read_window_rect() {
    auto bytes = kvo::platform::read_file(kvo::path_join(data_dir_, "Config\\terminal.ini"));
    if (!bytes) return;
    std::string text = kvo::decode_lenient(*bytes).text;
    Rect r = rect_;
    kvo::for_each_key_value(text, {}, [&](const kvo::KeyValue& kv) {
        // Only keys in [Window] count. The collected rectangle is kept only when its width and
        // height are positive, so Left=100 with Right=50 leaves the previous rect_.
        if (!kvo::iequals(kv.section, "[Window]")) return;
        auto value = int_value(kv.value);
        if (!value) return;
        if (kvo::iequals(kv.key, "Left")) r.left = *value;
        if (kvo::iequals(kv.key, "Top")) r.top = *value;
        if (kvo::iequals(kv.key, "Right")) r.right = *value;
        if (kvo::iequals(kv.key, "Bottom")) r.bottom = *value;
    });
    if (r.right > r.left && r.bottom > r.top) rect_ = r;
}

// The whole file is read each time and parsing resumes at cmd_offset_. Each complete line is
// queued for now + command_delay_ms. With a 2000 ms delay, a line seen at t=10.0 is applied on the
// first tick at or after 12.0. Due times never decrease, so the queue is applied in order.
void Terminal::poll_commands() {
    auto bytes = kvo::platform::read_file(
        kvo::path_join(kvo::path_join(data_dir_, "MQL5\\Files"), kvo::CMD_FILE));
    if (!bytes) return;
    if (bytes->size() < cmd_offset_) cmd_offset_ = 0;  // the file was started afresh
    const double now = kvo::platform::monotonic_s();
    for (;;) {
        size_t nl = bytes->find('\n', cmd_offset_);
        if (nl == std::string::npos) break;  // a line still being written waits for its end
        std::string line(kvo::trim(std::string_view(*bytes).substr(cmd_offset_, nl - cmd_offset_)));
        cmd_offset_ = nl + 1;
        if (!line.empty())
            due_commands_.emplace_back(now + options_.command_delay_ms / 1000.0, line);
    }
    bool applied = false;
    while (!due_commands_.empty() && due_commands_.front().first <= now) {
        apply(due_commands_.front().second);
        due_commands_.pop_front();
        applied = true;
    }
    // The status is rewritten as soon as any command has been applied, without waiting for the
    // next period.
    if (applied) write_status();
}

void Terminal::apply(const std::string& line) {
    // The line is split at the first colon. Without a colon, the whole line is the command and the
    // argument is empty.
    size_t colon = line.find(':');
    std::string cmd = line.substr(0, colon);
    std::string arg = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (cmd == "close_all") {
        close_where([](const Position&) { return true; });
    } else if (cmd == "close_long") {
        close_where([](const Position& p) { return p.buy; });
    } else if (cmd == "close_short") {
        close_where([](const Position& p) { return !p.buy; });
    } else if (cmd == "close_mart") {
        close_where([](const Position& p) { return p.mart; });
    } else if (cmd == "pause") {
        paused_ = true;
    } else if (cmd == "resume") {
        paused_ = false;
    } else if (cmd == "set_param") {
        // set_param only changes keys already present in params_. Unknown keys are dropped.
        kvo::for_each_key_value(arg, kvo::BAR_ITEMS, [&](const kvo::KeyValue& kv) {
            for (auto& [key, value] : params_)
                if (key == kv.key) value = kv.value;
        });
    } else if (cmd == "sim_loss") {
        // not the EA's: the stand-in's own bad day, a loss of the argument in
        // money realised at once (demos and tests raise the loss alarm with it)
        if (auto amount = kvo::parse_int(arg)) {
            balance_ -= static_cast<double>(*amount);
            day_pnl_ -= static_cast<double>(*amount);
        }
    } else {
        log("Experts", "KavoVIP6.1: unknown command " + line);
        return;
    }
    log("Experts", "KavoVIP6.1: command " + line);
}

// Closed positions turn their profit into balance and day P&L. The others keep their order.
void Terminal::close_where(const std::function<bool(const Position&)>& which) {
    std::vector<Position> keep;
    for (const Position& p : positions_) {
        if (which(p)) {
            double result = profit(p);
            balance_ += result;
            day_pnl_ += result;
        } else {
            keep.push_back(p);
        }
    }
    positions_ = std::move(keep);
}

double Terminal::profit(const Position& p) const {
    // The price difference times lots times 100, with the sign flipped for sells. A buy of 0.02
    // opened at 100 with the price at 103 gives 3 × 0.02 × 100 = 6.0.
    return (price_ - p.open) * p.lots * 100.0 * (p.buy ? 1.0 : -1.0);
}

double Terminal::floating() const {
    double sum = 0.0;
    for (const Position& p : positions_) sum += profit(p);
    return sum;
}

// One period of a martingale basket on a random walk: the price moves, a
// single order takes its profit, the basket adds a doubled order when the
// price runs against it and closes when it is in profit.
void Terminal::step_market() {
    std::normal_distribution<double> move(0.0, 1.5);
    price_ += move(rng_);
    // Single orders close once they are at least 10 in profit. The basket closes as a whole once
    // its summed profit reaches 5.
    close_where([this](const Position& p) { return !p.mart && profit(p) >= 10.0; });

    double basket_profit = 0.0;
    const Position* last = nullptr;
    for (const Position& p : positions_) {
        if (!p.mart) continue;
        basket_profit += profit(p);
        last = &p;
    }
    if (last && basket_profit >= 5.0) {
        close_where([](const Position& p) { return p.mart; });
        last = nullptr;
    }
    // Pausing stops new orders only; closing still happens above.
    if (paused_) return;
    // With no basket, it opens a 0.01 basket order and an opposite 0.01 single order at the
    // current price.
    if (!last) {
        bool buy = std::uniform_int_distribution<int>(0, 1)(rng_) == 1;
        positions_.push_back({buy, 0.01, price_, true});
        positions_.push_back({!buy, 0.01, price_, false});
    } else if (profit(*last) < -3.0 * last->lots * 100.0 && positions_.size() < 10) {
        positions_.push_back({last->buy, last->lots * 2.0, price_, true});
    }
}

void Terminal::write_status() {
    // basket counts the basket positions, and dir follows the direction of the last one.
    int basket = 0;
    bool buy = false;
    for (const Position& p : positions_) {
        if (!p.mart) continue;
        ++basket;
        buy = p.buy;
    }
    double pnl = floating();
    std::string text = "login=" + login_ + "|balance=" + money(balance_) +
                       "|equity=" + money(balance_ + pnl) + "|pnl=" + money(pnl) +
                       "|day_pnl=" + money(day_pnl_) + "|basket=" + std::to_string(basket) +
                       "|dir=" +
                       (basket == 0 ? "none"
                        : buy       ? "buy"
                                    : "sell") +
                       "|paused=" + (paused_ ? "1" : "0");
    for (const auto& [key, value] : params_) text += "|" + key + "=" + value;
    const std::string path =
        kvo::path_join(kvo::path_join(data_dir_, "MQL5\\Files"), kvo::STATUS_FILE);
    // Fields are joined by "|" with params_ appended in order. The line goes through
    // write_file_atomic on every write.
    kvo::platform::write_file_atomic(path, text + "\r\n");
}

}  // namespace mt5sim
