#include "fleet/unattended.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fleet/terminal_health.h"
#include "platform/clock.h"

namespace kvo {
namespace {

AlertSettings first_read(SettingsFile& file) {
    file.reload_if_changed();
    return parse_alert_settings(file.bytes());
}

}  // namespace

Unattended::Unattended(const Times& times)
    : alerts_(first_read(settings_file_), event_log_path(), times.alert),
      watchdog_(alerts_, times.watch),
      problems_(event_log_path()) {}

std::vector<int> Unattended::pass(const Config& cfg, const RunMap& running,
                                  const std::vector<int>& busy) {
    if (settings_file_.reload_if_changed())
        alerts_.use_settings(parse_alert_settings(settings_file_.bytes()));
    alerts_.send_outbox();
    std::set<int> starting_before;
    for (const WatchStatus& s : watchdog_.statuses())
        if (s.phase == WatchPhase::starting) starting_before.insert(s.term_index);
    watchdog_.pass(cfg, running, busy);
    std::vector<int> started;
    for (const WatchStatus& s : watchdog_.statuses())
        if (s.phase == WatchPhase::starting && !starting_before.count(s.term_index))
            started.push_back(s.term_index);
    return started;
}

std::optional<WatchStatus> Unattended::watch_status(int n) const {
    for (const WatchStatus& s : watchdog_.statuses())
        if (s.term_index == n) return s;
    return std::nullopt;
}

int Unattended::stale_limit_s() const {
    return parse_stale_status_s(settings_file_.bytes());
}

std::string Unattended::report_start_failed(const Config& cfg, int n, int within_s) {
    const Account* a = acct_by_index(cfg, n);
    const std::string login = a ? a->login : "";
    std::string text = terminal_label(cfg, n) + " 启动后 " + std::to_string(within_s) + " 秒内退出";
    alerts_.report({EventKind::start_failed, n, login, text});
    return text;
}

const std::vector<std::string>& Unattended::note_problems(const std::vector<std::string>& others) {
    std::vector<std::string> now = watchdog_.problems();
    now.insert(now.end(), others.begin(), others.end());
    problems_.update(std::move(now));
    return problems_.current();
}

}  // namespace kvo
