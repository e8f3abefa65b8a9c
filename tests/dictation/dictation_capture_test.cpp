/*
 * Checks the reconnect buffer on its own, then the whole capture fed by a generated tone. For the
 * capture a manual clock drives the tone, StampedMicrophone numbers the chunks, and the fixture's
 * send stands where the transport would be, recording, failing or waiting as a test asks. Tests
 * start the capture, let speak move time on, and compare the stamps sent with those still held.
 * Audio stays in the buffer after it was sent until it is acknowledged, so a replay may send a
 * stamp again. Released copies are gathered as well, to show that they were zeroed.
 */
#include "app/dictation/dictation_audio_capture.h"
#include "foundation/manual_clock.h"
#include "foundation/one_shot.h"
#include "platform/qt_microphone_recorder.h"
#include "tests/dictation/stamped_microphone.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <vector>

namespace np {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::spinUntil;
using test::StampedMicrophone;
using Buffer = BoundedPcmReconnectBuffer;

// 16,000 samples of 2 bytes for a tenth of a second make 3,200 bytes, so 300 chunks fill the
// buffer's 960,000 exactly.
constexpr qint64 kChunk = 3'200; // 100 ms of 16 kHz mono PCM16

bool allZero(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Root mean square over little-endian 16-bit samples: 3 and -3 give 3. An odd last byte is left
// out by the halving, and input without a whole sample gives 0 instead of dividing by zero.
double rms(const QByteArray &pcm)
{
    double sum = 0;
    const qsizetype samples = pcm.size() / 2;
    for (qsizetype i = 0; i < samples; ++i) {
        const double v = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
        sum += v * v;
    }
    return samples == 0 ? 0 : std::sqrt(sum / samples);
}

QByteArray filled(qsizetype size, char value)
{
    return QByteArray(size, value);
}

// ---- The buffer on its own ----

TEST(BoundedPcmReconnectBuffer, ConvertsAtThirtyTwoThousandBytesASecondTruncating)
{
    // At 32,000 bytes a second one byte lasts 31.25 us and is cut to 31. Backwards, 31 us is 0.992
    // bytes and gives 0, while 32 us is 1.024 and gives 1, so a round trip can lose a byte.
    EXPECT_EQ(Buffer::durationForBytes(32'000), 1s);
    EXPECT_EQ(Buffer::durationForBytes(960'000), 30s);
    EXPECT_EQ(Buffer::durationForBytes(1), 31us);
    EXPECT_EQ(Buffer::bytesForDuration(1500ms), 48'000);
    EXPECT_EQ(Buffer::bytesForDuration(31us), 0);
    EXPECT_EQ(Buffer::bytesForDuration(32us), 1);

    Buffer buffer;
    buffer.add(filled(32'000, 'a'));
    EXPECT_EQ(buffer.bufferedDuration(), 1s);
}

TEST(BoundedPcmReconnectBuffer, RefusesWhatCanNeverFitAndTrimsTheFrontForTheRest)
{
    Buffer buffer;
    EXPECT_FALSE(buffer.makeRoomFor(-1));
    // The capacity is 960,000 bytes, thirty seconds. A chunk of exactly that size can be let in;
    // one byte more would not fit even into an empty buffer.
    EXPECT_FALSE(buffer.makeRoomFor(960'001));
    EXPECT_TRUE(buffer.makeRoomFor(960'000));
    EXPECT_EQ(buffer.add(QByteArray()), 0us) << "an empty chunk is ignored";
    EXPECT_EQ(buffer.chunkCount(), 0u);

    for (int i = 0; i < 3; ++i)
        buffer.add(filled(300'000, char('a' + i)));
    // 900,000 held and 60,001 offered come to one byte over the limit. The return value is the
    // duration of that refused total, whereas an add that stores its chunk returns zero.
    EXPECT_EQ(buffer.add(filled(60'001, 'x')), Buffer::durationForBytes(960'001))
        << "without room made, an overfull add holds nothing more";
    EXPECT_EQ(buffer.bufferedBytes(), 900'000);

    // 900,000 held plus 160,000 wanted is 1,060,000, so 100,000 bytes leave the front. They all
    // come from the first chunk, which is why three chunks remain.
    ASSERT_TRUE(buffer.makeRoomFor(160'000));
    EXPECT_EQ(buffer.trimmedSinceReplay(), 100'000);
    EXPECT_EQ(buffer.bufferedBytes(), 800'000);
    const auto copies = buffer.snapshot();
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].bytes(), filled(200'000, 'a')) << "a partly dropped chunk keeps its tail";
    EXPECT_EQ(copies[2].bytes(), filled(300'000, 'c'));
    EXPECT_EQ(buffer.add(filled(160'000, 'd')), 0us);
    EXPECT_EQ(buffer.bufferedBytes(), 960'000);
    EXPECT_EQ(buffer.latest().bytes(), filled(160'000, 'd'));
}

// Acknowledgements count from the start of the stream's timeline, so they also cover audio that
// trimming has already removed. They are set against the trimmed total first and only the rest
// comes off the buffer: with 50,000 trimmed, 80,000 acknowledged clear that total and remove
// 30,000, leaving 930,000.
TEST(BoundedPcmReconnectBuffer, AcknowledgementsFirstUseUpWhatWasTrimmed)
{
    struct Case {
        const char *name;
        qint64 trimmed;
        qint64 acknowledged;
        qint64 bufferedAfter;
        qint64 trimmedAfter;
    };
    for (const Case c : {
             Case{"less than trimmed removes nothing", 50'000, 20'000, 960'000, 30'000},
             Case{"exactly what was trimmed", 50'000, 50'000, 960'000, 0},
             Case{"the rest comes off the front", 50'000, 80'000, 930'000, 0},
             Case{"nothing trimmed: all from the front", 0, 48'000, 912'000, 0},
             Case{"part of a chunk", 0, 15'000, 945'000, 0},
             Case{"negative counts as zero", 50'000, -5, 960'000, 50'000},
             Case{"more than held empties it", 0, 2'000'000, 0, 0},
         }) {
        SCOPED_TRACE(c.name);
        Buffer buffer;
        // Offered in chunks of 10,000 bytes, so the front gives way for `trimmed`.
        for (qint64 offered = 0; offered < 960'000 + c.trimmed; offered += 10'000) {
            // Once 960,000 bytes are held, each further 10,000 pushes out the oldest 10,000. With
            // 50,000 extra, five chunks are trimmed and the buffer is still full.
            ASSERT_TRUE(buffer.makeRoomFor(10'000));
            buffer.add(filled(10'000, char('a' + offered / 10'000 % 26)));
        }
        ASSERT_EQ(buffer.trimmedSinceReplay(), c.trimmed);
        buffer.acknowledgeBytes(c.acknowledged);
        EXPECT_EQ(buffer.bufferedBytes(), c.bufferedAfter);
        EXPECT_EQ(buffer.trimmedSinceReplay(), c.trimmedAfter);
        const auto copies = buffer.snapshot();
        // Adding up the copies shows that the chunks really held agree with the reported byte
        // count.
        const qint64 held =
            std::accumulate(copies.begin(), copies.end(), qint64(0),
                            [](qint64 sum, const PcmCopy &copy) { return sum + copy.size(); });
        EXPECT_EQ(held, c.bufferedAfter);
        // A remainder means the front chunk was cut. Acknowledging 48,000 takes four whole chunks
        // and 8,000 bytes of the fifth, so 912,000 are left and the front chunk is 2,000 long.
        if (c.bufferedAfter % 10'000 != 0) {
            ASSERT_FALSE(copies.empty());
            EXPECT_EQ(copies.front().size(), c.bufferedAfter % 10'000) << "the tail of the chunk stays";
        }
    }

    Buffer buffer;
    ASSERT_TRUE(buffer.makeRoomFor(960'000));
    buffer.add(filled(960'000, 'a'));
    ASSERT_TRUE(buffer.makeRoomFor(32'000));
    buffer.add(filled(32'000, 'b'));
    // Without the new timeline the 32,000 trimmed bytes would absorb part of the acknowledgement
    // and 944,000 would stay. With it, all 48,000 come off the front.
    buffer.beginReplayTimeline();
    buffer.acknowledgeBytes(48'000);
    EXPECT_EQ(buffer.bufferedBytes(), 912'000) << "after a new timeline, trimmed audio no longer counts";
}

TEST(BoundedPcmReconnectBuffer, EveryChunkThatLeavesIsZeroedFirst)
{
    std::vector<QByteArray> released;
    // The view is copied deeply at the moment of release, so what is judged at the end is the
    // memory as it was then.
    auto observer = std::make_shared<const PcmReleaseObserver>(
        [&](QByteArrayView bytes) { released.push_back(bytes.toByteArray()); });
    {
        Buffer buffer(observer);
        buffer.add(filled(1'000, 'a'));
        buffer.add(filled(1'000, 'b'));
        buffer.add(filled(1'000, 'c'));
        buffer.acknowledgeBytes(1'500); // one whole, one partly
        EXPECT_EQ(released.size(), 2u) << "the whole chunk and the old one the tail was copied from";
        // 1,500 held and 959,500 wanted are 1,000 too many: the 500-byte tail of the second chunk
        // goes whole, then the third loses half and its old bytes are released.
        ASSERT_TRUE(buffer.makeRoomFor(959'500));
        EXPECT_EQ(released.size(), 4u) << "a whole chunk, then a partial one";
        auto copy = buffer.latest();
        copy.release();
        EXPECT_EQ(released.size(), 5u);
        // Clearing releases the tail of the third chunk and the destructor the last one added,
        // which takes the count from five to seven.
        buffer.clear();
        buffer.add(filled(10, 'd'));
    } // destroyed holding one
    ASSERT_EQ(released.size(), 7u);
    for (const QByteArray &bytes : released)
        EXPECT_TRUE(allZero(bytes));
}

// ---- The capture over the generated tone, on the manual clock ----

class ToneCapture : public ::testing::Test {
protected:
    void SetUp() override { clock.makeCurrent(); }

    // dispose is a coroutine, so it is run to its end here, while the lists its callbacks write to
    // still exist.
    void TearDown() override
    {
        if (capture != nullptr)
            runTask(capture->dispose());
    }

    // The callbacks only note what happened, so tests can count errors, gaps and released copies.
    // The release observer is in place before a start, so the first chunk is covered too.
    std::unique_ptr<DictationAudioCapture> makeCapture()
    {
        DictationAudioCaptureArgs args;
        args.onError = [this](std::exception_ptr error) { errors.push_back(error); };
        args.onGap = [this](std::chrono::microseconds lost) { gaps.push_back(lost); };
        args.sendFrame = [this](QByteArray pcm) { return send(std::move(pcm)); };
        auto made = std::make_unique<DictationAudioCapture>(
            std::move(args), std::make_unique<DesktopRecordDictationAudioSource>(microphone, clock));
        made->setReleaseObserver([this](QByteArrayView bytes) { released.push_back(bytes.toByteArray()); });
        return made;
    }

    // Stands in for the transport's sendPcm.
    QCoro::Task<void> send(QByteArray pcm)
    {
        if (gate.has_value()) {
            // The copy lives in the coroutine's frame, so a test that puts up a new gate meanwhile
            // does not destroy the one being waited on.
            const OneShot waiting = *gate;
            co_await waiting.wait();
        }
        // Failing before anything is recorded keeps a failed chunk out of the sent list.
        if (sendFails)
            throw std::logic_error("Dictation WebSocket is not writable");
        // A deep copy, because the stamps and the tone are read after the capture has zeroed its
        // own bytes. The next line keeps the shared bytes to show just that zeroing.
        sent.push_back(QByteArray(pcm.constData(), pcm.size()));
        handedOver.push_back(pcm); // shares the capture's bytes
    }

    // Lets the tone run on, 100 ms at a time, with the chain's turns in between.
    void speak(std::chrono::milliseconds duration)
    {
        // Time moves in whole steps, so 250 ms would advance 300 ms. Handling events after each
        // step lets one chunk's send run before the next chunk is made.
        for (auto passed = 0ms; passed < duration; passed += 100ms) {
            clock.advance(100ms);
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }

    std::vector<quint32> sentStamps() const
    {
        std::vector<quint32> stamps;
        for (const QByteArray &chunk : sent)
            stamps.push_back(StampedMicrophone::stampOf(chunk));
        return stamps;
    }

    // Meaningful while whole chunks have left the front, since a cut chunk loses the start of its
    // data. Trimming 32,000 bytes removes exactly ten, and stamp 10 comes first.
    std::vector<quint32> bufferedStamps() const
    {
        std::vector<quint32> stamps;
        for (const PcmCopy &copy : capture->buffer().snapshot())
            stamps.push_back(StampedMicrophone::stampOf(copy.bytes()));
        return stamps;
    }

    static std::vector<quint32> range(quint32 from, quint32 to)
    {
        std::vector<quint32> numbers;
        for (quint32 n = from; n < to; ++n)
            numbers.push_back(n);
        return numbers;
    }

    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(14, 0), Qt::UTC)};
    QtMicrophoneRecorder tone{QtMicrophoneRecorder::Input::GeneratedTone, clock, clock};
    StampedMicrophone microphone{tone};
    std::vector<QByteArray> sent;
    std::vector<QByteArray> handedOver;
    std::vector<QByteArray> released;
    std::vector<std::exception_ptr> errors;
    std::vector<std::chrono::microseconds> gaps;
    bool sendFails = false;
    std::optional<OneShot> gate;
    // Declared last on purpose of order: makeCapture uses the clock and the microphone, and the
    // callbacks write to the lists above. Members are destroyed in reverse, so the capture goes
    // before the things it refers to.
    std::unique_ptr<DictationAudioCapture> capture = makeCapture();
};

QString codeOf(std::exception_ptr error)
{
    // Rethrowing is the way to look inside an exception_ptr, which must not be null here. Another
    // exception type becomes a plain text, so a comparison fails readably instead of the test
    // throwing.
    try {
        std::rethrow_exception(error);
    } catch (const DictationAudioCaptureException &e) {
        return e.code();
    } catch (...) {
        return QStringLiteral("other");
    }
}

TEST_F(ToneCapture, StreamsTheToneLiveAsRawSixteenKilohertzMono)
{
    runTask(capture->start());
    EXPECT_EQ(microphone.lastConfig.encoder, RecordConfig::Encoder::Pcm16);
    EXPECT_EQ(microphone.lastConfig.sampleRate, 16'000);
    EXPECT_EQ(microphone.lastConfig.numChannels, 1);
    EXPECT_EQ(microphone.lastConfig.bitRate, 256'000);
    EXPECT_FALSE(microphone.lastConfig.autoGain || microphone.lastConfig.echoCancel
                 || microphone.lastConfig.noiseSuppress);
    ASSERT_TRUE(capture->captureCalendar().has_value());
    // The manual clock has not moved since the start, so the calendar taken then must match one
    // observed now.
    EXPECT_TRUE(
        capture->captureCalendar()->sameObservation(CaptureCalendar::observed(clock.now().toLocalTime())));

    speak(1s);
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sentStamps(), range(0, 10));
    for (const QByteArray &chunk : sent) {
        EXPECT_EQ(chunk.size(), kChunk);
        EXPECT_GT(rms(chunk.mid(4)), 5'000.0) << "the tone, not silence";
    }
    // The ten chunks are all sent, hence nothing is unsent, yet their 32,000 bytes remain in case
    // a new stream needs them.
    EXPECT_EQ(capture->bufferedDuration(), 1s) << "sent audio stays until it is finalised";
    EXPECT_EQ(capture->unsentBytes(), 0);
    for (const QByteArray &shared : handedOver)
        EXPECT_TRUE(allZero(shared)) << "what the sender was given is zeroed once it has gone";
}

TEST_F(ToneCapture, ThirtySecondsUnsentAreKeptButOneChunkMoreGivesUpTheRun)
{
    runTask(capture->start());
    runTask(capture->setTransportAvailable(false));
    speak(30s);
    EXPECT_EQ(capture->unsentBytes(), 960'000);
    EXPECT_TRUE(gaps.empty()) << "exactly 960,000 bytes do not reach the boundary";
    EXPECT_TRUE(capture->isStarted());
    EXPECT_TRUE(sent.empty());

    // Chunk 301 would bring the total to 963,200 bytes. The gap reported is the whole 30.1 s, the
    // refused chunk included. Stopping takes some turns of the event loop, so the test waits for
    // it.
    speak(100ms);
    ASSERT_TRUE(spinUntil([&] { return !capture->isStarted(); }));
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0], 30'100ms);
    EXPECT_EQ(capture->buffer().bufferedBytes(), 0);
    EXPECT_EQ(capture->unsentBytes(), 0);
    EXPECT_FALSE(microphone.streamRunning()) << "the microphone is stopped";
    const quint32 handed = microphone.chunksHandedOver;
    speak(1s);
    EXPECT_EQ(microphone.chunksHandedOver, handed);
    EXPECT_EQ(gaps.size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ToneCapture, AChunkAboveThirtySecondsReachesTheBoundaryWithItsOwnDuration)
{
    runTask(capture->start());
    speak(300ms);
    microphone.holding = true; // the loop stalls: 30.1 s arrive in one read
    speak(30'100ms);
    // The single chunk of 963,200 bytes exceeds the whole capacity, so it ends the run even though
    // the transport is up. Its duration alone is reported, without the 300 ms that were sent
    // before.
    microphone.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return !capture->isStarted(); }));
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0], 30'100ms);
    EXPECT_EQ(sent.size(), 3u) << "nothing of it was sent";
    EXPECT_EQ(capture->buffer().bufferedBytes(), 0);
}

TEST_F(ToneCapture, WithoutFinalResultsTheOldestAudioGivesWayAndAcknowledgementsAccountForIt)
{
    runTask(capture->start());
    // 310 chunks are 992,000 bytes, 32,000 over the limit, so stamps 0 to 9 have been dropped.
    speak(31s);
    EXPECT_EQ(sent.size(), 310u);
    EXPECT_EQ(capture->buffer().bufferedBytes(), 960'000);
    EXPECT_EQ(capture->buffer().trimmedSinceReplay(), 32'000);
    EXPECT_EQ(bufferedStamps().front(), 10u);
    EXPECT_TRUE(gaps.empty()) << "trimming while connected is no gap";

    // 500 ms is 16,000 bytes and only halves the trimmed total of 32,000.
    runTask(capture->acknowledgeFinalizedAudio(500ms));
    EXPECT_EQ(capture->buffer().bufferedBytes(), 960'000) << "that audio had already been dropped";
    // Of these 48,000 bytes, 16,000 use up what is left of the trimmed total and 32,000 leave the
    // buffer, which moves the front from stamp 10 to 20.
    runTask(capture->acknowledgeFinalizedAudio(1500ms));
    EXPECT_EQ(capture->buffer().bufferedBytes(), 928'000);
    EXPECT_EQ(bufferedStamps().front(), 20u);
    runTask(capture->acknowledgeFinalizedAudio(0ms));
    runTask(capture->acknowledgeFinalizedAudio(-1s));
    EXPECT_EQ(capture->buffer().bufferedBytes(), 928'000);

    runTask(capture->setTransportAvailable(true)); // a new stream window: the timeline starts again
    EXPECT_EQ(capture->buffer().trimmedSinceReplay(), 0);
    runTask(capture->acknowledgeFinalizedAudio(1500ms));
    EXPECT_EQ(capture->buffer().bufferedBytes(), 880'000) << "1.5 s is 48,000 bytes off the front";
    EXPECT_EQ(capture->bufferedDuration(), 27'500ms);
}

TEST_F(ToneCapture, AReplaySendsEverythingBufferedOldestFirstBeforeAnyLiveChunk)
{
    runTask(capture->start());
    speak(200ms);
    runTask(capture->setTransportAvailable(false));
    speak(1s);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(capture->unsentBytes(), 10 * kChunk);

    gate.emplace();
    // A QCoro task starts when it is called, so holding it in a variable lets the clock run on
    // while the replay is still waiting.
    auto replaying = capture->setTransportAvailable(true); // its first send waits at the gate
    speak(300ms);                                          // live chunks 12 to 14 arrive meanwhile
    EXPECT_EQ(sent.size(), 2u);
    gate->complete();
    runTask(std::move(replaying));
    // Two chunks were sent live, twelve are replayed and three came in during the replay. The
    // first two count among the twelve because they were never acknowledged.
    ASSERT_TRUE(spinUntil([&] { return sent.size() == 2 + 12 + 3; }));
    std::vector<quint32> expected = range(0, 2);
    for (quint32 n : range(0, 12))
        expected.push_back(n);
    for (quint32 n : range(12, 15))
        expected.push_back(n);
    EXPECT_EQ(sentStamps(), expected) << "the new window hears everything unacknowledged, then goes live";
    EXPECT_EQ(capture->unsentBytes(), 0);
}

TEST_F(ToneCapture, AFailedSendSwitchesToBufferingUntilTheTransportIsBack)
{
    runTask(capture->start());
    speak(200ms);
    sendFails = true;
    speak(100ms);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(capture->isTransportAvailable());
    // The chunk whose send failed counts as unsent and is kept, so the replay below can deliver
    // it.
    EXPECT_EQ(capture->unsentBytes(), kChunk);
    speak(200ms);
    EXPECT_EQ(errors.size(), 1u) << "no more sends while buffering";
    EXPECT_EQ(capture->unsentBytes(), 3 * kChunk);

    sendFails = false;
    runTask(capture->setTransportAvailable(true));
    // Stamps 0 and 1 went out live; the replay then sends all five held chunks, and the failed
    // chunk 2 appears for the first time.
    std::vector<quint32> expected = {0, 1, 0, 1, 2, 3, 4};
    EXPECT_EQ(sentStamps(), expected);
    EXPECT_EQ(capture->unsentBytes(), 0);

    // Five chunks are held again, yet a single error is added: the replay gives up at its first
    // failure and goes back to buffering.
    sendFails = true;
    runTask(capture->setTransportAvailable(true));
    EXPECT_EQ(errors.size(), 2u) << "a failing replay stops at once";
    EXPECT_EQ(sent.size(), expected.size());
    EXPECT_FALSE(capture->isTransportAvailable());
}

TEST_F(ToneCapture, AStopThatKeepsTheBufferLeavesItForTheNextReplayOnly)
{
    runTask(capture->start());
    speak(500ms);
    runTask(capture->stop(false));
    EXPECT_FALSE(capture->isStarted());
    EXPECT_EQ(bufferedStamps(), range(0, 5));
    speak(1s);
    EXPECT_EQ(microphone.chunksHandedOver, 5u) << "the microphone is off";

    runTask(capture->start());
    speak(200ms);
    EXPECT_EQ(sentStamps(), range(0, 7)) << "the live chunks only; the kept audio waits";
    // The transport was never reported lost, but this call still opens a new window and replays
    // the seven chunks held, both runs together.
    runTask(capture->setTransportAvailable(true));
    std::vector<quint32> expected = range(0, 7);
    for (quint32 n : range(0, 7))
        expected.push_back(n);
    EXPECT_EQ(sentStamps(), expected);
    EXPECT_EQ(microphone.streamsMade, 1) << "one recorder per source";

    // A second stop while the first waits for the chain waits too, then clears.
    gate.emplace();
    speak(100ms);
    // Both stops are requested while a send hangs at the gate. They must not drop that chunk, and
    // the second one's clearing has to win over the first one's keeping.
    auto first = capture->stop(false);
    auto second = capture->stop(true);
    gate->complete();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(sent.size(), expected.size() + 1) << "the chunk in flight went out first";
    EXPECT_EQ(capture->buffer().bufferedBytes(), 0);
    EXPECT_FALSE(capture->isStarted());

    runTask(capture->stop(true));
    runTask(capture->dispose());
    runTask(capture->dispose());
    EXPECT_THROW(runTask(capture->start()), std::logic_error);
    // EXPECT_THROW checks only the type, so the start is tried once more to read the message.
    try {
        runTask(capture->start());
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Dictation capture is disposed");
    }
}

TEST_F(ToneCapture, StartFailuresCarryTheirCodeAndLeaveTheCaptureIdle)
{
    struct Case {
        const char *name;
        std::function<void(StampedMicrophone &)> arrange;
        const char *code;
    };
    for (const Case &c : {
             Case{"the permission check fails", [](StampedMicrophone &m) { m.permissionThrows = true; },
                  "DICTATION_MICROPHONE_PERMISSION_CHECK_FAILED"},
             Case{"the permission is refused",
                  [](StampedMicrophone &m) { m.permission = MicrophonePermission::Denied; },
                  "DICTATION_MICROPHONE_PERMISSION_REQUIRED"},
             Case{"the recorder will not start", [](StampedMicrophone &m) { m.startFails = true; },
                  "DICTATION_AUDIO_CAPTURE_FAILED"},
         }) {
        SCOPED_TRACE(c.name);
        c.arrange(microphone);
        try {
            runTask(capture->start());
            ADD_FAILURE() << "started";
        } catch (const DictationAudioCaptureException &e) {
            EXPECT_EQ(e.code(), QString::fromLatin1(c.code));
        }
        EXPECT_FALSE(capture->isStarted());
        EXPECT_FALSE(capture->captureCalendar().has_value());
        // Each fault is taken back before the next case, so a case fails for its own reason; the
        // start after the loop then shows the same capture still works.
        microphone.permissionThrows = false;
        microphone.permission.reset();
        microphone.startFails = false;
    }

    runTask(capture->start());
    try {
        runTask(capture->start());
        ADD_FAILURE() << "started twice";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Dictation capture is already started");
    }
    EXPECT_TRUE(capture->isStarted());
}

TEST_F(ToneCapture, ALostInputIsReportedAndEndsTheRunWithTheBufferCleared)
{
    runTask(capture->start());
    speak(300ms);
    microphone.loseInput();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(codeOf(errors[0]), QStringLiteral("DICTATION_AUDIO_CAPTURE_FAILED"));
    // The error arrives at once, while the end of the run needs turns of the event loop.
    ASSERT_TRUE(spinUntil([&] { return !capture->isStarted(); }));
    EXPECT_EQ(capture->buffer().bufferedBytes(), 0);

    runTask(capture->start());
    speak(100ms);
    EXPECT_EQ(sent.size(), 4u) << "a new run streams again";
}

// The desktop source whose chunk stream a test can end, as a source whose
// stream closes by itself would.
class EndingSource final : public DictationAudioSource {
public:
    explicit EndingSource(MicrophoneRecorder &microphone, const Clock &clock)
        : m_inner(microphone, clock)
    {
    }
    QCoro::Task<void> start(DictationAudioListener listener) override
    {
        // Copied before the listener is moved on, as a moved-from function can no longer be relied
        // on.
        m_onDone = listener.onDone;
        return m_inner.start(std::move(listener));
    }
    QCoro::Task<void> stop() override { return m_inner.stop(); }
    QCoro::Task<void> dispose() override { return m_inner.dispose(); }
    std::optional<CaptureCalendar> captureCalendar() const override { return m_inner.captureCalendar(); }
    // Needs a start first: calling the function while it is empty would throw
    // std::bad_function_call.
    void end() { m_onDone(); }
    bool started() const { return m_inner.isStarted(); }

private:
    DesktopRecordDictationAudioSource m_inner;
    std::function<void()> m_onDone;
};

TEST_F(ToneCapture, AStreamThatEndsByItselfEndsTheRunAndCanBeStartedAgain)
{
    auto made = std::make_unique<EndingSource>(microphone, clock);
    // The capture takes ownership below, so this pointer is good only as long as that capture
    // lives.
    EndingSource *source = made.get();
    DictationAudioCaptureArgs args;
    args.sendFrame = [this](QByteArray pcm) { return send(std::move(pcm)); };
    DictationAudioCapture ending(std::move(args), std::move(made));
    runTask(ending.start());
    speak(300ms);
    source->end();
    ASSERT_TRUE(spinUntil([&] { return !ending.isStarted(); }));
    EXPECT_EQ(ending.buffer().bufferedBytes(), 0);
    EXPECT_FALSE(source->started()) << "the microphone is not left on";
    EXPECT_FALSE(microphone.streamRunning());

    runTask(ending.start());
    speak(100ms);
    EXPECT_EQ(sent.size(), 4u);
    runTask(ending.dispose());
}

TEST_F(ToneCapture, NoReleasedCopyOfAudioStillHoldsSpeech)
{
    runTask(capture->start());
    speak(500ms);
    runTask(capture->stop(true));
    // Each chunk: its queued copy, its send copy, then its place in the buffer.
    EXPECT_EQ(released.size(), 3u * 5);

    runTask(capture->start());
    speak(31s);                                      // trimmed at the front
    runTask(capture->acknowledgeFinalizedAudio(2s)); // acknowledged, partly
    // 50 ms is 1,600 bytes, half a chunk, so the front chunk is cut and its old bytes must be
    // released zeroed as well.
    runTask(capture->acknowledgeFinalizedAudio(50ms));
    runTask(capture->setTransportAvailable(false));
    speak(2s);
    runTask(capture->setTransportAvailable(true)); // replayed
    capture->discardBufferedAudio();
    EXPECT_EQ(capture->bufferedDuration(), 0us);
    speak(1s);
    runTask(capture->dispose());

    // Replays and cuts add copies of their own, so only a lower bound is checked. It keeps the
    // loop below from passing on a nearly empty list.
    EXPECT_GT(released.size(), 3u * 300);
    for (const QByteArray &bytes : released)
        ASSERT_TRUE(allZero(bytes)) << "a released copy of " << bytes.size() << " bytes";
    for (const QByteArray &shared : handedOver)
        ASSERT_TRUE(allZero(shared));
}

} // namespace
} // namespace np
