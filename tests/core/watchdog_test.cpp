// The watchdog's settings file, and the watchdog with stand-in terminals and
// a clock the tests move by hand.
#include "fleet/watchdog.h"

#include <gtest/gtest.h>

#include "fleet/watch_file.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "processes_fixture.h"

namespace kvo::test {
namespace {

// ---- kvo_watch.json ----

class WatchFileTest : public testing::Test {
  protected:
    std::optional<platform::FakeClockForTesting> clock;  // the tests' own clock while set
    FakeMachine machine;
};

TEST_F(WatchFileTest, GuardAndTheUsersStopAreKeptInTheManagersOwnFile) {
    clock.emplace(1.8e9, 100);
    EXPECT_FALSE(guarded(3));  // off by default
    EXPECT_TRUE(set_guarded(3, true));
    EXPECT_TRUE(set_guarded(7, true));
    EXPECT_TRUE(note_user_stop(7));
    EXPECT_TRUE(note_user_stop(9));  // an unguarded terminal's stop is kept too

    WatchBook book = WatchBook::load();
    EXPECT_EQ(book.guarded_numbers(), (std::vector<int>{3, 7}));
    EXPECT_FALSE(book.stopped_by_user(3));
    ASSERT_NE(book.find(7), nullptr);
    EXPECT_EQ(book.find(7)->user_stop_at, 1.8e9);
    EXPECT_TRUE(book.stopped_by_user(9));
    EXPECT_FALSE(platform::path_exists(config_file()));  // never config.json

    // a start clears the stop, the guard stays; switching the guard off leaves no entry
    EXPECT_TRUE(note_user_start(7));
    EXPECT_TRUE(note_user_start(9));
    EXPECT_TRUE(set_guarded(3, false));
    book = WatchBook::load();
    EXPECT_EQ(book.guarded_numbers(), (std::vector<int>{7}));
    EXPECT_FALSE(book.stopped_by_user(7));
    EXPECT_EQ(book.entries().size(), 1u);

    const std::string text = machine.read(watch_file());
    EXPECT_EQ(text,
              "{\r\n  \"terminals\": [\r\n    {\r\n      \"term_index\": 7,\r\n"
              "      \"guarded\": true\r\n    }\r\n  ]\r\n}\r\n");
    EXPECT_EQ(WatchBook::parse(text).to_json_text(), text);
    clock.reset();
}

TEST_F(WatchFileTest, AFileOfAnotherFormReadsAsEmptyAndIsKeptAsideBeforeItIsReplaced) {
    struct Case {
        const char* text;
        std::vector<int> guarded;
    };
    const Case cases[] = {
        {"", {}},
        {"not json", {}},
        {"[1,2]", {}},
        {"{\"terminals\": 5}", {}},
        {"{\"terminals\": [{\"term_index\": \"2\", \"guarded\": true}, 7, null,"
         " {\"term_index\": -1, \"guarded\": true}, {\"term_index\": 4, \"guarded\": 1},"
         " {\"term_index\": 5, \"guarded\": true, \"user_stop_at\": \"x\"}]}",
         {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WatchBook::parse(c.text).guarded_numbers(), c.guarded);
        EXPECT_FALSE(WatchBook::parse(c.text).stopped_by_user(5));
    }
    machine.write(watch_file(), "{broken");
    EXPECT_TRUE(set_guarded(2, true));
    EXPECT_EQ(machine.read(watch_file() + ".bad"), "{broken");
    EXPECT_TRUE(guarded(2));
}

// UTF-16 text with its byte-order mark, from ASCII.
std::string utf16(const std::string& ascii, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

TEST(WatchFile, AFileThatDoesNotLoadIsSaidAndKeptAsideAtOnce) {
    const std::string good = "{\"terminals\":[{\"term_index\":2,\"guarded\":true}]}";
    struct Case {
        const char* what;
        std::string bytes;  // what the file holds; empty: made by `make`
        bool folder;        // a folder in the file's place instead
        bool loads;
    };
    const Case cases[] = {
        {"UTF-8", good, false, true},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + good, false, true},
        {"UTF-16 LE, as Notepad saves it", utf16(good, true), false, true},
        {"UTF-16 BE", utf16(good, false), false, true},
        {"a number past a double",
         "{\"terminals\":[{\"term_index\":2,\"guarded\":true,\"user_stop_at\":1e400}]}", false,
         false},
        {"UTF-16 without its mark", utf16(good, true).substr(2), false, false},
        {"nested 80000 deep",
         "{\"terminals\":[" + std::string(80000, '[') + std::string(80000, ']') + "]}", false,
         false},
        {"a folder", "", true, false},
        {"emptied (0 bytes): every guard lost, not none set", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m;
        const std::string bad = watch_file() + ".bad";
        if (c.folder)
            m.mkdir(watch_file());
        else
            m.write(watch_file(), c.bytes);
        const WatchBook book = WatchBook::load();
        EXPECT_EQ(book.guarded_numbers(), c.loads ? std::vector<int>{2} : std::vector<int>{});
        EXPECT_EQ(book.problem().empty(), c.loads) << book.problem();
        if (!c.loads) {
            EXPECT_NE(book.problem().find(watch_file()), std::string::npos) << book.problem();
            EXPECT_NE(book.problem().find("所有守护已停止"), std::string::npos);
        }
        // kept aside as soon as it was read, not at the next change
        const bool kept_aside = !c.loads && !c.folder;
        EXPECT_EQ(platform::path_exists(bad), kept_aside);
        if (kept_aside) {
            EXPECT_EQ(m.read(bad), c.bytes);
            EXPECT_NE(book.problem().find(bad), std::string::npos);
        }
        if (c.folder) {
            // a file that cannot be read is not replaced by a change either
            EXPECT_FALSE(set_guarded(3, true));
            EXPECT_TRUE(platform::is_dir(watch_file()));
        }
    }
}

// ---- the watchdog ----

struct RecordingSink : EventSink {
    void report(const Event& e) override { events.push_back(e); }
    std::vector<EventKind> kinds() const {
        std::vector<EventKind> out;
        for (const Event& e : events) out.push_back(e.kind);
        return out;
    }
    std::vector<Event> events;
};

class WatchdogTest : public ProcessesTest {
  protected:
    void SetUp() override {
        ProcessesTest::SetUp();
        clock.emplace(platform::wall_time_s(), 1000);
    }

    // A guarded portable stand-in MT5-{n} in the ledger, not started.
    std::string guarded_terminal(int n, const std::string& settings = "ea=0\n") {
        const std::string folder = portable_terminal(n, settings);
        add_account(n, folder).login = "50" + std::to_string(n);
        EXPECT_TRUE(set_guarded(n, true));
        return folder;
    }

    // Starts go through launch_terminal; each start's clock reading is kept.
    Watchdog::Starter counting_starts() {
        return [this](const Config& c, int n) {
            starts.push_back(platform::monotonic_s() - base);
            return launch_terminal(c, n, false);
        };
    }

    // With a fresh snapshot: the cached one ages by the stopped clock.
    bool online(int n) const {
        process_table().snapshot(0);
        return running_map(cfg).online(n);
    }

    // Ends the terminal's processes behind the manager's back, as a crash does.
    void crash(const std::string& folder) {
        for (const ProcEntry& e : *process_table().snapshot(0))
            if (std::any_of(e.args.begin(), e.args.end(), [&](const std::string& a) {
                    return detail::arg_names_folder(a, folder);
                }))
                platform::terminate_process(e.pid);
    }

    std::vector<double> starts;  // seconds after base
    double base = 1000;
    RecordingSink sink;
};

// How a running guarded terminal goes offline, and whether the watchdog starts it again.
TEST_F(WatchdogTest, ACrashedTerminalIsStartedAgainOnceAndAStoppedOneIsLeftAlone) {
    enum class How { crash, user_stop, busy };
    struct Case {
        const char* name;
        How how;
        bool restarted;
        std::string settings = "ea=0\n";
    };
    const Case cases[] = {
        {"crashed", How::crash, true},
        {"stopped by the user", How::user_stop, false},
        {"being deleted", How::busy, false},
        // its last status file is fresh, but a dead terminal does not run:
        // the grace starts at once
        {"crashed while its EA wrote", How::crash, true, ""},
    };
    int n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        starts.clear();
        sink.events.clear();
        const std::string folder = guarded_terminal(n, c.settings);
        ASSERT_TRUE(launch_terminal(cfg, n).first);
        ASSERT_TRUE(wait_for([&] { return online(n); }));
        Watchdog dog(sink, {}, counting_starts());
        ASSERT_TRUE(dog.try_take_lock());
        dog.pass(cfg, running_map(cfg));
        ASSERT_EQ(dog.statuses().size(), 1u);
        EXPECT_EQ(dog.statuses()[0].phase, WatchPhase::online);

        std::vector<int> busy;
        if (c.how == How::user_stop) {
            EXPECT_GE(kill_terminal(cfg, n), 1);
        } else {
            crash(folder);
        }
        if (c.how == How::busy) busy.push_back(n);
        ASSERT_TRUE(wait_for([&] { return processes_naming(folder) == 0 && !online(n); }));

        // passes every 5 s for two minutes: the grace period, then one start
        base = platform::monotonic_s();
        bool came_online = false;
        for (int t = 0; t <= 120; t += 5) {
            dog.pass(cfg, running_map(cfg), busy);
            if (!starts.empty() && !came_online) {
                // up to 60 s to come online, and never a second copy meanwhile
                EXPECT_EQ(dog.statuses()[0].phase, WatchPhase::starting);
                ASSERT_TRUE(wait_for([&] { return online(n); }));
                came_online = true;
            }
            clock->advance(5);
        }
        if (c.restarted) {
            EXPECT_EQ(starts, (std::vector<double>{20}));
            EXPECT_EQ(processes_naming(folder), 1);
            EXPECT_EQ(sink.kinds(), (std::vector<EventKind>{EventKind::terminal_died,
                                                            EventKind::terminal_restarted}));
            ASSERT_FALSE(sink.events.empty());
            EXPECT_EQ(sink.events[0].term_index, n);
            EXPECT_EQ(sink.events[0].login, "50" + std::to_string(n));
            EXPECT_EQ(sink.events[0].text, "守护：MT5-" + std::to_string(n) + "（账号 50" +
                                               std::to_string(n) + "） 已离线，20 秒后自动重启");
            EXPECT_EQ(dog.statuses()[0].phase, WatchPhase::online);
            EXPECT_EQ(dog.starts().at(n), (WatchStarts{1, 0}));  // counted, none failed
        } else {
            EXPECT_TRUE(starts.empty());
            EXPECT_EQ(dog.starts().count(n), 0u);
            EXPECT_TRUE(sink.events.empty());
            EXPECT_EQ(processes_naming(folder), 0);
            EXPECT_EQ(dog.statuses()[0].phase,
                      c.how == How::busy ? WatchPhase::busy : WatchPhase::user_stopped);
        }
        end_machine_processes();
        EXPECT_TRUE(set_guarded(n, false));  // out of the next case's way
    }
    // the user's own start clears the stop
    EXPECT_TRUE(stopped_by_user(4));
    ASSERT_TRUE(launch_terminal(cfg, 4).first);
    EXPECT_FALSE(stopped_by_user(4));
}

TEST_F(WatchdogTest, ATerminalThatEndsOnEveryStartIsTriedThreeTimesWithBackoffThenGivenUp) {
    const std::string folder = guarded_terminal(2, "ea=0\nexit_at_start=1\n");
    Watchdog dog(sink, {}, counting_starts());
    ASSERT_TRUE(dog.try_take_lock());
    // a pass every 10 s for 40 minutes; each start's process is gone before the next pass
    for (int t = 0; t <= 2400; t += 10) {
        ASSERT_TRUE(wait_for([&] { return processes_naming(folder) == 0; }));
        dog.pass(cfg, running_map(cfg));
        clock->advance(10);
    }
    // 20 s grace; each start is seen ended at the first pass 10 s after it,
    // then 30 s; then 2 min; then the limit
    EXPECT_EQ(starts, (std::vector<double>{20, 60, 190}));
    EXPECT_EQ(sink.kinds(),
              (std::vector<EventKind>{EventKind::start_failed, EventKind::start_failed,
                                      EventKind::start_failed, EventKind::restart_gave_up}));
    EXPECT_EQ(sink.events[0].text, "守护：MT5-2（账号 502） 启动后 10 秒内退出");
    EXPECT_EQ(sink.events[3].text,
              "守护：MT5-2（账号 502） 重启 3 次未成功（启动后 10 秒内退出），不再重试");
    ASSERT_EQ(dog.statuses().size(), 1u);
    EXPECT_EQ(dog.statuses()[0].phase, WatchPhase::gave_up);
    // every start counted, every one failed: what kvo.prom tells of it
    EXPECT_EQ(dog.statuses()[0].failures, 3);
    EXPECT_EQ(dog.starts().at(2), (WatchStarts{3, 3}));

    // a stop of the user's ends giving up: the terminal is left alone
    EXPECT_TRUE(note_user_stop(2));
    dog.pass(cfg, running_map(cfg));
    EXPECT_EQ(dog.statuses()[0].phase, WatchPhase::user_stopped);
}

TEST_F(WatchdogTest, OnlyTheHolderOfTheLockStartsAndTellsAnything) {
    guarded_terminal(2, "ea=0\nexit_at_start=1\n");
    add_account(3);  // not guarded: never started
    RecordingSink other_sink;
    std::vector<int> first_starts, second_starts;
    auto first = std::make_unique<Watchdog>(sink, WatchdogTimes{}, [&](const Config&, int n) {
        first_starts.push_back(n);
        return std::pair<bool, std::string>{false, "终端程序不存在"};
    });
    Watchdog second(other_sink, {}, [&](const Config&, int n) {
        second_starts.push_back(n);
        return std::pair<bool, std::string>{false, "终端程序不存在"};
    });
    EXPECT_TRUE(first->try_take_lock());
    EXPECT_FALSE(second.try_take_lock());
    for (int t = 0; t <= 600; t += 10) {
        first->pass(cfg, running_map(cfg));
        second.pass(cfg, running_map(cfg));
        clock->advance(10);
    }
    EXPECT_EQ(first_starts, (std::vector<int>{2, 2, 2}));
    EXPECT_TRUE(second_starts.empty());
    EXPECT_FALSE(second.holds_lock());
    EXPECT_EQ(sink.kinds(), (std::vector<EventKind>{EventKind::restart_gave_up}));
    EXPECT_TRUE(other_sink.events.empty());
    ASSERT_EQ(second.statuses().size(), 1u);  // it follows the states all the same
    EXPECT_EQ(second.statuses()[0].term_index, 2);

    // when the holder goes, the next pass of the other takes over
    first.reset();
    second.pass(cfg, running_map(cfg));
    EXPECT_TRUE(second.holds_lock());
}

TEST_F(WatchdogTest, TheLimitOfTriesHoldsAcrossAHolderThatDied) {
    guarded_terminal(2);
    std::vector<double> first_starts, second_starts, third_starts;
    const auto failing = [](std::vector<double>& made) {
        return [&made](const Config&, int) {
            made.push_back(platform::monotonic_s());
            return std::pair<bool, std::string>{false, "终端程序不存在"};
        };
    };
    auto first = std::make_unique<Watchdog>(sink, WatchdogTimes{}, failing(first_starts));
    ASSERT_TRUE(first->try_take_lock());
    // 20 s grace, a try, 30 s, a second try
    for (int t = 0; t <= 60; t += 10) {
        first->pass(cfg, running_map(cfg));
        clock->advance(10);
    }
    ASSERT_EQ(first_starts.size(), 2u);
    first.reset();  // it dies, and the lock with it

    RecordingSink second_sink;
    auto second = std::make_unique<Watchdog>(second_sink, WatchdogTimes{}, failing(second_starts));
    for (int t = 0; t <= 1200; t += 10) {
        second->pass(cfg, running_map(cfg));
        clock->advance(10);
    }
    // the third of three tries in 30 minutes, after the dead holder's backoff of 2 minutes
    ASSERT_EQ(second_starts.size(), 1u);
    EXPECT_EQ(second_starts[0] - first_starts[1], 120);
    EXPECT_EQ(second_sink.kinds(), (std::vector<EventKind>{EventKind::restart_gave_up}));
    second.reset();

    // a third holder finds it given up, and starts nothing
    RecordingSink third_sink;
    Watchdog third(third_sink, {}, failing(third_starts));
    for (int t = 0; t <= 300; t += 10) {
        third.pass(cfg, running_map(cfg));
        clock->advance(10);
    }
    EXPECT_TRUE(third_starts.empty());
    ASSERT_EQ(third.statuses().size(), 1u);
    EXPECT_EQ(third.statuses()[0].phase, WatchPhase::gave_up);
    EXPECT_EQ(third.statuses()[0].tries, 3);

    // the user's stop ends it, in the file too
    EXPECT_TRUE(note_user_stop(2));
    third.pass(cfg, running_map(cfg));
    EXPECT_FALSE(platform::path_exists(path_join(app_dir(), WATCHDOG_STATE_FILE)));
}

TEST(WatchState, TheFileReadsBackAndPassesOverWhatIsNotItsShape) {
    const std::map<int, SavedTries> state{{3, {{1.7e9, 1.7e9 + 20.5}, 2, false}},
                                          {12, {{1.7e9 + 300}, 3, true}}};
    EXPECT_EQ(parse_watch_state(watch_state_text(state)), state);
    struct Case {
        const char* text;
        std::map<int, SavedTries> state;
    };
    const Case cases[] = {
        {"", {}},
        {"[]", {}},
        {R"({"terminals":[1]})", {}},
        {R"({"terminals":{"x":{},"0":{},"-2":{},"5":7,)"
         R"("4":{"tries":["a",5,null],"failures":"2","gave_up":1}}})",
         {{4, {{5}, 0, false}}}},
        {R"({"terminals":{"6":{"failures":-4,"gave_up":true}}})", {{6, {{}, 0, true}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_watch_state(c.text), c.state) << c.text;
}

TEST_F(WatchdogTest, TheLockExcludesAnotherHolderUntilReleased) {
    const std::string path = path_join(app_dir(), WATCHDOG_LOCK_FILE);
    platform::FileLock a(path), b(path);
    EXPECT_TRUE(a.try_lock());
    EXPECT_TRUE(a.try_lock());  // held already
    EXPECT_FALSE(b.try_lock());
    a.unlock();
    EXPECT_TRUE(b.try_lock());
    EXPECT_FALSE(a.try_lock());
}

}  // namespace
}  // namespace kvo::test
