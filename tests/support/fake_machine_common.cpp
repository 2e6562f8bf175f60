/*
 * Supplies the part of FakeMachine that is shared across platforms. It builds the process table
 * and program services used by the code under test, and it lets a test pretend that a terminal is
 * running in a folder. Pretend processes live in a map keyed by norm_case of the folder, guarded
 * by one mutex, and are appended to the real process list that the table reads. Terminating a
 * pretend pid only drops it from the map. The file helpers fail the current test when a write or a
 * folder cannot be made.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "fake_machine.h"
#include "ledger/ledger.h"
#include "machine/program_services.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace kvo::test {

void FakeMachine::start_services() {
    services_ = std::make_unique<ProgramServices>();
    // The table lists through processes(), so pretend entries appear beside the real ones.
    auto lister = [this] { return processes(); };
    // A pid found in the pretend map is removed and reported as terminated without touching any
    // real process; every other pid goes to the platform.
    auto terminator = [this](int pid) {
        {
            std::lock_guard lock(pretend_mutex_);
            for (auto it = pretend_.begin(); it != pretend_.end(); ++it) {
                if (it->second->pid == pid) {
                    pretend_.erase(it);
                    return true;
                }
            }
        }
        return platform::terminate_process(pid);
    };
    table_ = std::make_unique<ProcessTable>(lister, ProcessTable::ImagePathReader{}, terminator);
    use_table_ = std::make_unique<detail::UseProcessTable>(*table_);
}

void FakeMachine::end_services() {
    // This is the reverse of start_services: use_table_ refers to *table_, so it has to go before
    // the table does.
    use_table_.reset();
    table_.reset();
    services_.reset();
}

void FakeMachine::pretend_running(std::string_view folder, bool running) {
    {
        std::lock_guard lock(pretend_mutex_);
        const std::string key = norm_case(folder);
        if (!running) {
            pretend_.erase(key);
        } else if (!pretend_.count(key)) {
            auto info = std::make_unique<platform::ProcessInfo>();
            // Pretend pids count down from next_pretend_pid_, so each pretend process gets its own
            // pid.
            info->pid = next_pretend_pid_--;
            info->name = std::string(TERM_EXE);
            info->args = {path_join(folder, TERM_EXE), std::string(PORTABLE_SWITCH)};
            info->started_at = platform::wall_time_s();
            pretend_.emplace(key, std::move(info));
        }
    }
    // whichever table is in use (a test may put its own in front) walks again
    if (table_) process_table().forget();
}

std::vector<platform::ProcessInfo> FakeMachine::processes() const {
    std::vector<platform::ProcessInfo> all = platform::list_processes();
    std::lock_guard lock(pretend_mutex_);
    for (const auto& [folder, info] : pretend_) all.push_back(*info);
    return all;
}

bool FakeMachine::pretends_running(std::string_view folder) const {
    std::lock_guard lock(pretend_mutex_);
    return pretend_.count(norm_case(folder)) > 0;
}

void FakeMachine::write(std::string_view path, std::string_view bytes) const {
    platform::make_dirs(path_dirname(path));
    ASSERT_TRUE(platform::write_file_atomic(path, bytes)) << path;
}

std::string FakeMachine::read(std::string_view path) const {
    return platform::read_file(path).value_or("");
}

void FakeMachine::mkdir(std::string_view path) const {
    ASSERT_TRUE(platform::make_dirs(path)) << path;
}

}  // namespace kvo::test
