/*
 * Checks what becomes of an exception that leaves work started with np::spawn, and how long such
 * work keeps its captures. The SpawnEscape cases each start one failing piece of work, and the
 * shared body expects the recording handler to hold a single message afterwards. Waits run on a
 * ManualClock, so a sleeping coroutine resumes when the test advances the clock. The last test
 * replaces process-wide handlers and has to put them back.
 */
#include "foundation/manual_clock.h"
#include "foundation/spawn.h"
#include "tests/foundation/async_test_support.h"
#include "tests/support/run_task.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

namespace {

// The name becomes the suffix of the generated test name, where GoogleTest accepts only letters,
// digits and underscores, and it must be unique within the suite.
struct EscapeCase {
    const char *name;
    std::function<void(np::ManualClock &)> start;
};

class SpawnEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(SpawnEscape, ReachesTheHandlerExactlyOnceAndLaterWorkStillRuns)
{
    np::test::RecordingErrorHandler handler;
    np::ManualClock clock;

    GetParam().start(clock);
    // One second is longer than the longest wait among the cases (100 ms), so the same assertions
    // serve work that fails at once and work that fails after sleeping.
    clock.advance(1s);

    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages.front(), "escaped");

    bool laterWorkRan = false;
    np::spawn([&]() -> QCoro::Task<void> {
        co_await clock.sleep(10ms);
        laterWorkRan = true;
    });
    clock.advance(1s);
    EXPECT_TRUE(laterWorkRan);
    EXPECT_EQ(handler.messages.size(), 1u);
}

QCoro::Task<void> throwsAfterSleep(np::ManualClock &clock)
{
    co_await clock.sleep(100ms);
    throw std::runtime_error("escaped");
}

QCoro::Task<int> throwsBeforeAnyWait()
{
    throw std::runtime_error("escaped");
    // Unreachable, but the keyword turns the function into a coroutine. The exception is then
    // stored in the returned task instead of leaving the call that creates it.
    co_return 1;
}

INSTANTIATE_TEST_SUITE_P(
    Spawn, SpawnEscape,
    ::testing::Values(EscapeCase{"TaskThrowingAfterAWait",
                                 [](np::ManualClock &clock) { np::spawn(throwsAfterSleep(clock)); }},
                      EscapeCase{"ValueTaskThrowingBeforeItsFirstWait",
                                 [](np::ManualClock &) { np::spawn(throwsBeforeAnyWait()); }},
                      EscapeCase{"CoroutineLambdaThrowingAfterAWait",
                                 [](np::ManualClock &clock) {
                                     np::spawn([&clock]() -> QCoro::Task<void> {
                                         co_await clock.sleep(5ms);
                                         throw std::runtime_error("escaped");
                                     });
                                 }},
                      EscapeCase{"CoroutineLambdaThrowingAtOnce",
                                 [](np::ManualClock &) {
                                     np::spawn(
                                         []() -> QCoro::Task<void> { throw std::runtime_error("escaped"); });
                                 }},
                      EscapeCase{"PlainCallableThrowingInsteadOfReturningATask",
                                 [](np::ManualClock &) {
                                     np::spawn([]() {
                                         // The condition keeps the return below, from which the
                                         // lambda's return type is deduced. With no co_ keyword in
                                         // the body this is an ordinary function, so the exception
                                         // leaves the call itself and no task exists.
                                         if (true)
                                             throw std::runtime_error("escaped");
                                         return QCoro::Task<void>();
                                     });
                                 }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Spawn, KeepsTheCoroutineAndItsCapturesAliveAfterTheCallerReturned)
{
    np::test::RecordingErrorHandler handler;
    np::ManualClock clock;
    std::weak_ptr<std::string> captured;
    std::string seenAfterWait;

    {
        auto payload = std::make_shared<std::string>("still here");
        // Must come before the move into the lambda, which leaves the local pointer null.
        captured = payload;
        // The lambda is a temporary and this scope ends before the wait is over:
        // only the spawned frame can keep its captures.
        np::spawn([payload = std::move(payload), &clock, &seenAfterWait]() -> QCoro::Task<void> {
            co_await clock.sleep(50ms);
            seenAfterWait = *payload;
        });
    }
    EXPECT_FALSE(captured.expired());

    // 49 ms is one short of the 50 ms wait; the next single millisecond completes it.
    clock.advance(49ms);
    EXPECT_TRUE(seenAfterWait.empty());
    clock.advance(1ms);
    EXPECT_EQ(seenAfterWait, "still here");
    EXPECT_TRUE(captured.expired()) << "the finished frame must free its captures";
    EXPECT_TRUE(handler.messages.empty());
}

TEST(UnhandledErrorHandler, ThrowingHandlerIsContainedAndDefaultNeverPrintsTheMessage)
{
    const auto previous =
        np::setUnhandledErrorHandler([](std::exception_ptr) { throw std::logic_error("handler failed"); });
    EXPECT_NO_THROW(np::reportUnhandledError(std::make_exception_ptr(std::runtime_error("x"))));

    // The default writes a warning with the type name only.
    np::setUnhandledErrorHandler(nullptr);
    // The message handler is a plain function pointer, so its lambda cannot capture; a static is
    // reachable without capturing. It outlives the test, hence the clear before use.
    static QStringList warnings;
    warnings.clear();
    const auto previousMessageHandler = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { warnings << message; });
    np::spawn([]() -> QCoro::Task<void> {
        throw std::runtime_error("patient 1234 secret detail");
        co_return;
    });
    // Both handlers are restored before the assertions, because a failing ASSERT returns from the
    // test and would leave them installed for later tests.
    qInstallMessageHandler(previousMessageHandler);
    np::setUnhandledErrorHandler(previous);

    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains(QStringLiteral("runtime_error"))) << warnings.front().toStdString();
    EXPECT_FALSE(warnings.front().contains(QStringLiteral("1234")));
}

} // namespace
