// A fake machine with stand-in terminals (tools/mt5sim installed as
// terminal64.exe) that the process tests start for real. Every process whose
// program lies in the machine is ended when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/text.h"
#include "fake_machine.h"
#include "ledger/ledger.h"
#include "machine/processes.h"
#include "machine/terminals.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"

#ifndef KVO_MT5SIM
#error "KVO_MT5SIM must name the stand-in terminal's program"
#endif

namespace kvo::test {

class ProcessesTest : public testing::Test {
  protected:
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    void SetUp() override {
        // a root of its own, so that tests running side by side never share a terminal's path
        cfg.term_root = path_join(machine.drive_root('D'), path_basename(machine.root_host()));
        machine.mkdir(cfg.term_root);
    }

    void TearDown() override {
        end_machine_processes();
        clock.reset();
    }

    // Polls until the condition holds; false after 30 s.
    static bool wait_for(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return condition();
    }

    // Installs the stand-in as `name` in a folder; settings go to its mt5sim.ini.
    std::string install(const std::string& folder, const std::string& settings = "",
                        const std::string& name = std::string(TERM_EXE)) {
        machine.mkdir(folder);
        const std::string program = path_join(folder, name);
        EXPECT_TRUE(platform::copy_file(KVO_MT5SIM, program)) << program;
        if (!settings.empty()) machine.write(path_join(folder, "mt5sim.ini"), settings);
        return program;
    }

    // A portable terminal folder D:\MT5-{n} with the stand-in and an account.
    std::string portable_terminal(int n, const std::string& settings = "ea=0\n") {
        const std::string folder = path_join(cfg.term_root, "MT5-" + std::to_string(n));
        install(folder, settings);
        machine.write(path_join(folder, "Config\\common.ini"),
                      "[Common]\r\nLogin=50" + std::to_string(n) + "\r\nServer=Demo-1\r\n");
        machine.mkdir(path_join(folder, "MQL5\\Files"));
        return folder;
    }

    Account& add_account(int n, const std::string& dir = "", bool portable = true,
                         const std::string& exe = "") {
        Account a;
        a.term_index = n;
        a.term_dir = dir;
        a.term_exe = exe;
        a.portable = portable;
        cfg.accounts.push_back(a);
        return cfg.accounts.back();
    }

    // Text of the first log file under a data folder ("" while there is none).
    std::string log_text(const std::string& data_dir) const {
        const std::string logs = path_join(data_dir, "MQL5\\logs");
        auto entries = platform::list_dir(logs);
        if (!entries) return "";
        for (const platform::DirEntry& e : *entries)
            if (e.name.size() > 4 && e.name.substr(e.name.size() - 4) == ".log")
                return decode_lenient(machine.read(path_join(logs, e.name))).text;
        return "";
    }

    // Waits until the stand-in with this data folder has started and logged it.
    bool wait_started(const std::string& data_dir) const {
        return wait_for([&] { return log_text(data_dir).find("started:") != std::string::npos; });
    }

    // Live terminal processes one of whose arguments names the folder.
    int processes_naming(const std::string& folder) const {
        int count = 0;
        const ProcessTable::Snapshot snapshot = process_table().snapshot(0);
        for (const ProcEntry& e : *snapshot)
            if (std::any_of(e.args.begin(), e.args.end(), [&](const std::string& a) {
                    return detail::arg_names_folder(a, folder);
                }))
                ++count;
        return count;
    }

    void end_machine_processes() {
        const std::string root = norm_case(machine.root_host());
        auto ours = [&] {
            std::vector<int> pids;
            for (const platform::ProcessInfo& p : platform::list_processes()) {
                auto image = platform::process_image_path(p.pid);
                if (image && norm_case(platform::to_host(*image)).rfind(root, 0) == 0)
                    pids.push_back(p.pid);
            }
            return pids;
        };
        wait_for([&] {
            std::vector<int> pids = ours();
            for (int pid : pids) platform::terminate_process(pid);
            return pids.empty();
        });
    }

    // every test walks the machine's processes afresh, with the table of its
    // own machine (which also lists the terminals it pretends run)
    FakeMachine machine;
    Config cfg{Config::Defaults{}};
};

}  // namespace kvo::test
