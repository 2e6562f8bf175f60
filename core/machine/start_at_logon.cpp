/*
 * Reads, writes and words the logon registration through platform/autostart; reading compares what
 * is registered with this folder's manager program and AUTOSTART_FLAG.
 */
#include "machine/start_at_logon.h"

#include <optional>

#include "base/text.h"
#include "platform/autostart.h"

namespace kvo {

bool read_logon_start(std::string_view folder, LogonStartState& out, std::string& error) {
    // Reset first: after a failed read or with nothing registered, out stays off with an empty
    // command, its location still filled.
    out = LogonStartState{};
    out.location = platform::autostart_location();
    std::optional<platform::AutostartEntry> entry;
    if (!platform::read_autostart(entry, error)) return false;
    if (!entry) return true;
    out.command = entry->command;
    // Paths match case-normalised; the flag must end the command after a blank, so "x --autostart"
    // is on, while "x --autostart --y" is elsewhere.
    const bool same_program =
        norm_case(entry->program) == norm_case(platform::manager_program(folder));
    const bool with_flag = entry->command.ends_with(" " + std::string(AUTOSTART_FLAG));
    out.state = same_program && with_flag ? LogonStart::on : LogonStart::elsewhere;
    return true;
}

bool set_logon_start(std::string_view folder, bool on, std::string& error) {
    if (!on) return platform::remove_autostart(error);
    return platform::write_autostart(platform::manager_program(folder),
                                     {std::string(AUTOSTART_FLAG)}, error);
}

std::string logon_start_text(const LogonStartState& s) {
    switch (s.state) {
        case LogonStart::on:
            return "已开启（" + s.location + "）";
        case LogonStart::elsewhere:
            return "已登记为另一个程序：" + s.command + "（" + s.location + "）";
        case LogonStart::off:
            break;
    }
    return "未开启";
}

}  // namespace kvo
