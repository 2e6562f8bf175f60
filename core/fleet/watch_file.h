// The watchdog's settings of each terminal, kept in the application folder
// in a file of the manager's own (kvo_watch.json; config.json keeps its
// format): whether the terminal is guarded ("守护": started again when it goes
// offline) and whether the user stopped it, with the time. Every process (the
// window, kvoctl) reads and writes this one file, so all of them agree on
// "stopped by the user".
//
// Who calls what:
// - set_guarded: the window's "守护" column / menu entry / detail dialog, kvoctl watch on|off.
// - note_user_stop: called by kill_terminal and remove_terminal (terminals.h) before they
//   end anything, so every stop of the window and of kvoctl is noted; the
//   watchdog never stops a terminal.
// - note_user_start: called by launch_terminal after a successful start, so
//   "一键启动", "打开", kvoctl start and the watchdog's own starts clear the note.
// - forget_watch: remove_terminal after the terminal left the ledger (its
//   number may come back for a new terminal, unguarded).
//
// Changes are read-modify-write under a short lock (kvo_watch.lock) and the
// file is replaced atomically. A file that does not load reads as empty (no
// terminal guarded): it is kept as kvo_watch.json.bad as soon as it is read,
// and WatchBook::problem() says so for the views and the event log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

inline constexpr std::string_view WATCH_FILE = "kvo_watch.json";
inline constexpr std::string_view WATCH_FILE_LOCK = "kvo_watch.lock";

struct WatchEntry {
    int term_index = 0;
    bool guarded = false;
    std::optional<double> user_stop_at;  // wall-clock seconds of the user's stop; none: not stopped
    bool stopped_by_user() const { return user_stop_at.has_value(); }
};

// Every entry of the file in term order (terminals neither guarded nor stopped have none).
class WatchBook {
  public:
    // The file of the application folder, read once. A file that exists and
    // does not load (unreadable, empty, not the file's form) gives an empty book
    // with problem() set, and its bytes are copied to kvo_watch.json.bad.
    static WatchBook load();
    // The entries of the file's bytes (UTF-8, or UTF-16 with its mark); none
    // when they are not JSON of the file's form, empty bytes included: the
    // program never writes an empty file, so an emptied one lost its guards.
    static std::optional<WatchBook> from_bytes(std::string_view bytes);
    // The same, empty for bytes that are not the file's form.
    static WatchBook parse(std::string_view bytes);
    std::string to_json_text() const;

    // Why the file did not load and that every guard is off, naming the file
    // (Chinese); empty when it loaded or is missing.
    const std::string& problem() const { return problem_; }

    bool guarded(int term_index) const;
    bool stopped_by_user(int term_index) const;
    const WatchEntry* find(int term_index) const;
    const std::vector<WatchEntry>& entries() const { return entries_; }
    std::vector<int> guarded_numbers() const;

    // In memory; true when something changed.
    bool set_guarded(int term_index, bool on);
    bool set_user_stop(int term_index, std::optional<double> at);
    bool forget(int term_index);

  private:
    WatchEntry& entry(int n);
    void drop_empty();
    std::vector<WatchEntry> entries_;  // sorted by term
    std::string problem_;
};

std::string watch_file();  // the application folder joined with kvo_watch.json

// Each changes the file under its lock; false when the file could not be
// written, or could not be read (then it is left as it is).
bool set_guarded(int term_index, bool on);
bool note_user_stop(int term_index);   // now, by the wall clock
bool note_user_start(int term_index);  // clears the stop (no write when there was none)
bool forget_watch(int term_index);

bool guarded(int term_index);
bool stopped_by_user(int term_index);

}  // namespace kvo
