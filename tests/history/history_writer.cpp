// The history written by a program of its own, for the tests that need a
// process around it.
//
//   history_writer PATH            writes a batch of samples of five accounts per
//                                  transaction, for ever, and after each commit prints
//                                  the number of samples committed so far (the kill
//                                  test kills it at any moment)
//   history_writer PATH --fixture  writes a small known history (kvoctl's test):
//                                  2024-03-15 UTC, accounts 5012345 (terminal 1) and
//                                  77 (terminal 2), terminal 3 offline all day
//   history_writer PATH --recorder SECONDS
//                                  the recorder as the window runs it, its passes from
//                                  SECONDS before the clock's time on, told over standard
//                                  input: "w N" records N passes of five accounts and
//                                  answers "ok <samples recorded so far>" once they are
//                                  written; "q" stops it as the window does (answers
//                                  "stopped" after); it first prints its process id
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "history/history_recorder.h"
#include "history/history_store.h"
#include "platform/clock.h"
#include "platform/processes.h"

namespace {

kvo::HistorySample sample(const char* login, int term, double balance, double equity,
                          double day_pnl) {
    kvo::HistorySample s;
    s.login = login;
    s.term_index = term;
    s.balance = balance;
    s.equity = equity;
    s.floating = equity - balance;
    s.day_pnl = day_pnl;
    return s;
}

int fixture(const char* path) {
    kvo::HistoryStore store(path);
    const std::int64_t nine = 1710493200;  // 2024-03-15 09:00:00 UTC
    // 5012345: 10000 -> 10200 (the peak) -> 9900 (the low, first in the 09:05 bucket,
    // whose last value 10150 hides it) -> 10100
    const double equity[] = {10000, 10200, 9900, 10150, 10050, 10100};
    for (int i = 0; i < 6; ++i) {
        kvo::HistoryBatch b;
        b.t = nine + i * 150;
        b.covers_s = i ? 150 : 0;
        b.samples = {sample("5012345", 1, 10000, equity[i], equity[i] - 10000),
                     sample("77", 2, 500, 480 + i, -20 + i)};
        b.terminals = {{1, "5012345", kvo::Presence::online, false},
                       {2, "77", kvo::Presence::online, false},
                       {3, "", kvo::Presence::offline, false}};
        if (store.write(b) != kvo::WriteOutcome::written) return 1;
    }
    return 0;
}

kvo::HistoryBatch pass_at(std::int64_t t) {
    kvo::HistoryBatch batch;
    batch.t = t;
    batch.covers_s = 1;
    for (int n = 1; n <= 5; ++n)
        batch.samples.push_back(sample(("5000" + std::to_string(n)).c_str(), n, 1000.0 * n,
                                       1000.0 * n + static_cast<double>(t % 97), 0));
    return batch;
}

int recorder(const char* path, std::int64_t start) {
    kvo::HistoryRecorder::Options options;
    options.path = path;
    auto rec = std::make_unique<kvo::HistoryRecorder>(
        kvo::HistorySettings{}, kvo::HistoryRecorder::ReportSender{}, options);
    std::printf("%d\n", kvo::platform::current_process_id());
    std::fflush(stdout);
    // the passes one second apart from `start` seconds before the clock's time
    // (the recorder prunes by the clock)
    auto t = static_cast<std::int64_t>(kvo::platform::wall_time_s()) - start;
    long long recorded = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "q") {
            rec.reset();
            std::printf("stopped\n");
            std::fflush(stdout);
            return 0;
        }
        if (line.size() < 3 || line[0] != 'w') return 2;
        const int n = std::stoi(line.substr(2));
        for (int i = 0; i < n; ++i, ++t, recorded += 5) rec->record(pass_at(t));
        if (!rec->wait_idle(60) || !rec->problems().empty()) return 1;
        std::printf("ok %lld\n", recorded);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2 && std::string(argv[2]) == "--fixture") return fixture(argv[1]);
    if (argc > 3 && std::string(argv[2]) == "--recorder")
        return recorder(argv[1], std::stoll(argv[3]));
    kvo::HistoryStore store(argv[1]);
    std::int64_t t = 1'700'000'000;
    long long committed = 0;
    for (;;) {
        if (store.write(pass_at(t)) != kvo::WriteOutcome::written) return 1;
        committed += 5;
        std::printf("%lld %lld\n", committed, static_cast<long long>(t));
        std::fflush(stdout);
        ++t;
    }
}
