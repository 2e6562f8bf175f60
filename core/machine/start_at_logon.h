// Start at logon: the manager of this folder registered to start when this
// user logs on (platform/autostart.h), minimised, bringing the guarded
// terminals back. The window's "开机自动启动" and `kvoctl autostart` share it.
#pragma once

#include <string>
#include <string_view>

namespace kvo {

// The manager's flag for a start at logon: minimised, then the guarded terminals started in waves.
inline constexpr std::string_view AUTOSTART_FLAG = "--autostart";

enum class LogonStart {
    off,        // nothing registered
    on,         // this folder's manager with AUTOSTART_FLAG
    elsewhere,  // something else is registered under the manager's name (another folder, another
                // flag)
};

struct LogonStartState {
    LogonStart state = LogonStart::off;
    std::string command;   // what is registered; "" when off
    std::string location;  // where the registration lives (for messages)
};

// The registration as it stands, for the manager in `folder` (its app_dir()).
// False with the reason when it cannot be read.
[[nodiscard]] bool read_logon_start(std::string_view folder, LogonStartState& out,
                                    std::string& error);

// Registers the manager in `folder` (on) or removes the registration (off);
// off also removes a registration of another folder (there is one per user).
// False with the reason when it cannot be done.
[[nodiscard]] bool set_logon_start(std::string_view folder, bool on, std::string& error);

// The state in words for the trader ("已开启", "未开启", "已登记为另一个程序：…").
std::string logon_start_text(const LogonStartState& s);

}  // namespace kvo
