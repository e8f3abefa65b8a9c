/*
 * Checks how the manual switch, recordings and recording leases together decide whether the screen
 * is kept awake. Calls go through the static ScreenWakeService to the coordinator that the
 * fixture's scope installs, which in turn asks a recording lock that can refuse or hold back its
 * answers. The tests compare three things: the applied state, the exact list of platform calls and
 * the debug lines printed for failures. The sections cover sums of reasons, refusals, overlapping
 * changes and, at the end, calls made while no coordinator exists.
 */
#include "app/ui/screen_wake_coordinator.h"
#include "app/ui/screen_wake_service.h"
#include "foundation/debug_print.h"
#include "platform/settings_preference_store.h"
#include "tests/support/recording_screen_wake_lock.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace np {
namespace {

using test::RecordingScreenWakeLock;
using test::runTask;

// Tests compare only the start of a printed line with these prefixes, since the platform's own
// error text follows.
const QString kEnableFailed = QStringLiteral("❌ Failed to enable wake lock: ");
const QString kDisableFailed = QStringLiteral("❌ Failed to disable wake lock: ");

// A coordinator over a recording platform lock and a real preference file,
// installed behind ScreenWakeService, with the debug lines caught.
class ScreenWake : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        preferences =
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(QStringLiteral("preferences.ini")));
        scope = std::make_unique<ScreenWakeScope>(lock, *preferences);
        // The hook captures `this`, so TearDown has to put the old one back before the fixture is
        // destroyed.
        m_previousPrint = setDebugPrintHook([this](const QString &line) { printed << line; });
    }

    void TearDown() override
    {
        // The scope goes while the hook is still in place, so a line printed during its teardown
        // still lands in `printed`.
        scope.reset();
        setDebugPrintHook(m_previousPrint);
    }

    // Tests that never call this rely on an unset preference letting recordings keep the screen
    // awake.
    void recordingsKeepAwake(bool keep)
    {
        preferences->setBool(ScreenWakeCoordinator::kAutoWakeLockRecordingKey, keep);
    }

    ScreenWakeCoordinator &coordinator() { return scope->coordinator(); }

    // The lock and the preferences are declared before the scope that is built on them, so they
    // outlive it.
    RecordingScreenWakeLock lock;
    std::unique_ptr<SettingsPreferenceStore> preferences;
    std::unique_ptr<ScreenWakeScope> scope;
    QStringList printed;

private:
    QTemporaryDir m_dir;
    DebugPrintHook m_previousPrint;
};

// A lease's release runs its change unawaited: let it finish.
void settle()
{
    // Several passes, because a continuation that runs in one pass can post work that only a later
    // pass picks up.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

// --- What the reasons add up to ------------------------------------------------

enum class Act { ManualOn, ManualOff, Toggle, RecordingOn, RecordingOff, LeaseA, LeaseB, ReleaseA, ReleaseB };

// A row is a script of acts with the state expected after each one. Its name becomes the suffix of
// the generated test's name, so it must be unique and hold only characters that GoogleTest accepts
// there.
struct ReasonsCase {
    const char *name;
    bool recordingsKeepAwake;
    std::vector<Act> acts;
    // The applied state after each act, "1" awake and "0" not.
    const char *appliedAfterEach;
    // The complete list of platform calls for the whole script, in order. An act that leaves the
    // applied state unchanged must add nothing here.
    QStringList platformCalls;
};

void PrintTo(const ReasonsCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScreenWakeReasons : public ScreenWake, public ::testing::WithParamInterface<ReasonsCase> {};

// Plays the acts in turn, letting each finish before the next, and appends one digit per act to
// `applied`. For ManualOn, RecordingOn, RecordingOff, ManualOff the manual reason holds until the
// last act, which gives 1110 with a single enable and a single disable.
TEST_P(ScreenWakeReasons, KeepTheScreenAwakeWhileAnyHolds)
{
    const ReasonsCase &c = GetParam();
    recordingsKeepAwake(c.recordingsKeepAwake);
    // Each holds the function that gives its lease back, and stays empty when no lease was
    // granted.
    std::function<void()> leaseA;
    std::function<void()> leaseB;
    QString applied;
    for (const Act act : c.acts) {
        switch (act) {
        case Act::ManualOn:
            runTask(ScreenWakeService::enableWakeLock());
            break;
        case Act::ManualOff:
            runTask(ScreenWakeService::disableWakeLock());
            break;
        case Act::Toggle:
            runTask(ScreenWakeService::toggleWakeLock());
            break;
        case Act::RecordingOn:
            runTask(ScreenWakeService::enableForRecording());
            break;
        case Act::RecordingOff:
            runTask(ScreenWakeService::disableAfterRecording());
            break;
        case Act::LeaseA:
            leaseA = runTask(ScreenWakeService::acquireRecordingLease());
            EXPECT_EQ(bool(leaseA), c.recordingsKeepAwake)
                << "a lease is given exactly while recordings may keep awake";
            break;
        case Act::LeaseB:
            leaseB = runTask(ScreenWakeService::acquireRecordingLease());
            break;
        case Act::ReleaseA:
            // Calling an empty std::function throws, and the row with recordings switched off
            // releases a lease it never got.
            if (leaseA)
                leaseA();
            break;
        case Act::ReleaseB:
            if (leaseB)
                leaseB();
            break;
        }
        // Releasing a lease returns before its change is done, so reading applied() straight away
        // could still show the old state.
        settle();
        applied += ScreenWakeService::applied() ? QLatin1Char('1') : QLatin1Char('0');
    }
    EXPECT_EQ(applied, QLatin1String(c.appliedAfterEach));
    EXPECT_EQ(lock.calls, c.platformCalls);
    // At most one platform call may be pending at a time; a row that expects no calls at all would
    // leave the count at 0.
    EXPECT_EQ(lock.mostInFlight, c.platformCalls.isEmpty() ? 0 : 1);
    EXPECT_TRUE(printed.isEmpty()) << printed.join(QLatin1Char('\n')).toStdString();
}

const QStringList kOnOff{QStringLiteral("enable"), QStringLiteral("disable")};
const QStringList kOn{QStringLiteral("enable")};

// In the last row recordings may not keep the screen awake, so RecordingOn, LeaseA and ReleaseA
// each leave it at 0. ManualOn then gives 1 and RecordingOff takes nothing away, hence 00011 and a
// lone enable.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ScreenWakeReasons,
    ::testing::Values(
        ReasonsCase{"ManualSwitchOnThenOff", true, {Act::ManualOn, Act::ManualOff}, "10", kOnOff},
        ReasonsCase{"ManualOnTwiceAsksOnce", true, {Act::ManualOn, Act::ManualOn}, "11", kOn},
        ReasonsCase{"ToggleFlipsTheManualReason",
                    true,
                    {Act::Toggle, Act::Toggle, Act::Toggle},
                    "101",
                    {QStringLiteral("enable"), QStringLiteral("disable"), QStringLiteral("enable")}},
        // The switch during a recording: the manual reason comes and goes
        // without a platform call, and the screen stays awake until the
        // recording ends.
        ReasonsCase{"ToggleWhileARecordingHoldsTheLock",
                    true,
                    {Act::RecordingOn, Act::Toggle, Act::Toggle, Act::RecordingOff},
                    "1110",
                    kOnOff},
        ReasonsCase{"ManualReasonOutlivesTheRecording",
                    true,
                    {Act::ManualOn, Act::RecordingOn, Act::RecordingOff, Act::ManualOff},
                    "1110",
                    kOnOff},
        ReasonsCase{"LeasesReleasedInTheOrderTaken",
                    true,
                    {Act::LeaseA, Act::LeaseB, Act::ReleaseA, Act::ReleaseB},
                    "1110",
                    kOnOff},
        ReasonsCase{"LeasesReleasedInReverseOrder",
                    true,
                    {Act::LeaseA, Act::LeaseB, Act::ReleaseB, Act::ReleaseA},
                    "1110",
                    kOnOff},
        // A second call of the same release must not take the other lease's hold.
        ReasonsCase{"ReleasingTwiceIsHarmless",
                    true,
                    {Act::LeaseA, Act::LeaseB, Act::ReleaseA, Act::ReleaseA},
                    "1111",
                    kOn},
        ReasonsCase{
            "EveryReasonMustGoBeforeTheLockIsReleased",
            true,
            {Act::ManualOn, Act::RecordingOn, Act::LeaseA, Act::ManualOff, Act::RecordingOff, Act::ReleaseA},
            "111110",
            kOnOff},
        ReasonsCase{"RecordingsThatMayNotKeepAwakeNeitherEnableNorLease",
                    false,
                    {Act::RecordingOn, Act::LeaseA, Act::ReleaseA, Act::ManualOn, Act::RecordingOff},
                    "00011",
                    kOn}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Failures --------------------------------------------------------------------

TEST_F(ScreenWake, ARefusedManualChangeIsOnlyToldAndTheNextPressAsksAgain)
{
    // Refuses a single platform call: the toggle further down goes through without this being
    // reset.
    lock.refuseNext = 1;
    runTask(ScreenWakeService::enableWakeLock());
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed.front().startsWith(kEnableFailed + QLatin1String("platform error: enable refused")))
        << printed.front().toStdString();
    EXPECT_FALSE(ScreenWakeService::applied());
    // The switch shows "off", so the reason behind it is off too: a
    // recording that comes and goes must not leave the screen awake.
    EXPECT_FALSE(coordinator().manual());

    // The refusal left the manual reason off, so the toggle means "on" and reaches the platform a
    // second time.
    runTask(ScreenWakeService::toggleWakeLock());
    EXPECT_EQ(lock.calls, (QStringList{QStringLiteral("enable"), QStringLiteral("enable")}));
    EXPECT_TRUE(ScreenWakeService::applied());

    lock.refuseNext = 1;
    runTask(ScreenWakeService::disableWakeLock());
    ASSERT_EQ(printed.size(), 2);
    EXPECT_TRUE(printed.back().startsWith(kDisableFailed)) << printed.back().toStdString();
    EXPECT_TRUE(ScreenWakeService::applied());
    // A refused disable puts the manual reason back to on, in step with the lock that is still
    // held. The next toggle therefore tries to switch off again.
    EXPECT_TRUE(coordinator().manual());

    runTask(ScreenWakeService::toggleWakeLock());
    EXPECT_FALSE(ScreenWakeService::applied());
    // Enable refused, enable granted, disable refused, disable granted.
    EXPECT_EQ(lock.calls.size(), 4);
}

TEST_F(ScreenWake, ARefusedRecordingOrLeaseFailsItsCallerAndTheNextChangeAsksAgain)
{
    lock.refuseNext = 1;
    // Unlike the manual switch, a recording passes the platform's refusal on to whoever awaits the
    // task.
    EXPECT_TRUE(
        test::failedWith<PlatformException>(test::failureOf(ScreenWakeService::enableForRecording())));
    EXPECT_FALSE(ScreenWakeService::applied());

    lock.refuseNext = 1;
    std::function<void()> refused;
    // Wraps the call in a task without a result, as the lease itself is a value. When co_await
    // throws, the assignment never happens and `refused` stays empty.
    auto takeLease = [&refused]() -> QCoro::Task<void> {
        refused = co_await ScreenWakeService::acquireRecordingLease();
    };
    EXPECT_TRUE(test::failedWith<PlatformException>(test::failureOf(takeLease())));
    EXPECT_FALSE(refused);
    EXPECT_EQ(coordinator().leaseCount(), 0) << "a refused lease holds nothing";
    EXPECT_TRUE(printed.isEmpty()) << "the caller hears of these failures, not the debug print";

    // The recording's reason stayed (its caller decides what to do); the next
    // change asks the platform again and succeeds.
    const std::function<void()> lease = runTask(ScreenWakeService::acquireRecordingLease());
    EXPECT_TRUE(ScreenWakeService::applied());
    // The reason from the first, refused recording still holds, so giving back the lease makes no
    // platform call. Only disableAfterRecording() removes the last reason and brings the disable.
    lease();
    settle();
    runTask(ScreenWakeService::disableAfterRecording());
    EXPECT_FALSE(ScreenWakeService::applied());
    EXPECT_EQ(lock.calls, (QStringList{QStringLiteral("enable"), QStringLiteral("enable"),
                                       QStringLiteral("enable"), QStringLiteral("disable")}));
}

TEST_F(ScreenWake, ARefusedReleaseIsToldAndTheLockGoesWithTheNextChange)
{
    const std::function<void()> lease = runTask(ScreenWakeService::acquireRecordingLease());
    lock.refuseNext = 1;
    lease();
    // The release is a plain function with no task to await, so the refusal can only be seen in
    // the debug print once the change has run.
    settle();
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed.front().startsWith(kDisableFailed)) << printed.front().toStdString();
    EXPECT_TRUE(ScreenWakeService::applied()) << "the platform still holds it";

    // No reason is left but the lock is still held. Switching on finds the screen already awake
    // and makes no call; switching off then asks for the disable again. That is why the list below
    // has one enable and two disables.
    runTask(ScreenWakeService::enableWakeLock());
    runTask(ScreenWakeService::disableWakeLock());
    EXPECT_FALSE(ScreenWakeService::applied());
    EXPECT_EQ(lock.calls,
              (QStringList{QStringLiteral("enable"), QStringLiteral("disable"), QStringLiteral("disable")}));
}

// --- One change at a time --------------------------------------------------------

TEST_F(ScreenWake, ChangesWaitForTheOneBeforeAndReadTheReasonsWhenTheyRun)
{
    // Platform calls now stay pending until answerHeld(), and this remains in force for the second
    // half of the test as well.
    lock.holdCalls = true;
    QCoro::Task<void> on = ScreenWakeService::enableWakeLock();
    QCoro::Task<void> off = ScreenWakeService::disableWakeLock();
    QCoro::Task<void> onAgain = ScreenWakeService::enableWakeLock();
    // All three changes have been requested, but only the first has reached the platform; the
    // other two wait behind it. By the time the second gets its turn the manual reason is on
    // again, so it sends no disable.
    ASSERT_EQ(lock.heldCount(), 1);
    EXPECT_FALSE(ScreenWakeService::applied()) << "applied only once the platform answered";
    lock.answerHeld();
    runTask(std::move(on));
    runTask(std::move(off));
    runTask(std::move(onAgain));
    // The later changes found the screen already as the reasons wanted it.
    EXPECT_EQ(lock.calls, kOn);
    EXPECT_TRUE(ScreenWakeService::applied());

    QCoro::Task<void> release = ScreenWakeService::disableWakeLock();
    // Adds the recording reason while the disable is already on its way. That call cannot be taken
    // back, so a second enable has to follow it.
    QCoro::Task<void> record = ScreenWakeService::enableForRecording();
    ASSERT_EQ(lock.heldCount(), 1);
    lock.answerHeld();
    // The recording's call is made only after the finished disable has let the next change run, so
    // the event loop has to turn until it shows up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lock.heldCount() == 1; }, 5000))
        << "the recording's change follows";
    lock.answerHeld();
    runTask(std::move(release));
    runTask(std::move(record));
    EXPECT_EQ(lock.calls,
              (QStringList{QStringLiteral("enable"), QStringLiteral("disable"), QStringLiteral("enable")}));
    EXPECT_EQ(lock.mostInFlight, 1);
    EXPECT_TRUE(ScreenWakeService::applied());
}

TEST_F(ScreenWake, TheToggleFollowsTheAppliedStateWhateverChangedIt)
{
    QSignalSpy changes(&coordinator(), &ScreenWakeCoordinator::appliedChanged);
    runTask(ScreenWakeService::enableForRecording());
    // This turns the manual reason on while the recording already holds the lock, so no signal
    // follows. Ending the recording then changes nothing either, and the second toggle removes the
    // last reason. Four calls thus give two signals, true and then false.
    runTask(ScreenWakeService::toggleWakeLock());
    runTask(ScreenWakeService::disableAfterRecording());
    runTask(ScreenWakeService::toggleWakeLock());
    ASSERT_EQ(changes.size(), 2);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(changes.at(1).at(0).toBool());
}

// --- Without a coordinator -------------------------------------------------------

TEST(ScreenWakeWithoutOwner, EveryCallDoesNothing)
{
    // Holds because the fixture above resets its scope in TearDown. With a scope still alive, the
    // calls below would reach its coordinator and not test the case without one.
    ASSERT_EQ(ScreenWakeCoordinator::current(), nullptr);
    runTask(ScreenWakeService::enableWakeLock());
    runTask(ScreenWakeService::toggleWakeLock());
    runTask(ScreenWakeService::enableForRecording());
    // The result is an empty function, so a caller has to test it before calling it.
    EXPECT_FALSE(runTask(ScreenWakeService::acquireRecordingLease()));
    runTask(ScreenWakeService::disableAfterRecording());
    runTask(ScreenWakeService::disableWakeLock());
    EXPECT_FALSE(ScreenWakeService::applied());
}

} // namespace
} // namespace np
