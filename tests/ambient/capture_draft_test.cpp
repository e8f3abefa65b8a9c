/*
 * Runs capture records, as JSON, through AmbientCaptureDraft::fromJson and checks which are
 * accepted and with what message the others are refused. The reader test starts from one valid
 * record and alters it, so a result can be traced to the alteration. The later tests follow an
 * accepted draft onward: written back as JSON, given a recording id, then turned into an
 * AmbientGenerationRequest whose body is compared as text. The request's own limits are tested
 * separately, by constructing it directly.
 */
#include "app/ambient/ambient_capture_draft.h"
#include "app/ambient/ambient_generation_request.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Messages are compared as whole strings, so rewording one in the reader breaks these tests.
// Timing faults have their own text, which lets a case show which check refused the record.
const std::string kReceipt = "Unsupported protected capture receipt";
const std::string kTiming = "Unsupported protected capture timing";

// The default capturedAt equals startedAt in record(), because the reader refuses a calendar whose
// instant differs from the recording's start. With an offset of 60 minutes, 09:00Z is 10:00 local
// time, still on 2026-01-01.
Json calendar(const char *capturedAt = "2026-01-01T09:00:00.000Z")
{
    return {{"schemaVersion", "capture-calendar-v1"},
            {"capturedAt", capturedAt},
            {"calendarDate", "2026-01-01"},
            {"utcOffsetMinutes", 60}};
}

// A capture record as the journal keeps it.
Json record()
{
    // Key order matters here: ordered_json keeps it, and the round-trip test compares dumped text.
    // The span from start to end is 12 min 30.25 s, or 750,250 ms, while activeCaptureMs is
    // 700,250, so 50 s of it were not active capture.
    Json json = Json::parse(R"({"version":2,"operationId":"operation-0001","recordingId":null,
        "profile":{"id":"soap","version":"2026.01.15","display":"SOAP note","loincCode":"11506-3"},
        "audio":{"path":"/data/recordings/recording_1767258000000.wav.enc",
                 "startedAt":"2026-01-01T09:00:00.000Z","endedAt":"2026-01-01T09:12:30.250Z",
                 "activeCaptureMs":700250,"deviceInfo":{"platform":"linux","hostName":"ward-3"},
                 "captureCalendar":null}})");
    json["audio"]["captureCalendar"] = calendar();
    return json;
}

// What the reader says: "accepted" or its refusal.
std::string readerSays(const Json &json)
{
    // Only FormatException is turned into text. An exception of another type leaves this function
    // and fails the test.
    try {
        AmbientCaptureDraft::fromJson(json);
    } catch (const FormatException &error) {
        return error.what();
    }
    return "accepted";
}

struct ReaderCase {
    const char *name;
    std::function<void(Json &)> change;
    std::string expected;
};

// Several limits are tested from both sides, such as 120 and 121 characters of display, or 12 and
// 11 of operation id. A float of 1.0 is refused as active time although its value is whole, so the
// JSON type counts and not just the number.
TEST(AmbientCaptureDraft, ReaderAcceptsOnlyWellFormedRecordsOfEitherVersion)
{
    const std::vector<ReaderCase> cases = {
        {"as written", [](Json &) {}, "accepted"},
        {"no calendar observed", [](Json &r) { r["audio"]["captureCalendar"] = nullptr; }, "accepted"},
        {"version 1 without a calendar",
         [](Json &r) {
             // Version 1 may leave the calendar key out or hold null in it, but may not carry a
             // calendar. Version 2 must have the key, and null is how it says that no calendar was
             // observed.
             r["version"] = 1;
             r["audio"].erase("captureCalendar");
         },
         "accepted"},
        {"version 1 with a null calendar",
         [](Json &r) {
             r["version"] = 1;
             r["audio"]["captureCalendar"] = nullptr;
         },
         "accepted"},
        {"version 1 with a calendar", [](Json &r) { r["version"] = 1; }, kReceipt},
        {"version 2 without the calendar key", [](Json &r) { r["audio"].erase("captureCalendar"); },
         kReceipt},
        {"version 3", [](Json &r) { r["version"] = 3; }, kReceipt},
        {"version as text", [](Json &r) { r["version"] = "2"; }, kReceipt},
        {"not an object", [](Json &r) { r = Json::array(); }, kReceipt},
        {"operation id of 12 characters", [](Json &r) { r["operationId"] = "operation-01"; }, "accepted"},
        {"operation id of 11 characters", [](Json &r) { r["operationId"] = "operation-1"; }, kReceipt},
        {"operation id with a slash", [](Json &r) { r["operationId"] = "operation/0001"; }, kReceipt},
        {"recording id set", [](Json &r) { r["recordingId"] = "rec_1"; }, "accepted"},
        {"recording id absent", [](Json &r) { r.erase("recordingId"); }, "accepted"},
        {"recording id empty", [](Json &r) { r["recordingId"] = ""; }, kReceipt},
        {"recording id a number", [](Json &r) { r["recordingId"] = 7; }, kReceipt},
        {"profile missing", [](Json &r) { r.erase("profile"); }, kReceipt},
        {"audio an array", [](Json &r) { r["audio"] = Json::array(); }, kReceipt},
        {"display of 120 characters", [](Json &r) { r["profile"]["display"] = std::string(120, 'd'); },
         "accepted"},
        {"display of 121 characters", [](Json &r) { r["profile"]["display"] = std::string(121, 'd'); },
         kReceipt},
        {"display of 120 non-ASCII characters",
         [](Json &r) {
             // Each é takes two bytes in UTF-8, so this text is 240 bytes long but 120 characters.
             // Its acceptance shows that the limit of 120 counts characters, not bytes.
             std::string text;
             for (int i = 0; i < 120; ++i)
                 text += "\xc3\xa9"; // é
             r["profile"]["display"] = text;
         },
         "accepted"},
        {"note type key with @", [](Json &r) { r["profile"]["id"] = "soap@2"; }, kReceipt},
        {"profile version unpadded", [](Json &r) { r["profile"]["version"] = "2026.1.15"; }, kReceipt},
        {"profile version in Arabic-Indic digits",
         [](Json &r) { r["profile"]["version"] = "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa6.01.15"; }, kReceipt},
        {"LOINC code of eight digits", [](Json &r) { r["profile"]["loincCode"] = "12345678-9"; }, "accepted"},
        {"LOINC code of nine digits", [](Json &r) { r["profile"]["loincCode"] = "123456789-0"; }, kReceipt},
        {"LOINC code with two check digits", [](Json &r) { r["profile"]["loincCode"] = "11506-33"; },
         kReceipt},
        {"LOINC code without digits before the dash", [](Json &r) { r["profile"]["loincCode"] = "-3"; },
         kReceipt},
        {"plain recording path", [](Json &r) { r["audio"]["path"] = "/data/recording_1.wav"; }, kReceipt},
        {"path of 2,049 characters",
         [](Json &r) { r["audio"]["path"] = std::string(2045, 'p').append(".enc"); }, kReceipt},
        {"active time negative", [](Json &r) { r["audio"]["activeCaptureMs"] = -1; }, kReceipt},
        {"active time as a float", [](Json &r) { r["audio"]["activeCaptureMs"] = 1.0; }, kReceipt},
        {"device info an array", [](Json &r) { r["audio"]["deviceInfo"] = Json::array(); }, kReceipt},
        {"start missing", [](Json &r) { r["audio"].erase("startedAt"); }, kTiming},
        {"start not a date", [](Json &r) { r["audio"]["startedAt"] = "yesterday"; }, kTiming},
        {"end before start", [](Json &r) { r["audio"]["endedAt"] = "2026-01-01T08:59:59.999Z"; }, kTiming},
        {"end at start", [](Json &r) { r["audio"]["endedAt"] = "2026-01-01T09:00:00.000Z"; }, "accepted"},
        {"bad profile and bad timing",
         [](Json &r) {
             // With two faults in one record the receipt message wins, so the profile fault is
             // reported ahead of the timing fault. Swapping that order in the reader would change
             // the message expected here.
             r["profile"]["loincCode"] = "x";
             r["audio"].erase("endedAt");
         },
         kReceipt},
        {"calendar of another start",
         [](Json &r) { r["audio"]["captureCalendar"] = calendar("2026-01-01T09:00:00.001Z"); },
         "Capture calendar does not match recording start"},
        {"calendar malformed", [](Json &r) { r["audio"]["captureCalendar"]["utcOffsetMinutes"] = 6000; },
         "Unsupported capture calendar evidence"},
    };
    for (const ReaderCase &c : cases) {
        // Each case gets its own record, since the change edits it in place and would otherwise
        // carry over into the next case.
        Json json = record();
        c.change(json);
        EXPECT_EQ(readerSays(json), c.expected) << c.name;
    }
}

TEST(AmbientCaptureDraft, WritesVersionTwoWithKeysInOrderAndReadsItBack)
{
    const AmbientCaptureDraft draft = AmbientCaptureDraft::fromJson(record());
    EXPECT_EQ(draft.toJson().dump(), record().dump());
    ASSERT_TRUE(draft.audio().captureCalendar());
    EXPECT_EQ(draft.audio().activeCaptureMs(), 700250);

    // A version 1 record without the calendar key is read as a draft with no calendar, and it is
    // written back in version 2 form.
    Json legacy = record();
    legacy["version"] = 1;
    legacy["audio"].erase("captureCalendar");
    legacy["recordingId"] = "rec-9";
    const AmbientCaptureDraft old = AmbientCaptureDraft::fromJson(legacy);
    EXPECT_FALSE(old.audio().captureCalendar());
    // The expected text keeps version 2 from record() and has the calendar key present with null,
    // not left out, because the reader refuses version 2 without that key.
    Json upgraded = record();
    upgraded["recordingId"] = "rec-9";
    upgraded["audio"]["captureCalendar"] = nullptr;
    EXPECT_EQ(old.toJson().dump(), upgraded.dump());
    EXPECT_EQ(AmbientCaptureDraft::fromJson(old.toJson()).toJson(), old.toJson());
}

TEST(AmbientCaptureDraft, RequestNeedsTheUploadedRecording)
{
    const AmbientCaptureDraft draft = AmbientCaptureDraft::fromJson(record());
    // record() holds a null recordingId, and a request has to name a recording, so none can be
    // made yet.
    EXPECT_THROW(draft.request(), std::invalid_argument);
    // The space makes the id invalid, so withRecording refuses it at once instead of leaving that
    // to request().
    EXPECT_THROW(draft.withRecording(QStringLiteral("rec 1")), std::invalid_argument);

    // withRecording returns a new draft and leaves the old one without an id.
    const AmbientCaptureDraft uploaded = draft.withRecording(QStringLiteral("rec-1"));
    EXPECT_EQ(draft.recordingId(), std::nullopt);
    EXPECT_EQ(uploaded.recordingId(), QStringLiteral("rec-1"));
    EXPECT_EQ(uploaded.toJson()["recordingId"], "rec-1");
    const AmbientGenerationRequest request = uploaded.request();
    EXPECT_EQ(request.operationId(), QStringLiteral("operation-0001"));
    // The body is compared as exact text, so key order and the lack of spaces count. From the
    // profile only the id and version are sent, under other key names; display and LOINC code stay
    // out.
    EXPECT_EQ(
        request.body(),
        QStringLiteral(
            R"({"contractVersion":"ambient-master-note-operation-v1","operationId":"operation-0001",)"
            R"("recordingIds":["rec-1"],"profile":{"noteTypeKey":"soap","profileVersion":"2026.01.15"}})"));
}

TEST(AmbientGenerationRequest, RefusesAnythingButASavedProfileAndOneToThirtyTwoDistinctRecordings)
{
    const CanonicalNoteProfile soap(QStringLiteral("soap"), QStringLiteral("2026.01.15"),
                                    QStringLiteral("SOAP"), QStringLiteral("11506-3"));
    // Gives rec-0 up to rec-(count - 1), all distinct, so the refusal of 33 comes from the count
    // and not from a repeated id.
    auto ids = [](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << QStringLiteral("rec-%1").arg(i);
        return list;
    };
    const struct {
        const char *name;
        QString operationId;
        CanonicalNoteProfile profile;
        QStringList recordingIds;
        bool accepted;
    } cases[] = {
        {"one recording", QStringLiteral("operation-01"), soap, ids(1), true},
        {"32 recordings", QStringLiteral("operation-01"), soap, ids(32), true},
        {"33 recordings", QStringLiteral("operation-01"), soap, ids(33), false},
        {"no recording", QStringLiteral("operation-01"), soap, {}, false},
        {"a recording twice",
         QStringLiteral("operation-01"),
         soap,
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")},
         false},
        {"an empty recording id", QStringLiteral("operation-01"), soap, {QString()}, false},
        {"a recording id with a slash", QStringLiteral("operation-01"), soap, {QStringLiteral("a/b")}, false},
        {"operation id of 11 characters", QStringLiteral("operation-1"), soap, ids(1), false},
        {"operation id of 101 characters", QString(101, QLatin1Char('o')), soap, ids(1), false},
        {"note type key with @", QStringLiteral("operation-01"),
         CanonicalNoteProfile(QStringLiteral("soap@1"), QStringLiteral("2026.01.15"), {}, {}), ids(1), false},
        {"profile version as a date", QStringLiteral("operation-01"),
         CanonicalNoteProfile(QStringLiteral("soap"), QStringLiteral("2026-01-15"), {}, {}), ids(1), false},
    };
    for (const auto &c : cases) {
        // Stays as it is unless the constructor throws invalid_argument, so one comparison below
        // covers accepted and refused cases alike.
        std::string outcome = "accepted";
        try {
            const AmbientGenerationRequest request(c.operationId, c.profile, c.recordingIds);
            // An accepted request must put every selected recording in its body: 32 ids in, 32 in
            // the array.
            EXPECT_EQ(Json::parse(request.body().toStdString())["recordingIds"].size(),
                      std::size_t(c.recordingIds.size()))
                << c.name;
        } catch (const std::invalid_argument &error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome,
                  c.accepted ? "accepted" : "A saved clinical profile and recording selection are required")
            << c.name;
    }
}

} // namespace
} // namespace np
