/*
 * Checks how the dictation service reads server replies, by taking a valid reply, changing or
 * removing a few fields and comparing how the call ends. The changed() helper edits the JSON,
 * answerOnce serves it for a single request, and outcome() turns the result into the line stored
 * in the case. Tables cover stream sessions, draft saves and both ways of recovering a draft; the
 * remaining tests cover draft creation, append counts, transport and status failures, revision
 * targets and note type labels. Because an injected answer is used up by one request, it must be
 * set again before each call that needs it.
 */
#include "tests/dictation/dictation_api_fixture.h"

#include <functional>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// A reply field changed, or removed when `value` is none.
struct Change {
    // A JSON Pointer such as /segments/0/endMs, where a number selects an array element.
    // Json(nullptr) as the value writes an explicit null, which several cases need to tell apart
    // from a removed field.
    std::string pointer;
    std::optional<Json> value;
};

// Works on its own copy and applies the changes in order. Assigning through a pointer also creates
// an object member that was not there, which is how the cases add unexpected fields.
Json changed(Json document, const std::vector<Change> &changes)
{
    for (const Change &change : changes) {
        const Json::json_pointer at(change.pointer);
        if (change.value)
            document[at] = *change.value;
        else
            document[at.parent_pointer()].erase(at.back());
    }
    return document;
}

// An empty list of changes sends the valid reply and expects "ok". That case shows that the other
// refusals in the table come from their changes and not from the base document.
struct ReplyCase {
    const char *name;
    std::vector<Change> changes;
    const char *outcome;
};

std::string caseName(const ::testing::TestParamInfo<ReplyCase> &info)
{
    return info.param.name;
}

// --- Stream windows ---------------------------------------------------------------

Json streamData()
{
    // A valid answer, where the region in the URL and the one under transport agree. The two
    // expiry times differ on purpose in form, one with milliseconds and one without, and both must
    // be readable.
    return {
        {"sessionId", "dsess-9"},
        {"awsSessionId", "6f1c2a0e-0000-4000-8000-000000000009"},
        {"url",
         DictationContract::streamUrl(QStringLiteral("us-east-1"), QStringLiteral("aws-9")).toStdString()},
        {"urlExpiresAt", "2026-01-05T09:05:00.000Z"},
        {"streamExpiresAt", "2026-01-05T09:15:00Z"},
        {"transport",
         {{"region", "us-east-1"},
          {"mediaEncoding", "pcm"},
          {"sampleRateHz", 16000},
          {"type", "DICTATION"},
          {"contentIdentificationType", "PHI"}}}};
}

// Combines the backend fixture with the table parameter, so each case runs against a backend of
// its own.
class StreamReplies : public DictationApiFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(StreamReplies, AreTrustedOnlyWhenCompleteAndPointingAtTheRegionsSpeechEndpoint)
{
    // The pattern has to match the request that issueStreamSession sends; otherwise the contract's
    // own reply would be read instead of the changed one.
    answerOnce("POST", kDictationRoute + QStringLiteral("/stream-url"),
               {{"data", changed(streamData(), GetParam().changes)}});
    EXPECT_EQ(outcome(service().issueStreamSession(QStringLiteral("enc-3"), QStringLiteral("dict-0001"))),
              GetParam().outcome);
}

// Used when a field is missing, empty or unreadable, including a URL whose scheme is not wss and
// an expiry that is no time.
const char *const kIncomplete = "format: Dictation stream response is incomplete";
// Used when the fields can be read but the host, the region or an audio parameter is not the
// expected one. A missing transport object also ends here and not as incomplete.
const char *const kUnsafe = "format: Dictation stream parameters are unsafe";

// The region is changed only under transport, so other_region fails because it no longer fits the
// host in the URL. The sample rate must be the number 16000, and the same digits as text are
// refused, whereas a numeric session id is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamReplies,
    ::testing::Values(
        ReplyCase{"as_issued", {}, "ok"}, ReplyCase{"numeric_session_id", {{"/sessionId", Json(42)}}, "ok"},
        ReplyCase{"no_session_id", {{"/sessionId", std::nullopt}}, kIncomplete},
        ReplyCase{"empty_aws_session_id", {{"/awsSessionId", Json("")}}, kIncomplete},
        ReplyCase{"https_url",
                  {{"/url", Json("https://transcribestreaming.us-east-1.amazonaws.com:8443/x")}},
                  kIncomplete},
        ReplyCase{"no_url", {{"/url", std::nullopt}}, kIncomplete},
        ReplyCase{"bad_expiry", {{"/urlExpiresAt", Json("soon")}}, kIncomplete},
        ReplyCase{"no_stream_expiry", {{"/streamExpiresAt", std::nullopt}}, kIncomplete},
        ReplyCase{"untrusted_host",
                  {{"/url", Json("wss://speech.example.com:8443/medical-stream-transcription-websocket")}},
                  kUnsafe},
        ReplyCase{"other_region", {{"/transport/region", Json("eu-west-1")}}, kUnsafe},
        ReplyCase{"no_transport", {{"/transport", std::nullopt}}, kUnsafe},
        ReplyCase{"other_sample_rate", {{"/transport/sampleRateHz", Json(8000)}}, kUnsafe},
        ReplyCase{"sample_rate_as_text", {{"/transport/sampleRateHz", Json("16000")}}, kUnsafe},
        ReplyCase{"other_encoding", {{"/transport/mediaEncoding", Json("flac")}}, kUnsafe},
        ReplyCase{"conversation", {{"/transport/type", Json("CONVERSATION")}}, kUnsafe},
        ReplyCase{
            "no_phi_identification", {{"/transport/contentIdentificationType", Json("NONE")}}, kUnsafe}),
    caseName);

// --- Draft saves ------------------------------------------------------------------

class DraftSaveReplies : public DictationApiFixture, public ::testing::WithParamInterface<ReplyCase> {};

// The call saves on top of version 3 and the unchanged reply reports version 4.
TEST_P(DraftSaveReplies, NeedAnExactVersionTheNoteAndTheSaveTime)
{
    const Json data = {{"noteId", "dict-0001"}, {"version", 4}, {"savedAt", "2026-01-05T09:00:00.000Z"}};
    answerOnce("PATCH", kDictationRoute + QStringLiteral("/notes/{noteId}/draft"),
               {{"data", changed(data, GetParam().changes)}});
    EXPECT_EQ(outcome(service().saveDraftText(QStringLiteral("text"), QStringLiteral("enc-3"), 3,
                                              QStringLiteral("dict-0001"))),
              GetParam().outcome);
}

// The version must be a positive JSON integer. Text and the float 4.0 are refused although their
// values would fit, and so is 9007199254740992, which is 2 to the power 53 and one more than the
// largest integer that doubles represent without ambiguity.
const char *const kVersionInvalid = "format: Dictation version is invalid";
// Covers the other two fields: a note id that is empty and a save time that is missing or
// unreadable.
const char *const kSaveIncomplete = "format: Dictation draft-save response is incomplete";

INSTANTIATE_TEST_SUITE_P(
    Cases, DraftSaveReplies,
    ::testing::Values(
        ReplyCase{"as_saved", {}, "ok"},
        ReplyCase{"version_as_text", {{"/version", Json("3")}}, kVersionInvalid},
        ReplyCase{"version_as_float", {{"/version", Json(4.0)}}, kVersionInvalid},
        ReplyCase{"version_zero", {{"/version", Json(0)}}, kVersionInvalid},
        ReplyCase{"version_beyond_safe", {{"/version", Json(9'007'199'254'740'992LL)}}, kVersionInvalid},
        ReplyCase{"no_version", {{"/version", std::nullopt}}, kVersionInvalid},
        ReplyCase{"no_saved_at", {{"/savedAt", std::nullopt}}, kSaveIncomplete},
        ReplyCase{"saved_at_not_a_time", {{"/savedAt", Json("yesterday")}}, kSaveIncomplete},
        ReplyCase{"empty_note", {{"/noteId", Json("")}}, kSaveIncomplete}),
    caseName);

// --- Recovery -----------------------------------------------------------------------

Json recoveryData()
{
    // A recovery with one spoken segment and one gap. "Knee pain." has 10 characters, so the items
    // 0 to 4 and 9 to 10 lie inside it, the second ending exactly at the end. Offsets and
    // confidence appear partly as text or as whole floats and one type has blanks and a capital,
    // because recovery must accept these forms. The gap segment has no text.
    return {{"noteId", "dict-0001"},
            {"encounterId", "enc-3"},
            {"patientId", "patient-3"},
            {"crashBoundaryRecovered", true},
            {"segments",
             {{{"resultId", "r-0"},
               {"sequenceNo", 0},
               {"startMs", 0},
               {"endMs", 900},
               {"finalText", "Knee pain."},
               {"gap", false},
               {"confidenceMetadata",
                {{"items",
                  {{{"startOffset", "0"},
                    {"endOffset", 4.0},
                    {"confidence", "0.91"},
                    {"type", " Pronunciation "}},
                   {{"startOffset", 9}, {"endOffset", 10}, {"confidenceMissing", true}}}},
                 {"mean", 0.91},
                 {"totalCount", 2}}}},
              {{"resultId", "r-1"}, {"sequenceNo", 1}, {"startMs", 900}, {"endMs", 1500}, {"gap", true}}}},
            {"draftText", "Knee pain."},
            {"draftVersion", 3}};
}

// Covers recovery of a draft the caller has picked, where the reply is held against the chosen
// note and version.
class SelectedRecoveryReplies : public DictationApiFixture,
                                public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SelectedRecoveryReplies, MustBeExactlyTheDraftThatWasChosen)
{
    answerOnce("POST", kDictationRoute + QStringLiteral("/notes/{noteId}/recover"),
               {{"data", changed(recoveryData(), GetParam().changes)}});
    // The binding asks for dict-0001 at version 3 in enc-3, the same values that recoveryData
    // returns. A reply that differs in any of the three is refused.
    EXPECT_EQ(outcome(service().recoverDraft(DictationDraftOpenBinding(QStringLiteral("dict-0001"), 3),
                                             QStringLiteral("enc-3"))),
              GetParam().outcome);
}

// Version 4 gets this message because it is readable but not the one chosen. The text "3" fails
// earlier, while the version is being read, and gets the version message instead.
const char *const kSelectedInvalid = "format: Selected Dictation recovery is invalid";

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedRecoveryReplies,
    ::testing::Values(ReplyCase{"as_recovered", {}, "ok"},
                      ReplyCase{"other_note", {{"/noteId", Json("dict-0002")}}, kSelectedInvalid},
                      ReplyCase{"other_encounter", {{"/encounterId", Json("enc-1")}}, kSelectedInvalid},
                      ReplyCase{"blank_patient", {{"/patientId", Json("  ")}}, kSelectedInvalid},
                      ReplyCase{"numeric_patient", {{"/patientId", Json(3)}}, kSelectedInvalid},
                      ReplyCase{"other_version", {{"/draftVersion", Json(4)}}, kSelectedInvalid},
                      ReplyCase{"version_as_text", {{"/draftVersion", Json("3")}}, kVersionInvalid},
                      ReplyCase{
                          "null_text_after_first_save", {{"/draftText", Json(nullptr)}}, kSelectedInvalid},
                      ReplyCase{"numeric_text", {{"/draftText", Json(5)}}, kSelectedInvalid},
                      ReplyCase{"no_text", {{"/draftText", std::nullopt}}, kSelectedInvalid}),
    caseName);

TEST_F(DictationApiFixture, ASelectedFirstVersionMayHaveNoTextYet)
{
    // Version 1 is the one version at which these tests allow a null text; the table above refuses
    // the same null at version 3.
    const auto binding = DictationDraftOpenBinding(QStringLiteral("dict-0001"), 1);
    const QString route = kDictationRoute + QStringLiteral("/notes/{noteId}/recover");
    answerOnce(
        "POST", route,
        {{"data", changed(recoveryData(), {{"/draftVersion", Json(1)}, {"/draftText", Json(nullptr)}})}});
    const auto recovered = runTask(service().recoverDraft(binding, QStringLiteral("enc-3")));
    // A fatal check, because the lines after it dereference the optional.
    ASSERT_TRUE(recovered);
    // The null arrives as an absent text, so a caller can tell it from a draft whose text is
    // empty.
    EXPECT_FALSE(recovered->draftText);
    EXPECT_TRUE(recovered->crashBoundaryRecovered);

    // Here the field is removed instead of set to null. That is refused even at version 1, so the
    // server has to state that there is no text.
    answerOnce(
        "POST", route,
        {{"data", changed(recoveryData(), {{"/draftVersion", Json(1)}, {"/draftText", std::nullopt}})}});
    EXPECT_EQ(outcome(service().recoverDraft(binding, QStringLiteral("enc-3"))), kSelectedInvalid);
    // A selected draft has to exist, so null data is an error here. Without a selection the same
    // reply means that there is nothing to recover.
    answerOnce("POST", route, {{"data", nullptr}});
    EXPECT_EQ(outcome(service().recoverDraft(binding, QStringLiteral("enc-3"))), kSelectedInvalid);
}

// Covers recovery without a chosen draft, which uses the shorter /recover route and puts the
// weight on the segments and their confidence data.
class RecoveryReplies : public DictationApiFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(RecoveryReplies, AreReadSegmentBySegment)
{
    answerOnce("POST", kDictationRoute + QStringLiteral("/recover"),
               {{"data", changed(recoveryData(), GetParam().changes)}});
    // With std::nullopt as the binding there is no version to compare, which is why a draft
    // version of -2 passes in this table.
    EXPECT_EQ(outcome(service().recoverDraft(std::nullopt, QStringLiteral("enc-3"))), GetParam().outcome);
}

// One message for a segment that contradicts itself: a gap with text, speech without text, an end
// before its start or a missing result id.
const char *const kSegmentInvalid = "format: Recovered Dictation segment is invalid";
// For an item whose values are out of range or of the wrong kind.
const char *const kItemInvalid = "format: Recovered confidence item is invalid";
// For an item that has a member outside the known set, such as a copy of the spoken word. It is
// refused instead of being ignored.
const char *const kItemUnsafe = "format: Recovered confidence item is unsafe";
const char *const kConfidenceUnsafe = "format: Recovered Dictation confidence is unsafe";

// The text is 10 characters long, so an item ending at 11 goes beyond it, and one from 9 to 9 is
// empty. An end of 3.5 is refused while the base's 4.0 passes, as only whole numbers can be
// offsets. speech_without_text also removes the confidence data, because its items would no longer
// fit an empty text and could cause the refusal themselves. Segment numbers 0 and 3 leave a hole
// and fail for the whole list.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryReplies,
    ::testing::Values(
        ReplyCase{"as_recovered", {}, "ok"},
        ReplyCase{"version_not_positive_reads_one", {{"/draftVersion", Json(-2)}}, "ok"},
        ReplyCase{
            "no_segments", {{"/segments", std::nullopt}}, "format: Recovered Dictation segments are missing"},
        ReplyCase{"segments_not_a_list",
                  {{"/segments", Json::object()}},
                  "format: Recovered Dictation segments are missing"},
        ReplyCase{"numbered_0_then_3",
                  {{"/segments/1/sequenceNo", Json(3)}},
                  "format: Recovered Dictation sequence is not contiguous"},
        ReplyCase{
            "no_patient", {{"/patientId", std::nullopt}}, "format: Recovered Dictation scope is incomplete"},
        ReplyCase{"gap_with_text", {{"/segments/1/finalText", Json("words")}}, kSegmentInvalid},
        ReplyCase{"speech_without_text",
                  {{"/segments/0/finalText", Json("")}, {"/segments/0/confidenceMetadata", std::nullopt}},
                  kSegmentInvalid},
        ReplyCase{"no_result_id", {{"/segments/0/resultId", std::nullopt}}, kSegmentInvalid},
        ReplyCase{"ends_before_it_starts", {{"/segments/0/endMs", Json(-1)}}, kSegmentInvalid},
        ReplyCase{"element_not_an_object", {{"/segments/0", Json("r-0")}}, kSegmentInvalid},
        ReplyCase{"confidence_not_an_object",
                  {{"/segments/0/confidenceMetadata", Json::array()}},
                  "format: Recovered Dictation confidence is invalid"},
        ReplyCase{"confidence_extra_member",
                  {{"/segments/0/confidenceMetadata/raw", Json("x")}},
                  kConfidenceUnsafe},
        ReplyCase{"items_not_a_list",
                  {{"/segments/0/confidenceMetadata/items", Json::object()}},
                  kConfidenceUnsafe},
        ReplyCase{"item_not_an_object", {{"/segments/0/confidenceMetadata/items/0", Json(1)}}, kItemInvalid},
        ReplyCase{"item_extra_member",
                  {{"/segments/0/confidenceMetadata/items/0/content", Json("Knee")}},
                  kItemUnsafe},
        ReplyCase{"item_beyond_text",
                  {{"/segments/0/confidenceMetadata/items/1/endOffset", Json(11)}},
                  kItemInvalid},
        ReplyCase{
            "item_empty", {{"/segments/0/confidenceMetadata/items/1/endOffset", Json(9)}}, kItemInvalid},
        ReplyCase{"item_offset_fraction",
                  {{"/segments/0/confidenceMetadata/items/0/endOffset", Json(3.5)}},
                  kItemInvalid},
        ReplyCase{"confidence_above_one",
                  {{"/segments/0/confidenceMetadata/items/0/confidence", Json(1.5)}},
                  kItemInvalid},
        ReplyCase{"confidence_not_a_number",
                  {{"/segments/0/confidenceMetadata/items/0/confidence", Json("high")}},
                  "format: Invalid number"},
        ReplyCase{"other_item_type",
                  {{"/segments/0/confidenceMetadata/items/0/type", Json("word")}},
                  kItemInvalid}),
    caseName);

TEST_F(DictationApiFixture, RecoveryReadsTheItemsAndHasNothingWhenTheServerHasNoDraft)
{
    answerOnce("POST", kDictationRoute + QStringLiteral("/recover"), {{"data", recoveryData()}});
    const auto recovered = runTask(service().recoverDraft(std::nullopt, QStringLiteral("enc-3")));
    ASSERT_TRUE(recovered);
    ASSERT_EQ(recovered->segments.size(), 2);
    // The text offset "0", the float 4.0 and the text "0.91" arrive as plain numbers, and the type
    // is trimmed and put in lower case. The second item has no score and no type, so both stay
    // empty instead of getting a default.
    const QList<DictationConfidenceItem> expected{{0, 4, 0.91, QStringLiteral("pronunciation")},
                                                  {9, 10, std::nullopt, std::nullopt}};
    EXPECT_EQ(recovered->segments[0].items, expected);
    EXPECT_TRUE(recovered->segments[1].items.isEmpty());

    // Null data is a normal answer when no draft was selected and gives an empty optional, not an
    // exception.
    answerOnce("POST", kDictationRoute + QStringLiteral("/recover"), {{"success", true}, {"data", nullptr}});
    EXPECT_FALSE(runTask(service().recoverDraft(std::nullopt, QStringLiteral("enc-3"))));
    answerOnce("POST", kDictationRoute + QStringLiteral("/recover"), {{"data", "dict-0001"}});
    EXPECT_EQ(outcome(service().recoverDraft(std::nullopt, QStringLiteral("enc-3"))),
              "format: Recovered Dictation segments are missing")
        << "a data that is no object reads as an empty one";
}

// --- Draft creation, receipts and failures ------------------------------------------

TEST_F(DictationApiFixture, ACreatedDraftMustBeADictationDraft)
{
    const QString notes = QStringLiteral("/api/v2/notes");
    // The note is the whole reply, without the data wrapper that the dictation routes use. Its
    // version is the text "2", which is accepted here although a draft save refuses a version
    // given as text.
    const Json note = {
        {"id", "dict-0100"}, {"status", "DRAFT"}, {"capture_mode", "dictation"}, {"version", "2"}};
    const DictationApiService api = service();
    // Every call starts a new request, so each one uses up the answer that was set just before it.
    const auto create = [&api] {
        return api.createDraft(QStringLiteral("enc-3"), QStringLiteral("patient-3"));
    };
    answerOnce("POST", notes, note, 201);
    EXPECT_EQ(runTask(create()).version, 2);
    const char *const invalid = "format: Dictation draft response is invalid";
    // From here on a single field is wrong each time: another capture mode, a status other than a
    // draft, and no id. All three give the same message.
    answerOnce("POST", notes, changed(note, {{"/capture_mode", Json("ambient")}}), 201);
    EXPECT_EQ(outcome(create()), invalid);
    answerOnce("POST", notes, changed(note, {{"/status", Json("final")}}), 201);
    EXPECT_EQ(outcome(create()), invalid);
    answerOnce("POST", notes, changed(note, {{"/id", std::nullopt}}), 201);
    EXPECT_EQ(outcome(create()), invalid);
}

TEST_F(DictationApiFixture, AppendCountsAreReadLeniently)
{
    const QString route = kDictationRoute + QStringLiteral("/segments");
    const DictationApiService api = service();
    const auto append = [&api] {
        const QList<DictationFinalResultUpload> one{
            upload(QStringLiteral("aws"), 0, QStringLiteral("Hello."))};
        return api.appendFinalResults(QStringLiteral("enc-3"), QStringLiteral("dict-0001"), one,
                                      QStringLiteral("dsess-1"));
    };
    // The fraction of 2.7 is cut off, not rounded, giving 2, and the text "3" is read as 3.
    answerOnce("POST", route, {{"data", {{"insertedCount", 2.7}, {"duplicateCount", "3"}}}});
    EXPECT_EQ(runTask(append()), (DictationAppendReceipt{2, 3}));
    // A boolean is not taken as a count and reads as 0, and the missing duplicate count reads as 0
    // too. A strange receipt therefore does not turn a completed append into a failure.
    answerOnce("POST", route, {{"data", {{"insertedCount", true}}}});
    EXPECT_EQ(runTask(append()), (DictationAppendReceipt{0, 0}));
}

// Holds the status with its code in one string and the message in another, because outcome()
// leaves the message of an API error out.
struct FailureCase {
    const char *name;
    ContractFault fault;
    const char *outcome;
    const char *message;
};

class FailureReplies : public DictationApiFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureReplies, BecomeApiErrorsWithTheFallbacks)
{
    // The fault is consumed by the first close request. The second one reaches the contract, which
    // has no session dsess-1 and answers with its own 404.
    backend.injectFault("POST", kDictationRoute + QStringLiteral("/sessions/{sessionId}/close"),
                        GetParam().fault.once());
    // The exception is kept instead of being turned into a line, so that its message and body can
    // be examined further down.
    const std::exception_ptr failure = failureOf(service().closeSession(
        QStringLiteral("enc-3"), QStringLiteral("dict-0001"), QStringLiteral("dsess-1")));
    EXPECT_EQ(outcome(service().closeSession(QStringLiteral("enc-3"), QStringLiteral("dict-0001"),
                                             QStringLiteral("dsess-1"))),
              "api: 404 DICTATION_SESSION_NOT_FOUND")
        << "the fault answered only once";
    // Fatal, because rethrowing a null exception pointer is undefined; the test must stop here if
    // the call did not fail with an ApiException.
    ASSERT_TRUE(failedWith<ApiException>(failure));
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        EXPECT_EQ(std::to_string(error.statusCode()) + " " + error.code().value_or(QString()).toStdString(),
                  GetParam().outcome);
        EXPECT_EQ(error.message().toStdString(), GetParam().message);
        EXPECT_FALSE(error.body()) << "the server's body is not kept";
    }
}

// A code and message sent by the server are passed on as they are. Without them the status
// decides: 403 gives FORBIDDEN and 500 gives HTTP_ERROR. A dropped connection and an unreadable
// body both end as status 0 with the network message, as no usable reply was received.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureReplies,
    ::testing::Values(
        FailureCase{"server_error_without_body", ContractFault::status(500), "500 HTTP_ERROR",
                    "HTTP 500: Internal Server Error"},
        FailureCase{"forbidden_without_code", ContractFault::status(403), "403 FORBIDDEN",
                    "HTTP 403: Forbidden"},
        FailureCase{
            "server_code_and_message",
            ContractFault::answer(ContractReply::error(409, "DICTATION_SESSION_CLOSED", "Session ended")),
            "409 DICTATION_SESSION_CLOSED", "Session ended"},
        FailureCase{"dropped_connection", ContractFault::dropConnection(), "0 NETWORK_REQUEST_FAILED",
                    "Network error. Please check your connection and try again."},
        FailureCase{"malformed_body", ContractFault::malformedBody(), "0 NETWORK_REQUEST_FAILED",
                    "Network error. Please check your connection and try again."}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// --- Revision targets -----------------------------------------------------------------

Json familyNote(const char *id, int version, const char *status,
                const char *finalizedAt = "2026-01-05T09:00:00Z")
{
    // By default the note is marked eligible with a real boolean and has a finalized time, so the
    // status and the version decide unless a test edits the JSON.
    return {{"id", id},
            {"note_version", version},
            {"status", status},
            {"addendum_eligible", true},
            {"finalized_at", finalizedAt},
            {"note_type_key", "progress_note"}};
}

TEST(DictationRevisionTargets, TakeEachFamilysNewestEligibleNoteOnceNewestFirst)
{
    Json noPrimary = familyNote("n-ref", 1, "final");
    noPrimary.erase("addendum_eligible");
    noPrimary["primary_document_reference_id"] = "doc-1";
    // Version 7 would win its family, but the flag is the text "true" and not a boolean, so the
    // note does not count as eligible.
    Json notEligible = familyNote("n-plain", 7, "final");
    notEligible["addendum_eligible"] = "true";
    // Has only signed_at, which must then serve as the finalized time; the last check of this test
    // reads it back.
    Json signedLater = familyNote("n-late", 2, "final", "2026-01-06T09:00:00Z");
    signedLater.erase("finalized_at");
    signedLater["signed_at"] = "2026-01-06T09:00:00Z";
    // The fourth family falls to n-early at version 2, whose status " FINAL " counts despite its
    // blanks and capitals, while n-ref has only version 1. In the fifth, both candidates have the
    // id n-late, and the first one, version 2, is kept over version 9. The closing string is no
    // family and is passed over.
    const Json families = Json::array(
        {{{"notes", {familyNote("n-1", 1, "final"), familyNote("n-3", 3, "amended")}}},
         {{"notes", {familyNote("n-draft", 5, "draft")}}},
         {{"notes", Json::array()}, {"current_note", familyNote("n-3", 3, "final")}},
         {{"notes", {noPrimary, notEligible}},
          {"current", familyNote("n-early", 2, " FINAL ", "2026-01-04T09:00:00Z")}},
         {{"notes", {signedLater}}, {"current_note", nullptr}, {"current", familyNote("n-late", 9, "final")}},
         "not a family"});
    const QList<DictationRevisionTarget> targets = DictationApiService::parseRevisionTargets(families);
    QStringList seen;
    for (const auto &target : targets)
        seen << QStringLiteral("%1@%2").arg(target.id).arg(target.version);
    // n-3 leads with version 3 although n-late was finalized a day later. n-late and n-early are
    // both at version 2, and there the later date comes first.
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("n-3@3"), QStringLiteral("n-late@2"), QStringLiteral("n-early@2")}))
        << "n-1 gives way to n-3 of its family, the draft family gives nothing, n-3 is listed once, and a "
           "repeated id in one family keeps its first candidate";
    EXPECT_EQ(targets[0].noteType, QStringLiteral("progress_note"));
    EXPECT_EQ(targets[1].finalizedAt, QDateTime(QDate(2026, 1, 6), QTime(9, 0), Qt::UTC));
}

TEST_F(DictationApiFixture, TheNoteFamiliesListMustBeAList)
{
    const QString route = QStringLiteral("/api/v2/notes/patient/{patientId}/note-families");
    const DictationApiService api = service();
    const auto fetch = [&api] { return api.fetchRevisionTargets(QStringLiteral("patient-2")); };
    // An empty list is a valid answer for a patient without notes and must not be treated as an
    // error.
    answerOnce("GET", route, Json::array());
    EXPECT_TRUE(runTask(fetch()).isEmpty());
    // A reply that arrives but is not a list is reported as status 502 with a code of its own. A
    // body that cannot be parsed ends the same way here, unlike for closing a session, where it
    // counts as a network error.
    answerOnce("GET", route, Json::object());
    EXPECT_EQ(outcome(fetch()), "api: 502 NOTE_FAMILIES_INVALID_RESPONSE");
    backend.injectFault("GET", route, ContractFault::malformedBody().once());
    EXPECT_EQ(outcome(fetch()), "api: 502 NOTE_FAMILIES_INVALID_RESPONSE");
    // The server's status is kept and only the missing code is filled in. The specific fallback
    // applies to the 500, while a 403 keeps the general FORBIDDEN.
    backend.injectFault("GET", route, ContractFault::status(500).once());
    EXPECT_EQ(outcome(fetch()), "api: 500 NOTE_FAMILIES_FETCH_FAILED");
    backend.injectFault("GET", route, ContractFault::status(403).once());
    EXPECT_EQ(outcome(fetch()), "api: 403 FORBIDDEN");
    // The network library sends a dropped GET again, up to three times.
    ContractFault dropped = ContractFault::dropConnection();
    // One first attempt and three repeats make four requests, and all of them have to be dropped.
    // With a smaller number, a repeat would reach the contract and the call would not end as a
    // network error.
    dropped.times = 4;
    backend.injectFault("GET", route, dropped);
    EXPECT_EQ(outcome(fetch()), "api: 0 NETWORK_REQUEST_FAILED");
}

TEST(DictationNoteTypeLabel, ReadsAsASentence)
{
    // Runs of underscores, hyphens and blanks become one space, the ends are trimmed, and only the
    // first letter is a capital, which is why "H&P" turns into "H&p". When nothing is left, as
    // with "_-_" or an empty name, the general label is used.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("progress_note"), QStringLiteral("Progress note")},
        {QStringLiteral("  H&P--ADMISSION__note "), QStringLiteral("H&p admission note")},
        {QStringLiteral("consult"), QStringLiteral("Consult")},
        {QStringLiteral("_-_"), QStringLiteral("Clinical note")},
        {QString(), QStringLiteral("Clinical note")}};
    for (const auto &[given, expected] : cases)
        EXPECT_EQ(DictationApiService::humanizeNoteType(given), expected) << given.toStdString();
}

} // namespace
} // namespace np::test
