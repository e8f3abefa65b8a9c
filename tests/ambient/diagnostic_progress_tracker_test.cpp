/*
 * Feeds DiagnosticProgressTracker timed observations and checks when it hands back a duration. An
 * operation's run starts at its first observation; the first poll at 120 s or later returns the
 * elapsed time, and later polls of that run return nothing. A gap of more than 30 s, or a time
 * earlier than the last one, starts a new run that can be reported again. Times come from a manual
 * clock, so no test really waits. The last tests cover forgetting runs and what happens when the
 * tracker is full.
 */
#include "app/ambient/diagnostic_progress_tracker.h"
#include "foundation/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace np {
namespace {

using std::chrono::milliseconds;

// One observation: milliseconds after the start of the case, and the duration
// the tracker should report for it.
struct Observation {
    qint64 atMs;
    std::optional<milliseconds> reported;
};

struct RunCase {
    const char *name;
    std::vector<Observation> observations;
};

TEST(DiagnosticProgressTracker, ReportsEachWatchedRunOnceWhenItReachesTwoMinutes)
{
    const std::optional<milliseconds> none;
    // A restarted run counts from the poll that restarted it. After the gap of 31 s it starts at
    // 31,000, so 150,000 is 119 s in and 151,000 is exactly 120 s. Likewise the step back from
    // 220,000 to 215,000 puts the next report at 335,000.
    const RunCase cases[] = {
        {"polls 25 s apart reach the threshold at 120 s",
         {{0, none},
          {25'000, none},
          {50'000, none},
          {75'000, none},
          {100'000, none},
          {120'000, 120s},
          {140'000, none}}},
        {"just short of the threshold",
         {{0, none}, {30'000, none}, {60'000, none}, {90'000, none}, {119'999, none}}},
        {"past the threshold on a poll reports that duration",
         {{0, none}, {29'000, none}, {58'000, none}, {87'000, none}, {116'000, none}, {145'000, 145s}}},
        {"polls exactly 30 s apart keep the run",
         {{0, none}, {30'000, none}, {60'000, none}, {90'000, none}, {120'000, 120s}}},
        {"a gap just over 30 s opens a new run",
         {{0, none}, {30'001, none}, {60'001, none}, {90'001, none}, {120'001, none}, {150'001, 120s}}},
        {"a gap of 31 s opens a new run, reported no earlier than 151 s",
         {{0, none},
          {31'000, none},
          {61'000, none},
          {91'000, none},
          {121'000, none},
          {150'000, none},
          {151'000, 120s}}},
        {"a gap after the report opens a run that is reported again",
         {{0, none},
          {30'000, none},
          {60'000, none},
          {90'000, none},
          {120'000, 120s},
          {200'000, none},
          {230'000, none},
          {260'000, none},
          {290'000, none},
          {320'000, 120s}}},
        {"an observation back in time restarts the run and clears the report",
         {{100'000, none},
          {130'000, none},
          {160'000, none},
          {190'000, none},
          {220'000, 120s},
          {215'000, none},
          {245'000, none},
          {275'000, none},
          {305'000, none},
          {335'000, 120s}}},
        {"the same instant again keeps the run",
         {{0, none}, {0, none}, {30'000, none}, {60'000, none}, {90'000, none}, {120'000, 120s}}},
    };
    for (const RunCase &c : cases) {
        // Each case needs a new tracker, since all cases use the same operation id and a run would
        // otherwise carry over.
        ManualClock clock;
        const QDateTime start = clock.now();
        DiagnosticProgressTracker tracker;
        for (const Observation &o : c.observations) {
            clock.setNow(start.addMSecs(o.atMs));
            EXPECT_EQ(tracker.observeProcessing(u"operation-0001"_s, clock.now()), o.reported)
                << c.name << " at " << o.atMs << " ms";
        }
        EXPECT_TRUE(tracker.isTracking(u"operation-0001"_s)) << c.name;
    }
}

TEST(DiagnosticProgressTracker, KeepsRunsApartByReference)
{
    ManualClock clock;
    DiagnosticProgressTracker tracker;
    EXPECT_EQ(tracker.observeProcessing(u"first-operation"_s, clock.now()), std::nullopt);
    // Polls at 25, 50, 75 and 100 s. The other operation is first seen at 25 s, so at 120 s it has
    // run 95 s and is due at 145 s.
    for (int poll = 0; poll < 4; ++poll) {
        clock.advance(25s);
        EXPECT_EQ(tracker.observeProcessing(u"first-operation"_s, clock.now()), std::nullopt);
        EXPECT_EQ(tracker.observeProcessing(u"other-operation"_s, clock.now()), std::nullopt);
    }
    clock.advance(20s);
    EXPECT_EQ(tracker.observeProcessing(u"first-operation"_s, clock.now()), 120s);
    EXPECT_EQ(tracker.observeProcessing(u"other-operation"_s, clock.now()), std::nullopt);
    clock.advance(25s);
    EXPECT_EQ(tracker.observeProcessing(u"other-operation"_s, clock.now()), 120s);
}

TEST(DiagnosticProgressTracker, FinishForgetsTheRunSoItMayBeReportedAgain)
{
    ManualClock clock;
    DiagnosticProgressTracker tracker;
    // finish() returns whether the reference was tracked: false here, true after a run, false when
    // repeated.
    EXPECT_FALSE(tracker.finish(u"operation-0001"_s));
    EXPECT_FALSE(tracker.isTracking(u"operation-0001"_s));

    const auto watchForTwoMinutes = [&] {
        std::optional<milliseconds> reported;
        // Five observations at 0, 30, 60, 90 and 120 s, the widest spacing that keeps one run. The
        // first does not move the clock.
        for (int poll = 0; poll <= 4; ++poll) {
            if (poll > 0)
                clock.advance(30s);
            if (auto duration = tracker.observeProcessing(u"operation-0001"_s, clock.now()))
                reported = duration;
        }
        return reported;
    };
    EXPECT_EQ(watchForTwoMinutes(), 120s);
    EXPECT_TRUE(tracker.finish(u"operation-0001"_s));
    EXPECT_FALSE(tracker.isTracking(u"operation-0001"_s));
    EXPECT_FALSE(tracker.finish(u"operation-0001"_s));

    // 5 s is well within the 30 s gap, so if finish() had not forgotten the run, this would
    // continue the one already reported and return nothing.
    clock.advance(5s);
    EXPECT_EQ(watchForTwoMinutes(), 120s);
    tracker.clear();
    EXPECT_FALSE(tracker.isTracking(u"operation-0001"_s));
}

TEST(DiagnosticProgressTracker, ANewReferenceAtCapacityEvictsTheOneObservedLongestAgo)
{
    ManualClock clock;
    DiagnosticProgressTracker tracker;
    const auto reference = [](int i) { return u"operation-%1"_s.arg(i, 4, 10, QChar(u'0')); };

    // Three at the first instant; on a tie the one inserted first goes.
    for (int i = 0; i < 3; ++i)
        tracker.observeProcessing(reference(i), clock.now());
    // Steps of 100 ms give each later reference its own last-seen time.
    for (int i = 3; i < DiagnosticProgressTracker::kCapacity; ++i) {
        clock.advance(100ms);
        tracker.observeProcessing(reference(i), clock.now());
    }
    // Observing a tracked reference evicts nothing, and makes it recent.
    clock.advance(100ms);
    // Reference 1 moves to the end of the order, leaving 0, 2, 3 and so on as the oldest.
    tracker.observeProcessing(reference(1), clock.now());
    for (int i = 0; i < DiagnosticProgressTracker::kCapacity; ++i)
        EXPECT_TRUE(tracker.isTracking(reference(i))) << i;

    // The arrivals start at 64, the first index not yet tracked when kCapacity is 64, so a change
    // of kCapacity needs new numbers here. Reference 0 goes before 2 because both were seen at the
    // same instant and 0 was inserted first.
    const struct {
        int arrives;
        int evicted;
    } arrivals[] = {{64, 0}, {65, 2}, {66, 3}};
    for (const auto &a : arrivals) {
        clock.advance(100ms);
        tracker.observeProcessing(reference(a.arrives), clock.now());
        EXPECT_TRUE(tracker.isTracking(reference(a.arrives))) << a.arrives;
        EXPECT_FALSE(tracker.isTracking(reference(a.evicted))) << a.arrives;
    }
    EXPECT_TRUE(tracker.isTracking(reference(1)));
    EXPECT_TRUE(tracker.isTracking(reference(4)));
}

TEST(DiagnosticProgressTracker, ARestartAtCapacityKeepsEveryOtherRun)
{
    ManualClock clock;
    const QDateTime start = clock.now();
    DiagnosticProgressTracker tracker;
    const auto reference = [](int i) { return u"operation-%1"_s.arg(i, 4, 10, QChar(u'0')); };
    // Reference 0 is seen 10 s after start and each next one a second later, so observing 0 at
    // start again is a step of 10 s into the past.
    for (int i = 0; i < DiagnosticProgressTracker::kCapacity; ++i)
        tracker.observeProcessing(reference(i), start.addSecs(10 + i));

    // The first reference comes back before its last observation: its run
    // restarts in place rather than pushing out another reference's run.
    tracker.observeProcessing(reference(0), start);
    for (int i = 0; i < DiagnosticProgressTracker::kCapacity; ++i)
        EXPECT_TRUE(tracker.isTracking(reference(i))) << i;
}

} // namespace
} // namespace np
