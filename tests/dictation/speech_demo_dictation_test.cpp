// The standalone backend's demo dictation on the real stream socket: it goes
// on from stream to stream as a clinician goes on speaking after a pause or a
// lost connection, a stream can be cut on demand, and what the service says
// renders into the sectioned draft with words to review that the end-to-end
// walk reads.

#include "app/dictation/dictation_formatter.h"
#include "app/dictation/dictation_stream_transport.h"
#include "app/dictation/dictation_stream_tunnel.h"
#include "app/net/app_config.h"
#include "foundation/manual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/speech_contract.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Type = DictationTransportEventType;
using namespace std::chrono_literals;

// Silence does as well as speech: the script follows the amount of audio.
const QByteArray kTenthOfASecond(3200, '\0');

// Joins the real transport to an in-process speech service: the pinned certificate and tunnel port
// lead the transport there, and the listener collects its events in one list that spans all the
// streams of a test.
class SpeechDemoDictation : public ::testing::Test {
protected:
    SpeechDemoDictation()
    {
        clock.makeCurrent();
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{speech.identity().certificate});
        setDictationStreamTunnelPortForTesting(speech.tunnelPort());
        speech.setScript(SpeechScript::demoDictation());
        subscription =
            transport.events().listen([this](const DictationTransportEvent &e) { events.append(e); });
    }
    ~SpeechDemoDictation() override
    {
        // Disposed before the members go: they are destroyed in reverse order, so `events` would
        // vanish ahead of the subscription whose listener appends to it. The two testing overrides
        // are global, and are cleared so that the next test doesn't inherit them.
        runTask(transport.dispose());
        setDictationStreamTunnelPortForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    void openStream()
    {
        DictationStreamSession session;
        session.sessionId = QStringLiteral("stream");
        session.awsSessionId = QStringLiteral("aws");
        session.url = SpeechContract::streamUrl();
        // Both expiries are counted from the manual clock, so they hold however long the test
        // really takes.
        session.urlExpiresAt = clock.now().addSecs(300);
        session.streamExpiresAt = clock.now().addSecs(900);
        session.region = QStringLiteral("us-east-1");
        // streams() also counts streams that have ended, so a reopened stream shows as one more
        // than before rather than as a fixed number.
        const qsizetype before = speech.streams().size();
        runTask(transport.connect(session));
        // A failed ASSERT here leaves only this helper; the test body runs on.
        ASSERT_TRUE(SpeechContract::waitUntil([&] { return speech.streams().size() == before + 1; }));
    }

    void speak(int tenths)
    {
        for (int i = 0; i < tenths; ++i)
            runTask(transport.sendPcm(kTenthOfASecond));
    }

    // Speaks, then ends the audio and waits for the service to close.
    void speakAndEnd(int tenths)
    {
        openStream();
        speak(tenths);
        runTask(transport.endAudio());
        runTask(transport.close());
    }

    // Rebuilt from the whole event list on each call, in order of arrival and across streams, so
    // an index stays valid as later results come in. The type is checked first because
    // `transcript` is dereferenced only for transcript events.
    QList<DictationTranscriptEvent> finals() const
    {
        QList<DictationTranscriptEvent> found;
        for (const DictationTransportEvent &e : events) {
            if (e.type == Type::transcript && !e.transcript->isPartial)
                found.append(*e.transcript);
        }
        return found;
    }

    ManualClock clock;
    SpeechContract speech;
    WebSocketDictationStreamTransport transport;
    DictationTransportEvents::Subscription subscription;
    QList<DictationTransportEvent> events;
};

TEST_F(SpeechDemoDictation, GoesOnAcrossStreamsEachResultOnceTimedFromItsStreamsStart)
{
    // A pause after 3.5 s: the end of audio sends only what was heard.
    speakAndEnd(35);
    // 35 chunks of 100 ms make 3500 ms, and the second result ends at 3400 ms, so exactly two
    // utterances fit.
    ASSERT_EQ(finals().size(), 2);
    EXPECT_EQ(finals()[1].transcript, QStringLiteral("Substernal chest pain since Monday."));
    EXPECT_EQ(finals()[1].endMs, 3400);

    // The next stream starts with the third utterance at its own zero.
    openStream();
    speak(30);
    // The third final must have arrived before the connection is dropped below; otherwise it might
    // be lost with the stream and the ids at the end would differ.
    ASSERT_TRUE(SpeechContract::waitUntil([&] { return finals().size() == 3; }));
    EXPECT_EQ(finals()[2].resultId, QStringLiteral("demo-3"));
    EXPECT_EQ(finals()[2].startMs, 0);
    EXPECT_EQ(finals()[2].endMs, 1800);

    // A connection lost mid-stream: the dictation goes on where it was.
    EXPECT_EQ(speech.dropStreams(), 1);
    // Losing the connection may surface as a close or as an error; either one shows that the
    // transport has noticed.
    ASSERT_TRUE(SpeechContract::waitUntil([&] {
        return !events.isEmpty() && (events.last().type == Type::closed || events.last().type == Type::error);
    }));
    EXPECT_EQ(speech.dropStreams(), 0) << "nothing is open any more";
    // Closes the transport's side of the lost stream before speakAndEnd() connects it again.
    runTask(transport.close());
    speakAndEnd(200);

    QStringList ids;
    for (const DictationTranscriptEvent &result : finals())
        ids.append(result.resultId);
    // The exact list shows that nothing was repeated or skipped: two results from the first
    // stream, one from the dropped one and seven from the last, which gets 200 chunks, or 20 s of
    // audio.
    EXPECT_EQ(ids, (QStringList{"demo-1", "demo-2", "demo-3", "demo-4", "demo-5", "demo-6", "demo-7",
                                "demo-8", "demo-9", "demo-10"}));
    EXPECT_EQ(finals()[3].startMs, 0) << "the stream after the drop starts with the fourth utterance";
    EXPECT_EQ(speech.streams().size(), 3);
}

TEST_F(SpeechDemoDictation, RendersIntoSectionsWithWordsToReviewAndANameToProtect)
{
    // 210 chunks are 21 s of audio in a single stream, enough for the whole script of ten
    // utterances.
    speakAndEnd(210);
    const QList<DictationTranscriptEvent> heard = finals();
    ASSERT_EQ(heard.size(), 10);
    QList<DictationFinalSegment> segments;
    for (const DictationTranscriptEvent &result : heard) {
        // segments.size() is read before the append, so the segments are numbered 0 to 9 in the
        // order they were heard.
        segments.append({result.resultId, int(segments.size()), result.startMs, result.endMs,
                         result.transcript, false, result.items});
    }
    const DictationFormattedDraft draft = DictationFormatter(/*spokenCuesEnabled=*/true).format(segments);
    EXPECT_EQ(draft.text.toStdString(), "Chief Complaint:\n"
                                        "Substernal chest pain since Monday.\n\n"
                                        "History Present Illness:\n"
                                        "John Smith, 54, reports pressure on exertion.\n\n"
                                        "He denies shortness of breath.\n\n"
                                        "Assessment Plan:\n"
                                        "Likely stable angina, start aspirin and order a stress test.\n"
                                        "Follow up in two weeks.");
    QStringList labels;
    // Each label is paired with the slice of the draft its mark covers, so a wrong offset shows up
    // as wrong text. A section mark takes in the blank line before its heading, except for the
    // first heading, which opens the draft.
    for (const DictationDraftMark &mark : draft.marks)
        labels.append(mark.label + QStringLiteral(" @") + draft.text.mid(mark.start, mark.end - mark.start));
    EXPECT_EQ(labels, (QStringList{"Next section: Chief Complaint @Chief Complaint:\n",
                                   "Low confidence 62% @Substernal", "Low confidence 88% @Monday",
                                   "Next section: History Present Illness @\n\nHistory Present Illness:\n",
                                   "Low confidence 81% @exertion", "New paragraph @\n\n",
                                   "Next section: Assessment Plan @\n\nAssessment Plan:\n",
                                   "Low confidence 90% @angina", "New line @\n"}));

    // The span's offsets count within this utterance's own transcript, not within the draft, and
    // the end is exclusive: end minus start gives the ten characters of the name.
    const DictationTranscriptEvent &named = heard[3];
    ASSERT_EQ(named.phiSpans.size(), 1);
    EXPECT_EQ(named.phiSpans[0].category, QStringLiteral("NAME"));
    EXPECT_EQ(named.transcript.mid(named.phiSpans[0].startOffset,
                                   named.phiSpans[0].endOffset - named.phiSpans[0].startOffset),
              QStringLiteral("John Smith"));
}

} // namespace
} // namespace np::test
