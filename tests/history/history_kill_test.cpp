// A process that records, killed outright (SIGKILL; TerminateProcess on
// Windows) at moments spread over its writes: the file opens, passes SQLite's
// check, and holds every sample the process had reported committed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "history_test_support.h"
#include "platform/child_process.h"

namespace kvo {
namespace {

// The committed count of the child's last line read ("<committed> <time>",
// printed after each commit) once it reported at least `until`; -1 when it
// did not get there.
long long run_and_kill(const std::string& path, long long until) {
    auto child = platform::ChildProcess::start({KVO_HISTORY_WRITER, path});
    if (!child) return -1;
    long long last = -1;
    while (auto line = child->read_line(30000)) {
        long long committed = 0, t = 0;
        if (std::sscanf(line->c_str(), "%lld %lld", &committed, &t) != 2) break;
        last = committed;
        if (committed >= until) break;
    }
    child->kill();
    return last;
}

TEST(HistoryKillTest, AKilledRecorderLeavesEveryCommittedSample) {
    test::FakeMachine machine;
    const std::string path = history_path();
    for (long long until : {5LL, 500LL, 1234LL, 3000LL}) {
        SCOPED_TRACE(until);
        const long long committed = run_and_kill(path, until);
        ASSERT_GE(committed, until);
        // each run starts its times anew: they go after the last run's samples, never over them
        EXPECT_EQ(test::value_of(path, "PRAGMA quick_check"), "ok");
        const long long rows = std::stoll(test::value_of(path, "SELECT count(*) FROM samples"));
        EXPECT_GE(rows, committed);
    }
}

}  // namespace
}  // namespace kvo
