// The records of transient notes as the server sends them: which documents
// are read whole or not at all (capture acknowledgements, stream windows,
// the content policy of a note), which are read forgivingly (summaries,
// sessions), and the texts made from them.

#include "app/dictation/aws_medical_stream_endpoint.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/transient/transient_api_exception.h"
#include "app/transient/transient_capture_contract.h"
#include "app/transient/transient_note_labels.h"
#include "app/transient/transient_note_policy_copy.h"
#include "app/transient/transient_note_replies.h"
#include "app/transient/transient_note_session.h"
#include "app/transient/transient_note_summary.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Sixty-four lowercase hexadecimal digits, the form the snapshot reader demands. The snapshot
// table varies the length, the letter case and the digits around it.
const std::string kAnchor(64, 'a');

// The message of the FormatException `read` raises, or "" when it reads.
std::string formatFailureOf(const std::function<void()> &read)
{
    // Any other exception type passes through and fails the calling test, so a JSON library error
    // cannot be mistaken for a proper refusal.
    try {
        read();
    } catch (const FormatException &error) {
        return error.message().toStdString();
    }
    // An empty text means the read succeeded, which is why the tables below write "" in the
    // failure column for input that must be accepted.
    return {};
}

// A snapshot that reads as it stands. The two parameters are the fields whose combination matters:
// the PHI contract is refused with a carried cue, so the default cue is "none".
Json snapshotJson(const char *contract = "transient-turns-v1", const char *cue = "none")
{
    return {{"nextSequenceNo", 4},
            {"anchorReceipt", kAnchor},
            {"state", "ready"},
            {"identityCue", cue},
            {"captureContractVersion", contract}};
}

// --- Content policy of a session ---------------------------------------------

struct PolicyCase {
    const char *name;
    Json versions; // merged into a bare session
    // The exact message expected, or "" when the session must read; in that case the two columns
    // after it are compared as well.
    const char *failure;
    // Defaulted, like the contract, so that rows expecting a refusal can leave both out.
    const char *policy = "";
    const char *contract = "";
};

// With neither key present the session takes the default pair. Once one key is present, both must
// be there and match, and a null counts as a disagreement rather than as an absent key.
TEST(TransientNoteSessionPolicy, NamingEitherVersionCommitsToThePair)
{
    // Several rows also fix which complaint comes first. A numeric policy on its own is reported
    // as invalid, not as a disagreement, and an unknown policy beside a known contract is reported
    // as unsupported. A snapshot must carry the same contract as its session, so a v1 snapshot
    // inside a PHI session is refused although it is valid alone.
    const PolicyCase table[] = {
        {"neither named", Json::object(), "", "deidentified-v1", "transient-turns-v1"},
        {"the phi pair",
         {{"contentPolicyVersion", "aws-phi-v1"}, {"captureContractVersion", "transient-turns-phi-v2"}},
         "",
         "aws-phi-v1",
         "transient-turns-phi-v2"},
        {"the default pair named",
         {{"contentPolicyVersion", "deidentified-v1"}, {"captureContractVersion", "transient-turns-v1"}},
         "",
         "deidentified-v1",
         "transient-turns-v1"},
        {"only the policy",
         {{"contentPolicyVersion", "deidentified-v1"}},
         "Transient policy and capture version disagree"},
        {"only the contract",
         {{"captureContractVersion", "transient-turns-v1"}},
         "Transient policy and capture version disagree"},
        {"a null contract beside the policy",
         {{"contentPolicyVersion", "deidentified-v1"}, {"captureContractVersion", nullptr}},
         "Transient policy and capture version disagree"},
        {"a null policy beside the contract",
         {{"contentPolicyVersion", nullptr}, {"captureContractVersion", "transient-turns-v1"}},
         "Transient policy and capture version disagree"},
        {"crossed pair",
         {{"contentPolicyVersion", "aws-phi-v1"}, {"captureContractVersion", "transient-turns-v1"}},
         "Transient policy and capture version disagree"},
        {"a numeric policy", {{"contentPolicyVersion", 1}}, "Transient content policy is invalid"},
        {"an unknown policy",
         {{"contentPolicyVersion", "deidentified-v2"}, {"captureContractVersion", "transient-turns-v1"}},
         "Transient content policy is unsupported"},
        {"a snapshot of the other contract",
         {{"contentPolicyVersion", "aws-phi-v1"},
          {"captureContractVersion", "transient-turns-phi-v2"},
          {"captureSnapshot", snapshotJson("transient-turns-v1")}},
         "Transient capture policy changed"},
        {"a broken snapshot",
         {{"captureSnapshot", {{"state", "ready"}}}},
         "Capture acknowledgement is incomplete"},
        {"a broken calendar",
         {{"captureCalendar", {{"schemaVersion", "capture-calendar-v1"}}}},
         "Unsupported capture calendar evidence"},
    };
    for (const PolicyCase &row : table) {
        Json json = {{"id", "tn-1"}};
        // Merges by top-level key, so a row lists just the fields it is about and the id stays in
        // place.
        json.update(row.versions);
        // Declared outside the lambda so the session outlives the call that reads it; it stays
        // empty when the read throws.
        std::optional<TransientNoteSession> session;
        EXPECT_EQ(formatFailureOf([&] { session = TransientNoteSession::fromJson(json); }), row.failure)
            << row.name;
        // A refused row has no session to inspect, and its policy and contract columns are unset.
        if (*row.failure != '\0')
            continue;
        // Fatal, since dereferencing an empty optional below would be undefined.
        ASSERT_TRUE(session) << row.name;
        EXPECT_EQ(session->contentPolicyVersion.toStdString(), row.policy) << row.name;
        EXPECT_EQ(session->captureContractVersion().toStdString(), row.contract) << row.name;
    }
}

TEST(TransientNoteSessionValues, ReadsForgivinglyWithDefaults)
{
    // Even an empty object reads, including one without an id. This differs from a summary, which
    // refuses a missing id.
    const TransientNoteSession bare = TransientNoteSession::fromJson(Json::object());
    EXPECT_EQ(bare.id, QString());
    EXPECT_EQ(bare.status, QStringLiteral("draft"));
    EXPECT_EQ(bare.version, 1);
    EXPECT_EQ(bare.lifecycleState, QStringLiteral("draft"));
    EXPECT_EQ(bare.windowsRemaining, 6);
    EXPECT_EQ(bare.generationStatus, QStringLiteral("not_started"));
    EXPECT_FALSE(bare.captureSnapshot);
    EXPECT_FALSE(bare.captureCalendar);

    // The integer reading, one form per row.
    const std::pair<Json, qint64> versions[] = {
        {Json("7"), 7},   {Json(7.9), 7},  {Json(-7.9), -7},   {Json(" 12 "), 12}, {Json("seven"), 1},
        {Json("7.5"), 1}, {Json(true), 1}, {Json(nullptr), 1}, {Json(1e30), 1},
    };
    // A JSON number is cut toward zero: 7.9 gives 7 and -7.9 gives -7. Text is trimmed and must
    // then be a whole number, so " 12 " gives 12 while "7.5" falls back. Booleans, null and 1e30,
    // which does not fit in 64 bits, also give the default of 1.
    for (const auto &[wire, expected] : versions)
        EXPECT_EQ(TransientNoteSession::fromJson({{"version", wire}}).version, expected) << wire.dump();

    // One session mixing readable and unreadable values. None of the bad ones may fail the read;
    // each leaves its own field at the default or absent.
    const TransientNoteSession read = TransientNoteSession::fromJson({
        {"id", 42},
        {"status", " expired "},
        {"noteTemplate", " SOAP "},
        {"specialty", "   "},
        {"rawText", "  draft text \n"},
        {"contentJson", "not an object"},
        {"contentFrozen", "true"},
        {"hasCertifiedTranscript", true},
        {"expiresAt", "2026-05-01T14:00:00+02:00"},
        {"serverNow", "not a time"},
        {"captureSnapshot", nullptr},
        {"captureCalendar",
         {{"schemaVersion", "capture-calendar-v1"},
          {"capturedAt", "2026-05-01T12:00:00.000Z"},
          {"calendarDate", "2026-05-01"},
          {"utcOffsetMinutes", 0}}},
    });
    // The number is turned into text, as it is for a summary.
    EXPECT_EQ(read.id, QStringLiteral("42"));
    // "text with default" keeps the server's text as it came.
    EXPECT_EQ(read.status, QStringLiteral(" expired "));
    // The template is trimmed and normalised on reading, so the wire value " SOAP " is stored as
    // "progress".
    EXPECT_EQ(read.noteTemplate, QStringLiteral("progress"));
    // Nothing is left after trimming, so the field is absent instead of holding an empty text.
    EXPECT_FALSE(read.specialty);
    EXPECT_EQ(read.rawText, QStringLiteral("draft text"));
    // The wire value is a string where an object is expected, and it is dropped.
    EXPECT_FALSE(read.contentJson);
    // The text "true" is not a boolean and leaves the flag false, while the real boolean on the
    // next field is taken.
    EXPECT_FALSE(read.contentFrozen);
    EXPECT_TRUE(read.hasCertifiedTranscript);
    // 14:00 at an offset of two hours is 12:00 in UTC, so the offset is applied and not discarded.
    EXPECT_EQ(read.expiresAt, QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC));
    // An unreadable time counts as no time; the session then has no server clock of its own.
    EXPECT_FALSE(read.serverNow);
    // Fatal, because the calendar is dereferenced next.
    ASSERT_TRUE(read.captureCalendar);
    EXPECT_EQ(read.captureCalendar->calendarDate(), QStringLiteral("2026-05-01"));
}

TEST(TransientNoteSessionValues, DerivedPropertiesAtTheirBounds)
{
    // Each limited field sits at its last permitted value: 5,399,999 ms is one millisecond short
    // of 90 minutes, and one window is left. Any single step over a limit must therefore turn the
    // answer to false.
    const Json capturable = {{"status", "draft"}, {"captureActiveMs", 5'399'999}, {"windowsRemaining", 1}};
    EXPECT_TRUE(TransientNoteSession::fromJson(capturable).canCapture());
    // One blocking change per row, so a failure names the condition that was not honoured.
    const std::pair<const char *, Json> blocking[] = {
        {"captureActiveMs", 5'400'000}, {"windowsRemaining", 0}, {"contentFrozen", true},
        {"generationSuccessCount", 1},  {"status", "expired"},
    };
    for (const auto &[key, value] : blocking) {
        // A fresh copy per row keeps the earlier changes from piling up and hiding a condition
        // that no longer blocks.
        Json changed = capturable;
        changed[key] = value;
        EXPECT_FALSE(TransientNoteSession::fromJson(changed).canCapture()) << key;
    }

    // A usable draft needs three things at once: the status "usable", at least one successful
    // generation, and text that is not blank.
    const Json usable = {{"generationStatus", "usable"}, {"generationSuccessCount", 1}, {"rawText", "S: ok"}};
    EXPECT_TRUE(TransientNoteSession::fromJson(usable).isUsableDraft());
    // Breaks those three conditions one at a time. The last row relies on trimming, since a text
    // of blanks becomes no text at all.
    for (const auto &[key, value] : {std::pair<const char *, Json>{"generationStatus", "in_progress"},
                                     {"generationSuccessCount", 0},
                                     {"rawText", "   "}}) {
        Json changed = usable;
        changed[key] = value;
        EXPECT_FALSE(TransientNoteSession::fromJson(changed).isUsableDraft()) << key;
    }

    const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    // No server clock is given here, so the device's time is compared directly.
    const TransientNoteSession due = TransientNoteSession::fromJson({{"expiresAt", "2026-05-01T12:00:00Z"}});
    // A session is still live at the exact moment of its deadline and expires one millisecond
    // later. A summary differs: it is already expired when the clock equals the deadline. Keep the
    // two comparisons apart when changing either.
    EXPECT_FALSE(due.isExpiredAt(now));
    EXPECT_TRUE(due.isExpiredAt(now.addMSecs(1)));
    // A device clock an hour fast: the note, ten minutes from its deadline by
    // the server's clock, is live, and leaves when the server's clock passes it.
    const TransientNoteSession fast = TransientNoteSession::fromJson(
        {{"expiresAt", "2026-05-01T12:10:00Z"}, {"serverNow", "2026-05-01T12:00:00Z"}}, now.addSecs(3600));
    // Read at 13:00 on the device while the server said 12:00, so an hour is taken off every later
    // device time. Without that correction the 12:10 deadline would already have passed.
    EXPECT_FALSE(fast.isExpiredAt(now.addSecs(3600)));
    // 13:10 on the device is 12:10 on the server, exactly the deadline, which is still live for a
    // session.
    EXPECT_FALSE(fast.isExpiredAt(now.addSecs(3600 + 600)));
    EXPECT_TRUE(fast.isExpiredAt(now.addSecs(3600 + 600).addMSecs(1)));
    EXPECT_TRUE(
        TransientNoteSession::fromJson({{"lifecycleState", "conversion_staged"}}).isConversionStaged());
    // Both versions have to be named, because the policy alone would be refused before permitsPhi
    // could be asked.
    EXPECT_TRUE(TransientNoteSession::fromJson({{"contentPolicyVersion", "aws-phi-v1"},
                                                {"captureContractVersion", "transient-turns-phi-v2"}})
                    .permitsPhi());
}

// --- Capture acknowledgement ---------------------------------------------------

struct SnapshotCase {
    // The one field of a valid snapshot that the row replaces or removes.
    const char *key;
    Json value; // discarded JSON removes the key
    // True when the changed snapshot must still read; otherwise the single refusal message is
    // expected.
    bool reads;
};

// Unlike the session fields, nothing is converted, trimmed or defaulted here. Whatever is wrong,
// the caller gets the same message and no partial snapshot.
TEST(TransientCaptureSnapshotReader, EveryRuleRefusesWithTheOneMessage)
{
    // A discarded value cannot come from a valid document, so it can stand for "remove this key"
    // without colliding with null or any other value a row might want to test.
    const Json removed = Json(Json::value_t::discarded);
    // The sequence number must be a JSON integer of zero or more: 4.0 and "4" are both refused.
    // The receipt must be exactly 64 lowercase hexadecimal digits, so lengths 63 and 65, a capital
    // F and a g all fail. State and cue are compared exactly, so a trailing blank is enough to
    // refuse one.
    const SnapshotCase table[] = {
        {"nextSequenceNo", 0, true},
        {"nextSequenceNo", -1, false},
        {"nextSequenceNo", 4.0, false},
        {"nextSequenceNo", "4", false},
        {"nextSequenceNo", removed, false},
        {"anchorReceipt", std::string(64, 'F'), false},
        {"anchorReceipt", std::string(63, 'a'), false},
        {"anchorReceipt", std::string(65, 'a'), false},
        {"anchorReceipt", std::string(63, 'a') + "g", false},
        {"anchorReceipt", std::string(32, '0') + std::string(32, 'f'), true},
        {"state", "pending", true},
        {"state", "retryable", true},
        {"state", "blocked", true},
        {"state", "Ready", false},
        {"state", removed, false},
        {"identityCue", "her_name_label", true},
        {"identityCue", "title_dr", true},
        {"identityCue", "title_dr ", false},
        {"identityCue", "doctor", false},
        {"identityCue", 0, false},
        {"captureContractVersion", "transient-turns-phi-v2", true},
        {"captureContractVersion", "transient-turns-v2", false},
        {"captureContractVersion", removed, false},
    };
    for (const SnapshotCase &row : table) {
        // Starts from the valid snapshot again for each row, so the changed field is the sole
        // reason for a refusal.
        Json json = snapshotJson();
        if (row.value.is_discarded())
            json.erase(row.key);
        else
            json[row.key] = row.value;
        const std::string failure = formatFailureOf([&] { TransientCaptureSnapshot::fromJson(json); });
        EXPECT_EQ(failure, row.reads ? "" : "Capture acknowledgement is incomplete")
            << row.key << " = " << row.value.dump();
    }
    // Turns that keep their PHI carry no cue from one result to the next.
    EXPECT_EQ(formatFailureOf([] {
                  // The table accepts the PHI contract because its snapshot keeps the cue "none";
                  // here the cue changes too and the snapshot is refused.
                  TransientCaptureSnapshot::fromJson(snapshotJson("transient-turns-phi-v2", "patient"));
              }),
              "Capture acknowledgement is incomplete");
    // An array in place of the object must give the same message, not an exception from the JSON
    // library.
    EXPECT_EQ(formatFailureOf([] { TransientCaptureSnapshot::fromJson(Json::array()); }),
              "Capture acknowledgement is incomplete");
}

TEST(TransientCaptureSnapshotReader, WritesItsKeysInOrderAndDerivesTheCue)
{
    const TransientCaptureSnapshot snapshot =
        TransientCaptureSnapshot::fromJson(snapshotJson("transient-turns-v1", "her_name"));
    // Compares the serialised text, so the key order is part of the check. The input lists
    // nextSequenceNo first and the contract last, which shows that the writer uses its own order
    // and does not echo what it read.
    EXPECT_EQ(snapshot.toJson().dump(),
              R"({"captureContractVersion":"transient-turns-v1","nextSequenceNo":4,"anchorReceipt":")"
                  + kAnchor + R"(","state":"ready","identityCue":"her_name"})");
    // The argument adds captureComplete as the last key; without it the key is left out entirely,
    // not written as false.
    EXPECT_EQ(snapshot.toJson(true).dump(),
              R"({"captureContractVersion":"transient-turns-v1","nextSequenceNo":4,"anchorReceipt":")"
                  + kAnchor + R"(","state":"ready","identityCue":"her_name","captureComplete":true})");
    EXPECT_TRUE(snapshot.isReady());
    // Ready and generatable are different questions: the state is "ready", but the open cue
    // "her_name" still holds generation back.
    EXPECT_FALSE(snapshot.isGeneratable());
    EXPECT_EQ(snapshot.identityPrefix(), QStringLiteral("Her name"));

    // A copy whose fields are set directly, which bypasses the reader and its checks.
    TransientCaptureSnapshot other = snapshot;
    // Not every cue blocks generation. With the state still "ready", "her" and "title_ms" let it
    // go ahead, while "my_name_label", like "her_name" above, does not.
    for (const auto &[cue, generatable] :
         {std::pair{"her", true}, {"my_name_label", false}, {"title_ms", true}}) {
        other.identityCue = QString::fromLatin1(cue);
        EXPECT_EQ(other.isGeneratable(), generatable) << cue;
    }
    // The pending state is paired with the cue "none", so no identity words are waiting; the note
    // still cannot be generated from it.
    other.state = QStringLiteral("pending");
    other.identityCue = QStringLiteral("none");
    EXPECT_FALSE(other.isGeneratable());
    EXPECT_EQ(other.identityPrefix(), QString());
    // The reader would have refused this cue. Setting it by hand shows that identityPrefix checks
    // for itself and throws instead of returning an empty prefix, which would look the same as
    // "none".
    other.identityCue = QStringLiteral("unknown");
    EXPECT_EQ(formatFailureOf([&] { other.identityPrefix(); }), "Capture identity cue is invalid");
}

// Both lookups match exactly and refuse anything else; there is no default for an unknown version
// or policy.
TEST(TransientCaptureContracts, OnlyTheTwoPairsExist)
{
    EXPECT_EQ(formatFailureOf([] { requireTransientCaptureVersion(QStringLiteral("transient-turns-v1")); }),
              "");
    EXPECT_EQ(
        formatFailureOf([] { requireTransientCaptureVersion(QStringLiteral("transient-turns-phi-v2")); }),
        "");
    // An empty text, an unknown version, capitals and a leading blank are all refused, so nothing
    // is trimmed or folded before the comparison.
    for (const char *other : {"", "transient-turns-v2", "TRANSIENT-TURNS-V1", " transient-turns-v1"})
        EXPECT_EQ(formatFailureOf([&] { requireTransientCaptureVersion(QString::fromLatin1(other)); }),
                  "Transient capture version is unsupported")
            << other;
    EXPECT_EQ(transientCaptureContractForPolicy(QStringLiteral("aws-phi-v1")),
              QStringLiteral("transient-turns-phi-v2"));
    // An unknown policy throws and does not fall back to a contract the server never agreed to.
    EXPECT_EQ(formatFailureOf([] { transientCaptureContractForPolicy(QStringLiteral("phi")); }),
              "Transient content policy is unsupported");
}

// --- Stream windows ---------------------------------------------------------

const QDateTime kServerNow(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

// Writes a time as an offset in milliseconds from the server's noon; at(300'000) is
// 2026-05-01T12:05:00.000Z.
std::string at(qint64 msFromServerNow)
{
    // The format keeps milliseconds. Without them at(900'001) and at(900'000) would be the same
    // text, and the rows one millisecond past a limit would test nothing.
    return kServerNow.addMSecs(msFromServerNow).toString(Qt::ISODateWithMs).toStdString();
}

// The defaults give a destination the reader accepts, so a row overrides just the host, port or
// path it wants refused.
std::string streamUrl(const QString &host, int port = 8443,
                      const char *path = "/medical-stream-transcription-websocket")
{
    return QStringLiteral("wss://%1:%2%3?X-Amz-Signature=abc")
        .arg(host)
        .arg(port)
        .arg(QLatin1String(path))
        .toStdString();
}

// A window that reads as issued, with its values placed on the limits: index 2 and 4 remaining add
// up to 6, the URL lives exactly 5 minutes, capture lasts exactly 15 minutes and uses all of the
// remaining 900,000 ms, and final results end 30 seconds after capture. A small step from here
// crosses a bound.
Json windowJson()
{
    return {{"streamSessionId", "stream-1"},
            {"awsSessionId", "aws-1"},
            {"windowIndex", 2},
            {"windowsRemaining", 4},
            {"activeCaptureRemainingMs", 900'000},
            {"nextSequenceNo", 0},
            {"url", streamUrl(awsMedicalStreamHost(QStringLiteral("us-east-1")))},
            {"serverNow", at(0)},
            {"urlExpiresAt", at(300'000)},
            {"captureStopsAt", at(900'000)},
            {"finalResultExpiresAt", at(930'000)},
            {"captureSnapshot", snapshotJson()},
            {"transport",
             {{"region", "us-east-1"},
              {"specialty", "PRIMARYCARE"},
              {"mediaEncoding", "pcm"},
              {"sampleRateHz", 16000},
              {"type", "CONVERSATION"},
              {"showSpeakerLabel", true},
              {"contentIdentificationType", "PHI"}}}};
}

struct WindowCase {
    const char *name;
    // Applied to a fresh windowJson before it is read. A function rather than a key and value,
    // because several rows must change two or three fields together.
    std::function<void(Json &)> change;
    const char *failure;
};

// The order of the checks is visible in the messages: where the audio would go and how it is
// encoded, then the counts and times, then the capture snapshot with its own message.
TEST(TransientStreamWindowReader, ChecksDestinationThenBoundsThenSnapshot)
{
    const char *unsafe = "Transient stream response is unsafe";
    const char *bounds = "Transient stream bounds are invalid";
    // The returned closure captures the key and value by copy, since the helper's parameters are
    // gone by the time the loop runs it.
    const auto set = [](const char *key, Json value) {
        return [key, value](Json &json) { json[key] = value; };
    };
    // The same for a field inside the transport object, leaving its other fields as they were.
    const auto setTransport = [](const char *key, Json value) {
        return [key, value](Json &json) { json["transport"][key] = value; };
    };
    const auto remove = [](const char *key) { return [key](Json &json) { json.erase(key); }; };
    const QString host = awsMedicalStreamHost(QStringLiteral("us-east-1"));
    // The host must be the one derived from the named region, so a valid host of another region is
    // refused too. Port 8443 has to be written out. The sample rate may arrive as the text
    // "16000", but the speaker label flag must be a real boolean. Among the bounds, a URL expiring
    // at the server's present moment is already too old, and 899,999 ms of remaining capture is
    // one millisecond too little for a window of 900,000.
    const WindowCase table[] = {
        {"as issued", [](Json &) {}, ""},
        {"a numeric stream id reads as its text", set("streamSessionId", 17), ""},
        {"the sample rate as text", setTransport("sampleRateHz", "16000"), ""},
        {"no stream id", set("streamSessionId", ""), unsafe},
        {"no aws session", remove("awsSessionId"), unsafe},
        {"plain ws", set("url", "ws" + streamUrl(host).substr(3)), unsafe},
        {"port 443", set("url", streamUrl(host, 443)), unsafe},
        {"no explicit port",
         set("url",
             QStringLiteral("wss://%1/medical-stream-transcription-websocket").arg(host).toStdString()),
         unsafe},
        {"another path", set("url", streamUrl(host, 8443, "/stream")), unsafe},
        {"user information",
         set("url", QStringLiteral("wss://me@%1:8443/medical-stream-transcription-websocket")
                        .arg(host)
                        .toStdString()),
         unsafe},
        {"another region's host", set("url", streamUrl(awsMedicalStreamHost(QStringLiteral("eu-west-1")))),
         unsafe},
        {"a region with two digits", setTransport("region", "us-east-10"), unsafe},
        {"a government region",
         [](Json &json) {
             // Region and host change together; changing just one would be refused as a mismatch
             // and say nothing about whether the region is accepted.
             json["transport"]["region"] = "us-gov-west-1";
             json["url"] = streamUrl(awsMedicalStreamHost(QStringLiteral("us-gov-west-1")));
         },
         ""},
        {"no specialty", setTransport("specialty", ""), unsafe},
        {"no server clock", remove("serverNow"), unsafe},
        {"an unreadable url expiry", set("urlExpiresAt", "soon"), unsafe},
        {"sample rate 32000", setTransport("sampleRateHz", 32000), unsafe},
        {"opus", setTransport("mediaEncoding", "ogg-opus"), unsafe},
        {"dictation type", setTransport("type", "DICTATION"), unsafe},
        {"speaker labels as text", setTransport("showSpeakerLabel", "true"), unsafe},
        {"no PHI identification", setTransport("contentIdentificationType", "NONE"), unsafe},
        {"no transport at all", remove("transport"), unsafe},
        {"window 0",
         [](Json &json) {
             // 0 and 6 still add up to 6, so the refusal can come only from the lowest index being
             // 1.
             json["windowIndex"] = 0;
             json["windowsRemaining"] = 6;
         },
         bounds},
        {"window 6 of 6",
         [](Json &json) {
             // The last window: index 6 leaves none remaining, and the sum of 6 holds.
             json["windowIndex"] = 6;
             json["windowsRemaining"] = 0;
         },
         ""},
        {"window 7",
         [](Json &json) {
             // 7 and -1 also add up to 6, so checking the sum alone would let this through; the
             // range has to be checked as well.
             json["windowIndex"] = 7;
             json["windowsRemaining"] = -1;
         },
         bounds},
        {"window 3 with 2 remaining",
         [](Json &json) {
             // Both numbers are within range, but 3 and 2 add up to 5 instead of 6.
             json["windowIndex"] = 3;
             json["windowsRemaining"] = 2;
         },
         bounds},
        {"no index", remove("windowIndex"), bounds},
        {"negative sequence", set("nextSequenceNo", -1), bounds},
        {"no sequence", remove("nextSequenceNo"), bounds},
        {"remaining capture above 90 minutes", set("activeCaptureRemainingMs", 5'400'001), bounds},
        {"remaining capture at 90 minutes", set("activeCaptureRemainingMs", 5'400'000), ""},
        {"remaining capture shorter than the window", set("activeCaptureRemainingMs", 899'999), bounds},
        {"a window of exactly 15 minutes",
         [](Json &json) {
             // The same times as issued, stated outright to stand beside the next row, which goes
             // one millisecond further.
             json["captureStopsAt"] = at(900'000);
             json["finalResultExpiresAt"] = at(930'000);
         },
         ""},
        {"a window past 15 minutes",
         [](Json &json) {
             // The end of the final results moves along to keep the 30-second gap, and the
             // remaining capture is raised above the window's length. That leaves the 15-minute
             // limit as the one rule broken, by a single millisecond.
             json["captureStopsAt"] = at(900'001);
             json["finalResultExpiresAt"] = at(930'001);
             json["activeCaptureRemainingMs"] = 1'000'000;
         },
         bounds},
        {"a window already over",
         [](Json &json) {
             // Capture would stop at the server's present moment. The 30-second gap is kept so
             // that the empty window itself is what gets refused.
             json["captureStopsAt"] = at(0);
             json["finalResultExpiresAt"] = at(30'000);
         },
         bounds},
        {"a url for exactly 5 minutes", set("urlExpiresAt", at(300'000)), ""},
        {"a url for longer", set("urlExpiresAt", at(300'001)), bounds},
        {"an expired url", set("urlExpiresAt", at(0)), bounds},
        {"final results 29 seconds after", set("finalResultExpiresAt", at(929'000)), bounds},
        {"final results 31 seconds after", set("finalResultExpiresAt", at(931'000)), bounds},
        {"a broken snapshot", set("captureSnapshot", {{"state", "ready"}}),
         "Capture acknowledgement is incomplete"},
        {"an unsafe window with broken bounds",
         [](Json &json) {
             // Both groups of checks would refuse this one. The message expected is that of the
             // transport, which proves it is examined before the bounds.
             json["transport"]["type"] = "DICTATION";
             json["windowIndex"] = 9;
         },
         unsafe},
    };
    for (const WindowCase &row : table) {
        // Rebuilt for each row because the change is made in place.
        Json json = windowJson();
        row.change(json);
        EXPECT_EQ(formatFailureOf([&] { TransientStreamWindow::fromJson(json); }), row.failure) << row.name;
    }

    const TransientStreamWindow window = TransientStreamWindow::fromJson(windowJson());
    EXPECT_EQ(window.windowIndex, 2);
    EXPECT_EQ(window.region, QStringLiteral("us-east-1"));
    EXPECT_EQ(window.specialty, QStringLiteral("PRIMARYCARE"));
    EXPECT_EQ(window.captureStopsAt, kServerNow.addSecs(900));
    // The window carries a sequence number of 0 and its snapshot one of 4. The snapshot keeps its
    // own and is not overwritten by the window's.
    EXPECT_EQ(window.captureSnapshot.nextSequenceNo, 4);
}

// --- Segments ---------------------------------------------------------------

TEST(TransientSegmentCandidateWriter, WritesTheTurnsAndMarksItFinal)
{
    TransientRedactionProvenance marker;
    // The span counts characters of "Hi [NAME]": the bracket opens at 3, and the six characters of
    // the marker end just before 9.
    marker.start = 3;
    marker.end = 9;
    marker.category = QStringLiteral("NAME");
    marker.origin = QStringLiteral("provider");
    marker.rule = QStringLiteral("provider-span");
    TransientSegmentCandidate candidate;
    candidate.awsResultId = QStringLiteral("result-1");
    candidate.sequenceNo = 7;
    candidate.activeStartMs = 1000;
    candidate.activeEndMs = 2500;
    // Initialised by position, so the order of the turn's fields matters here: ordinal, speaker,
    // body, redactions.
    candidate.turns = {TransientSanitizedTurn{0, QStringLiteral("1"), QStringLiteral("Hi [NAME]"), {marker}}};
    candidate.clientPhiCategories = {QStringLiteral("NAME")};
    const Json written = candidate.toJson();
    std::vector<std::string> keys;
    // Collects the keys as they are written; ordered_json preserves insertion order, so the
    // comparison below checks the order and not merely the presence of the keys.
    for (const auto &item : written.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"awsResultId", "sequenceNo", "activeStartMs", "activeEndMs",
                                              "turns", "clientPhiCategories", "isFinal", "isPartial"}));
    // Neither flag was set on the candidate. The writer adds both itself, so what it writes is
    // marked as a final result.
    EXPECT_EQ(written["isFinal"], true);
    EXPECT_EQ(written["isPartial"], false);
    // The marker's part is taken from its own toJson, so this line checks where it is placed and
    // leaves its inner form open.
    EXPECT_EQ(written["turns"][0].dump(), R"({"ordinal":0,"speaker":"1","body":"Hi [NAME]","redactions":[)"
                                              + marker.toJson().dump() + "]}");
}

TEST(TransientAppendReceiptReader, NeedsItsSnapshotAndDefaultsTheCounts)
{
    const TransientAppendReceipt receipt =
        TransientAppendReceipt::fromJson({{"captureSnapshot", snapshotJson()}});
    EXPECT_EQ(receipt.captureActiveMs, 0);
    // The snapshot inside says 4, yet the receipt's own count stays 0 when the reply leaves it
    // out; neither is filled from the other.
    EXPECT_EQ(receipt.nextSequenceNo, 0);
    // Counts are read forgivingly, so digits sent as text are accepted.
    EXPECT_EQ(
        TransientAppendReceipt::fromJson({{"captureSnapshot", snapshotJson()}, {"captureActiveMs", "1500"}})
            .captureActiveMs,
        1500);
    // A count without a snapshot is not enough. The snapshot's own message is what surfaces, so
    // the caller sees one text for a missing and for a broken acknowledgement.
    EXPECT_EQ(formatFailureOf([] {
                  TransientAppendReceipt::fromJson({{"captureActiveMs", 1}});
              }),
              "Capture acknowledgement is incomplete");
}

// --- Summaries -------------------------------------------------------------

const QDateTime kDeviceNow(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

TEST(TransientNoteSummaryReader, ReadsFlagsOnlyFromBooleansAndRefusesAMissingId)
{
    // Blank, empty and null ids are treated alike. Each is a value that is present, unlike the
    // case below, where the key itself is missing.
    for (const Json &id : {Json("   "), Json(""), Json(nullptr)})
        EXPECT_EQ(formatFailureOf([&] {
                      TransientNoteSummary::fromJson({{"id", id}}, std::nullopt, kDeviceNow);
                  }),
                  "Transient note summary reference is missing.")
            << id.dump();
    EXPECT_EQ(formatFailureOf([] {
                  TransientNoteSummary::fromJson({{"status", "draft"}}, std::nullopt, kDeviceNow);
              }),
              "Transient note summary reference is missing.");

    // The id is trimmed. Of the three flags only the JSON boolean counts; the text "true" and the
    // number 1 both read as false, so a loosely typed reply cannot mark a note as converted.
    const TransientNoteSummary read = TransientNoteSummary::fromJson(
        {{"id", " tn-1 "}, {"isConverted", "true"}, {"hasUsableDraft", 1}, {"isConversionStaged", true}},
        std::nullopt, kDeviceNow);
    EXPECT_EQ(read.id, QStringLiteral("tn-1"));
    EXPECT_FALSE(read.isConverted);
    EXPECT_FALSE(read.hasUsableDraft);
    EXPECT_TRUE(read.isConversionStaged);
    EXPECT_EQ(read.status, QStringLiteral("unknown"));
    EXPECT_EQ(read.generationStatus, QStringLiteral("not_started"));
}

TEST(TransientNoteSummaryReader, CarriesTheServerClockForward)
{
    // The server says 13:00 while the device says 12:00, so the deadline of 13:10 is ten minutes
    // away and not seventy.
    const QDateTime serverAhead = kDeviceNow.addSecs(3600);
    const TransientNoteSummary summary = TransientNoteSummary::fromJson(
        {{"id", "tn-1"}, {"expiresAt", "2026-05-01T13:10:00Z"}}, serverAhead, kDeviceNow);
    const QDateTime tenMinutesLater = kDeviceNow.addSecs(600);
    // The difference measured on reading is added to the later device time: 12:10 becomes 13:10.
    EXPECT_EQ(summary.currentServerTimeAt(tenMinutesLater), kDeviceNow.addSecs(3600 + 600));
    // The deadline equals the corrected clock: expired.
    EXPECT_FALSE(summary.isExpiredAt(tenMinutesLater.addMSecs(-1)));
    // One millisecond earlier the note was open, so the boundary belongs to the expired side.
    EXPECT_TRUE(summary.isExpiredAt(tenMinutesLater));
    // Without a server clock, the device's.
    const TransientNoteSummary own =
        TransientNoteSummary::fromJson({{"id", "tn-1"}}, std::nullopt, kDeviceNow);
    // With no server time to compare against, the correction is zero and the device time comes
    // back unchanged.
    EXPECT_EQ(own.currentServerTimeAt(tenMinutesLater), tenMinutesLater);
}

TEST(TransientSessionListReader, SkipsWhatIsNoObjectAndFailsOnABrokenItem)
{
    // The number 3 and the text "x" are passed over, and the objects around them keep their order.
    const TransientSessionListResponse list = TransientSessionListResponse::fromJson(
        {{"serverNow", "2026-05-01T13:00:00Z"},
         {"sessions", Json::array({3, {{"id", "a"}}, "x", {{"id", "b"}}})}},
        kDeviceNow);
    ASSERT_EQ(list.sessions.size(), 2);
    EXPECT_EQ(list.sessions[0].id, QStringLiteral("a"));
    // The item names no clock of its own, so it takes the list's 13:00, one hour ahead of the
    // device. Its expiry is then judged by the server's time.
    EXPECT_EQ(list.sessions[1].serverNow, kDeviceNow.addSecs(3600));
    EXPECT_TRUE(TransientSessionListResponse::fromJson(Json::object(), kDeviceNow).sessions.isEmpty());
    // Here "sessions" is a single object where an array is expected. It reads as an empty list and
    // is not taken for one session.
    EXPECT_TRUE(
        TransientSessionListResponse::fromJson({{"sessions", {{"id", "a"}}}}, kDeviceNow).sessions.isEmpty());
    // Skipping applies to entries that are not objects. An object without a usable id fails the
    // whole list, even though the entry before it is good, so no note disappears silently.
    EXPECT_EQ(formatFailureOf([] {
                  TransientSessionListResponse::fromJson(
                      {{"sessions", Json::array({{{"id", "a"}}, {{"id", " "}}})}}, kDeviceNow);
              }),
              "Transient note summary reference is missing.");
}

// --- Other replies ------------------------------------------------------------

TEST(TransientReplyReaders, RefuseRepliesMissingWhatTheCallerActsOn)
{
    // The smallest session needed by the replies below; its own reader fills in the rest.
    const Json session = {{"id", "tn-1"}};
    const char *generation = "Transient generation response is incomplete";
    const char *grace = "Conversion grace response is incomplete";
    const char *conversion = "Transient conversion response is incomplete";
    // The lambdas capture by reference and run within this test, while the session and the
    // messages are still in scope.
    const std::pair<std::function<void()>, const char *> table[] = {
        {[&] {
             TransientGenerationResponse::fromJson({{"status", "queued"}});
         },
         generation},
        {[&] {
             // A session given as text is refused just like an absent one; the id alone is not
             // accepted in its place.
             TransientGenerationResponse::fromJson({{"session", "tn-1"}});
         },
         generation},
        {[&] {
             // The flag is required: leaving it out refuses the reply instead of assuming a value.
             TransientConversionGrace::fromJson({{"session", session}, {"deadline", "2026-05-01T12:15:00Z"}});
         },
         grace},
        {[&] {
             // The text "true" does not satisfy the flag, which has to be a JSON boolean.
             TransientConversionGrace::fromJson(
                 {{"session", session}, {"deadline", "2026-05-01T12:15:00Z"}, {"nonRenewable", "true"}});
         },
         grace},
        {[&] {
             // Session readers treat an unreadable time as absent, but the deadline is what the
             // caller acts on here, so the whole reply is refused.
             TransientConversionGrace::fromJson(
                 {{"session", session}, {"deadline", "later"}, {"nonRenewable", true}});
         },
         grace},
        {[&] {
             // A patient id does not make up for a blank note id when there is no session either.
             TransientConvertResponse::fromJson({{"patientId", "p-1"}, {"noteId", "  "}});
         },
         conversion},
    };
    for (const auto &[read, failure] : table)
        EXPECT_EQ(formatFailureOf(read), failure);

    const TransientGenerationResponse generated =
        TransientGenerationResponse::fromJson({{"session", session}});
    // The status is not essential: the session is there, so a missing status reads as "unknown"
    // and does not refuse the reply.
    EXPECT_EQ(generated.status, QStringLiteral("unknown"));
    const TransientConversionGrace opened = TransientConversionGrace::fromJson(
        {{"session", session}, {"deadline", "2026-05-01T12:15:00Z"}, {"nonRenewable", true}});
    // The reply names no grace period, and 900 seconds, a quarter of an hour, is what the reader
    // supplies.
    EXPECT_EQ(opened.gracePeriodSeconds, 900);
    // Either a note id or a session is enough for a conversion reply. This one has just the note
    // id, and the next has just the session.
    const TransientConvertResponse byNote = TransientConvertResponse::fromJson({{"noteId", "n-1"}});
    EXPECT_FALSE(byNote.session);
    EXPECT_EQ(byNote.noteId, QStringLiteral("n-1"));
    EXPECT_TRUE(TransientConvertResponse::fromJson({{"session", session}}).session);

    // The share's own fields and its URL lie side by side in the reply; the reader sorts them into
    // the nested share and the address beside it, which it trims.
    const TransientShareCreateResponse share =
        TransientShareCreateResponse::fromJson({{"shareId", "s-1"},
                                                {"expiresAt", "2026-05-01T13:00:00Z"},
                                                {"shareUrl", " https://share.example/s-1 "}});
    EXPECT_EQ(share.share.shareId, QStringLiteral("s-1"));
    EXPECT_EQ(share.share.expiresAt, kDeviceNow.addSecs(3600));
    // No revocation time in the reply means the share has not been revoked, so the field stays
    // empty.
    EXPECT_FALSE(share.share.revokedAt);
    EXPECT_EQ(share.shareUrl, QStringLiteral("https://share.example/s-1"));
}

// --- Texts -----------------------------------------------------------------

TEST(TransientNoteTexts, TemplateLabelsAndTheShareNotice)
{
    // The label function trims and ignores case on its own, so it also copes with a key that never
    // went through a reader. A null text, an absent key and an unknown template all end at the
    // general label.
    const std::pair<std::optional<QString>, const char *> labels[] = {
        {QStringLiteral(" SOAP "), "Progress Note"},
        {QStringLiteral("progress"), "Progress Note"},
        {QStringLiteral("consult"), "Consultation Note"},
        {QStringLiteral("H&P"), "History & Physical"},
        {QStringLiteral("hp"), "History & Physical"},
        {QStringLiteral("admission"), "History & Physical"},
        {QStringLiteral("discharge"), "Discharge Summary"},
        {QStringLiteral("cardiology"), "Transient Note"},
        {QString(), "Transient Note"},
        {std::nullopt, "Transient Note"},
    };
    for (const auto &[key, label] : labels)
        EXPECT_EQ(transientNoteTemplateLabel(key).toStdString(), label)
            << key.value_or(QStringLiteral("<none>")).toStdString();

    // Normalised on reading, the label is the same.
    for (const char *wire : {"SOAP", "Admission", "hp"}) {
        // Reading turns "SOAP" into "progress" before the label is looked up, whereas the
        // comparison passes the raw wire text. Both routes must end at the same label, or one note
        // would be named differently from screen to screen.
        const TransientNoteSummary read =
            TransientNoteSummary::fromJson({{"id", "a"}, {"noteTemplate", wire}}, std::nullopt, kDeviceNow);
        EXPECT_EQ(transientNoteTemplateLabel(read.noteTemplate),
                  transientNoteTemplateLabel(QString::fromLatin1(wire)));
    }

    // The dash is written as its UTF-8 bytes. The literal has to be split before "and": a
    // hexadecimal escape takes in as many hexadecimal digits as follow, and the letter a would be
    // read as part of the last byte.
    const QString tail = QString::fromUtf8(" Its fixed link expires in 60 minutes\xE2\x80\x94or sooner if "
                                           "this Transient Note expires\xE2\x80\x94"
                                           "and cannot be extended.");
    // The argument changes just the first sentence, about what the copy may contain; the sentence
    // on expiry is the same for both.
    EXPECT_EQ(transientShareNotice(true),
              QStringLiteral("The shared copy is immutable and may contain PHI.") + tail);
    EXPECT_EQ(transientShareNotice(false),
              QStringLiteral("The shared copy is immutable and receives a fresh privacy scan.") + tail);
}

// --- The error ------------------------------------------------------------

struct SafeMessageCase {
    const char *name;
    qint64 status;
    const char *message;
    // Passed to the exception apart from the body. The first row has the code in both places, the
    // rate limit row has it here alone.
    std::optional<QString> code;
    std::optional<Json> body;
    // Null marks the one row whose expected text needs 64 repeated characters and is put together
    // in the loop.
    const char *expected;
};

// The text has two parts decided separately: a message fit for display, and a support reference
// added when the body holds a usable trace id.
TEST(TransientApiExceptionMessages, SafeMessageWithItsSupportReference)
{
    const char *conflict = "That note changed elsewhere, reload it.";
    // A trace id counts when it is text of 6 to 64 characters after trimming: "abcdef" is shown,
    // "abcde" and 65 characters are dropped. A blank inside it or a number in its place drops it
    // too, and the message then stands alone. The id is found at the top level or under "error".
    // For the message, a known code beats the server's own wording, and wording unfit for users
    // gives way to a general text for the status.
    const SafeMessageCase table[] = {
        {"a 409 with a client-safe message and a trace id", 409, conflict, QStringLiteral("VERSION_CONFLICT"),
         Json{{"error", {{"message", conflict}, {"code", "VERSION_CONFLICT"}, {"traceId", "trace_12-ab"}}}},
         "That note changed elsewhere, reload it. Support reference: trace_12-ab."},
        {"the top-level trace id, trimmed", 500, "boom", std::nullopt, Json{{"traceId", "  abcdef  "}},
         "A server error occurred. Please try again later. Support reference: abcdef."},
        {"a trace id of five characters", 409, conflict, std::nullopt, Json{{"traceId", "abcde"}}, conflict},
        {"a trace id of 64 characters", 404, "gone", std::nullopt, Json{{"traceId", std::string(64, 'x')}},
         nullptr},
        {"a trace id of 65 characters", 404, "gone", std::nullopt, Json{{"traceId", std::string(65, 'x')}},
         "The requested resource was not found."},
        {"a blank inside the trace id", 409, conflict, std::nullopt, Json{{"traceId", "abc def"}}, conflict},
        {"a numeric trace id", 409, conflict, std::nullopt, Json{{"traceId", 1234567}}, conflict},
        {"a code from the table wins", 409, conflict, QStringLiteral("rate_limit_exceeded"), std::nullopt,
         "Too many requests. Please wait a moment and try again."},
        {"server text that is not for users", 400, "TypeError at Object.<anonymous> (node_modules/x.js)",
         std::nullopt, std::nullopt, "The request could not be completed. Please check your input."},
        {"the client's own 401", 401, "Authentication required for transient note operations.", std::nullopt,
         std::nullopt, "Authentication required. Please sign in again."},
    };
    for (const SafeMessageCase &row : table) {
        const TransientApiException error(row.status, QString::fromUtf8(row.message), row.code, row.body);
        // Row texts are used as they are; the null row gets its reference built here from the same
        // 64 characters that its body carries.
        const std::string expected =
            row.expected
                ? row.expected
                : "The requested resource was not found. Support reference: " + std::string(64, 'x') + ".";
        EXPECT_EQ(error.safeDisplayMessage().toStdString(), expected) << row.name;
        // Screens show exactly this, whatever way they are handed the error.
        EXPECT_EQ(sanitizeErrorForDisplay(std::make_exception_ptr(error)).toStdString(), expected)
            << row.name;
        // A caller's own lead-in goes in front, joined by a full stop and a blank, and the rest
        // stays identical, support reference included.
        EXPECT_EQ(sanitizeErrorForDisplay(error, QStringLiteral("Could not save")).toStdString(),
                  "Could not save. " + expected)
            << row.name;
    }
}

TEST(TransientApiExceptionMessages, TextFormAndTheRetryUnderANewKey)
{
    const TransientApiException error(502, QStringLiteral("Transient API request failed."));
    EXPECT_EQ(error.toString(), QStringLiteral("TransientApiException(502): Transient API request failed."));
    // what() carries the same text as toString, so a log that knows only std::exception still
    // shows the status.
    EXPECT_STREQ(error.what(), "TransientApiException(502): Transient API request failed.");
    // Without a body there is nothing to ask for a retry and no trace id to refer to.
    EXPECT_FALSE(error.retryWithNewIdempotencyKey());
    EXPECT_FALSE(error.supportReference());

    // The flag is looked for at the top level and inside "error", and a boolean true in either
    // place is enough. The last row shows that a false on top does not cancel a true below it. The
    // text "true" does not count, and an "error" that is itself a text is passed over without
    // failing.
    const std::pair<Json, bool> bodies[] = {
        {{{"retryWithNewIdempotencyKey", true}}, true},
        {{{"error", {{"retryWithNewIdempotencyKey", true}}}}, true},
        {{{"retryWithNewIdempotencyKey", "true"}}, false},
        {{{"error", "retryWithNewIdempotencyKey"}}, false},
        {{{"retryWithNewIdempotencyKey", false}, {"error", {{"retryWithNewIdempotencyKey", true}}}}, true},
    };
    for (const auto &[body, retry] : bodies)
        EXPECT_EQ(
            TransientApiException(409, QStringLiteral("m"), std::nullopt, body).retryWithNewIdempotencyKey(),
            retry)
            << body.dump();
}

} // namespace
} // namespace np::test
