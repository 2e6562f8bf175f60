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
#include <cstdio>
#include <string>

#include "history/history_store.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2 && std::string(argv[2]) == "--fixture") return fixture(argv[1]);
    kvo::HistoryStore store(argv[1]);
    std::int64_t t = 1'700'000'000;
    long long committed = 0;
    for (;;) {
        kvo::HistoryBatch batch;
        batch.t = t;
        batch.covers_s = 1;
        for (int n = 1; n <= 5; ++n)
            batch.samples.push_back(sample(("5000" + std::to_string(n)).c_str(), n, 1000.0 * n,
                                           1000.0 * n + static_cast<double>(t % 97), 0));
        if (store.write(batch) != kvo::WriteOutcome::written) return 1;
        committed += 5;
        std::printf("%lld %lld\n", committed, static_cast<long long>(t));
        std::fflush(stdout);
        ++t;
    }
}
