/*
 * Tests the bridge that asks the host about native failures, and the deny signal that is read and
 * changed through a handle. In the bridge tests two connected in-process messengers stand for host
 * and app: a bridge call travels from the app side to a handler that records it, then answers at
 * once, fails or keeps the answer back. Calls that are answered at once go through runTask, while
 * those that wait are started with begin and finished by moving the manual clock. The signal tests
 * use real flags in a temporary folder, then made-up functions for the codes and failures real
 * flags don't give on demand.
 */
#include "app/diagnostics/native_windows_failure_bridge.h"
#include "app/diagnostics/windows_diagnostics_signal.h"
#include "foundation/host_channel_names.h"
#include "foundation/in_process_binary_messenger.h"
#include "foundation/manual_clock.h"
#include "foundation/method_channel.h"
#include "platform/diagnostics_deny_signal.h"
#include "platform/user_session.h"
#include "tests/support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace np {
namespace {

using namespace std::chrono_literals;

const QString path = QStringLiteral("/data/diagnostics-native-v1.marker");
// Epoch and token are 32 lower-case hex digits. They must keep some letters, because the tests
// make malformed copies with toUpper, which would leave a value of digits alone unchanged and
// valid.
const QString epoch = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString token = QStringLiteral("00112233445566778899aabbccddeeff");

// What a finished call gave, for calls whose end the manual clock decides.
template<typename T>
struct Outcome {
    bool done = false;
    // Empty until the call finishes. For a call that itself returns an optional there are two
    // layers: the outer one says that the call ended, the inner one whether it gave anything.
    std::optional<T> value;
};

// Both parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once the call suspends. The value is stored before done is set, so done means the value
// is ready.
template<typename T>
QCoro::Task<void> finishInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    outcome->value.emplace(co_await std::move(task));
    outcome->done = true;
}

// A void call has no value to store, so it borrows Outcome<bool>, leaves value empty and reports
// through done alone.
QCoro::Task<void> finishInto(QCoro::Task<void> task, std::shared_ptr<Outcome<bool>> outcome)
{
    co_await std::move(task);
    outcome->done = true;
}

// A stand-in host: it records every call and answers with what the test
// decides, or keeps the answer back.
class NativeFailureBridgeTest : public ::testing::Test {
protected:
    NativeFailureBridgeTest()
        : m_bridge(m_app, m_clock)
    {
        // The bridge sends on m_app and the handler listens on m_host, so without this link no
        // call would reach the handler.
        InProcessBinaryMessenger::connect(m_host, m_app);
        MethodChannel(m_host, QString(nativeFailureMetadataChannel))
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
                // Recorded before anything else, so a call is counted even when its answer is held
                // back or the handler throws.
                m_calls.push_back(call);
                if (m_holdAnswers) {
                    // The result is moved out of the handler so that a test can answer it later,
                    // even after the bridge has stopped waiting.
                    m_held.push_back(std::move(result));
                    return;
                }
                // Looked up at each call, so a test can change the answer between calls without
                // registering the handler again.
                m_answer(result);
            });
    }

    void answerWith(EncodableValue value)
    {
        m_answer = [value](MethodResult &result) { result.success(value); };
    }

    // Starts a call without waiting for its end. The task is kept in m_running so that it lasts as
    // long as the fixture, while the returned outcome shows its progress.
    template<typename T>
    std::shared_ptr<Outcome<T>> begin(QCoro::Task<T> task)
    {
        auto outcome = std::make_shared<Outcome<T>>();
        m_running.push_back(finishInto(std::move(task), outcome));
        return outcome;
    }

    std::shared_ptr<Outcome<bool>> begin(QCoro::Task<void> task)
    {
        auto outcome = std::make_shared<Outcome<bool>>();
        m_running.push_back(finishInto(std::move(task), outcome));
        return outcome;
    }

    ManualClock m_clock;
    InProcessBinaryMessenger m_host;
    InProcessBinaryMessenger m_app;
    // Must stay below m_clock and m_app: members are constructed in the order they are declared,
    // and the bridge is given both.
    NativeWindowsFailureBridge m_bridge;
    std::vector<MethodCall> m_calls;
    std::function<void(MethodResult &)> m_answer = [](MethodResult &result) { result.success(); };
    bool m_holdAnswers = false;
    std::vector<MethodResult> m_held;
    std::vector<QCoro::Task<void>> m_running;
};

// The answer must be a map with sessionId as its single key, holding an integer from 0 to 65535.
// Either integer width will do, but 1.0 and "1" are not converted, and a second key spoils an
// otherwise good answer.
TEST_F(NativeFailureBridgeTest, RuntimeAcceptsOnlyOneSessionNumberInRange)
{
    const auto session = [](EncodableValue value) {
        return EncodableMap{{QStringLiteral("sessionId"), value}};
    };
    struct Case {
        const char *what;
        EncodableValue answer;
        std::optional<int> sessionId;
    };
    const Case cases[] = {
        {"zero", session(qint32(0)), 0},
        {"the largest", session(qint32(65535)), 65535},
        {"a 64-bit integer", session(qint64(7)), 7},
        {"too large", session(qint32(65536)), std::nullopt},
        {"negative", session(qint32(-1)), std::nullopt},
        {"a double", session(1.0), std::nullopt},
        {"a text", session(QStringLiteral("1")), std::nullopt},
        {"another key beside it",
         EncodableMap{{QStringLiteral("sessionId"), qint32(1)}, {QStringLiteral("user"), qint32(1)}},
         std::nullopt},
        {"another key alone", EncodableMap{{QStringLiteral("session"), qint32(1)}}, std::nullopt},
        {"null", EncodableValue(), std::nullopt},
        {"a bare number", qint32(1), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(c.answer);
        const auto runtime = test::runTask(m_bridge.runtime());
        EXPECT_EQ(runtime.has_value(), c.sessionId.has_value());
        // A failed EXPECT does not stop the test, so both sides are checked again before they are
        // dereferenced.
        if (runtime.has_value() && c.sessionId.has_value()) {
            EXPECT_EQ(runtime->sessionId, *c.sessionId);
        }
    }
    // The runtime call has no path of its own but still sends the path key, with an empty text.
    EXPECT_EQ(m_calls.back(),
              (MethodCall{QStringLiteral("runtime"), EncodableMap{{QStringLiteral("path"), QString()}}}));
}

TEST_F(NativeFailureBridgeTest, BindSignalSendsOnlyAWellFormedEpochAndAcceptsOnlyAPositiveHandle)
{
    struct Case {
        const char *what;
        EncodableValue answer;
        std::optional<qint64> handle;
    };
    // A handle of 1 << 40 shows that all 64 bits are kept; cut to 32 bits it would become 0 and be
    // refused. The boolean true must not pass for the handle 1.
    const Case cases[] = {
        {"one", qint32(1), 1},
        {"a 64-bit handle", qint64(1) << 40, qint64(1) << 40},
        {"zero", qint32(0), std::nullopt},
        {"negative", qint64(-4), std::nullopt},
        {"a text", QStringLiteral("5"), std::nullopt},
        {"a boolean", true, std::nullopt},
        {"null", EncodableValue(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(c.answer);
        EXPECT_EQ(test::runTask(m_bridge.bindSignal(epoch)), c.handle);
    }
    EXPECT_EQ(m_calls.back(),
              (MethodCall{QStringLiteral("bindSignal"), EncodableMap{{QStringLiteral("epoch"), epoch}}}));

    m_calls.clear();
    // The host would now answer with a good handle, so an empty result can come only from the
    // check made before sending. The malformed epochs are upper case, 31 digits, 33 digits and
    // empty.
    answerWith(qint32(1));
    for (const QString &malformed : {epoch.toUpper(), epoch.chopped(1), epoch + QLatin1Char('0'), QString()})
        EXPECT_EQ(test::runTask(m_bridge.bindSignal(malformed)), std::nullopt);
    EXPECT_TRUE(m_calls.empty()) << "a malformed epoch is never sent";
}

TEST_F(NativeFailureBridgeTest, AFailureIsTakenOnlyFromExactlyItsThreeWellFormedEntries)
{
    const auto failure = [](QString category, QString fingerprint, QString ackToken) {
        return EncodableMap{{QStringLiteral("category"), category},
                            {QStringLiteral("fingerprint"), fingerprint},
                            {QStringLiteral("ackToken"), ackToken}};
    };
    const QString fingerprint = QStringLiteral("0123456789abcdef");
    // Both maps start from a valid failure and differ in a single point, one extra key or a token
    // of the wrong type, so a refusal can have no other reason.
    EncodableMap withFourth = failure(QStringLiteral("native_other"), fingerprint, token);
    withFourth.emplace(QStringLiteral("detail"), QStringLiteral("x"));
    EncodableMap numericToken = failure(QStringLiteral("native_other"), fingerprint, token);
    numericToken[QStringLiteral("ackToken")] = qint64(1);
    struct Case {
        const char *what;
        EncodableValue answer;
        bool accepted;
    };
    const Case cases[] = {
        {"an access violation", failure(QStringLiteral("native_access_violation"), fingerprint, token), true},
        {"a stack overflow", failure(QStringLiteral("native_stack_overflow"), fingerprint, token), true},
        {"a fail-fast", failure(QStringLiteral("native_fail_fast"), fingerprint, token), true},
        {"an illegal instruction", failure(QStringLiteral("native_illegal_instruction"), fingerprint, token),
         true},
        {"a division by zero", failure(QStringLiteral("native_divide_by_zero"), fingerprint, token), true},
        {"another cause", failure(QStringLiteral("native_other"), fingerprint, token), true},
        {"an unknown cause", failure(QStringLiteral("native_heap_corruption"), fingerprint, token), false},
        {"an upper-case fingerprint", failure(QStringLiteral("native_other"), fingerprint.toUpper(), token),
         false},
        {"a 15-digit fingerprint", failure(QStringLiteral("native_other"), fingerprint.chopped(1), token),
         false},
        {"a 31-digit token", failure(QStringLiteral("native_other"), fingerprint, token.chopped(1)), false},
        {"a token that is not a text", numericToken, false},
        {"a fourth key", withFourth, false},
        {"nothing found", EncodableMap{}, false},
        {"null", EncodableValue(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(c.answer);
        // reconcile and retry must judge an answer by the same rules, so each case runs through
        // both. As retry comes second, it is also the last call recorded, which the check after
        // the loop relies on.
        for (auto search : {&NativeWindowsFailureBridge::reconcile, &NativeWindowsFailureBridge::retry}) {
            const auto found = test::runTask((m_bridge.*search)(path));
            EXPECT_EQ(found.has_value(), c.accepted);
            if (found.has_value() && c.accepted) {
                const auto *map = c.answer.getIf<EncodableMap>();
                EXPECT_EQ(found->category, *map->at(QStringLiteral("category")).getIf<QString>());
                EXPECT_EQ(found->fingerprint, fingerprint);
                EXPECT_EQ(found->ackToken, token);
            }
        }
    }
    EXPECT_EQ(m_calls.back(),
              (MethodCall{QStringLiteral("retry"), EncodableMap{{QStringLiteral("path"), path}}}));
}

TEST_F(NativeFailureBridgeTest, AckIsTrueOnlyForTheBooleanTrueAndAMalformedTokenIsNeverSent)
{
    // Only a real boolean true confirms. Values that merely look true, such as 1 or the text
    // "true", count as not acknowledged.
    const std::pair<EncodableValue, bool> answers[] = {
        {true, true},
        {false, false},
        {qint32(1), false},
        {QStringLiteral("true"), false},
        {EncodableValue(), false},
    };
    for (const auto &[answer, acknowledged] : answers) {
        answerWith(answer);
        EXPECT_EQ(test::runTask(m_bridge.ack(path, token)), acknowledged);
    }
    EXPECT_EQ(m_calls.back(),
              (MethodCall{QStringLiteral("ack"), EncodableMap{{QStringLiteral("path"), path},
                                                              {QStringLiteral("ackToken"), token}}}));

    m_calls.clear();
    // The host would confirm any token now, so a false result together with an empty call list
    // shows that the malformed token was stopped before sending.
    answerWith(true);
    for (const QString &malformed : {token.toUpper(), token.chopped(1), token + QLatin1Char('0'), QString()})
        EXPECT_FALSE(test::runTask(m_bridge.ack(path, malformed)));
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(NativeFailureBridgeTest, FailedCallsBecomeNoneAndNeverThrow)
{
    // Three ways a host can fail: it does not know the method, it reports an error, or its handler
    // throws. The caller must see the same empty or false result for each.
    const std::function<void(MethodResult &)> failures[] = {
        [](MethodResult &result) { result.notImplemented(); },
        [](MethodResult &result) {
            result.error({QStringLiteral("boom"), QStringLiteral("no"), {}});
        },
        [](MethodResult &) { throw std::runtime_error("the handler broke"); },
    };
    for (const auto &failure : failures) {
        m_answer = failure;
        EXPECT_EQ(test::runTask(m_bridge.runtime()), std::nullopt);
        EXPECT_EQ(test::runTask(m_bridge.bindSignal(epoch)), std::nullopt);
        EXPECT_EQ(test::runTask(m_bridge.reconcile(path)), std::nullopt);
        EXPECT_FALSE(test::runTask(m_bridge.ack(path, token)));
        // start and clear return nothing, so the check is simply that they finish and that no
        // exception gets out.
        test::runTask(m_bridge.start(path));
        test::runTask(m_bridge.clear(path));
    }
    // An empty handler takes the host's handler away, so the calls after it find nobody listening.
    MethodChannel(m_host, QString(nativeFailureMetadataChannel)).setMethodCallHandler({});
    EXPECT_EQ(test::runTask(m_bridge.retry(path)), std::nullopt) << "no handler in the host";
    test::runTask(m_bridge.heartbeat(path));
}

// The calls all begin at time 0 with their answers held back. At 1999 ms none may be done, at 2000
// ms the six ordinary calls end, at 3999 ms the two searches still wait, and at 4000 ms they end
// too. The steps of 1999 and 1 pin each limit to the millisecond.
TEST_F(NativeFailureBridgeTest, SearchesWaitFourSecondsAndEveryOtherCallTwo)
{
    m_holdAnswers = true;
    const auto reconcile = begin(m_bridge.reconcile(path));
    const auto retry = begin(m_bridge.retry(path));
    const auto start = begin(m_bridge.start(path));
    const auto heartbeat = begin(m_bridge.heartbeat(path));
    const auto clear = begin(m_bridge.clear(path));
    const auto runtime = begin(m_bridge.runtime());
    const auto bind = begin(m_bridge.bindSignal(epoch));
    const auto ack = begin(m_bridge.ack(path, token));
    // Each call must have reached the host as soon as it was begun; otherwise its wait would not
    // start at time 0 and the times below would mean nothing.
    ASSERT_EQ(m_held.size(), 8u);

    m_clock.advance(1999ms);
    for (bool done : {reconcile->done, retry->done, start->done, heartbeat->done, clear->done, runtime->done,
                      bind->done, ack->done})
        EXPECT_FALSE(done);
    m_clock.advance(1ms);
    for (bool done : {start->done, heartbeat->done, clear->done, runtime->done, bind->done, ack->done})
        EXPECT_TRUE(done);
    // The star removes the outer layer, which says that the call ended; what remains is the call's
    // own result, and a timeout gives none.
    EXPECT_EQ(*runtime->value, std::nullopt);
    EXPECT_EQ(*bind->value, std::nullopt);
    EXPECT_EQ(ack->value, std::optional<bool>(false));
    m_clock.advance(1999ms);
    EXPECT_FALSE(reconcile->done || retry->done);
    m_clock.advance(1ms);
    // Fatal, unlike the checks before it, because the next lines dereference values that exist
    // only once both searches have ended.
    ASSERT_TRUE(reconcile->done && retry->done);
    EXPECT_EQ(*reconcile->value, std::nullopt);
    EXPECT_EQ(*retry->value, std::nullopt);

    // Answers that come after the limit are dropped.
    for (MethodResult &late : m_held)
        late.success(true);
    // The late answer was true, so a value that is still false shows it was ignored. No timer may
    // be left running either.
    EXPECT_EQ(ack->value, std::optional<bool>(false));
    EXPECT_EQ(m_clock.activeTimerCount(), 0u);
}

// The answer comes at 1999 ms, one millisecond before the limit. The call must end at once,
// without another step of the clock, and must also cancel its timer.
TEST_F(NativeFailureBridgeTest, AnAnswerWithinTheLimitIsTaken)
{
    m_holdAnswers = true;
    const auto ack = begin(m_bridge.ack(path, token));
    m_clock.advance(1999ms);
    ASSERT_EQ(m_held.size(), 1u);
    m_held.front().success(true);
    ASSERT_TRUE(ack->done);
    EXPECT_EQ(ack->value, std::optional<bool>(true));
    EXPECT_EQ(m_clock.activeTimerCount(), 0u);
}

// The signal over real flags: the table this process shares with the host.
class WindowsDiagnosticsSignalTest : public ::testing::Test {
protected:
    // The name depends on the current user and the epoch, so two holders that use the same ones in
    // the same folder reach the same flag.
    QString flagName() const { return diagnosticsDenyFlagName(currentUserKey(), epoch); }

    // Declared before m_flags, which needs its path. Members are destroyed in reverse order, so
    // the folder is removed after the flags object has gone.
    QTemporaryDir m_folder;
    DiagnosticsDenySignals m_flags{m_folder.path()};
};

TEST_F(WindowsDiagnosticsSignalTest, DenyAndAllowChangeTheFlagEveryHolderSees)
{
    const auto handle = m_flags.open(flagName());
    ASSERT_GT(handle, 0);
    const auto signal =
        WindowsDiagnosticsSignal::open(handle, WindowsDiagnosticsSignal::functionsOf(m_flags));
    ASSERT_TRUE(signal.has_value());
    EXPECT_FALSE(signal->denied()) << "a new flag starts clear";

    // A second holder with its own handle. The two share nothing but the folder and the flag name,
    // so a change seen through both must have gone through the flag itself.
    DiagnosticsDenySignals otherCopy(m_folder.path());
    const auto other = otherCopy.open(flagName());
    ASSERT_GT(other, 0);
    EXPECT_TRUE(signal->deny());
    EXPECT_TRUE(signal->denied());
    EXPECT_TRUE(otherCopy.isSet(other));
    // Changes have to travel both ways: here the other holder clears the flag and the signal must
    // notice.
    EXPECT_TRUE(otherCopy.reset(other));
    EXPECT_FALSE(signal->denied());
    EXPECT_TRUE(signal->deny());
    EXPECT_TRUE(signal->allow());
    EXPECT_FALSE(otherCopy.isSet(other));

    // The signal still has the handle's number, but the handle no longer works. Reading then
    // counts as denied, and neither change may report success.
    m_flags.close(handle);
    EXPECT_TRUE(signal->denied()) << "a closed handle reads as a veto";
    EXPECT_FALSE(signal->deny());
    EXPECT_FALSE(signal->allow());
}

TEST_F(WindowsDiagnosticsSignalTest, OpensOnlyAPositiveHandleWithAllThreeFunctions)
{
    const auto functions = WindowsDiagnosticsSignal::functionsOf(m_flags);
    EXPECT_FALSE(WindowsDiagnosticsSignal::open(0, functions).has_value());
    EXPECT_FALSE(WindowsDiagnosticsSignal::open(-1, functions).has_value());
    EXPECT_FALSE(WindowsDiagnosticsSignal::open(0).has_value());
    // A copy, so that the full set stays available for the last check. Handle 1 is refused without
    // resetEvent and accepted with it, which makes the absent function the reason.
    auto missing = functions;
    missing.resetEvent = {};
    EXPECT_FALSE(WindowsDiagnosticsSignal::open(1, missing).has_value());
    // No flag has been opened in this test, so handle 1 belongs to nothing and is accepted all the
    // same. Opening looks at the sign of the handle and at the functions, not at whether the flag
    // exists.
    EXPECT_TRUE(WindowsDiagnosticsSignal::open(1, functions).has_value());
}

// deny and allow report success only when the change worked and the flag then reads as wanted. The
// wait code is fixed in each case, so the change never shows: "signalled" has a working reset, yet
// allow is false because the flag still reads as denied. In "a failing change" the flag reads as
// denied, yet deny is false because setting it returned 0.
TEST_F(WindowsDiagnosticsSignalTest, OnlyTheTimeOutCodeReadsAsAllowedAndFailuresAsDenied)
{
    struct Case {
        const char *what;
        std::optional<quint32> waitCode; // none: the wait throws
        qint32 changeResult;             // what set and reset return
        bool throwsOnChange;
        bool denied;
        bool deny;
        bool allow;
    };
    const Case cases[] = {
        {"clear", WindowsDiagnosticsSignal::waitTimeout, 1, false, false, false, true},
        {"signalled", 0u, 1, false, true, true, false},
        {"abandoned", 0x80u, 1, false, true, true, false},
        {"a failed wait", 0xffffffffu, 1, false, true, true, false},
        {"a throwing wait", std::nullopt, 1, false, true, true, false},
        {"a failing change", 0u, 0, false, true, false, false},
        {"a throwing change", WindowsDiagnosticsSignal::waitTimeout, 1, true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The functions are given by position: wait, set, reset. Each holds its own copy of the
        // case, and none looks at the handle.
        WindowsDiagnosticsSignal::Functions functions{
            [c](qint64, quint32 milliseconds) -> quint32 {
                EXPECT_EQ(milliseconds, 0u) << "the flag is read without waiting";
                if (!c.waitCode.has_value())
                    throw std::runtime_error("wait");
                return *c.waitCode;
            },
            [c](qint64) -> qint32 {
                if (c.throwsOnChange)
                    throw std::runtime_error("set");
                return c.changeResult;
            },
            [c](qint64) -> qint32 {
                if (c.throwsOnChange)
                    throw std::runtime_error("reset");
                return c.changeResult;
            },
        };
        // Any positive handle would do here, since the functions above ignore it.
        const auto signal = WindowsDiagnosticsSignal::open(5, std::move(functions));
        ASSERT_TRUE(signal.has_value());
        EXPECT_EQ(signal->denied(), c.denied);
        EXPECT_EQ(signal->deny(), c.deny);
        EXPECT_EQ(signal->allow(), c.allow);
    }
}

} // namespace
} // namespace np
