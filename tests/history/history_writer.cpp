// Writes a batch of samples of one account per transaction into the history
// at argv[1], for ever, and after each commit prints the number of samples
// committed so far: the kill test kills it at any moment and checks that
// every sample it was told of is there.
#include <cstdio>
#include <string>

#include "history/history_store.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    kvo::HistoryStore store(argv[1]);
    std::int64_t t = 1'700'000'000;
    long long committed = 0;
    for (;;) {
        kvo::HistoryBatch batch;
        batch.t = t;
        batch.covers_s = 1;
        for (int n = 1; n <= 5; ++n) {
            kvo::HistorySample s;
            s.login = "5000" + std::to_string(n);
            s.term_index = n;
            s.balance = 1000.0 * n;
            s.equity = 1000.0 * n + static_cast<double>(t % 97);
            batch.samples.push_back(s);
        }
        if (store.write(batch) != kvo::WriteOutcome::written) return 1;
        committed += 5;
        std::printf("%lld %lld\n", committed, static_cast<long long>(t));
        std::fflush(stdout);
        ++t;
    }
}
