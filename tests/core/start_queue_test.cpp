// Starts in waves: never more than K settling at once, the next when one
// settled or ran out of time, held on low memory (counting the starts still
// settling), stoppable, failures passed on; K and a terminal's need from the machine.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fleet/start_queue.h"

namespace kvo {
namespace {

// Stand-in terminals on a clock of the test's own: a terminal settles `settle_s`
// after its start (never when negative), takes `mb` of memory once started.
struct Machine {
    double clock = 0;
    double free_mb = 100000;
    std::optional<double> free_override;  // none: free_mb
    bool memory_unknown = false;
    std::map<int, double> settle_s;  // per terminal; default 5 s
    std::set<int> fail;              // terminals whose start fails
    std::vector<int> started;
    int most_settling = 0;
    StartQueue* queue = nullptr;

    StartQueueHooks hooks() {
        StartQueueHooks h;
        h.launch = [this](int n) -> std::pair<bool, std::string> {
            if (fail.count(n)) return {false, "终端程序不存在"};
            started.push_back(n);
            free_mb -= 400;
            return {true, ""};
        };
        h.settled = [this](int n, double at) {
            double s = settle_s.count(n) ? settle_s[n] : 5;
            return s >= 0 && clock - at >= s;
        };
        h.free_memory_mb = [this]() -> std::optional<double> {
            if (memory_unknown) return std::nullopt;
            return free_mb;
        };
        h.now = [this] { return clock; };
        return h;
    }
    // ticks every second until the queue finishes or `limit_s` passes
    void run(StartQueue& q, double limit_s = 1000) {
        for (double end = clock + limit_s; clock <= end && !q.finished(); clock += 1) {
            q.tick();
            most_settling = std::max(most_settling, q.settling());
        }
    }
};

std::vector<int> numbers(int count) {
    std::vector<int> v;
    for (int i = 1; i <= count; ++i) v.push_back(i);
    return v;
}

TEST(StartQueue, NeverMoreThanKSettlingAndAllStartedInOrder) {
    for (int k : {1, 2, 4, 40}) {
        SCOPED_TRACE(k);
        Machine m;
        StartQueue q(numbers(40), {k, 60, 400, true}, m.hooks());
        m.run(q);
        EXPECT_TRUE(q.finished());
        EXPECT_EQ(m.started, numbers(40));
        EXPECT_EQ(m.most_settling, std::min(k, 40));
        EXPECT_EQ(q.launched(), 40);
        EXPECT_EQ(q.progress_text(), "启动中 40/40");
        EXPECT_TRUE(q.timed_out().empty());
    }
}

TEST(StartQueue, TheNextGoesWhenOneSettlesNotBefore) {
    Machine m;
    m.settle_s = {{1, 3}, {2, 10}};
    StartQueue q({1, 2, 3}, {2, 60, 400, true}, m.hooks());
    q.tick();
    EXPECT_EQ(m.started, (std::vector<int>{1, 2}));
    EXPECT_EQ(q.progress_text(), "启动中 2/3");
    m.clock = 2;
    q.tick();
    EXPECT_EQ(m.started.size(), 2u) << "none settled yet";
    m.clock = 3;
    q.tick();
    EXPECT_EQ(m.started, (std::vector<int>{1, 2, 3}));
}

// A terminal that never shows a window nor writes its status file holds its
// slot only for the settle time.
TEST(StartQueue, ASettleThatNeverComesEndsAfterTheBoundedTime) {
    Machine m;
    m.settle_s = {{1, -1}};
    StartQueue q({1, 2}, {1, 30, 400, true}, m.hooks());
    q.tick();
    m.clock = 29;
    q.tick();
    EXPECT_EQ(m.started, (std::vector<int>{1}));
    m.clock = 30;
    q.tick();
    EXPECT_EQ(m.started, (std::vector<int>{1, 2}));
    EXPECT_EQ(q.timed_out(), (std::vector<int>{1}));
}

TEST(StartQueue, FailedStartsArePassedOnAndTakeNoSlot) {
    Machine m;
    m.fail = {2, 3};
    StartQueue q({1, 2, 3, 4}, {2, 60, 400, true}, m.hooks());
    q.tick();
    EXPECT_EQ(m.started, (std::vector<int>{1, 4}));
    ASSERT_EQ(q.failures().size(), 2u);
    EXPECT_EQ(q.failures()[0].first, 2);
    EXPECT_EQ(q.failures()[1].second, "终端程序不存在");
    EXPECT_EQ(q.launched(), 4);
}

TEST(StartQueue, StopLeavesTheRestAndFinishesWhenTheSettlingDid) {
    Machine m;
    StartQueue q(numbers(10), {2, 60, 400, true}, m.hooks());
    q.tick();
    q.stop();
    EXPECT_FALSE(q.finished()) << "two still settle";
    m.run(q);
    EXPECT_TRUE(q.finished());
    EXPECT_EQ(m.started, (std::vector<int>{1, 2}));
    EXPECT_EQ(q.not_started(), 8);
}

// Held while free memory, less what the settling starts will take, is below a
// terminal's need; goes on when memory frees or the trader overrides.
TEST(StartQueue, LowMemoryHoldsTheRestUntilFreedOrOverridden) {
    struct Case {
        const char* name;
        double free_mb;
        int at_once;
        size_t started_at_first;
    } cases[] = {
        {"plenty", 10000, 3, 3},
        {"one terminal's worth", 500, 3, 1},  // 500 - 400 (the first's start) < 500
        {"none", 499, 3, 0},
        {"two settling counted", 1450, 3, 2},  // after two: 1450-800 = 650 - 2*500 < 500
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.free_mb = c.free_mb;
        StartQueue q(numbers(5), {c.at_once, 60, 500, true}, m.hooks());
        q.tick();
        EXPECT_EQ(m.started.size(), c.started_at_first);
        if (c.started_at_first < 3) {
            EXPECT_NE(q.held_reason().find("不足再启动一个终端所需的 500 MB"), std::string::npos)
                << q.held_reason();
            EXPECT_NE(q.progress_text().find("（可用内存"), std::string::npos);
        }
    }
    Machine m;
    m.free_mb = 100;
    StartQueue q(numbers(3), {1, 60, 500, true}, m.hooks());
    m.run(q, 20);
    EXPECT_TRUE(m.started.empty());
    EXPECT_FALSE(q.finished());
    m.free_mb = 5000;  // a terminal of another program ended
    q.tick();
    EXPECT_EQ(m.started.size(), 1u);
    EXPECT_TRUE(q.held_reason().empty());
    m.free_mb = 100;
    m.clock += 10;
    q.tick();
    EXPECT_FALSE(q.held_reason().empty());
    q.override_memory();
    m.run(q);
    EXPECT_EQ(m.started.size(), 3u);
}

TEST(StartQueue, UnknownFreeMemoryHoldsNothing) {
    Machine m;
    m.memory_unknown = true;
    StartQueue q(numbers(3), {3, 60, 500, true}, m.hooks());
    q.tick();
    EXPECT_EQ(m.started.size(), 3u);
}

TEST(StartQueue, KAndTheNeedFromTheMachine) {
    struct Case {
        int processors;
        double total_mb;
        int want;
    } ks[] = {{1, 16384, 1}, {2, 2048, 1},  {2, 8192, 1},    {4, 3000, 1},
              {4, 8192, 2},  {8, 32768, 4}, {64, 262144, 6}, {4, 0, 2}};
    for (const auto& c : ks)
        EXPECT_EQ(default_starts_at_once(c.processors, c.total_mb), c.want)
            << c.processors << " processors, " << c.total_mb << " MB";
    EXPECT_EQ(learned_terminal_need_mb({}), DEFAULT_TERMINAL_NEED_MB);
    EXPECT_EQ(learned_terminal_need_mb({300, 900, 350}), 350);
    EXPECT_EQ(learned_terminal_need_mb({300, 400}), 350);
    EXPECT_EQ(learned_terminal_need_mb({20, 30, 0, -5}), 100) << "never under 100 MB";
}

}  // namespace
}  // namespace kvo
