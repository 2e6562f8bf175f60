/*
 * Manages the manager's login autostart as a desktop-entry file under the user's config folder.
 * write_autostart quotes the program and arguments into an Exec line and writes the file
 * atomically. read_autostart parses it back, keeping the last Exec= of the [Desktop Entry] group
 * and reporting no entry when it is switched off. remove_autostart deletes the file, and a missing
 * file counts as success.
 */
#include "platform/autostart.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/linux/desktop_entry.h"

namespace kvo::platform {

namespace {

using desktop_entry::entry_value;
using desktop_entry::exec_arg;
using desktop_entry::has_control;

std::string config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; otherwise $HOME/.config, which becomes "/.config"
    // when HOME is unset.
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

std::string autostart_dir() {
    return config_home() + "/autostart";
}

std::string entry_path() {
    return autostart_dir() + "/kvo_manager.desktop";
}

// The value's escapes read back (\\, \s, \n, \t, \r).
std::string unescape_value(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A lone trailing backslash is kept; an escape of any other character yields that
        // character, so "\\" gives "\".
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The first word of an Exec line, its quoting undone.
std::string first_word(std::string_view exec) {
    std::string out;
    size_t i = 0;
    while (i < exec.size() && exec[i] == ' ') ++i;
    // Inside quotes a backslash takes the next character literally and "%%" gives "%"; the word
    // ends at the closing quote or the end of the text.
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
            out += exec[i];
        }
        return out;
    }
    // An unquoted word ends at the first space, with "%%" still collapsed to "%".
    for (; i < exec.size() && exec[i] != ' '; ++i) {
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
        out += exec[i];
    }
    return out;
}

}  // namespace

std::string manager_program(std::string_view folder) {
    std::string dir(folder);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/kvo_manager";
}

std::string autostart_location() {
    return entry_path();
}

bool read_autostart(std::optional<AutostartEntry>& entry, std::string& error) {
    entry.reset();
    const std::string path = entry_path();
    // No file means autostart is off: success with entry left empty.
    if (!path_exists(path)) return true;
    auto text = read_file(path);
    if (!text) {
        error = "无法读取 " + path;
        return false;
    }
    std::optional<std::string> exec;
    bool hidden = false, in_entry = false;
    size_t pos = 0;
    // The "<=" also processes the last line when it has no newline; the break ends the loop once
    // no newline remains.
    while (pos <= text->size()) {
        size_t end = text->find('\n', pos);
        std::string_view line = std::string_view(*text).substr(
            pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line[0] == '[') {
            // Any group header toggles the flag, so keys in other groups such as desktop actions
            // are ignored.
            in_entry = line == "[Desktop Entry]";
        } else if (in_entry && line.starts_with("Exec=")) {
            exec = unescape_value(line.substr(5));
        } else if (in_entry &&
                   (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) {
            hidden = true;
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    // This check comes before the hidden test, so a switched-off file with no Exec still fails.
    if (!exec) {
        error = path + " 里没有启动命令（Exec=）";
        return false;
    }
    // a session skips an entry that is switched off
    if (hidden) return true;
    entry = AutostartEntry{*exec, first_word(*exec)};
    return true;
}

bool write_autostart(std::string_view program, const std::vector<std::string>& arguments,
                     std::string& error) {
    std::string exec = exec_arg(program);
    // A program or argument that has_control flags is refused before any folder or file is
    // touched.
    if (has_control(program)) {
        error = "启动命令里不能有换行";
        return false;
    }
    for (const std::string& a : arguments) {
        if (has_control(a)) {
            error = "启动命令里不能有换行";
            return false;
        }
        exec += ' ' + exec_arg(a);
    }
    if (!make_dirs(autostart_dir())) {
        error = "无法创建文件夹 " + autostart_dir();
        return false;
    }
    // Each word is quoted by exec_arg and the whole line escaped by entry_value; read_autostart
    // undoes these through unescape_value and first_word.
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=KavoMT5多开管理器\n"
        "Comment=登录后自动启动管理器（最小化），并拉起守护的终端\n"
        "Exec=" +
        entry_value(exec) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    std::string why;
    if (!write_file_atomic(entry_path(), text, &why)) {
        error = "无法写入 " + entry_path() + (why.empty() ? "" : ": " + why);
        return false;
    }
    return true;
}

bool remove_autostart(std::string& error) {
    const std::string path = entry_path();
    // An absent file counts as already removed.
    if (!path_exists(path)) return true;
    if (!remove_file(path)) {
        error = "无法删除 " + path;
        return false;
    }
    return true;
}

}  // namespace kvo::platform
