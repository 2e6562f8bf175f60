// The application's own files in the application folder: the floating-loss
// alarm's threshold (risk_pct.txt), the settings of a deployment
// (kvo_manager.ini) and the log of failures (kvo_manager.log). The parse_
// functions are pure over the files' bytes; the others read and write the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

inline constexpr std::string_view RISK_PCT_FILE = "risk_pct.txt";
inline constexpr std::string_view DEFAULT_RISK_PCT = "60";
inline constexpr std::string_view SETTINGS_FILE = "kvo_manager.ini";
inline constexpr std::string_view APP_LOG_FILE = "kvo_manager.log";
inline constexpr std::size_t APP_LOG_MAX_BYTES = 256 * 1024;
inline constexpr int APP_LOG_KEEP = 2;  // old files kept beside the log

// The files' paths in the application folder.
std::string risk_pct_path();
std::string settings_path();
std::string app_log_path();

// The threshold text of risk_pct.txt: the bytes decoded (UTF-16 LE after FF
// FE, else UTF-8 with or without its mark) without white space at either end;
// "60" when there are no bytes (no file), when they do not decode, or when
// nothing is left.
std::string parse_risk_pct(const std::optional<std::string>& bytes);

// How kvo_manager.ini's bytes are written: a byte-order mark decides
// (EF BB BF, FF FE, FE FF); without one UTF-8, or GBK (Notepad's "ANSI" on a
// Chinese Windows) when the bytes are not UTF-8.
enum class SettingsEncoding { utf8, utf8_bom, utf16le, utf16be, gbk };

struct SettingsText {
    // UTF-8 without the mark. A line that could not be read is left empty, so
    // that the others keep their numbers and their line ends.
    std::string text;
    SettingsEncoding encoding = SettingsEncoding::utf8;
    std::vector<int> unreadable_lines;  // numbers (from 1) of the lines left empty
};

// The text of kvo_manager.ini's bytes. The whole file in one encoding when it
// decodes so; else line by line: UTF-16 lines after their mark, and without a
// mark each line as UTF-8 or else GBK; a line that is neither is named in
// unreadable_lines and the rest is still read.
SettingsText decode_settings(std::string_view bytes);

// UTF-8 text in the encoding (with its mark); none when a character has no
// GBK form.
std::optional<std::string> encode_settings(std::string_view utf8, SettingsEncoding encoding);

// What is said of lines that could not be read (Chinese; the lines' numbers,
// never their text); empty when there are none.
std::string unreadable_lines_warning(const SettingsText& decoded);

// The value of the last "KEY=value" line of kvo_manager.ini for `key`: keys
// compared ignoring the case of ASCII letters, key and value trimmed, "\n" in
// the value read as a line break and "\\" as a backslash. Lines that begin
// with "#", ";" or "[" are skipped. The bytes are read by decode_settings
// (lines that are not text are passed over). None when no line has the key.
std::optional<std::string> parse_setting(std::string_view bytes, std::string_view key);

// The threshold text of risk_pct.txt as parse_risk_pct gives it, read now.
std::string load_risk_pct();

// The alarm's threshold in percent from a threshold text: the magnitude of a
// decimal number ("5", "-60", "7.5"), with a percent sign after it allowed;
// full-width digits, sign, point and percent sign (what a Chinese input
// method types: "５", "５％") read as their ASCII forms, blanks around it
// trimmed. None when the text is no such number. 0 means the alarm is off.
// The one reading of the threshold: the alarm and every question about it.
std::optional<double> parse_risk_threshold(std::string_view text);

// risk_pct.txt as the alarm takes it.
struct RiskThreshold {
    double pct = 60.0;       // the threshold that holds
    std::string text;        // what the file holds (trimmed), for the settings; "60" when missing
    bool from_file = false;  // the file exists and held a threshold
    // Why the file that exists gave no threshold (Chinese, naming the file):
    // unreadable, not text, or no number; pct is then the last good one.
    std::string problem;
};
// Reads risk_pct.txt now. A missing file gives the default (60). A file that
// exists and cannot be read or holds no number gives `last_good` (the
// default when none) with the reason in problem: never a silent default.
RiskThreshold read_risk_threshold(std::optional<double> last_good = std::nullopt);

// Replaces risk_pct.txt with the text as typed (atomically); false when it
// cannot be written, and the old file stays.
bool save_risk_pct(std::string_view text);

// The main window's place, size and maximised state as Qt saves them (hex),
// kept in kvo_window.txt; empty when there is none yet.
inline constexpr std::string_view WINDOW_STATE_FILE = "kvo_window.txt";
std::string load_window_geometry();
// The hex text of kvo_window.txt's bytes, blanks around it trimmed: an even
// number of hex digits, at most 65,536; empty for anything else.
std::string parse_window_geometry(std::string_view bytes);
// Replaces kvo_window.txt (atomically); false when it cannot be written.
bool save_window_geometry(std::string_view hex);

// kvo_manager.ini as it is now: its bytes (empty when it is missing or cannot
// be read) and why it could not be read (SettingsFile::problem). One reading
// for the whole process, read again only when the file's time or size
// changed, so that a command reads it once however many settings it takes
// and a long-lived process still takes an edit.
struct SettingsBytes {
    std::string bytes;
    std::string problem;
};
SettingsBytes current_settings();

// parse_setting over kvo_manager.ini as it is now (current_settings, so that
// an edit needs no restart); none also when there is no file.
std::optional<std::string> load_setting(std::string_view key);

// The values of every "KEY=value" line for `key`, in file order, read as
// parse_setting reads one (empty values dropped); empty when there is none.
// For keys that may be given more than once.
std::vector<std::string> parse_setting_values(std::string_view bytes, std::string_view key);

// kvo_manager.ini as its owner last read it, read again only when the file's
// modification time or size changed: a long-lived owner (the window, kvoctl
// watch --run) asks once per pass and takes an edit without a restart.
class SettingsFile {
  public:
    explicit SettingsFile(std::string path = settings_path());
    // Reads the file when its time or size differs from the last read (it
    // appeared, went, or was written); true when the bytes changed. The first
    // call reads it.
    bool reload_if_changed();
    const std::string& path() const { return path_; }
    // The bytes of the last read; empty when there was no file or it could not be read.
    const std::string& bytes() const { return bytes_; }
    // Why the file that exists could not be read at the last read (Chinese,
    // naming the file: its settings are not in effect); empty when it was read or is missing.
    const std::string& problem() const { return problem_; }

  private:
    std::string path_;
    std::string problem_;
    bool read_once_ = false;
    std::optional<double> modified_;
    std::optional<std::uint64_t> size_;
    std::string bytes_;
};

// STALE_STATUS_S of kvo_manager.ini: after how many seconds without a change
// an online terminal's EA status file is stale; a whole number from 1, else 180.
inline constexpr int DEFAULT_STALE_STATUS_S = 180;
int parse_stale_status_s(std::string_view ini_bytes);

}  // namespace kvo
