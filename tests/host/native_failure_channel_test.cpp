/*
 * Runs the host's native failure channel inside the test process and calls it from the
 * application's end of a connected pair of messengers. Tests bind an epoch to a deny flag, let a
 * replaceable worker report evidence of an earlier failure, and acknowledge that evidence with a
 * token. The user key, the bound flag, the pending acknowledgements and the generation counter
 * belong to the host module and not to the fixture, so SetUp and TearDown must set and clear them
 * around each test. A worker passes back the generation it was given, and the host refuses its
 * work once that generation is over. The last test replaces the raw calls with the application's
 * own bridge and signal.
 */
#include "host/native_failure_diagnostics.h"

#include "app/diagnostics/native_windows_failure_bridge.h"
#include "app/diagnostics/windows_diagnostics_signal.h"

#include "foundation/host_channel_names.h"
#include "foundation/in_process_binary_messenger.h"
#include "foundation/manual_clock.h"
#include "foundation/method_channel.h"
#include "foundation/standard_method_codec.h"
#include "platform/diagnostics_deny_signal.h"
#include "platform/user_session.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace np {
namespace {

using namespace std::chrono_literals;

// Epochs and tokens are 32 lower-case hex digits. The tests below change the case, the length or
// one digit to get values that must be refused.
const QString epochA = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString epochB = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString tokenA = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString tokenB = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

EncodableValue pathArgs(const QString &path)
{
    return EncodableMap{{QStringLiteral("path"), path}};
}

EncodableValue ackArgs(const QString &path, const QString &token)
{
    return EncodableMap{{QStringLiteral("path"), path}, {QStringLiteral("ackToken"), token}};
}

// Creates or overwrites the file with one byte. True means that both the opening and the write
// succeeded.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// The host's channel served in this process, with the application's side of
// the messenger to call it, flags in a folder of their own and time on the
// manual clock.
class NativeFailureChannelTest : public ::testing::Test {
protected:
    // The flags read the folder's path here, which works because m_flagFolder is declared, and
    // therefore constructed, before m_flags.
    NativeFailureChannelTest()
        : m_flags(m_flagFolder.path())
    {
        InProcessBinaryMessenger::connect(m_host, m_app);
    }

    void SetUp() override
    {
        // Puts host code that asks for the current clock on manual time, so the ten-minute limit
        // can be tested without waiting.
        m_clock.makeCurrent();
        SetDiagnosticsDenySignalsForTesting(&m_flags);
        // The key can be stored only while none is held, so this depends on the previous test
        // having shut the module down.
        ASSERT_TRUE(SetDiagnosticsUserSid(currentUserKey()));
        RegisterNativeFailureChannel(m_host, &m_window);
    }

    void TearDown() override
    {
        // The order undoes SetUp: the test's worker goes first, then the running diagnostics, then
        // the stored user. The flags are members of this fixture, so the host must let go of the
        // pointer before they are destroyed.
        SetNativeFailureWorkerForTesting({});
        StopNativeFailureDiagnostics();
        ShutdownNativeFailureDiagnostics();
        SetDiagnosticsDenySignalsForTesting(nullptr);
        // An empty handler takes the host off the channel.
        m_host.setMessageHandler(QString(nativeFailureMetadataChannel), {});
    }

    // Only builds the path inside this test's temporary folder; the file itself is not created.
    QString basePath(const QString &name = QString(nativeMarkerBaseName)) const
    {
        return QDir(m_markerFolder.path()).filePath(name);
    }

    // Waits for the reply itself (a worker answers through the event loop);
    // the real-time guard only stops a broken test from hanging.
    MethodReply call(const QString &method, const EncodableValue &arguments = {})
    {
        std::optional<MethodReply> reply;
        QEventLoop loop;
        MethodChannel(m_app, QString(nativeFailureMetadataChannel))
            .invokeMethod(method, arguments, [&](const MethodReply &received) {
                reply = received;
                loop.quit();
            });
        // The answer may already have come during invokeMethod. The callback's quit then had no
        // running loop to stop, and entering the loop now would wait until the guard fires. The
        // guard is a Qt timer and runs on real time, not on the manual clock.
        if (!reply.has_value()) {
            QTimer::singleShot(10s, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (!reply.has_value())
            throw std::runtime_error("the host did not answer");
        return *reply;
    }

    // For calls that must succeed. The host answers invalid input with a successful null, so
    // callers still have to look at the value.
    EncodableValue value(const QString &method, const EncodableValue &arguments = {})
    {
        const MethodReply reply = call(method, arguments);
        EXPECT_TRUE(reply.isSuccess()) << method.toStdString();
        return reply.value();
    }

    // A worker that reports one failure of an earlier run, whose evidence it
    // writes beside the base path, as the real one will.
    void reportFailures(const QString &token)
    {
        // The token is captured by value because the worker runs after this function has returned.
        SetNativeFailureWorkerForTesting([token](const NativeFailureTask &task) {
            const QString evidence = task.path + QStringLiteral(".4242.99");
            // Registration is refused when the task's generation is over. The call still needs an
            // answer, so the task is then posted without a failure, which the caller receives as
            // an empty map.
            if (!touch(evidence) || !RegisterPendingAck(task.generation, token, evidence)) {
                PostNativeFailureResult(task);
                return;
            }
            // Posted only after the token has been registered, so that an acknowledgement sent
            // straight after the reply finds its entry.
            PostNativeFailureResult(task, QStringLiteral("native_access_violation"),
                                    QStringLiteral("0123456789abcdef"), token);
        });
    }

    ManualClock m_clock;
    // Must stay above m_flags, whose constructor argument is this folder's path. Members are
    // destroyed in reverse, so the folder also outlasts the flags.
    QTemporaryDir m_flagFolder;
    QTemporaryDir m_markerFolder;
    DiagnosticsDenySignals m_flags;
    QObject m_window;
    InProcessBinaryMessenger m_host;
    InProcessBinaryMessenger m_app;
};

TEST_F(NativeFailureChannelTest, RuntimeAnswersTheLoginSessionOnlyWhileTheUserIsKnown)
{
    const EncodableValue expected =
        EncodableMap{{QStringLiteral("sessionId"), qint32(currentLoginSessionNumber())}};
    EXPECT_EQ(value(QStringLiteral("runtime")), expected);
    EXPECT_EQ(value(QStringLiteral("runtime"), pathArgs(QStringLiteral("ignored"))), expected);

    // Shutting down forgets the user, which turns the same request into a null answer and makes
    // room for a new key.
    ShutdownNativeFailureDiagnostics();
    EXPECT_TRUE(value(QStringLiteral("runtime")).isNull());
    EXPECT_FALSE(SetDiagnosticsUserSid(QString())) << "an empty key is never stored";
    EXPECT_TRUE(SetDiagnosticsUserSid(QStringLiteral("1234")));
    EXPECT_FALSE(SetDiagnosticsUserSid(QStringLiteral("5678"))) << "the key is stored once";
}

TEST_F(NativeFailureChannelTest, TheSameEpochKeepsItsFlagAndANewOneVetoesTheOldBeforeReplacingIt)
{
    // Empty when the host answers null, since a null value holds no integer.
    const auto bind = [this](const QString &epoch) {
        return value(QStringLiteral("bindSignal"), EncodableMap{{QStringLiteral("epoch"), epoch}})
            .toInteger();
    };
    const auto first = bind(epochA);
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(*first, 0);
    EXPECT_FALSE(m_flags.isSet(*first)) << "a new flag starts clear";
    const quint64 generation = NativeFailureGeneration();
    EXPECT_EQ(bind(epochA), first);
    EXPECT_EQ(NativeFailureGeneration(), generation) << "rebinding the same epoch abandons nothing";
    EXPECT_TRUE(IsDiagnosticsSignalClear());

    // Another copy still bound to the old epoch.
    DiagnosticsDenySignals otherCopy(m_flagFolder.path());
    // A flag is found by a name made from the user key and the epoch. A second object over the
    // same folder therefore opens the same flag, with a handle of its own.
    const auto oldFlag = otherCopy.open(diagnosticsDenyFlagName(currentUserKey(), epochA));
    ASSERT_GT(oldFlag, 0);

    const auto second = bind(epochB);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    // A new epoch ends the current generation, so work begun under the old one no longer counts.
    EXPECT_EQ(NativeFailureGeneration(), generation + 1);
    EXPECT_TRUE(otherCopy.isSet(oldFlag)) << "the old epoch reads a veto until its copies rebind";
    EXPECT_FALSE(m_flags.isSet(*second));
    // A closed handle reads as set. Whoever cannot read the flag gets the veto and not permission.
    EXPECT_TRUE(m_flags.isSet(*first)) << "the old handle is closed";

    EXPECT_TRUE(m_flags.set(*second));
    EXPECT_FALSE(IsDiagnosticsSignalClear());
}

TEST_F(NativeFailureChannelTest, MalformedEpochsAndAnUnknownUserBindNothing)
{
    // In order: upper case, 31 digits, 33 digits, a letter outside hex, a number, the wrong key, a
    // bare string in place of a map, and nothing at all.
    const EncodableValue cases[] = {
        EncodableMap{{QStringLiteral("epoch"), epochA.toUpper()}},
        EncodableMap{{QStringLiteral("epoch"), epochA.chopped(1)}},
        EncodableMap{{QStringLiteral("epoch"), epochA + QLatin1Char('0')}},
        EncodableMap{{QStringLiteral("epoch"), epochA.chopped(1) + QLatin1Char('g')}},
        EncodableMap{{QStringLiteral("epoch"), qint64(12345)}},
        EncodableMap{{QStringLiteral("other"), epochA}},
        EncodableValue(epochA),
        EncodableValue(),
    };
    const quint64 generation = NativeFailureGeneration();
    for (const EncodableValue &arguments : cases)
        EXPECT_TRUE(value(QStringLiteral("bindSignal"), arguments).isNull());
    // With no flag bound the signal does not read as clear, the same answer as for a flag that is
    // set.
    EXPECT_FALSE(IsDiagnosticsSignalClear());

    // The epoch used next is well formed, so the null answer can only come from the forgotten
    // user.
    ShutdownNativeFailureDiagnostics();
    EXPECT_TRUE(
        value(QStringLiteral("bindSignal"), EncodableMap{{QStringLiteral("epoch"), epochA}}).isNull());
    EXPECT_EQ(NativeFailureGeneration(), generation + 1) << "only the shutdown moved it";
}

TEST_F(NativeFailureChannelTest, APathIsCheckedBeforeTheMethodNameAndBoundedInBytes)
{
    const QString folder = m_markerFolder.path() + QLatin1Char('/');
    const QString base = QString(nativeMarkerBaseName);
    // "é" is two bytes in UTF-8: the limit counts bytes, not characters.
    const auto pathOfBytes = [&](qsizetype bytes) {
        // The bytes left after the folder, the base name and one slash are filled with two-byte
        // characters, plus one "a" if the number is odd. With 100 fixed bytes, 1024 leaves 924 and
        // gives 462 "é"; 1025 leaves 925 and gives 462 "é" and one "a". The text is far shorter in
        // characters than in bytes, so a limit on characters would let 1025 through.
        const qsizetype fixed = folder.toUtf8().size() + base.size() + 1;
        const qsizetype twoByte = (bytes - fixed) / 2;
        const QString padding =
            QString(twoByte, QChar(0xe9)) + QString((bytes - fixed) % 2, QLatin1Char('a'));
        return folder + padding + QLatin1Char('/') + base;
    };
    // Checks the helper itself, since the two cases at the limit mean nothing if it is off by one.
    ASSERT_EQ(pathOfBytes(1024).toUtf8().size(), 1024);

    struct Case {
        const char *what;
        EncodableValue arguments;
        bool valid;
    };
    const Case cases[] = {
        {"the plain base name", pathArgs(folder + base), true},
        {"a base name with an epoch",
         pathArgs(folder + QStringLiteral("diagnostics-native-v1.") + epochA + QStringLiteral(".marker")),
         true},
        {"exactly 1024 bytes", pathArgs(pathOfBytes(1024)), true},
        {"1025 bytes", pathArgs(pathOfBytes(1025)), false},
        {"empty", pathArgs(QString()), false},
        {"an upper-case epoch",
         pathArgs(folder + QStringLiteral("diagnostics-native-v1.") + epochA.toUpper()
                  + QStringLiteral(".marker")),
         false},
        {"the name without consent",
         pathArgs(folder + QStringLiteral("diagnostics-native-v1.disabled.marker")), false},
        {"another file", pathArgs(folder + QStringLiteral("notes.db")), false},
        {"the folder alone", pathArgs(folder), false},
        {"not a text", EncodableMap{{QStringLiteral("path"), QByteArray("diagnostics-native-v1.marker")}},
         false},
        {"no map", EncodableValue(folder + base), false},
    };
    // Only in this process can a text hold half a surrogate pair; the codec
    // would have replaced it on the way.
    EXPECT_FALSE(ReadMarkerPathArgument(pathArgs(folder + QChar(0xd800) + QLatin1Char('/') + base)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadMarkerPathArgument(c.arguments).has_value(), c.valid);
        // The method does not exist, which reveals the order of the checks: a valid path gets as
        // far as the unknown name, an invalid one is answered with null before that.
        const MethodReply unknown = call(QStringLiteral("frobnicate"), c.arguments);
        if (c.valid) {
            EXPECT_EQ(unknown.kind(), MethodReply::Kind::NotImplemented);
        } else {
            EXPECT_TRUE(unknown.isSuccess() && unknown.value().isNull());
            // The real methods give the same null, so a caller cannot tell from the reply which of
            // them was refused.
            for (const char *method : {"clear", "ack", "start", "heartbeat", "reconcile", "retry"}) {
                const MethodReply reply = call(QString::fromLatin1(method), c.arguments);
                EXPECT_TRUE(reply.isSuccess() && reply.value().isNull()) << method;
            }
        }
    }
}

TEST_F(NativeFailureChannelTest, APathThatIsNotUtf8GetsTheAnswerOfAnyInvalidPath)
{
    const QString path = basePath();
    QByteArray message =
        StandardMethodCodec::encodeMethodCall({QStringLiteral("frobnicate"), pathArgs(path)});
    // Looks up the path inside the encoded call, so that one of its bytes can be damaged while the
    // size in front of it stays right.
    const qsizetype at = message.indexOf(path.toUtf8());
    ASSERT_GE(at, 0);
    // The byte ff does not occur in UTF-8. It replaces the second byte of the path and leaves the
    // rest of the message well formed.
    message[at + 1] = char(0xff);
    std::optional<QByteArray> reply;
    // Sent as raw bytes because a MethodChannel would encode the call itself. No event loop runs
    // here, so the reply must arrive before send returns.
    m_app.send(QString(nativeFailureMetadataChannel), message, [&](const QByteArray &r) { reply = r; });
    ASSERT_TRUE(reply.has_value());
    const MethodReply decoded = StandardMethodCodec::decodeEnvelope(*reply);
    EXPECT_TRUE(decoded.isSuccess() && decoded.value().isNull());
}

TEST_F(NativeFailureChannelTest, AReportedFailureIsAcknowledgedOnceUnderItsOwnMarkerPath)
{
    reportFailures(tokenA);
    const EncodableValue reported = value(QStringLiteral("reconcile"), pathArgs(basePath()));
    const EncodableValue expected = EncodableMap{{QStringLiteral("category"), "native_access_violation"},
                                                 {QStringLiteral("fingerprint"), "0123456789abcdef"},
                                                 {QStringLiteral("ackToken"), tokenA}};
    EXPECT_EQ(reported, expected);
    const QString evidence = basePath() + QStringLiteral(".4242.99");
    ASSERT_TRUE(QFile::exists(evidence));

    // The evidence path is the plain base path with a suffix, so a marker path carrying an epoch
    // is not its beginning, even with the right token.
    const QString otherEpoch =
        basePath(QStringLiteral("diagnostics-native-v1.") + epochA + QStringLiteral(".marker"));
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(otherEpoch, tokenA)), EncodableValue(false))
        << "another marker's path does not begin the evidence path";
    // A wrong token, a token in upper case and a call without a token are refused in turn. None of
    // them may use up the entry, because the correct call below still has to succeed.
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenB)), EncodableValue(false));
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenA.toUpper())), EncodableValue(false));
    EXPECT_EQ(value(QStringLiteral("ack"), pathArgs(basePath())), EncodableValue(false));
    EXPECT_TRUE(QFile::exists(evidence)) << "the entry and its file were kept";

    // Success removes both the evidence file and the entry, so the same call a second time is
    // false.
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenA)), EncodableValue(true));
    EXPECT_FALSE(QFile::exists(evidence));
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenA)), EncodableValue(false));
}

TEST_F(NativeFailureChannelTest, EvidenceAlreadyGoneAnswersFalseAndIsForgotten)
{
    reportFailures(tokenA);
    // A map with entries shows that the worker's failure was delivered and its token is pending;
    // an empty map would mean that nothing was found.
    ASSERT_FALSE(value(QStringLiteral("retry"), pathArgs(basePath())).getIf<EncodableMap>()->empty());
    const QString evidence = basePath() + QStringLiteral(".4242.99");
    ASSERT_TRUE(QFile::remove(evidence));
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenA)), EncodableValue(false));
    // Puts the file back, so that the next refusal can only be due to the forgotten entry and not
    // to an absent file.
    ASSERT_TRUE(touch(evidence));
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenA)), EncodableValue(false))
        << "the entry went with its file";
    EXPECT_TRUE(QFile::exists(evidence));
}

TEST_F(NativeFailureChannelTest, AnAcknowledgementLastsTenMinutes)
{
    const QString first = basePath() + QStringLiteral(".1.1");
    const QString second = basePath() + QStringLiteral(".2.2");
    ASSERT_TRUE(touch(first) && touch(second));
    ASSERT_TRUE(RegisterPendingAck(NativeFailureGeneration(), tokenA, first));
    ASSERT_TRUE(RegisterPendingAck(NativeFailureGeneration(), tokenB, second));

    // Both entries were registered at the same moment. At 599 seconds the first is still accepted;
    // one second later, at exactly 600, the second is refused and its file is left alone.
    m_clock.advance(599s);
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenA)), EncodableValue(true));
    m_clock.advance(1s);
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenB)), EncodableValue(false));
    EXPECT_TRUE(QFile::exists(second));
}

TEST_F(NativeFailureChannelTest, ClearForgetsEarlierTokensRemovesThisRunsMarkerAndEmptiesRunningCalls)
{
    const QString evidence = basePath() + QStringLiteral(".1.1");
    ASSERT_TRUE(touch(evidence));
    ASSERT_TRUE(RegisterPendingAck(NativeFailureGeneration(), tokenA, evidence));
    const auto identity = currentProcessIdentity();
    ASSERT_TRUE(identity.has_value());
    // The path is derived from the base path and this process's identity. No RecordOwnRunMarker
    // call precedes the clear, so clearing must work out the same path by itself.
    const QString ownMarker = RunMarkerPath(basePath(), *identity);
    ASSERT_TRUE(touch(ownMarker) && touch(ownMarker + QStringLiteral(".tmp")));

    // A search that finds evidence only after the clear has happened.
    auto cleared = std::make_shared<std::promise<void>>();
    SetNativeFailureWorkerForTesting([cleared, evidence](const NativeFailureTask &task) {
        // Holds the worker back until the test has cleared. It must run on another thread,
        // otherwise the call that starts it would not return. The promise is shared because a
        // std::function needs a copyable lambda, and its future can be taken only once, so this
        // worker serves a single task.
        cleared->get_future().wait();
        // The task carries the generation from before the clear, so registration is refused and
        // the result goes out without a failure.
        if (!RegisterPendingAck(task.generation, tokenB, evidence)) {
            PostNativeFailureResult(task);
            return;
        }
        PostNativeFailureResult(task, QStringLiteral("native_other"), QStringLiteral("0123456789abcdef"),
                                tokenB);
    });
    // The callback writes here by reference, so the variable has to live until the reply has come.
    std::optional<MethodReply> running;
    MethodChannel(m_app, QString(nativeFailureMetadataChannel))
        .invokeMethod(QStringLiteral("reconcile"), pathArgs(basePath()),
                      [&running](const MethodReply &reply) { running = reply; });

    // Answered while the worker is still blocked, so a clear does not wait for a search in
    // progress.
    EXPECT_TRUE(value(QStringLiteral("clear"), pathArgs(basePath())).isNull());
    EXPECT_FALSE(QFile::exists(ownMarker));
    EXPECT_FALSE(QFile::exists(ownMarker + QStringLiteral(".tmp")));
    // Released only now, which guarantees that the search finds its evidence after the clear.
    cleared->set_value();

    QEventLoop loop;
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    while (!running.has_value() && loop.processEvents(QEventLoop::WaitForMoreEvents)) {
    }
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->value(), EncodableValue(EncodableMap{}));
    // The first token was registered before the clear and forgotten by it; the second was refused
    // when the worker tried to register it. Neither may delete the evidence.
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenA)), EncodableValue(false));
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenB)), EncodableValue(false));
    EXPECT_TRUE(QFile::exists(evidence));
}

// No worker is installed here, so the module's own one answers. The reply is an empty map, meaning
// nothing to report, and not the null that an invalid path gets.
TEST_F(NativeFailureChannelTest, TheWorkerOfThisRunReportsNothing)
{
    for (const char *method : {"start", "heartbeat", "reconcile", "retry"})
        EXPECT_EQ(value(QString::fromLatin1(method), pathArgs(basePath())), EncodableValue(EncodableMap{}))
            << method;
}

TEST_F(NativeFailureChannelTest, StoppingRemovesThisRunsMarkerAndForgetsWhatIsOwed)
{
    const QString ownMarker = basePath() + QStringLiteral(".7.7");
    const QString evidence = basePath() + QStringLiteral(".1.1");
    ASSERT_TRUE(touch(ownMarker) && touch(ownMarker + QStringLiteral(".tmp")) && touch(evidence));
    // The marker's suffix is made up, so the module can know this file only through being told
    // about it here.
    ASSERT_TRUE(RecordOwnRunMarker(NativeFailureGeneration(), ownMarker));
    ASSERT_TRUE(RegisterPendingAck(NativeFailureGeneration(), tokenA, evidence));
    // Kept from before the stop, to play the part of a worker that finishes too late.
    const quint64 before = NativeFailureGeneration();

    StopNativeFailureDiagnostics();
    EXPECT_FALSE(QFile::exists(ownMarker));
    EXPECT_FALSE(QFile::exists(ownMarker + QStringLiteral(".tmp")));
    // The channel still answers after the stop; only the pending entry is gone.
    EXPECT_EQ(value(QStringLiteral("ack"), ackArgs(basePath(), tokenA)), EncodableValue(false));
    EXPECT_FALSE(RegisterPendingAck(before, tokenA, evidence))
        << "work from before the stop no longer counts";
    EXPECT_FALSE(RecordOwnRunMarker(before, ownMarker));
}

// The application's side against the host's: what one sends, the other takes.
TEST_F(NativeFailureChannelTest, TheBridgeAndTheSignalWorkAgainstTheHost)
{
    NativeWindowsFailureBridge bridge(m_app, m_clock);
    EXPECT_EQ(test::runTask(bridge.runtime()), NativeDiagnosticsRuntime{int(currentLoginSessionNumber())});

    const auto handle = test::runTask(bridge.bindSignal(epochA));
    ASSERT_TRUE(handle.has_value());
    // The signal works through the same flags object as the host, so the handle returned by the
    // bind means the same flag on both sides.
    const auto signal =
        WindowsDiagnosticsSignal::open(*handle, WindowsDiagnosticsSignal::functionsOf(m_flags));
    ASSERT_TRUE(signal.has_value());
    EXPECT_FALSE(signal->denied());
    EXPECT_TRUE(signal->deny());
    EXPECT_FALSE(IsDiagnosticsSignalClear()) << "the host reads what the application set";
    EXPECT_TRUE(signal->allow());
    EXPECT_TRUE(IsDiagnosticsSignalClear());

    reportFailures(tokenA);
    const auto failure = test::runTask(bridge.reconcile(basePath()));
    const NativeWindowsFailure expected{QStringLiteral("native_access_violation"),
                                        QStringLiteral("0123456789abcdef"), tokenA};
    EXPECT_EQ(failure, expected);
    EXPECT_TRUE(test::runTask(bridge.ack(basePath(), tokenA)));
    // The bridge passes on the host's single use of a token: the first call is true, the second
    // false.
    EXPECT_FALSE(test::runTask(bridge.ack(basePath(), tokenA)));

    SetNativeFailureWorkerForTesting({});
    // With the test's worker removed the host replies with an empty map, which the bridge turns
    // into no failure at all.
    EXPECT_EQ(test::runTask(bridge.retry(basePath())), std::nullopt);
    // These two calls return nothing to compare; they only have to run to their end against the
    // real host.
    test::runTask(bridge.start(basePath()));
    test::runTask(bridge.clear(basePath()));

    // Binding another epoch closes the flag behind the earlier handle, and the signal opened on it
    // must then read as denied.
    EXPECT_TRUE(test::runTask(bridge.bindSignal(epochB)).has_value());
    EXPECT_TRUE(signal->denied()) << "the old handle is gone once the host rebinds";
}

} // namespace
} // namespace np
