// The stand-in terminal's behaviour, the same on every OS: the folders and
// files of a MetaTrader 5 terminal, its log held open, and the trading EA
// played on a simulated account through the status and command files.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace mt5sim {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// A file held open for writing until the holder goes (others may read it);
// one per OS, like a running terminal's current log.
class HeldFile {
  public:
    virtual ~HeldFile() = default;
    virtual void append(const std::string& bytes) = 0;
};
std::unique_ptr<HeldFile> hold_file(const std::string& path);  // none when it cannot be opened

struct Options {
    std::string program;            // Windows path of terminal64.exe
    std::vector<std::string> args;  // arguments after the program
    int show_state = 1;             // the show-window state it was started with
    int status_period_ms = 30000;   // KVO_SIM_STATUS_PERIOD_MS
    bool play_ea = true;            // KVO_SIM_EA=0 switches the EA off
    std::string data_dir_override;  // KVO_SIM_DATA_DIR, for an installed start
    bool exit_at_start = false;     // KVO_SIM_EXIT_AT_START=1: ends at once on every start
    // KVO_SIM_HANG_AFTER_MS: this long after start the program stops handling
    // its window's messages and its ticks, as a frozen terminal (-1: never)
    int hang_after_ms = -1;
    // KVO_SIM_HANG_FOR_MS (hang_for_ms=): the freeze ends after this long and
    // the program answers again, as a terminal busy for a moment (-1: for good)
    int hang_for_ms = -1;
    // KVO_SIM_COMMAND_DELAY_MS (command_delay_ms=): a command is carried out
    // this long after it appeared, as an EA busy with its ticks (0: at once)
    int command_delay_ms = 0;
};

// Options from the arguments, the environment and mt5sim.ini beside the program.
Options read_options(std::string program, std::vector<std::string> args, int show_state);

class Terminal {
  public:
    explicit Terminal(Options options);

    // Prepares the data folder, reads the account and the window rectangle,
    // opens the log and writes the first status. False when the log cannot be held.
    bool start();
    // Called every few hundred milliseconds: applies new commands and writes
    // the status file when it is due.
    void tick();

    const std::string& data_dir() const { return data_dir_; }
    std::string window_title() const;
    Rect window_rect() const { return rect_; }
    int show_state() const { return options_.show_state; }
    const Options& options() const { return options_; }
    static constexpr int TICK_MS = 200;

  private:
    struct Position {
        bool buy = true;
        double lots = 0.01;
        double open = 0.0;
        bool mart = false;
    };

    void log(const std::string& source, const std::string& message);
    void read_account();
    void read_window_rect();
    void poll_commands();
    void apply(const std::string& line);
    void close_where(const std::function<bool(const Position&)>& which);
    void step_market();
    double profit(const Position& p) const;
    double floating() const;
    void write_status();
    bool ea_running() const { return options_.play_ea && !login_.empty(); }

    Options options_;
    bool portable_ = true;
    std::string data_dir_;
    std::string login_, server_;
    Rect rect_{100, 100, 900, 700};
    std::unique_ptr<HeldFile> log_;
    double next_status_ = 0.0;
    size_t cmd_offset_ = 0;
    std::deque<std::pair<double, std::string>> due_commands_;  // (monotonic due time, line)

    // the simulated account
    std::mt19937 rng_;
    double balance_ = 10000.0;
    double day_pnl_ = 0.0;
    double price_ = 2000.0;
    bool paused_ = false;
    std::vector<Position> positions_;
    std::vector<std::pair<std::string, std::string>> params_ = {{"trail_start", "300.0"},
                                                                {"trail_pct", "0.2"},
                                                                {"single_tp", "10.0"},
                                                                {"deep_trail_step", "12"}};
};

}  // namespace mt5sim
