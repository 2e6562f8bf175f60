// kill -9 of a process that records, at moments spread over its writes: the
// file opens, passes SQLite's check, and holds every sample the process had
// reported committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../history_test_support.h"

namespace kvo {
namespace {

// The child's last line of "<committed> <time>" after it wrote at least `until` samples.
long long run_and_kill(const std::string& path, long long until) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(KVO_HISTORY_WRITER, KVO_HISTORY_WRITER, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    long long committed = 0, t = 0, last = 0;
    while (std::fscanf(in, "%lld %lld", &committed, &t) == 2) {
        last = committed;
        if (committed >= until) break;
    }
    kill(pid, SIGKILL);
    // what it printed after the last line read is committed too: read it to the end
    while (std::fscanf(in, "%lld %lld", &committed, &t) == 2) last = committed;
    std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    return last;
}

TEST(HistoryKillTest, AKilledRecorderLeavesEveryCommittedSample) {
    test::FakeMachine machine;
    const std::string path = history_path();
    for (long long until : {5LL, 500LL, 1234LL, 3000LL}) {
        SCOPED_TRACE(until);
        const long long committed = run_and_kill(path, until);
        ASSERT_GE(committed, until);
        // each run starts its times anew: its samples replace the last run's, never add
        EXPECT_EQ(test::value_of(path, "PRAGMA quick_check"), "ok");
        const long long rows = std::stoll(test::value_of(path, "SELECT count(*) FROM samples"));
        EXPECT_GE(rows, committed);
    }
}

}  // namespace
}  // namespace kvo
