// One stream window on the real socket: the contract's speech endpoint on
// loopback behind its CONNECT tunnel, reached with the pinned certificate,
// the regional host name and port 8443 exactly as a release reaches the
// service. Time for expiry, latency and the end-of-audio wait is the manual
// clock's.

#include "app/dictation/aws_medical_stream_endpoint.h"
#include "app/dictation/dictation_stream_transport.h"
#include "app/dictation/dictation_stream_tunnel.h"
#include "app/net/app_config.h"
#include "foundation/format_exception.h"
#include "foundation/manual_clock.h"
#include "foundation/spawn.h"
#include "tests/support/run_task.h"
#include "tests/support/speech_contract.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <cmath>

namespace np::test {
namespace {

using Type = DictationTransportEventType;
using namespace std::chrono_literals;

// 100 ms of a 440 Hz tone, PCM16 mono at 16 kHz.
QByteArray toneChunk(int index)
{
    // 1600 samples of two bytes make 3200, and the loop writes every one of them, so the buffer
    // needs no initial value. Counting time from index * 1600 keeps the wave unbroken between
    // chunks: chunk 1 starts at 0.1 s.
    QByteArray pcm(3200, Qt::Uninitialized);
    for (int i = 0; i < 1600; ++i) {
        const double t = double(index * 1600 + i) / 16000.0;
        // The amplitude of 8000 stays well inside the range of qint16, so the cast cannot
        // overflow.
        const auto sample = qint16(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * t)));
        // The low byte goes first, so a sample of 0x1234 is stored as 0x34, 0x12.
        pcm[2 * i] = char(sample & 0xFF);
        pcm[2 * i + 1] = char((sample >> 8) & 0xFF);
    }
    return pcm;
}

QByteArray exceptionFrame(const QByteArray &type)
{
    return encodeEventStreamFrame(
        {{":message-type", "exception"}, {":exception-type", type}, {":content-type", "application/json"}},
        R"({"Message":"no"})");
}

class DictationStreamTransportTest : public ::testing::Test {
protected:
    // The identity has to be chosen here because the speech member takes it when it is built,
    // before the body pins that same certificate.
    explicit DictationStreamTransportTest(std::optional<ServerIdentity> identity = std::nullopt)
        : speech(std::move(identity))
    {
        // The manual clock becomes current before a transport exists, and the pin and tunnel port
        // are taken from the running speech service, so each test connects to its own instance.
        clock.makeCurrent();
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{speech.identity().certificate});
        setDictationStreamTunnelPortForTesting(speech.tunnelPort());
    }
    ~DictationStreamTransportTest() override
    {
        // The transport is disposed of while the service and clock still exist. The port and pin
        // overrides are then cleared so that they do not carry over into the next test.
        if (transport)
            runTask(transport->dispose());
        setDictationStreamTunnelPortForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    void makeTransport(WebSocketDictationStreamTransport::Options options = {})
    {
        // Assigning here would destroy an earlier transport without disposing of it, so the tests
        // that loop over a table dispose of and reset theirs first.
        transport = std::make_unique<WebSocketDictationStreamTransport>(std::move(options));
        subscription =
            transport->events().listen([this](const DictationTransportEvent &e) { events.append(e); });
    }

    DictationStreamSession session(const QString &region = QStringLiteral("us-east-1")) const
    {
        DictationStreamSession s;
        s.sessionId = QStringLiteral("stream-1");
        s.awsSessionId = QStringLiteral("aws-1");
        s.url = SpeechContract::streamUrl(region);
        // Both limits are counted from the manual clock, so a slow run cannot let the session
        // expire; only advancing the clock can.
        s.urlExpiresAt = clock.now().addSecs(300);
        s.streamExpiresAt = clock.now().addSecs(900);
        s.region = region;
        return s;
    }

    void connectAndSettle()
    {
        // connect() finishing tells only of the client's side. Waiting until the service has
        // recorded the stream lets tests index streams() afterwards.
        runTask(transport->connect(session()));
        ASSERT_TRUE(SpeechContract::waitUntil([&] { return speech.streams().size() == 1; }));
    }

    bool waitForEvents(qsizetype count)
    {
        // Asks for at least this many events, so a surplus one does not hang the wait but shows up
        // in the later comparison with types().
        return SpeechContract::waitUntil([&] { return events.size() >= count; });
    }

    QList<Type> types() const
    {
        QList<Type> list;
        for (const auto &e : events)
            list.append(e.type);
        return list;
    }

    // Members are destroyed in reverse order: the subscription goes before the transport it
    // listens to, and the transport before the service and the clock.
    ManualClock clock;
    SpeechContract speech;
    std::unique_ptr<WebSocketDictationStreamTransport> transport;
    DictationTransportEvents::Subscription subscription;
    QList<DictationTransportEvent> events;
};

TEST_F(DictationStreamTransportTest, StreamedToneGetsTheScriptsResultsInOrderThenClosed)
{
    speech.setScript(SpeechScript::dictation());
    makeTransport();
    connectAndSettle();
    ASSERT_EQ(types(), QList<Type>{Type::connected});
    // Moves the clock to two seconds after connecting, and it then stands still while the audio is
    // sent. A result whose audio ended at 1.5 s therefore has a latency of 2000 - 1500 = 500 ms.
    clock.advance(2000ms);

    QByteArray sent;
    for (int i = 0; i < 25; ++i) {
        // 25 chunks of 100 ms make 2.5 s of audio, more than the two seconds that have passed on
        // the clock.
        const QByteArray chunk = toneChunk(i);
        sent += chunk;
        runTask(transport->sendPcm(chunk));
    }
    // Returns once the service has closed the stream, which is why the whole list of events can be
    // compared below without waiting.
    runTask(transport->endAudio());

    ASSERT_EQ(types(), (QList<Type>{Type::connected, Type::transcript, Type::transcript, Type::transcript,
                                    Type::transcript, Type::transcript, Type::closed}));
    QStringList texts;
    // The five transcripts sit between connected and closed, and the " ~" marks the partial ones
    // so that text and state are compared together.
    for (const auto &e : events.mid(1, 5))
        texts.append(e.transcript->transcript + (e.transcript->isPartial ? QStringLiteral(" ~") : QString()));
    EXPECT_EQ(texts, (QStringList{"Patient ~", "Patient reports chest ~", "Patient reports chest pain.",
                                  "John ~", "John Smith is 54."}));

    // With connected at index 0, indices 3 and 5 hold the two final results; the others are
    // partial.
    const DictationTranscriptEvent &first = *events[3].transcript;
    EXPECT_EQ(first.items.size(), 5);
    EXPECT_EQ(first.latencyMs, 500); // ready two seconds ago, the audio ended at 1.5 s
    const DictationTranscriptEvent &second = *events[5].transcript;
    ASSERT_EQ(second.phiSpans.size(), 1);
    // The end offset is exclusive, so the length is end minus start: here 0 to 10 gives the ten
    // characters of "John Smith".
    EXPECT_EQ(second.transcript.mid(second.phiSpans[0].startOffset,
                                    second.phiSpans[0].endOffset - second.phiSpans[0].startOffset),
              QStringLiteral("John Smith"));
    EXPECT_EQ(second.latencyMs, 0); // replayed faster than real time
    EXPECT_FALSE(events[1].transcript->latencyMs.has_value());

    // The service got every chunk as sent, then the end, through the tunnel
    // to the regional host on 8443, with the presigned URL unchanged.
    const SpeechContract::Stream &stream = speech.streams().at(0);
    // The joined bytes show that nothing was lost or reordered, and the count that chunks were
    // neither merged nor split.
    EXPECT_EQ(stream.audioChunks.join(), sent);
    EXPECT_EQ(stream.audioChunks.size(), 25);
    EXPECT_TRUE(stream.endOfAudio);
    EXPECT_EQ(stream.badFrames, 0);
    EXPECT_EQ(speech.tunnelTargets(),
              QStringList{awsMedicalStreamHost(QStringLiteral("us-east-1")) + QStringLiteral(":8443")});
    EXPECT_EQ(stream.requestUrl.query(), SpeechContract::streamUrl().query());
    EXPECT_EQ(stream.requestUrl.path(), SpeechContract::streamUrl().path());
    EXPECT_FALSE(stream.request.hasRawHeader("Sec-WebSocket-Protocol"));
    EXPECT_FALSE(stream.request.hasRawHeader("Authorization"));

    // The stream has closed, so audio is refused with an error and not dropped silently.
    EXPECT_THROW(runTask(transport->sendPcm(toneChunk(0))), std::logic_error);
}

TEST_F(DictationStreamTransportTest, LatencyStopsAtTwoToTheThirtyFirstMilliseconds)
{
    speech.setScript(SpeechScript::dictation());
    makeTransport();
    connectAndSettle();
    // 30 days are 2,592,000,000 ms, above 2^31 = 2,147,483,648, so both final results reach the
    // cap. The session's expiry times have passed as well, yet the open stream goes on taking
    // audio.
    clock.advance(std::chrono::hours(24 * 30));
    for (int i = 0; i < 25; ++i)
        runTask(transport->sendPcm(toneChunk(i)));
    runTask(transport->endAudio());
    ASSERT_EQ(events.size(), 7);
    EXPECT_EQ(events[3].transcript->latencyMs, qint64(1) << 31);
    EXPECT_EQ(events[5].transcript->latencyMs, qint64(1) << 31);
}

TEST_F(DictationStreamTransportTest, ConversationParserGivesSpeakerTurns)
{
    speech.setScript(SpeechScript::dictation(/*speakerLabels=*/true));
    // The script's speaker labels and the parser's flag are set together; the turns checked below
    // need the labels in the data and a parser told to read them.
    makeTransport({.parser = AwsMedicalTranscriptParser(QStringLiteral("streaming-api"), true)});
    connectAndSettle();
    for (int i = 0; i < 25; ++i)
        runTask(transport->sendPcm(toneChunk(i)));
    runTask(transport->endAudio());
    ASSERT_EQ(events.size(), 7);
    ASSERT_EQ(events[3].transcript->speakerTurns.size(), 1);
    EXPECT_EQ(events[3].transcript->speakerTurns[0].speakerLabel, QStringLiteral("0"));
    EXPECT_EQ(events[5].transcript->speakerTurns[0].speakerLabel, QStringLiteral("1"));
}

// One row of the table below. The fault decides whether the exception comes before or after the
// first audio, an absent type leaves the name out of the frame, and a null safeCode means that the
// event must carry no code at all.
struct ExceptionCase {
    const char *name;
    SpeechFault fault;
    std::optional<QString> type;
    bool asEventType;
    Type expected;
    const char *safeCode;
};

TEST_F(DictationStreamTransportTest, ServiceExceptionsEndTheStreamWithOneEvent)
{
    // The same BadRequestException is an idle close before audio and an error after it. A type
    // without an event of its own is appended to the error code, but "Bad Request <b>" is not a
    // plain name and leaves just "aws_stream_exception".
    const ExceptionCase table[] = {
        {"bad request before audio", SpeechFault::exceptionBeforeAudio, "BadRequestException", false,
         Type::idleClose, nullptr},
        {"bad request after audio", SpeechFault::exceptionAfterAudio, "BadRequestException", false,
         Type::error, "aws_stream_exception_BadRequestException"},
        {"access denied", SpeechFault::exceptionAfterAudio, "AccessDeniedException", false,
         Type::authorizationFailure, nullptr},
        {"unrecognized client", SpeechFault::exceptionBeforeAudio, "UnrecognizedClientException", false,
         Type::signingFailure, nullptr},
        {"invalid signature", SpeechFault::exceptionBeforeAudio, "InvalidSignatureException", false,
         Type::signingFailure, nullptr},
        {"limit exceeded", SpeechFault::exceptionAfterAudio, "LimitExceededException", false,
         Type::limitExceeded, nullptr},
        {"type as event type", SpeechFault::exceptionAfterAudio, "ConflictException", true, Type::error,
         "aws_stream_exception_ConflictException"},
        {"no type", SpeechFault::exceptionBeforeAudio, std::nullopt, false, Type::error,
         "aws_stream_exception"},
        {"type that is no plain name", SpeechFault::exceptionAfterAudio, "Bad Request <b>", false,
         Type::error, "aws_stream_exception"},
    };
    for (const ExceptionCase &c : table) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and outlives each row's transport, so without clearing
        // it the counts below would include the previous row's events.
        events.clear();
        SpeechScript script = SpeechScript::dictation();
        script.fault = c.fault;
        script.exceptionType = c.type;
        script.exceptionTypeAsEventType = c.asEventType;
        speech.setScript(script);
        makeTransport();
        runTask(transport->connect(session()));
        // This fault waits for audio, so without a chunk the exception would not come; the other
        // fault needs none.
        if (c.fault == SpeechFault::exceptionAfterAudio)
            runTask(transport->sendPcm(toneChunk(0)));
        ASSERT_TRUE(waitForEvents(2));
        // The service closes the socket after its exception: still one event.
        ASSERT_TRUE(SpeechContract::waitUntil([&] { return speech.openSockets() == 0; }));
        // Ending a stream that is already over must return without waiting, throwing or adding an
        // event, as the comparison that follows shows.
        runTask(transport->endAudio());
        ASSERT_EQ(types(), (QList<Type>{Type::connected, c.expected}));
        EXPECT_EQ(events[1].safeCode,
                  c.safeCode ? std::optional<QString>(QString::fromLatin1(c.safeCode)) : std::nullopt);
        EXPECT_THROW(runTask(transport->sendPcm(toneChunk(1))), std::logic_error);
        runTask(transport->dispose());
        // The empty pointer tells the fixture's destructor that there is nothing left to dispose
        // of.
        transport.reset();
    }
}

TEST_F(DictationStreamTransportTest, EmptyChunkSendsNothingAndIsNoAudio)
{
    makeTransport();
    connectAndSettle();
    runTask(transport->sendPcm(QByteArray()));
    // Whether audio was sent decides how this exception is read. The idle close below thus proves
    // that the empty chunk did not count, since a real one would have led to an error.
    speech.sendRaw(exceptionFrame("BadRequestException"));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[1].type, Type::idleClose);
    EXPECT_TRUE(speech.streams()[0].audioChunks.isEmpty());
    EXPECT_EQ(speech.streams()[0].badFrames, 0);
}

TEST_F(DictationStreamTransportTest, UnreadableFramesAndDropsEndTheStreamAsErrors)
{
    struct Case {
        const char *name;
        SpeechFault fault;
        QByteArray raw; // sent after the first audio instead of a fault
        const char *safeCode;
    };
    // The rows with a fault let the script misbehave, while those with raw bytes send a correctly
    // encoded frame whose content is wrong: an event type that is not a transcript, or valid JSON
    // with an array for Transcript.
    const Case table[] = {
        {"bad checksum", SpeechFault::badChecksum, {}, "invalid_aws_event"},
        {"text frame", SpeechFault::textFrame, {}, "invalid_aws_event"},
        {"other event type", SpeechFault::none,
         encodeEventStreamFrame({{":message-type", "event"}, {":event-type", "AudioEvent"}}, "x"),
         "invalid_aws_event"},
        {"malformed transcript", SpeechFault::none,
         encodeEventStreamFrame({{":message-type", "event"},
                                 {":event-type", "TranscriptEvent"},
                                 {":content-type", "application/json"}},
                                R"({"Transcript":[]})"),
         "invalid_aws_event"},
        {"dropped mid-stream", SpeechFault::dropMidStream, {}, "websocket_error"},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        events.clear();
        SpeechScript script;
        script.fault = c.fault;
        speech.setScript(script);
        makeTransport();
        runTask(transport->connect(session()));
        runTask(transport->sendPcm(toneChunk(0)));
        // Sent only once the first chunk has gone out, so the bad frame meets a stream that is
        // already carrying audio.
        if (!c.raw.isEmpty())
            speech.sendRaw(c.raw);
        ASSERT_TRUE(waitForEvents(2));
        runTask(transport->endAudio());
        ASSERT_EQ(types(), (QList<Type>{Type::connected, Type::error}));
        EXPECT_EQ(events[1].safeCode, QString::fromLatin1(c.safeCode));
        runTask(transport->dispose());
        transport.reset();
    }
}

TEST_F(DictationStreamTransportTest, EndOfAudioIsSentOnceAndWaitsAtMostTheEndTimeout)
{
    SpeechScript script = SpeechScript::dictation();
    // The service answers but keeps the socket open, so the wait in endAudio() can end only by its
    // timeout.
    script.fault = SpeechFault::noCloseAfterEnd;
    speech.setScript(script);
    makeTransport();
    connectAndSettle();
    runTask(transport->sendPcm(toneChunk(0)));

    struct Outcome {
        bool done = false;
        bool timedOut = false;
    };
    // Each coroutine holds its own reference to its outcome through the parameter, so the flags
    // stay valid however long it runs.
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    const auto wait = [this](std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
        try {
            co_await transport->endAudio();
        } catch (const DictationStreamTimeoutException &) {
            outcome->timedOut = true;
        }
        // Set on both paths, so done without timedOut would mean that the stream had ended
        // normally.
        outcome->done = true;
    };
    spawn(wait(first));
    // A second caller joins while the first is still waiting. Both must time out, and the service
    // must see no second end, which the absence of bad frames supports.
    spawn(wait(second));
    ASSERT_TRUE(SpeechContract::waitUntil([&] { return speech.streams()[0].endOfAudio; }));
    // Six events are connected and the script's five transcripts; no closed follows.
    ASSERT_TRUE(waitForEvents(6)); // the service answered everything but never closed

    // The clock has not moved since either wait began, so both run out together at 30,000 ms:
    // 29,999 must leave them waiting and one more ends them.
    clock.advance(29999ms);
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done);
    clock.advance(1ms);
    EXPECT_TRUE(first->timedOut);
    EXPECT_TRUE(second->timedOut);
    EXPECT_EQ(speech.streams()[0].audioChunks.size(), 1);
    EXPECT_EQ(speech.streams()[0].badFrames, 0);
    // The connection is left as it was: still open, the end already sent.
    EXPECT_EQ(speech.openSockets(), 1);
    // The open socket makes no difference: once the end has been sent, further audio is refused.
    EXPECT_THROW(runTask(transport->sendPcm(toneChunk(1))), std::logic_error);
}

TEST_F(DictationStreamTransportTest, CloseEmitsNothingAndReleasesAWaitingEnd)
{
    SpeechScript script;
    // This fault keeps the service's answers back until releaseSlow(), so endAudio() is certain to
    // be waiting when close() comes.
    script.fault = SpeechFault::slow;
    speech.setScript(script);
    makeTransport();
    connectAndSettle();
    runTask(transport->sendPcm(toneChunk(0)));
    bool ended = false;
    // A coroutine lambda reads its captures from the closure and not from its own frame, so this
    // object has to live until the coroutine has finished.
    const auto wait = [this, &ended]() -> QCoro::Task<void> {
        co_await transport->endAudio();
        ended = true;
    };
    spawn(wait());
    ASSERT_TRUE(SpeechContract::waitUntil([&] { return speech.streams()[0].endOfAudio; }));
    EXPECT_FALSE(ended);

    runTask(transport->close());
    // The flag is set after the co_await, so close() made the waiting call return normally; an
    // exception would have skipped it.
    EXPECT_TRUE(ended);
    ASSERT_TRUE(SpeechContract::waitUntil([&] { return speech.openSockets() == 0; }));
    // The answers kept back are let go only after the close, to show that late results no longer
    // reach the listener.
    speech.releaseSlow();
    EXPECT_EQ(types(), QList<Type>{Type::connected});

    // The same transport opens the next window.
    speech.setScript(SpeechScript::dictation());
    runTask(transport->connect(session()));
    EXPECT_EQ(types(), (QList<Type>{Type::connected, Type::connected}));
    // A transport holds one window at a time, so connecting again while this one is open is
    // refused.
    EXPECT_THROW(runTask(transport->connect(session())), std::logic_error);
}

TEST_F(DictationStreamTransportTest, ConnectRefusesUnsafeOrExpiredSessionsWithoutEvents)
{
    makeTransport();
    // Turns each way a connect can end into one string, with the kind of exception in front, so
    // that an expired session and a bad destination can be told apart.
    const auto message = [&](DictationStreamSession s) -> std::string {
        try {
            runTask(transport->connect(std::move(s)));
        } catch (const FormatException &e) {
            return "format: " + std::string(e.what());
        } catch (const std::logic_error &e) {
            return "state: " + std::string(e.what());
        }
        return "connected";
    };
    DictationStreamSession urlExpired = session();
    // An expiry equal to the present moment already counts as expired; the last case shows that
    // one millisecond later is enough.
    urlExpired.urlExpiresAt = clock.now();
    EXPECT_EQ(message(urlExpired), "state: Dictation presigned URL has expired");
    DictationStreamSession streamExpired = session();
    streamExpired.streamExpiresAt = clock.now();
    EXPECT_EQ(message(streamExpired), "state: Dictation stream session has expired");
    DictationStreamSession noPort = session();
    // A port of -1 removes it from the URL. The destination must name its port, so this is refused
    // and no default is assumed.
    noPort.url.setPort(-1);
    EXPECT_EQ(message(noPort), "format: Dictation stream destination is unsafe");
    DictationStreamSession otherRegion = session();
    // The URL still names the us-east-1 host, so the region and the destination disagree.
    otherRegion.region = QStringLiteral("us-west-2");
    EXPECT_EQ(message(otherRegion), "format: Dictation stream destination is unsafe");
    EXPECT_TRUE(events.isEmpty());
    // An empty target list shows that the refusals came before any connection was tried.
    EXPECT_TRUE(speech.tunnelTargets().isEmpty());

    DictationStreamSession justValid = session();
    justValid.urlExpiresAt = clock.now().addMSecs(1);
    EXPECT_EQ(message(justValid), "connected");
}

TEST_F(DictationStreamTransportTest, CloseDuringTheHandshakeFailsTheConnectAndLeavesItIdle)
{
    // A tunnel that accepts and never answers holds the handshake open.
    QTcpServer silent;
    // Port 0 lets the system pick a free one, which is then read back for the override.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    setDictationStreamTunnelPortForTesting(silent.serverPort());
    makeTransport();
    // Three states are needed: empty while the connect is pending, false if it succeeded and true
    // if it failed as expected.
    std::optional<bool> refused;
    const auto attempt = [this, &refused]() -> QCoro::Task<void> {
        try {
            co_await transport->connect(session());
            refused = false;
        } catch (const DictationWebSocketException &) {
            refused = true;
        }
    };
    spawn(attempt());
    // The connection must have reached the silent tunnel first; otherwise close() might run before
    // there is a handshake to break off.
    ASSERT_TRUE(SpeechContract::waitUntil([&] { return silent.hasPendingConnections(); }));
    runTask(transport->close());
    ASSERT_TRUE(SpeechContract::waitUntil([&] { return refused.has_value(); }));
    EXPECT_TRUE(*refused);
    EXPECT_TRUE(events.isEmpty());

    // The port is looked up again for each connect, so the same transport now reaches the real
    // tunnel and shows that the failed attempt left nothing behind.
    setDictationStreamTunnelPortForTesting(speech.tunnelPort());
    runTask(transport->connect(session()));
    EXPECT_EQ(types(), QList<Type>{Type::connected});
}

class DictationStreamWrongCertificateTest : public DictationStreamTransportTest {
protected:
    // The base class pins whichever certificate the service presents, so the pin matches here and
    // only the missing host name can cause the refusal.
    DictationStreamWrongCertificateTest()
        : DictationStreamTransportTest(TestCertificates::selfSigned(/*speechHosts=*/false))
    {
    }
};

TEST_F(DictationStreamWrongCertificateTest, BackendCertificateWithoutTheRegionalHostIsRefused)
{
    makeTransport();
    EXPECT_THROW(runTask(transport->connect(session())), DictationWebSocketException);
    EXPECT_TRUE(events.isEmpty());
    // The tunnel was asked for the regional host, and the TLS check refused
    // the pinned certificate because it does not name that host.
    EXPECT_EQ(speech.tunnelTargets().size(), 1);
    EXPECT_TRUE(speech.streams().isEmpty());
    // Idle again: the next connect is not refused as already connected.
    EXPECT_THROW(runTask(transport->connect(session())), DictationWebSocketException);
}

TEST_F(DictationStreamTransportTest, UnpinnedCertificateIsRefusedInTheHandshake)
{
    // Replaces the pin set by the fixture with that of a newly made certificate, while the service
    // goes on presenting its own.
    AppConfig::setPinnedCertificatesForTesting(
        QList<QSslCertificate>{TestCertificates::selfSigned().certificate});
    makeTransport();
    EXPECT_THROW(runTask(transport->connect(session())), DictationWebSocketException);
    // A failed connect is reported through its exception alone; listeners hear nothing.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(speech.streams().isEmpty());
}

} // namespace
} // namespace np::test
