// Streaming a live dictation: final results persisted as segments and
// rendered, transport events, reconnects with their back-off, the audio gap
// at the reconnect buffer's limit and the stream window's limits.

#include "app/dictation/dictation_lifecycle_core.h"
#include "foundation/format_exception.h"
#include "tests/dictation/dictation_lifecycle_fixture.h"

namespace np::test {
namespace {

using namespace std::chrono_literals;

// Faults are injected by route template, so the encounter placeholder stays in the text, while
// sent requests are found by the end of their real path.
const QString kRoute = QStringLiteral("/api/v2/encounters/{encounterId}/dictation");

// Adds two things to the shared fixture: a way to let a measured stretch of audio through, and a
// view of what the segment appends really sent.
class DictationLifecycleStream : public DictationLifecycleFixture {
protected:
    // The microphone runs live for a while, then goes quiet again.
    void speak(std::chrono::milliseconds duration)
    {
        microphone.holding = false;
        pass(duration);
        microphone.holding = true;
        // Waiting until nothing is unsent means that a later final refers to audio the service has
        // already received. A failed ASSERT leaves only this helper, so the calling test runs on
        // with its failure recorded.
        ASSERT_TRUE(settle([&] { return capture->unsentBytes() == 0; }));
    }

    // The segment uploads of every append, in order.
    QList<Json> appendedUploads() const
    {
        // Read from the sent requests, not from what the contract stored, so a segment that was
        // sent twice shows up twice. The size checks in the tests depend on that.
        QList<Json> uploads;
        for (const ContractRequest &request : backend.requests()) {
            if (!request.path.endsWith(QStringLiteral("/dictation/segments")))
                continue;
            const Json body = Json::parse(request.body.toStdString());
            for (const Json &upload : body.at("segments"))
                uploads.append(upload);
        }
        return uploads;
    }

    static QString text(const Json &json, const char *key)
    {
        return QString::fromStdString(json.at(key).get<std::string>());
    }
};

// Follows two finals from the stream to the rendered note. The test moves the clock itself,
// because the point is when the flush happens: a delay that each new final starts again, then one
// append carrying both.
TEST_F(DictationLifecycleStream, FinalsAreAppendedTogetherAfterTheLastOnesDelayAndRendered)
{
    startCapturing();
    speak(3s);
    const QString sessionId = *state().sessionId;
    const QString awsSessionId = dictation->session(sessionId)->awsSessionId;

    sayFinal(QStringLiteral("r1"), 0.0, 1.2, QStringLiteral("Patient reports chest pain."), false);
    clock.advance(60ms);
    sayFinal(QStringLiteral("r2"), 1.2, 2.5, QStringLiteral("John Smith is 54."), false);
    clock.advance(60ms);
    // It is now 120 ms after the first final and 60 ms after the second. A delay counted from the
    // first would have ended at 100 ms, so the flush would be due here. Running the events gives
    // it the chance to show itself before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(requestsTo(QStringLiteral("/dictation/segments")), 0) << "the second final postponed the flush";
    // Brings the time since the second final to 100 ms, when the flush has to happen.
    clock.advance(40ms);
    ASSERT_TRUE(settle([&] { return !state().noteAttested.isEmpty(); }));

    EXPECT_EQ(requestsTo(QStringLiteral("/dictation/segments")), 1) << "both in one append";
    EXPECT_EQ(storedResultIds(*state().noteId), (QStringList{"r1", "r2"}));
    const QList<Json> uploads = appendedUploads();
    ASSERT_EQ(uploads.size(), 2);
    // Numbering starts at 0, so the second segment of the dictation carries 1.
    EXPECT_EQ(uploads[1].at("sequenceNo"), 1);
    // The service gives seconds and the upload carries milliseconds: 1.2 s becomes 1200 and 2.5 s
    // becomes 2500. The stream time equals the dictation time because this first window began at
    // zero.
    EXPECT_EQ(uploads[1].at("startMs"), 1200);
    EXPECT_EQ(uploads[1].at("endMs"), 2500);
    EXPECT_EQ(uploads[1].at("streamEndMs"), 2500);
    EXPECT_EQ(text(uploads[1], "awsSessionId"), awsSessionId);

    EXPECT_EQ(state().noteAttested, QStringLiteral("Patient reports chest pain. John Smith is 54."));
    ASSERT_TRUE(state().formattedDraft.has_value());
    // With no edit by the clinician, the formatted draft and the attested text are the same, the
    // two finals being joined by one space.
    EXPECT_EQ(state().formattedDraft->text, state().noteAttested);
    EXPECT_TRUE(state().partialText.isEmpty());
    EXPECT_EQ(state().status, Status::capturing);
    // 3 s were spoken and the last stored segment ends at 2.5 s, so the capture keeps only the 0.5
    // s that a new window would still have to hear.
    EXPECT_EQ(capture->bufferedDuration(), 500ms) << "the persisted 2.5 s were acknowledged to the capture";
    // Reports go out one per result, not one per append, and may arrive after the text is
    // rendered, hence the separate wait.
    ASSERT_TRUE(settle([&] { return reportsOf(sessionId).count(QStringLiteral("final_result")) == 2; }))
        << reportsOf(sessionId).join(u' ').toStdString();
}

TEST_F(DictationLifecycleStream, TheCliniciansEditBetweenTwoAppendsStaysAndNewTextFollowsIt)
{
    startCapturing();
    sayFinal(QStringLiteral("r1"), 0.0, 1.0, QStringLiteral("Patient reports chest pain."));
    ASSERT_TRUE(settle([&] { return !state().noteAttested.isEmpty(); }));
    // The edit replaces the start of the rendered sentence, so the next append can't just put
    // freshly formatted text in its place without losing it.
    controller->updateAttestedText(QStringLiteral("Subjective: patient reports chest pain."));

    sayFinal(QStringLiteral("r2"), 1.0, 2.0, QStringLiteral("John Smith is 54."));
    // Storing comes before rendering, so the stored count alone would be too early to look at the
    // text; quiet() covers the rest of the append.
    ASSERT_TRUE(settle([&] { return storedResultIds(*state().noteId).size() == 2 && quiet(); }));
    EXPECT_EQ(state().noteAttested,
              QStringLiteral("Subjective: patient reports chest pain. John Smith is 54."));
    EXPECT_EQ(state().formattedDraft->text, state().noteAttested);
    EXPECT_EQ(state().status, Status::capturing);
}

// The service may repeat a result id with other words and a later end. Such a repeat must not be
// uploaded or change the text, but its end time still counts as finalised audio, or the capture
// would hold that audio for nothing.
TEST_F(DictationLifecycleStream, ARepeatedResultIdTakesNoSequenceNumberButItsAudioIsAcknowledged)
{
    startCapturing();
    speak(4s);
    sayFinal(QStringLiteral("r1"), 0.0, 1.0, QStringLiteral("Patient reports chest pain."));
    ASSERT_TRUE(settle([&] { return storedResultIds(*state().noteId).size() == 1; }));

    // Once after it was persisted, once while still pending.
    sayFinal(QStringLiteral("r1"), 0.0, 2.0, QStringLiteral("Patient reports chest pain again."), false);
    // The second r2 arrives while the first is still waiting to be flushed, so the id has to be
    // checked against the pending results as well as the stored ones.
    sayFinal(QStringLiteral("r2"), 2.0, 2.5, QStringLiteral("John Smith is 54."), false);
    sayFinal(QStringLiteral("r2"), 2.0, 3.0, QStringLiteral("John Smith is 54 today."));
    // Two appends in all: one for the first r1, one for r2. The repeated r1 causes none of its
    // own.
    ASSERT_TRUE(settle([&] { return requestsTo(QStringLiteral("/dictation/segments")) == 2 && quiet(); }));

    EXPECT_EQ(state().status, Status::capturing) << state().errorCode.value_or(QString()).toStdString();
    EXPECT_EQ(storedResultIds(*state().noteId), (QStringList{"r1", "r2"}));
    const QList<Json> uploads = appendedUploads();
    ASSERT_EQ(uploads.size(), 2) << "a held result id is not sent again";
    // r1 took 0. Had its repeat used up 1, r2 would have been sent as 2.
    EXPECT_EQ(uploads[1].at("sequenceNo"), 1) << "no hole in the numbering";
    EXPECT_EQ(state().noteAttested, QStringLiteral("Patient reports chest pain. John Smith is 54."))
        << "the first text of each result stays";
    // 4 s were spoken and the latest end seen is 3.0 s, from the repeated r2, which leaves 1 s.
    // Counting only the kept results would stop at 2.5 s and leave 1.5 s.
    EXPECT_EQ(capture->bufferedDuration(), 1s) << "all 3 s the service finalised were acknowledged";

    // A new id after the repeats must still be accepted, which shows that the numbering and the
    // acknowledged position remain usable.
    sayFinal(QStringLiteral("r3"), 3.0, 3.5, QStringLiteral("Plan to follow up."));
    ASSERT_TRUE(settle([&] { return storedResultIds(*state().noteId).size() == 3; }));
    EXPECT_EQ(state().status, Status::capturing);
}

// When an append fails or its receipt does not add up, the dictation stops instead of showing text
// that may not be stored. Each case checks the code shown to the user and the same code, in lower
// case, as the reason for revoking the session.
TEST_F(DictationLifecycleStream, AnAppendThatCannotBeTrustedFailsClosedWithTheSegmentCode)
{
    struct Case {
        const char *name;
        ContractReply reply;
        QString code;
    };
    // Three segments are sent, so a receipt of 2 inserted and 0 duplicates leaves one unaccounted
    // for. A server code is put in upper case behind the DICTATION_SEGMENT_ prefix. One of 49
    // characters is too long and gives way to the HTTP status, as does a reply without a code.
    const QList<Case> cases{
        {"a receipt short of one",
         ContractReply::json(200,
                             {{"success", true}, {"data", {{"insertedCount", 2}, {"duplicateCount", 0}}}}),
         QStringLiteral("DICTATION_SEGMENT_RESPONSE_INVALID")},
        {"a server code", ContractReply::error(409, "dictation_session_closed", "closed"),
         QStringLiteral("DICTATION_SEGMENT_DICTATION_SESSION_CLOSED")},
        {"a code too long to pass",
         ContractReply::error(422, "A_CODE_OF_FORTY_NINE_CHARACTERS_IS_ONE_TOO_MANY_X", "no"),
         QStringLiteral("DICTATION_SEGMENT_HTTP_422")},
        {"a status alone", ContractReply::json(500, Json::object()),
         QStringLiteral("DICTATION_SEGMENT_HTTP_500")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left a controller in the error state. It is disposed of first, so that
        // it has no part in the next case.
        if (controller) {
            runTask(controller->dispose());
            controller.reset();
        }
        // The fault of the previous case has no limit on its use, so it is removed before a new
        // dictation starts.
        backend.clearFaults();
        startCapturing(QStringLiteral("enc-2"), QStringLiteral("patient-2"));
        const QString noteId = *state().noteId;
        const QString sessionId = *state().sessionId;
        // The same contract serves each case, so the stored ids are compared with what the note
        // held before this one.
        const QStringList storedBefore = storedResultIds(noteId);
        backend.injectFault("POST", kRoute + QStringLiteral("/segments"), ContractFault::answer(c.reply));

        sayFinal(QStringLiteral("a-%1").arg(storedBefore.size()), 0.0, 0.5, QStringLiteral("One."), false);
        sayFinal(QStringLiteral("b-%1").arg(storedBefore.size()), 0.5, 1.0, QStringLiteral("Two."), false);
        // All three finals belong to one append, which the receipt case needs: its count of 2 is
        // wrong only against three segments.
        sayFinal(QStringLiteral("c-%1").arg(storedBefore.size()), 1.0, 1.5, QStringLiteral("Three."));
        ASSERT_TRUE(settle([&] { return state().status == Status::error; }));

        EXPECT_EQ(state().errorCode, c.code);
        EXPECT_TRUE(state().requiresResume);
        EXPECT_FALSE(state().sessionId.has_value());
        // The failed append must leave no trace: nothing added to the note, nothing rendered, the
        // session revoked and the microphone stream stopped.
        EXPECT_EQ(storedResultIds(noteId), storedBefore);
        EXPECT_TRUE(state().noteAttested.isEmpty()) << "nothing unpersisted is rendered";
        EXPECT_EQ(session(sessionId)->state, QStringLiteral("revoked"));
        EXPECT_EQ(session(sessionId)->revokeReason, c.code.toLower());
        EXPECT_FALSE(microphone.streamRunning());
    }
}

// Each kind of exception leads to one of two ends, a new window or a closed failure, and the
// report about it belongs to the window in which it happened.
TEST_F(DictationLifecycleStream, EachTransportEventHasItsActionAndReport)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> exception;
        QString report;
        // Reconnects with this reason, or fails closed with this code.
        std::optional<QString> reconnectReason;
        // A case fills in either the reconnect reason or this code, and the loop below picks its
        // branch by whether this one is set.
        std::optional<QString> failCode;
    };
    // No audio is spoken in this test, so a BadRequestException counts as an idle close and leads
    // to a reconnect. Limits, refused access and bad signatures end the dictation, while an
    // unknown or missing type reconnects with the type, if there is one, added to the reason.
    const QList<Case> cases{
        {"a stream closed before any audio", QByteArray("BadRequestException"), QStringLiteral("idle_close"),
         QStringLiteral("idle_close"), std::nullopt},
        {"the service's limit", QByteArray("LimitExceededException"), QStringLiteral("limit_exceeded"),
         std::nullopt, QStringLiteral("DICTATION_STREAM_LIMIT_EXCEEDED")},
        {"access denied", QByteArray("AccessDeniedException"), QStringLiteral("authorization_failure"),
         std::nullopt, QStringLiteral("DICTATION_STREAM_AUTHORIZATION_FAILED")},
        {"a bad signature", QByteArray("InvalidSignatureException"), QStringLiteral("signing_failure"),
         std::nullopt, QStringLiteral("DICTATION_STREAM_SIGNING_FAILED")},
        {"an exception without a type", std::nullopt, QStringLiteral("websocket_error:aws_stream_exception"),
         QStringLiteral("aws_stream_exception"), std::nullopt},
        {"another exception", QByteArray("InternalFailureException"),
         QStringLiteral("websocket_error:aws_stream_exception_InternalFailureException"),
         QStringLiteral("aws_stream_exception_InternalFailureException"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (controller) {
            runTask(controller->dispose());
            controller.reset();
        }
        // The statuses seen are collected across cases; without clearing them, a reconnect from an
        // earlier case could satisfy the check for this one.
        seen.clear();
        startCapturing(QStringLiteral("enc-2"), QStringLiteral("patient-2"));
        const QString first = *state().sessionId;
        // Once the connected report is in, a second report for this session can only come from
        // what follows, so the size checks below are exact.
        ASSERT_TRUE(settle([&] { return reportsOf(first) == QStringList{QStringLiteral("connected")}; }));

        sendException(c.exception);
        if (c.failCode) {
            ASSERT_TRUE(settle([&] { return state().status == Status::error; }));
            EXPECT_EQ(state().errorCode, c.failCode);
            EXPECT_TRUE(state().requiresResume);
            ASSERT_TRUE(settle([&] { return reportsOf(first).size() == 2; }));
            EXPECT_EQ(reportsOf(first).last(), c.report) << "reported in the window it happened in";
            EXPECT_EQ(session(first)->state, QStringLiteral("revoked"));
            EXPECT_EQ(session(first)->revokeReason, c.failCode->toLower());
            continue;
        }
        // The status is still capturing just after the exception is sent, so the wait also asks
        // for a new session id; otherwise it would end before the reconnect began.
        ASSERT_TRUE(
            settle([&] { return state().status == Status::capturing && state().sessionId != first; }));
        EXPECT_TRUE(sawStatus(Status::reconnecting, c.reconnectReason));
        EXPECT_FALSE(state().errorCode.has_value());
        EXPECT_EQ(session(first)->state, QStringLiteral("closed"));
        ASSERT_TRUE(settle(
            [&] { return reportsOf(first).size() == 2 && reportsOf(*state().sessionId).size() == 1; }));
        EXPECT_EQ(reportsOf(first).last(), c.report);
        // A window opened by a reconnect reports reconnect as its first event, not connected, and
        // that event carries the latency.
        EXPECT_EQ(reportsOf(*state().sessionId), QStringList{QStringLiteral("reconnect")});
        EXPECT_TRUE(session(*state().sessionId)->events.first().contains("latencyMs"));
        EXPECT_EQ(speech.openSockets(), 1);
    }
}

// The socket drops while audio flows, and more audio arrives before a new window can open. With
// nothing finalised, the second stream has to start again from the first chunk.
TEST_F(DictationLifecycleStream, ALostSocketReconnectsAndReplaysWhatWasNotFinalised)
{
    startCapturing();
    SpeechScript dropping;
    dropping.fault = SpeechFault::dropMidStream;
    speech.setScript(dropping);
    // The new window waits until the endpoint behaves again.
    backend.injectFault("POST", kRoute + QStringLiteral("/stream-url"), ContractFault::hold());
    microphone.holding = false;
    pass(300ms);
    ASSERT_TRUE(settle([&] { return state().status == Status::reconnecting && backend.heldCount() == 1; }));
    EXPECT_EQ(state().errorCode, QStringLiteral("websocket_error"));
    // With the 300 ms from before the drop this makes 800 ms, which is the 8 chunks of 100 ms
    // expected on the second stream.
    pass(500ms); // buffered meanwhile
    speech.setScript({});
    // The order matters: the good script and the cleared fault come before the release, so the
    // released request and the socket it leads to meet a working endpoint.
    backend.clearFaults();
    backend.releaseHeld();
    ASSERT_TRUE(settle([&] { return state().status == Status::capturing; }));
    ASSERT_TRUE(
        settle([&] { return speech.streams().size() == 2 && speech.streams()[1].audioChunks.size() >= 8; }));

    const QByteArray first = speech.streams()[1].audioChunks.first();
    EXPECT_EQ(StampedMicrophone::stampOf(first), 0u) << "the new window hears the dictation from its start";
    EXPECT_EQ(session(dictation->sessionIds().first())->state, QStringLiteral("closed"));
    EXPECT_EQ(state().sessionId, dictation->sessionIds().last());
}

// Checks the waits between refused window requests: the first retry is immediate, then the wait
// doubles from 250 ms up to 2 s and stays there.
TEST_F(DictationLifecycleStream, AReconnectWhoseWindowIsRefusedTriesAgainWithoutLimit)
{
    startCapturing();
    ContractFault refusing = ContractFault::answer(ContractReply::json(503, Json::object()));
    // Five refusals cover the immediate retry and those after 250, 500, 1000 and 2000 ms. The
    // request after the second 2000 ms is the sixth and is granted.
    refusing.times = 5;
    backend.injectFault("POST", kRoute + QStringLiteral("/stream-url"), refusing);
    const auto windowsAsked = [&] { return requestsTo(QStringLiteral("/stream-url")); };

    sendException(std::nullopt);
    // The count of 2 is the opening request plus the immediate retry, which needs no clock step.
    ASSERT_TRUE(settle([&] { return windowsAsked() == 2 && quiet(); }));
    EXPECT_EQ(state().status, Status::reconnecting);
    EXPECT_EQ(state().errorCode, QStringLiteral("aws_stream_exception"));
    for (const auto delay : {250ms, 500ms, 1000ms, 2000ms, 2000ms}) {
        SCOPED_TRACE(delay.count());
        const int asked = windowsAsked();
        // Stopping 1 ms short and then adding it pins the wait exactly: an earlier request fails
        // the first check, a later one the second.
        clock.advance(delay - 1ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(windowsAsked(), asked) << "still waiting";
        clock.advance(1ms);
        // Being quiet matters as much as the count: the refusal has to be handled and the next
        // wait started before the clock moves on, or the next delay would be measured from the
        // wrong moment.
        ASSERT_TRUE(settle([&] { return windowsAsked() == asked + 1 && quiet(); }));
    }
    ASSERT_TRUE(settle([&] { return state().status == Status::capturing; }));
    EXPECT_EQ(dictation->sessionIds().size(), 2) << "only the last request was granted";
    EXPECT_FALSE(state().errorCode.has_value());
}

// Keeps the reconnect stuck while the microphone goes on, until the buffer is over its limit. The
// lost stretch is then stored as a segment of its own and the dictation asks to be resumed.
TEST_F(DictationLifecycleStream, AudioBeyondTheReconnectBufferBecomesAGapAndNeedsAResume)
{
    startCapturing();
    speak(1s);
    microphone.holding = false;
    const QString sessionId = *state().sessionId;
    // The reconnect hangs while closing the old window, which so stays open.
    ContractFault holdOnce = ContractFault::hold();
    // Only the reconnect's own close is held. The close that follows the gap has to get through,
    // as the closed state checked below shows.
    holdOnce.times = 1;
    backend.injectFault("POST", kRoute + QStringLiteral("/sessions/{sessionId}/close"), holdOnce);
    sendException(std::nullopt);
    ASSERT_TRUE(settle([&] { return backend.heldCount() == 1; }));

    pass(30s);
    EXPECT_EQ(state().status, Status::reconnecting) << "30 s are still kept";
    // One more chunk of 100 ms is enough to pass the 30 s limit.
    pass(100ms);
    ASSERT_TRUE(settle([&] { return state().status == Status::requiresResume; }));

    EXPECT_EQ(state().errorCode, QStringLiteral("DICTATION_AUDIO_GAP"));
    EXPECT_TRUE(state().requiresResume);
    EXPECT_FALSE(state().sessionId.has_value());
    EXPECT_FALSE(microphone.streamRunning());
    // The kept audio is given up together with the chunk that did not fit, since the gap segment
    // covers all of it.
    EXPECT_EQ(capture->bufferedDuration(), 0us);
    const QList<Json> uploads = appendedUploads();
    ASSERT_EQ(uploads.size(), 1);
    const Json &gap = uploads[0];
    EXPECT_EQ(text(gap, "resultId"), QStringLiteral("gap-%1-0").arg(sessionId));
    EXPECT_EQ(gap.at("gap"), true);
    // 30 s kept, then the chunk that did not fit: everything since the
    // stream went down at second 1 is lost.
    EXPECT_EQ(gap.at("startMs"), 1000);
    EXPECT_EQ(gap.at("endMs"), 31'100);
    EXPECT_EQ(gap.at("streamStartMs"), 1000) << "the window began at the start of the timeline";
    EXPECT_EQ(gap.at("streamEndMs"), 31'100);
    EXPECT_EQ(text(gap, "finalText"), QString());
    // The gap is stored in the note like a result, though its text is empty, so the loss stays
    // visible in the record.
    EXPECT_EQ(storedResultIds(*state().noteId).size(), 1);
    EXPECT_EQ(session(sessionId)->state, QStringLiteral("closed"));

    // The reconnect that was waiting learns its window is gone and opens none.
    backend.releaseHeld();
    ASSERT_TRUE(settle([&] { return backend.heldCount() == 0 && quiet(); }));
    // 3 s is longer than the longest wait between retries, 2 s, so a retry left behind would have
    // asked for a window by now.
    pass(3s);
    EXPECT_EQ(requestsTo(QStringLiteral("/stream-url")), 1);
    EXPECT_EQ(state().status, Status::requiresResume);
    EXPECT_EQ(speech.openSockets(), 0);
}

// Walks one window through its limits in steps of a second, checking the second before each limit
// and the limit itself: 719 and 720 for the warning, 899 and 900 for the pause.
TEST_F(DictationLifecycleStream, TheWindowWarnsFromSecondSevenHundredTwentyAndPausesItselfAtNineHundred)
{
    startCapturing();
    const QString sessionId = *state().sessionId;
    pass(719s, 1s);
    EXPECT_FALSE(state().warnedAtTwelveMinutes);
    EXPECT_EQ(state().elapsed, 719s);
    pass(1s, 1s);
    EXPECT_TRUE(state().warnedAtTwelveMinutes);
    EXPECT_EQ(state().elapsed, 720s);
    pass(179s, 1s);
    EXPECT_EQ(state().status, Status::capturing);

    pass(1s, 1s);
    // Stopping lets queued events run on a zero delay of the manual clock.
    ASSERT_TRUE(settle([&] {
        clock.advance(0ms);
        return state().status == Status::paused;
    })) << toString(state().status).toStdString();
    EXPECT_EQ(state().elapsed, 900s);
    EXPECT_FALSE(state().sessionId.has_value());
    EXPECT_EQ(session(sessionId)->state, QStringLiteral("closed"));
    EXPECT_TRUE(speech.streams().first().endOfAudio) << "the window was ended, not dropped";
    pass(10s, 1s);
    EXPECT_EQ(state().elapsed, 900s) << "paused time is not dictated time";
    // The pause at the limit does not open a following window by itself; there is still just the
    // one session.
    EXPECT_EQ(dictation->sessionIds().size(), 1);
}

// The formatter only ever appends to what it rendered before, so a rewrite
// of durable text can come only from the server's segments; the merge is
// where it is caught.
TEST(DictationAppendMerge, NewTextGoesAfterTheCliniciansEditsWithItsMarksMoved)
{
    // Start and end are offsets into the text with the end left out: in "Pain in knee." the word
    // knee is 8 to 12.
    const auto mark = [](const char *id, qint64 start, qint64 end) {
        DictationDraftMark made;
        made.id = QString::fromLatin1(id);
        made.type = DictationDraftMarkType::lowConfidence;
        made.start = start;
        made.end = end;
        return made;
    };
    const auto draft = [](const char *text, QList<DictationDraftMark> marks) {
        return DictationFormattedDraft{QStringLiteral("dictation_level1_v1"), QString::fromUtf8(text),
                                       std::move(marks)};
    };
    const DictationFormattedDraft generated = draft("Pain in knee.", {mark("r1:confidence:0", 8, 12)});
    // The edit puts 12 characters in front, so the clinician's copy of the r1 mark has moved from
    // 8 to 20.
    const DictationFormattedDraft edited =
        draft("Subjective: Pain in knee.", {mark("r1:confidence:0", 20, 24)});
    const DictationFormattedDraft output =
        draft("Pain in knee. Swollen.", {mark("r1:confidence:0", 8, 12), mark("r2:confidence:0", 14, 21)});

    // The merge takes what the output has beyond the 13 generated characters, " Swollen.", and
    // puts it after the 25 edited ones. The new mark moves by the difference of 12, from 14-21 to
    // 26-33.
    const DictationFormattedDraft merged = mergeDictationAppend(generated, edited, output);
    EXPECT_EQ(merged.text, QStringLiteral("Subjective: Pain in knee. Swollen."));
    ASSERT_EQ(merged.marks.size(), 2);
    EXPECT_EQ(merged.marks[0], edited.marks[0]);
    EXPECT_EQ(merged.marks[1].id, QStringLiteral("r2:confidence:0"));
    EXPECT_EQ(merged.text.mid(merged.marks[1].start, merged.marks[1].end - merged.marks[1].start),
              QStringLiteral("Swollen"));

    // A mark the clinician's edit removed stays removed.
    const DictationFormattedDraft unmarked = draft("Pain in the knee.", {});
    // Only the r2 mark is left. The r1 mark is still in the output, but it belongs to the old
    // text, where the edited draft decides.
    EXPECT_EQ(mergeDictationAppend(generated, unmarked, output).marks.size(), 1);

    EXPECT_EQ(mergeDictationAppend(std::nullopt, edited, output), output) << "the first render is the draft";
    EXPECT_EQ(mergeDictationAppend(generated, std::nullopt, output), output);

    // "Pain in the knee. Swollen." does not begin with the generated "Pain in knee.", so there is
    // no appended part to cut off and the merge has to throw.
    try {
        mergeDictationAppend(generated, edited, draft("Pain in the knee. Swollen.", {}));
        ADD_FAILURE() << "a rewrite of durable text was merged";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Durable dictation text changed instead of appending"));
    }
}

} // namespace
} // namespace np::test
