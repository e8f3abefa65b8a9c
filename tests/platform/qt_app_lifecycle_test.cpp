/*
 * Drives a lifecycle object through application states, window visibilities and a quit request,
 * and checks both the state it holds and the signals it sends. The parameterised test replays a
 * list of inputs and compares the recorded signals with an expected list, while a second test lets
 * a real window supply the visibility. A small hand-driven subclass then exercises the shared base
 * class, including the holds that delay an exit. Signals are recorded only after each starting
 * state is reached, so set-up changes don't count.
 */
#include "platform/qt_app_lifecycle.h"

#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace np {
namespace {

using State = AppLifecycle::State;

// One input as the application or the window would report it.
struct Input {
    enum class Source { Application, Window, Quit } source;
    // Holds either Qt enum as a plain int, so source must say which one to cast back to; for Quit
    // it is unused and stays 0.
    int value = 0;

    static Input app(Qt::ApplicationState state) { return {Source::Application, state}; }
    static Input window(QWindow::Visibility visibility) { return {Source::Window, visibility}; }
    static Input quit() { return {Source::Quit, 0}; }
};

struct LifecycleCase {
    const char *name;
    std::vector<Input> inputs;
    // Only changes after the Resumed starting point belong here; an empty list means that no
    // signal may be sent.
    std::vector<State> reported;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LifecycleCase; without it a failing case would be printed as raw bytes.
void PrintTo(const LifecycleCase &c, std::ostream *out)
{
    *out << c.name;
}

class PlatformLifecycleMapping : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(PlatformLifecycleMapping, ReportsEachChangeOnce)
{
    const auto &c = GetParam();
    QtAppLifecycle lifecycle;
    // Both inputs are set before the state is checked, since Resumed depends on an active
    // application as well as a visible window.
    lifecycle.setApplicationState(Qt::ApplicationActive);
    lifecycle.setWindowVisibility(QWindow::Windowed);
    ASSERT_EQ(lifecycle.state(), State::Resumed);

    std::vector<State> reported;
    // Connected after the set-up calls so that reaching Resumed is not recorded. With no context
    // object the lambda runs directly inside the emitting call, so no event loop is needed before
    // comparing.
    QObject::connect(&lifecycle, &AppLifecycle::stateChanged,
                     [&](State state) { reported.push_back(state); });
    for (const Input &input : c.inputs) {
        switch (input.source) {
        case Input::Source::Application:
            lifecycle.setApplicationState(static_cast<Qt::ApplicationState>(input.value));
            break;
        case Input::Source::Window:
            lifecycle.setWindowVisibility(static_cast<QWindow::Visibility>(input.value));
            break;
        case Input::Source::Quit:
            lifecycle.markQuitting();
            break;
        }
    }
    EXPECT_EQ(reported, c.reported) << c.name;
    // The stored state has to agree with the last signal, or still be Resumed when nothing was
    // sent.
    EXPECT_EQ(lifecycle.state(), c.reported.empty() ? State::Resumed : c.reported.back()) << c.name;
}

// In the minimise case the window's return gives Inactive, not Resumed, because the application is
// still inactive: four inputs, four reports. In the last case five inputs give two reports, as
// Detached is final and even a second quit is silent.
INSTANTIATE_TEST_SUITE_P(
    Sequences, PlatformLifecycleMapping,
    ::testing::Values(
        LifecycleCase{"focus lost and back",
                      {Input::app(Qt::ApplicationInactive), Input::app(Qt::ApplicationActive)},
                      {State::Inactive, State::Resumed}},
        LifecycleCase{"minimised, then restored and focused",
                      {Input::app(Qt::ApplicationInactive), Input::window(QWindow::Minimized),
                       Input::window(QWindow::Windowed), Input::app(Qt::ApplicationActive)},
                      {State::Inactive, State::Hidden, State::Inactive, State::Resumed}},
        LifecycleCase{"a minimised window stays hidden even when the application is active",
                      {Input::window(QWindow::Minimized), Input::app(Qt::ApplicationActive)},
                      {State::Hidden}},
        LifecycleCase{"window hidden", {Input::window(QWindow::Hidden)}, {State::Hidden}},
        LifecycleCase{"maximised and full screen are still in front",
                      {Input::window(QWindow::Maximized), Input::window(QWindow::FullScreen)},
                      {}},
        LifecycleCase{"suspended by the system",
                      {Input::app(Qt::ApplicationSuspended), Input::app(Qt::ApplicationActive)},
                      {State::Paused, State::Resumed}},
        LifecycleCase{"application hidden", {Input::app(Qt::ApplicationHidden)}, {State::Hidden}},
        LifecycleCase{"repeated reports are one change",
                      {Input::app(Qt::ApplicationInactive), Input::app(Qt::ApplicationInactive)},
                      {State::Inactive}},
        LifecycleCase{"nothing follows detached",
                      {Input::app(Qt::ApplicationInactive), Input::quit(), Input::app(Qt::ApplicationActive),
                       Input::window(QWindow::Windowed), Input::quit()},
                      {State::Inactive, State::Detached}}));

TEST(PlatformQtLifecycle, FollowsTheRealWindow)
{
    // Declared before the lifecycle that is given its address, so it is destroyed after it.
    QWindow window;
    QtAppLifecycle lifecycle(&window);
    lifecycle.setApplicationState(Qt::ApplicationActive);
    EXPECT_EQ(lifecycle.state(), State::Hidden); // not shown yet

    QSignalSpy spy(&lifecycle, &AppLifecycle::stateChanged);
    // The state is read straight after show() and hide() with no event processing in between, so
    // the lifecycle must react during those calls.
    window.show();
    EXPECT_EQ(lifecycle.state(), State::Resumed);
    window.hide();
    EXPECT_EQ(lifecycle.state(), State::Hidden);
    ASSERT_EQ(spy.count(), 2);
    // The first index picks the emission, the second its argument.
    EXPECT_EQ(spy.at(0).at(0).value<State>(), State::Resumed);
    EXPECT_EQ(spy.at(1).at(0).value<State>(), State::Hidden);
}

// What the session manager's tests use in place of a window.
class FakeLifecycle : public AppLifecycle {
public:
    State state() const override { return m_state; }
    // Stores the state before emitting, so a slot that calls state() sees the new value. Repeats
    // are not filtered: reporting the same state twice emits twice.
    void report(State state)
    {
        m_state = state;
        emit stateChanged(state);
    }

private:
    State m_state = State::Resumed;
};

TEST(PlatformFakeLifecycle, CanBeDrivenWithoutAWindow)
{
    FakeLifecycle fake;
    AppLifecycle &lifecycle = fake;
    std::vector<State> seen;
    QObject::connect(&lifecycle, &AppLifecycle::stateChanged, [&](State state) { seen.push_back(state); });
    fake.report(State::Paused);
    fake.report(State::Detached);
    EXPECT_EQ(seen, (std::vector<State>{State::Paused, State::Detached}));
    EXPECT_EQ(lifecycle.state(), State::Detached);
}

// The host waits on closing work only as long as somebody holds the exit,
// and never past its limit; a hold that outlives the lifecycle is harmless.
TEST(PlatformFakeLifecycle, ClosingWorkHoldsTheExitUntilItEnds)
{
    // Kept on the heap so that the test can destroy it while a hold still exists.
    auto fake = std::make_unique<FakeLifecycle>();
    EXPECT_TRUE(fake->finishExitWork(std::chrono::hours(1))) << "nothing held: no wait";

    AppLifecycle::ExitHold first = fake->holdExit();
    AppLifecycle::ExitHold second = fake->holdExit();
    EXPECT_EQ(fake->exitHolds(), 2);
    // Zero timers fire only when events are processed, so finishExitWork has to run the event loop
    // while it waits. The first release leaves one hold, and the wait must go on until the second.
    QTimer::singleShot(0, [&] { first.reset(); });
    QTimer::singleShot(0, [&] { second.reset(); });
    EXPECT_TRUE(fake->finishExitWork(std::chrono::hours(1)));
    EXPECT_EQ(fake->exitHolds(), 0);

    AppLifecycle::ExitHold stuck = fake->holdExit();
    // With a limit of zero and one hold left, the answer is false at once.
    EXPECT_FALSE(fake->finishExitWork(std::chrono::milliseconds(0)));
    // The lifecycle goes first and the hold after it, so releasing the hold must not depend on a
    // living lifecycle.
    fake.reset();
    stuck.reset();
}

} // namespace
} // namespace np
