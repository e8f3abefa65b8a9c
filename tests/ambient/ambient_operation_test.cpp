/*
 * Exercises the reader for Ambient note operations and the request that restarts a stopped one.
 * Small builders make valid JSON documents, a table edits one aspect of a document at a time, and
 * AmbientNoteOperation::fromJson either throws or yields a value whose accessors and decisions are
 * then checked. The same documents feed AmbientRecoveryRequest, which needs a parsed operation
 * first, so a recovery case depends on its document passing the reader. Two helpers turn the
 * outcome, exception or not, into text that the tables can compare. The tests share constants but
 * no mutable state, because the builders return a new document on every call.
 */
#include "app/ambient/ambient_note_operation.h"
#include "app/ambient/ambient_recovery_request.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// The reader gives this one wording for every refusal in the table, whatever the broken rule. It
// is compared in full, so a change to the message must be made here too.
const std::string kRefused = "Unsupported Ambient processing response";
// Expected text of the std::invalid_argument thrown by AmbientRecoveryRequest. It is the same for
// an operation that cannot be retried, a missing acknowledgement and a malformed recovery id.
const std::string kRecoveryRefused = "This recovery needs the current saved state and clinical action";

// The baseline for an operation in progress. The optional keys are present but null, so a case can
// set one without adding a key, and a case that erases them shows that absent and null are both
// accepted.
Json running()
{
    return Json::parse(
        R"({"contractVersion":"ambient-master-note-operation-v1","operationId":"operation-0001",
        "status":"running","stage":"generation","attempts":1,"recoveryRevision":0,"errorCode":null,
        "reasonCode":null,"recoveryAction":null,"supportReference":null,"noteId":null,
        "workspaceRoute":null,"retryAt":null})");
}

// The baseline for a finished operation. Unlike running(), it leaves the unused optional keys out,
// and it carries the note, the route and the ready stage together because the reader refuses a
// success that lacks one of them.
Json succeeded()
{
    return Json::parse(
        R"({"contractVersion":"ambient-master-note-operation-v1","operationId":"operation-0001",
        "status":"succeeded","stage":"ready","attempts":1,"recoveryRevision":2,
        "noteId":"note_42","workspaceRoute":"/notes/workspace","replay":false})");
}

// Derives a needs_attention document from running(), so keys not set here stay null. The revision
// is 4 instead of 0 to let the recovery tests tell a copied revision from a default one: a reply
// to this stop must carry 5.
Json stopped(const char *errorCode, const char *stage = "generation", const char *recoveryAction = nullptr)
{
    Json json = running();
    json["status"] = "needs_attention";
    json["stage"] = stage;
    json["errorCode"] = errorCode;
    json["recoveryRevision"] = 4;
    json["supportReference"] = "0123456789abcdef0123456789abcdef";
    // A null pointer means that the server named no action, and the JSON null from running()
    // stays. Assigning the pointer itself would make the JSON library build a string from null.
    if (recoveryAction != nullptr)
        json["recoveryAction"] = recoveryAction;
    return json;
}

// Reduces a parse to text: the exception's message, or "accepted" when nothing is thrown. Just
// FormatException is caught, so an unrelated exception type, such as a raw JSON library error,
// reaches the test framework as a failure and is not mistaken for a refusal.
std::string readerSays(const Json &json)
{
    try {
        // The parsed value is dropped on purpose, since the cases ask whether the document is let
        // in and not what it holds.
        AmbientNoteOperation::fromJson(json);
    } catch (const FormatException &error) {
        return error.what();
    }
    return "accepted";
}

// One row of the reader table. The base is a function and not a document, so every row edits its
// own copy, and the change works in place on that copy.
struct ReaderCase {
    const char *name;
    std::function<Json()> base;
    std::function<void(Json &)> change;
    std::string expected;
};

// Each refusal starts from a document that the first two rows prove valid, so the edit alone
// explains the result. Limits are tested from both sides: an operation id passes at 12 and 100
// characters and fails at 11 and 101, and attempts pass at 0 and 3 and fail at -1 and 4.
TEST(AmbientNoteOperation, ReaderAcceptsOnlyOperationsOfTheContract)
{
    // Some rows guard against loose conversion. The number 1.0 is stored as floating point and
    // refused although it equals 1. The revision 18446744073709551615 fits an unsigned 64-bit
    // integer but exceeds the signed maximum, so a careless cast would turn it into -1. The error
    // code ending in a newline catches a pattern whose end anchor also matches before a final line
    // break.
    const std::vector<ReaderCase> cases = {
        {"running as written", running, [](Json &) {}, "accepted"},
        {"succeeded as written", succeeded, [](Json &) {}, "accepted"},
        {"only the required keys", running,
         [](Json &j) {
             // These seven keys are the ones running() sets to null. Removing them must not
             // matter, while contractVersion and recoveryRevision have rows of their own that show
             // they cannot be left out.
             for (const char *key : {"errorCode", "reasonCode", "recoveryAction", "supportReference",
                                     "noteId", "workspaceRoute", "retryAt"})
                 j.erase(key);
         },
         "accepted"},
        {"unknown keys ignored", running,
         [](Json &j) {
             // A nested object under an unfamiliar key must not upset the reader, so a server can
             // add fields without breaking this client.
             j["progress"] = {{"percent", 40}};
         },
         "accepted"},
        {"not an object", running, [](Json &j) { j = Json::array(); }, kRefused},
        {"contract of another version", running,
         [](Json &j) { j["contractVersion"] = "ambient-master-note-operation-v2"; }, kRefused},
        {"contract missing", running, [](Json &j) { j.erase("contractVersion"); }, kRefused},
        {"operation id of 12 characters", running, [](Json &j) { j["operationId"] = "operation-01"; },
         "accepted"},
        {"operation id of 11 characters", running, [](Json &j) { j["operationId"] = "operation-1"; },
         kRefused},
        {"operation id of 100 characters", running, [](Json &j) { j["operationId"] = std::string(100, 'o'); },
         "accepted"},
        {"operation id of 101 characters", running, [](Json &j) { j["operationId"] = std::string(101, 'o'); },
         kRefused},
        {"operation id with a dot", running, [](Json &j) { j["operationId"] = "operation.0001"; }, kRefused},
        {"status by its value name", running, [](Json &j) { j["status"] = "retryWait"; }, kRefused},
        {"status by its wire text", running, [](Json &j) { j["status"] = "retry_wait"; }, "accepted"},
        {"status in capitals", running, [](Json &j) { j["status"] = "RUNNING"; }, kRefused},
        {"stage unknown", running, [](Json &j) { j["stage"] = "upload"; }, kRefused},
        {"stage a number", running, [](Json &j) { j["stage"] = 3; }, kRefused},
        {"attempts 0", running, [](Json &j) { j["attempts"] = 0; }, "accepted"},
        {"attempts 3", running, [](Json &j) { j["attempts"] = 3; }, "accepted"},
        {"attempts 4", running, [](Json &j) { j["attempts"] = 4; }, kRefused},
        {"attempts -1", running, [](Json &j) { j["attempts"] = -1; }, kRefused},
        {"attempts 1.0", running, [](Json &j) { j["attempts"] = 1.0; }, kRefused},
        {"attempts as text", running, [](Json &j) { j["attempts"] = "1"; }, kRefused},
        {"recovery revision -1", running, [](Json &j) { j["recoveryRevision"] = -1; }, kRefused},
        {"recovery revision missing", running, [](Json &j) { j.erase("recoveryRevision"); }, kRefused},
        {"recovery revision past 64 bits", running,
         [](Json &j) { j["recoveryRevision"] = 18446744073709551615ULL; }, kRefused},
        {"error code upper case", running, [](Json &j) { j["errorCode"] = "AMBIENT_X_1"; }, "accepted"},
        {"error code lower case", running, [](Json &j) { j["errorCode"] = "ambient_x"; }, kRefused},
        {"error code of 65 characters", running, [](Json &j) { j["errorCode"] = std::string(65, 'A'); },
         kRefused},
        {"error code ending in a newline", running, [](Json &j) { j["errorCode"] = "AMBIENT_X\n"; },
         kRefused},
        {"reason code with an upper-case letter", running,
         [](Json &j) { j["reasonCode"] = "Recording_binding_invalid"; }, kRefused},
        {"recovery action a number", running, [](Json &j) { j["recoveryAction"] = 1; }, kRefused},
        {"support reference of 31 digits", running,
         [](Json &j) { j["supportReference"] = "0123456789abcdef0123456789abcde"; }, kRefused},
        {"support reference in capitals", running,
         [](Json &j) { j["supportReference"] = "0123456789ABCDEF0123456789ABCDEF"; }, kRefused},
        {"replay true", running, [](Json &j) { j["replay"] = true; }, "accepted"},
        {"replay as text", running, [](Json &j) { j["replay"] = "true"; }, kRefused},
        {"replay null", running, [](Json &j) { j["replay"] = nullptr; }, kRefused},
        {"succeeded before ready", succeeded, [](Json &j) { j["stage"] = "saving"; }, kRefused},
        {"ready while running", running, [](Json &j) { j["stage"] = "ready"; }, kRefused},
        {"succeeded without a route", succeeded, [](Json &j) { j.erase("workspaceRoute"); }, kRefused},
        {"succeeded with another route", succeeded, [](Json &j) { j["workspaceRoute"] = "/notes/draft"; },
         kRefused},
        {"succeeded with an error code", succeeded,
         [](Json &j) { j["errorCode"] = "AMBIENT_SAVE_UNAVAILABLE"; }, kRefused},
        {"succeeded with a null error code", succeeded, [](Json &j) { j["errorCode"] = nullptr; },
         "accepted"},
        {"succeeded without a note", succeeded, [](Json &j) { j.erase("noteId"); }, kRefused},
        {"succeeded with an empty note id", succeeded, [](Json &j) { j["noteId"] = ""; }, kRefused},
        {"succeeded with a note id of 100 characters", succeeded,
         [](Json &j) { j["noteId"] = std::string(100, 'n'); }, "accepted"},
        {"succeeded with a note id of 101 characters", succeeded,
         [](Json &j) { j["noteId"] = std::string(101, 'n'); }, kRefused},
        {"running with a note", running, [](Json &j) { j["noteId"] = "note_42"; }, kRefused},
        {"running with the route", running, [](Json &j) { j["workspaceRoute"] = "/notes/workspace"; },
         kRefused},
        {"retry time while running", running, [](Json &j) { j["retryAt"] = "2026-01-01T09:00:30.000Z"; },
         kRefused},
        {"retry time while waiting", running,
         [](Json &j) {
             // The status has to change along with the time, because the row above shows that a
             // retry time on a running operation is refused.
             j["status"] = "retry_wait";
             j["retryAt"] = "2026-01-01T09:00:30.000Z";
         },
         "accepted"},
        {"retry time with an offset", running,
         [](Json &j) {
             // Same status as the row before, so that the offset notation is the sole difference.
             // 10:00:30+01:00 is the same instant as 09:00:30Z.
             j["status"] = "retry_wait";
             j["retryAt"] = "2026-01-01T10:00:30+01:00";
         },
         "accepted"},
        {"retry time unparsable", running,
         [](Json &j) {
             // With the waiting status in place the refusal comes from the text of the time, not
             // from its presence.
             j["status"] = "retry_wait";
             j["retryAt"] = "in thirty seconds";
         },
         kRefused},
        {"retry time a number", running,
         [](Json &j) {
             // Again a waiting status, so what is refused here is a JSON number where text is
             // required.
             j["status"] = "retry_wait";
             j["retryAt"] = 1767258030;
         },
         kRefused},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every failing row, and the
    // appended name says which one it was.
    for (const ReaderCase &c : cases) {
        Json json = c.base();
        c.change(json);
        EXPECT_EQ(readerSays(json), c.expected) << c.name;
    }
}

// Covers values after a successful parse. It also pins the printed form to status and stage, which
// keeps the operation id, note id and support reference out of anything that prints an operation.
TEST(AmbientNoteOperation, KeepsWhatTheScreensUseAndPrintsNoIdentifier)
{
    const AmbientNoteOperation done = AmbientNoteOperation::fromJson(succeeded());
    EXPECT_EQ(done.operationId(), u"operation-0001"_s);
    EXPECT_EQ(done.status(), AmbientOperationStatus::succeeded);
    EXPECT_EQ(done.stage(), AmbientOperationStage::ready);
    EXPECT_EQ(done.attempts(), 1);
    EXPECT_EQ(done.recoveryRevision(), 2);
    EXPECT_EQ(done.noteId(), u"note_42"_s);
    // The key is absent from succeeded(), and absence reads as an empty optional rather than an
    // empty string.
    EXPECT_EQ(done.errorCode(), std::nullopt);
    EXPECT_EQ(done.toString(), u"AmbientNoteOperation(succeeded, ready)"_s);

    // Code, stage and action are the combination that allows a source check, which the last part
    // of this test then breaks by changing the action.
    Json json = stopped("AMBIENT_SOURCE_INVALID", "transcription", "revalidate_sources");
    json["reasonCode"] = "source_binding_invalid";
    const AmbientNoteOperation stop = AmbientNoteOperation::fromJson(json);
    EXPECT_EQ(stop.errorCode(), u"AMBIENT_SOURCE_INVALID"_s);
    EXPECT_EQ(stop.reasonCode(), u"source_binding_invalid"_s);
    EXPECT_EQ(stop.recoveryAction(), u"revalidate_sources"_s);
    EXPECT_EQ(stop.supportReference(), u"0123456789abcdef0123456789abcdef"_s);
    // Here the key is present with null, which reads the same as the absent error code above.
    EXPECT_EQ(stop.noteId(), std::nullopt);
    // The printed status is the wire text with its underscore, not the enumerator name
    // needsAttention.
    EXPECT_EQ(stop.toString(), u"AmbientNoteOperation(needs_attention, transcription)"_s);

    // Well-formed words the client does not know read as absent, so the
    // screens fall back to their general wording.
    json["reasonCode"] = "microphone_binding_invalid";
    // The word has a valid shape, so the document still parses. Compare the table row with a
    // capital letter in the reason code, where the shape itself is wrong and the whole document is
    // refused.
    json["recoveryAction"] = "reupload_recording";
    const AmbientNoteOperation unknown = AmbientNoteOperation::fromJson(json);
    EXPECT_EQ(unknown.reasonCode(), std::nullopt);
    EXPECT_EQ(unknown.recoveryAction(), std::nullopt);
    // Error code and stage still fit. Losing the action alone is enough to withdraw the source
    // check, so an action the client does not know is never carried out as a known one.
    EXPECT_FALSE(unknown.canRevalidateSources());
}

// Converts each listed value to text and back. The lists are written by hand, so a new enumerator
// has to be added here to be covered.
TEST(AmbientNoteOperation, WireTextsAndStageNamesRoundTrip)
{
    for (const auto status : {AmbientOperationStatus::queued, AmbientOperationStatus::running,
                              AmbientOperationStatus::retryWait, AmbientOperationStatus::needsAttention,
                              AmbientOperationStatus::succeeded, AmbientOperationStatus::cancelled})
        EXPECT_EQ(ambientOperationStatusFromWire(ambientOperationStatusWireText(status)), status);
    for (const auto stage :
         {AmbientOperationStage::transcription, AmbientOperationStage::grounding,
          AmbientOperationStage::privacy, AmbientOperationStage::generation,
          AmbientOperationStage::validation, AmbientOperationStage::saving, AmbientOperationStage::ready})
        EXPECT_EQ(ambientOperationStageFromName(ambientOperationStageName(stage)), stage);
    // A round trip would also pass if both directions shared the same misspelling, so one wire
    // text is fixed literally.
    EXPECT_EQ(ambientOperationStatusWireText(AmbientOperationStatus::needsAttention), u"needs_attention"_s);
    // The enumerator's own name must not be accepted as wire text.
    EXPECT_EQ(ambientOperationStatusFromWire(u"needsAttention"), std::nullopt);
}

// One row of the decision table. The four flags are given by position, in the order processing,
// retry, revalidate, confirm, so reordering the fields would silently change the meaning of the
// rows.
struct DecisionCase {
    const char *name;
    std::function<Json()> document;
    bool processing;
    bool canRetry;
    bool revalidate;
    bool confirm;
};

// Sets a status on the running document and leaves the stage at generation and the revision at 0.
// Without an error code the key stays null, which gives the row for a stop that has no code.
Json withStatus(const char *status, const char *errorCode = nullptr)
{
    Json json = running();
    json["status"] = status;
    if (errorCode != nullptr)
        json["errorCode"] = errorCode;
    return json;
}

// The rows separate the conditions. Retry needs needs_attention plus a listed code, so a cancelled
// operation with AMBIENT_SAVE_UNAVAILABLE is not retryable. Revalidation needs
// AMBIENT_SOURCE_INVALID, the transcription stage and the revalidate_sources action together, and
// it makes the stop retryable too: with the grounding stage both flags turn false. Confirmation
// follows the interrupted or invalid generation code and holds even while the operation is
// running.
TEST(AmbientNoteOperation, DecisionsFollowStatusCodeStageAndAction)
{
    const std::vector<DecisionCase> cases = {
        {"queued", [] { return withStatus("queued"); }, true, false, false, false},
        {"running", [] { return withStatus("running"); }, true, false, false, false},
        {"waiting for the server's retry", [] { return withStatus("retry_wait"); }, true, false, false,
         false},
        {"succeeded", succeeded, false, false, false, false},
        {"cancelled with a retryable code",
         [] { return withStatus("cancelled", "AMBIENT_SAVE_UNAVAILABLE"); }, false, false, false, false},
        {"running after an interrupted generation",
         [] { return withStatus("running", "AMBIENT_GENERATION_INTERRUPTED"); }, true, false, false, true},
        {"transcripts pending", [] { return stopped("AMBIENT_TRANSCRIPTS_PENDING"); }, false, true, false,
         false},
        {"generation unavailable", [] { return stopped("AMBIENT_GENERATION_UNAVAILABLE"); }, false, true,
         false, false},
        {"generation interrupted", [] { return stopped("AMBIENT_GENERATION_INTERRUPTED"); }, false, true,
         false, true},
        {"generation invalid", [] { return stopped("AMBIENT_GENERATION_INVALID"); }, false, true, false,
         true},
        {"save unavailable", [] { return stopped("AMBIENT_SAVE_UNAVAILABLE"); }, false, true, false, false},
        {"attempts exhausted", [] { return stopped("AMBIENT_ATTEMPTS_EXHAUSTED"); }, false, true, false,
         false},
        {"audit unavailable", [] { return stopped("AMBIENT_AUDIT_UNAVAILABLE"); }, false, true, false, false},
        {"access revoked", [] { return stopped("AMBIENT_ACCESS_REVOKED"); }, false, true, false, false},
        {"a code outside the list", [] { return stopped("AMBIENT_RECORDING_MISSING"); }, false, false, false,
         false},
        {"no code", [] { return withStatus("needs_attention"); }, false, false, false, false},
        {"sources to check again at transcription",
         [] { return stopped("AMBIENT_SOURCE_INVALID", "transcription", "revalidate_sources"); }, false, true,
         true, false},
        {"sources to check again past transcription",
         [] { return stopped("AMBIENT_SOURCE_INVALID", "grounding", "revalidate_sources"); }, false, false,
         false, false},
        {"invalid sources without the action",
         [] { return stopped("AMBIENT_SOURCE_INVALID", "transcription"); }, false, false, false, false},
        {"the action with another code",
         [] { return stopped("AMBIENT_SOURCE_MISSING", "transcription", "revalidate_sources"); }, false,
         false, false, false},
    };
    for (const DecisionCase &c : cases) {
        // Parsed outside any try block, so a row whose document the reader refuses ends the test
        // at that point instead of being skipped.
        const AmbientNoteOperation operation = AmbientNoteOperation::fromJson(c.document());
        EXPECT_EQ(operation.isProcessing(), c.processing) << c.name;
        EXPECT_EQ(operation.canRetry(), c.canRetry) << c.name;
        EXPECT_EQ(operation.canRevalidateSources(), c.revalidate) << c.name;
        EXPECT_EQ(operation.needsInferenceConfirmation(), c.confirm) << c.name;
    }
}

const QString kRecoveryId = u"0123456789abcdef0123456789abcdef"_s;

// Builds a request from a document and reports the refusal message or "built". The default
// recovery id is well formed, so a caller that leaves it out is testing the operation and the
// acknowledgement.
std::string recoverySays(const Json &operation, bool acknowledge, const QString &recoveryId = kRecoveryId)
{
    try {
        // The temporary is discarded at once, because validation happens in the constructor and is
        // the sole thing observed here.
        AmbientRecoveryRequest(acknowledge, AmbientNoteOperation::fromJson(operation), recoveryId);
    } catch (const std::invalid_argument &error) {
        return error.what();
    }
    return "built";
}

// Shows three independent gates: a retryable stop, an acknowledgement when the stop needs
// inference confirmation, and a well-formed recovery id. Acknowledging does not open the first
// gate, as the running, cancelled and succeeded rows pass true and are still refused.
// AMBIENT_SAVE_UNAVAILABLE needs no acknowledgement, so the id rows use it to isolate the length
// limit: 12 characters pass, 11 fail.
TEST(AmbientRecoveryRequest, IsBuiltOnlyForARetryableStopWithTheClinicianAcknowledgement)
{
    const struct {
        const char *name;
        Json operation;
        bool acknowledge;
        QString recoveryId;
        std::string expected;
    } cases[] = {
        {"save unavailable", stopped("AMBIENT_SAVE_UNAVAILABLE"), false, kRecoveryId, "built"},
        {"generation invalid, not acknowledged", stopped("AMBIENT_GENERATION_INVALID"), false, kRecoveryId,
         kRecoveryRefused},
        {"generation invalid, acknowledged", stopped("AMBIENT_GENERATION_INVALID"), true, kRecoveryId,
         "built"},
        {"generation interrupted, not acknowledged", stopped("AMBIENT_GENERATION_INTERRUPTED"), false,
         kRecoveryId, kRecoveryRefused},
        {"sources to check again", stopped("AMBIENT_SOURCE_INVALID", "transcription", "revalidate_sources"),
         false, kRecoveryId, "built"},
        {"a code outside the list", stopped("AMBIENT_RECORDING_MISSING"), true, kRecoveryId,
         kRecoveryRefused},
        {"still running", running(), true, kRecoveryId, kRecoveryRefused},
        {"cancelled", withStatus("cancelled", "AMBIENT_SAVE_UNAVAILABLE"), true, kRecoveryId,
         kRecoveryRefused},
        {"succeeded", succeeded(), true, kRecoveryId, kRecoveryRefused},
        {"recovery id of 12 characters", stopped("AMBIENT_SAVE_UNAVAILABLE"), false, u"recovery-001"_s,
         "built"},
        {"recovery id of 11 characters", stopped("AMBIENT_SAVE_UNAVAILABLE"), false, u"recovery-01"_s,
         kRecoveryRefused},
        {"recovery id with a slash", stopped("AMBIENT_SAVE_UNAVAILABLE"), false, u"recovery/0001"_s,
         kRecoveryRefused},
    };
    for (const auto &c : cases)
        EXPECT_EQ(recoverySays(c.operation, c.acknowledge, c.recoveryId), c.expected) << c.name;
}

// Follows one request from the stop it answers to the reply it may take. The revision ties them
// together, so a repeated or outdated reply cannot be mistaken for the result of this recovery.
TEST(AmbientRecoveryRequest, CarriesTheCurrentRevisionAndAcceptsOnlyTheNextOne)
{
    const AmbientNoteOperation operation =
        AmbientNoteOperation::fromJson(stopped("AMBIENT_GENERATION_INVALID"));
    // The acknowledgement must be true here, because an invalid generation needs confirmation and
    // the constructor would otherwise throw.
    const AmbientRecoveryRequest request(true, operation, kRecoveryId);
    EXPECT_EQ(request.operationId(), u"operation-0001"_s);
    EXPECT_EQ(request.expectedRecoveryRevision(), 4);
    // The body is compared as text and not as JSON, so key order and the absence of spaces are
    // fixed as well.
    EXPECT_EQ(request.body(), u"{\"contractVersion\":\"ambient-master-note-operation-v1\","
                              "\"recoveryId\":\"0123456789abcdef0123456789abcdef\","
                              "\"expectedRecoveryRevision\":4,\"acknowledgeNewInference\":true}"_s);
    EXPECT_EQ(request.toString(), u"AmbientRecoveryRequest"_s);

    // Makes a parsed running operation that differs just in id and revision, so acceptance can
    // depend on nothing else that varies.
    const auto reply = [](const char *operationId, qint64 revision) {
        Json json = running();
        json["operationId"] = operationId;
        json["recoveryRevision"] = revision;
        return AmbientNoteOperation::fromJson(json);
    };
    // The request expected revision 4, so a reply must carry 4 + 1 = 5. Revision 4 has not moved,
    // 6 has skipped a step, 3 is older, and 5 under another operation id belongs to something
    // else.
    EXPECT_TRUE(request.acceptsReply(reply("operation-0001", 5)));
    EXPECT_FALSE(request.acceptsReply(reply("operation-0001", 4)));
    EXPECT_FALSE(request.acceptsReply(reply("operation-0001", 6)));
    EXPECT_FALSE(request.acceptsReply(reply("operation-0001", 3)));
    EXPECT_FALSE(request.acceptsReply(reply("operation-0002", 5)));
}

} // namespace
} // namespace np
