#include "platform/qt_app_lifecycle.h"
#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace np {
namespace {

using State = AppLifecycle::State;

using Handler = void (*)(int);

// The handling a signal has now, as a comparable value.
Handler dispositionOf(int signalNumber)
{
    struct sigaction current {};
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

// Each test sets the handling it starts from and leaves the default behind.
class TerminationSignalsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
    }

    // Runs the application's event loop as the host does; the guard only
    // bounds how long a broken test waits for the quit that should end it.
    static int runEventLoop()
    {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(std::chrono::seconds(20));
        return QCoreApplication::exec();
    }
};

struct SignalPair {
    const char *name;
    int first;
    int second;
};

void PrintTo(const SignalPair &c, std::ostream *out)
{
    *out << c.name;
}

class TerminationSignalsEnding : public TerminationSignalsTest,
                                 public ::testing::WithParamInterface<SignalPair> {};

// The signal ends the running application as closing its window does: the
// window closes, the loop ends normally, the lifecycle reports Detached, and
// the closing work started then runs to its end although another signal
// comes while the host waits for it. Nor does one during the tear-down that
// follows end the process.
TEST_P(TerminationSignalsEnding, EndsLikeClosingTheWindowAndLetsClosingWorkFinish)
{
    const SignalPair &c = GetParam();
    QWindow window;
    window.show();
    QtAppLifecycle lifecycle(&window);
    auto owned = std::make_unique<TerminationSignals>();
    TerminationSignals &terminationSignals = *owned;
    ASSERT_EQ(terminationSignals.watched(), (QList<int>{SIGTERM, SIGINT}));
    QSignalSpy requested(&terminationSignals, &TerminationSignals::quitRequested);

    std::vector<State> reported;
    AppLifecycle::ExitHold closingWork;
    QObject::connect(&lifecycle, &AppLifecycle::stateChanged, [&](State state) {
        reported.push_back(state);
        if (state == State::Detached)
            closingWork = lifecycle.holdExit();
    });
    // The closing work ends a turn of the loop after the second signal was
    // seen: a signal that ended the wait early would leave it unfinished.
    QObject::connect(&terminationSignals, &TerminationSignals::ignoredWhileEnding,
                     [&] { QTimer::singleShot(0, [&] { closingWork.reset(); }); });

    ASSERT_EQ(std::raise(c.first), 0);
    EXPECT_EQ(runEventLoop(), 0);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toInt(), c.first);
    EXPECT_FALSE(window.isVisible());
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), State::Detached);
    ASSERT_EQ(lifecycle.exitHolds(), 1);

    QSignalSpy ignored(&terminationSignals, &TerminationSignals::ignoredWhileEnding);
    ASSERT_EQ(std::raise(c.second), 0);
    EXPECT_TRUE(lifecycle.finishExitWork(std::chrono::seconds(20)));
    EXPECT_EQ(lifecycle.exitHolds(), 0);
    ASSERT_EQ(ignored.count(), 1);
    EXPECT_EQ(ignored.at(0).at(0).toInt(), c.second);
    EXPECT_EQ(requested.count(), 1) << "a quit asked again while the closing work runs";

    owned.reset();
    EXPECT_NE(dispositionOf(c.first), SIG_DFL);
    EXPECT_NE(dispositionOf(c.second), SIG_DFL);
    // With the earlier handling back, this would end the test process.
    EXPECT_EQ(std::raise(c.second), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsEnding,
                         ::testing::Values(SignalPair{"SIGTERM then SIGTERM", SIGTERM, SIGTERM},
                                           SignalPair{"SIGINT then SIGTERM", SIGINT, SIGTERM},
                                           SignalPair{"SIGTERM then SIGINT", SIGTERM, SIGINT}));

// Closing the window starts the ending too: a signal during the closing work
// that follows must not cut it short.
TEST_F(TerminationSignalsTest, ASignalAfterTheWindowClosedIsIgnored)
{
    QWindow window;
    window.show();
    QtAppLifecycle lifecycle(&window);
    TerminationSignals terminationSignals;
    QSignalSpy requested(&terminationSignals, &TerminationSignals::quitRequested);
    AppLifecycle::ExitHold closingWork;
    QObject::connect(&lifecycle, &AppLifecycle::stateChanged, [&](State state) {
        if (state == State::Detached)
            closingWork = lifecycle.holdExit();
    });
    QObject::connect(&terminationSignals, &TerminationSignals::ignoredWhileEnding,
                     [&] { QTimer::singleShot(0, [&] { closingWork.reset(); }); });

    QTimer::singleShot(0, &window, &QWindow::close);
    EXPECT_EQ(runEventLoop(), 0);
    ASSERT_EQ(lifecycle.state(), State::Detached);

    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(lifecycle.finishExitWork(std::chrono::seconds(20)));
    EXPECT_EQ(requested.count(), 0);
}

// Started with Ctrl+C ignored (as a background job of a shell is), the
// application keeps ignoring it; SIGTERM is still answered. The handling each
// signal had comes back when the instance goes.
TEST_F(TerminationSignalsTest, KeepsAnInheritedIgnoreAndPutsTheEarlierHandlingBack)
{
    std::signal(SIGINT, SIG_IGN);
    {
        TerminationSignals terminationSignals;
        EXPECT_EQ(terminationSignals.watched(), QList<int>{SIGTERM});
        EXPECT_EQ(dispositionOf(SIGINT), SIG_IGN);
        EXPECT_NE(dispositionOf(SIGTERM), SIG_DFL);
    }
    EXPECT_EQ(dispositionOf(SIGINT), SIG_IGN);
    EXPECT_EQ(dispositionOf(SIGTERM), SIG_DFL);
}

// Only one instance answers; a second one that comes and goes leaves the
// first one in charge.
TEST_F(TerminationSignalsTest, ASecondInstanceLeavesTheFirstInCharge)
{
    TerminationSignals first;
    {
        TerminationSignals second;
        EXPECT_TRUE(second.watched().isEmpty());
    }
    EXPECT_EQ(first.watched(), (QList<int>{SIGTERM, SIGINT}));
    EXPECT_NE(dispositionOf(SIGTERM), SIG_DFL);

    QSignalSpy requested(&first, &TerminationSignals::quitRequested);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_EQ(requested.count(), 1);
}

} // namespace
} // namespace np
