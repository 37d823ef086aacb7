// Virtual time and its event queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/clock.h"

namespace {

using host::clock;
using host::nanos;

// Collects the name and virtual time of each callback that runs, so one comparison checks both
// order and moment. The callback from mark() reads c.now() when it runs, not when it is scheduled.
// It holds on to the log and the clock without owning them, so both must still exist whenever it
// runs.
struct run_log {
    std::vector<std::pair<std::string, nanos>> runs;
    std::function<void()> mark(clock& c, std::string name) {
        return [this, &c, name] { runs.emplace_back(name, c.now()); };
    }
};

using runs_t = std::vector<std::pair<std::string, nanos>>;

TEST(Clock, EventsRunInTimeOrderAndAtOneTimeInTheOrderScheduled) {
    clock c;
    run_log log;
    c.schedule(30, log.mark(c, "c"));
    c.schedule(10, log.mark(c, "a1"));
    c.schedule(20, log.mark(c, "b"));
    // Scheduled last but due at 10, so it must overtake "b" at 20 and still follow "a1", which was
    // scheduled for 10 earlier.
    c.schedule(10, log.mark(c, "a2"));
    c.advance(100);
    EXPECT_EQ(log.runs, (runs_t{{"a1", 10}, {"a2", 10}, {"b", 20}, {"c", 30}}));
    EXPECT_EQ(c.now(), 100);
}

TEST(Clock, AdvanceRunsWhatFallsDueUpToAndIncludingTheTarget) {
    clock c;
    run_log log;
    c.schedule(1000, log.mark(c, "at"));
    c.schedule(1001, log.mark(c, "after"));
    // One short of the first event, so nothing may run; the next step of 1 lands exactly on 1000
    // and must leave 1001 queued.
    c.advance(999);
    EXPECT_TRUE(log.runs.empty());
    EXPECT_EQ(c.now(), 999);
    c.advance(1);
    EXPECT_EQ(log.runs, (runs_t{{"at", 1000}}));
    EXPECT_EQ(c.next_event(), 1001);
    // An event scheduled in the past runs at the present moment.
    c.schedule(5, log.mark(c, "late"));
    // Advancing by zero still runs what is overdue, and the log shows 1000 rather than 5 because
    // the clock does not go back.
    c.advance(0);
    EXPECT_EQ(log.runs.back(), (std::pair<std::string, nanos>{"late", 1000}));
}

TEST(Clock, CancelRemovesOnlyThatEvent) {
    clock c;
    run_log log;
    auto a = c.schedule(10, log.mark(c, "a"));
    c.schedule(10, log.mark(c, "b"));
    auto z = c.schedule(20, log.mark(c, "z"));
    // "a" and "b" are both due at 10, so removal has to go by the handle and not by the time.
    c.cancel(a);
    c.cancel(z);
    c.cancel(z);       // twice: harmless
    c.cancel(12345);   // unknown: harmless
    c.advance(50);
    EXPECT_EQ(log.runs, (runs_t{{"b", 10}}));
    EXPECT_EQ(c.next_event(), std::nullopt);
}

TEST(Clock, RunNextJumpsToTheEarliestAndRunsEverythingDueThen) {
    clock c;
    run_log log;
    EXPECT_FALSE(c.run_next());
    c.schedule(700, log.mark(c, "second"));
    c.schedule(300, [&] {
        log.runs.emplace_back("first", c.now());
        c.schedule_in(0, log.mark(c, "chained"));  // due now: runs in the same step
        c.schedule_in(1, log.mark(c, "later"));
    });
    EXPECT_TRUE(c.run_next());
    EXPECT_EQ(c.now(), 300);
    EXPECT_EQ(log.runs, (runs_t{{"first", 300}, {"chained", 300}}));
    // "later" was scheduled from inside "first" at 300, so it is due at 301 and comes before
    // "second" at 700.
    EXPECT_TRUE(c.run_next());
    EXPECT_EQ(c.now(), 301);
    EXPECT_TRUE(c.run_next());
    EXPECT_EQ(log.runs.back(), (std::pair<std::string, nanos>{"second", 700}));
    // With the queue empty the call returns false and leaves the time at 700.
    EXPECT_FALSE(c.run_next());
    EXPECT_EQ(c.now(), 700);
}

}  // namespace
