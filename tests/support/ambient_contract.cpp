/*
 * Plays the server side of ambient note generation for tests, with time measured in polls instead
 * of real work. A generation request stores one JSON document per operation and marks it as its
 * encounter's current one; every read of that operation then moves the document a step along the
 * encounter's path, until it succeeds or stops for attention. A retry puts a stopped operation
 * back in the queue, and the reads begin again. Success also writes a draft into the workspace
 * contract, while upload recovery only looks at the upload contract's sessions and objects.
 * Handlers answer from these stored documents, so changing one changes every later answer about
 * that operation.
 */
#include "tests/support/ambient_contract.h"

#include "foundation/clock.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"
#include "tests/support/contract_backend.h"
#include "tests/support/contract_reply.h"
#include "tests/support/contract_request.h"
#include "tests/support/draft_documents.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/upload_contract.h"
#include "tests/support/workspace_contract.h"

#include <algorithm>
#include <array>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Both demanded of the resume request and written into its answer.
const std::string kUploadRecovery = "ambient-upload-recovery-v1";
// The order is what a client sees while it polls: advance uses the read count as an index into
// this list.
constexpr std::array kStages{"transcription", "grounding", "privacy", "generation", "validation", "saving"};
// Stopping with one of these codes makes retry insist on acknowledgeNewInference; any other code
// can be retried without it.
constexpr std::array kInferenceCodes{"AMBIENT_GENERATION_INTERRUPTED", "AMBIENT_GENERATION_INVALID"};
constexpr int kSessionRenewalSeconds = 900;

// The contains test has to come first, because at() throws for a missing key.
bool isText(const Json &object, const char *key)
{
    return object.contains(key) && object.at(key).is_string();
}

// The value must be a string, since get throws on any other type; callers check untrusted bodies
// with isText or isOperationIdText beforehand.
QString text(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// Used for operation ids and recovery ids alike. The length is counted in UTF-8 bytes, so an
// 11-byte id is refused even when its characters are valid.
bool isOperationIdText(const Json &value)
{
    return value.is_string() && value.get<std::string>().size() >= 12 && isValidIdentifier(text(value));
}

// Takes the document by value, so the "replay" mark goes into the answer only and the stored
// operation stays without it.
Json withReplay(Json document)
{
    document["replay"] = true;
    return document;
}

// An operation that needs attention still counts as open, so it blocks a new one for its encounter
// until a retry brings it to success. No handler here sets "cancelled"; it can come in through
// putOperation.
bool isOpen(const Json &operation)
{
    const std::string status = operation.at("status").get<std::string>();
    return status != "succeeded" && status != "cancelled";
}

} // namespace

const QString AmbientContract::contractVersion = QStringLiteral("ambient-master-note-operation-v1");
// This constant and the route constants built from it are initialised in the order they are
// written. Moving a derived route above its base would build it from a string that is not yet set.
const QString AmbientContract::operationsRoute =
    QStringLiteral("/api/v2/encounters/{encounterId}/ambient-operations");
const QString AmbientContract::currentRoute = operationsRoute + QStringLiteral("/current");
const QString AmbientContract::operationRoute = operationsRoute + QStringLiteral("/{operationId}");
const QString AmbientContract::retryRoute = operationRoute + QStringLiteral("/retry");
const QString AmbientContract::resumeRoute =
    QStringLiteral("/api/v2/encounters/{encounterId}/ambient-uploads/{sessionId}/resume");
const QString AmbientContract::noteTypesRoute = QStringLiteral("/api/v2/note-types");

// Any of the three contracts may be null: the handlers test each pointer before using it and leave
// out the part that depends on it. The profile list starts with the progress note alone, until
// setProfiles replaces it.
AmbientContract::AmbientContract(std::shared_ptr<EncountersContract> encounters,
                                 std::shared_ptr<WorkspaceContract> workspace,
                                 std::shared_ptr<UploadContract> uploads)
    : m_encounters(std::move(encounters))
    , m_workspace(std::move(workspace))
    , m_uploads(std::move(uploads))
    , m_profiles(Json::array({progressNoteProfile()}))
{
}

// start compares only noteTypeKey and profileVersion with a request's profile; the other members
// are there for the client to read.
Json AmbientContract::progressNoteProfile()
{
    return {{"noteTypeKey", "progress-note"},
            {"profileVersion", "2026.01.15"},
            {"display", "Progress note"},
            {"loinc", {{"code", "11506-3"}, {"display", "Progress note"}}},
            {"authoringModes", {"ambient", "dictation"}}};
}

// The object must already be owned by a shared_ptr, as it is in installAmbientContract, because
// shared_from_this throws otherwise.
void AmbientContract::install(ContractBackend &backend)
{
    // The backend keeps the contract alive for as long as it serves it.
    const std::shared_ptr<AmbientContract> self = shared_from_this();
    backend.route("GET", noteTypesRoute,
                  [self](const ContractRequest &request) { return self->noteTypes(request); });
    // Fixed segments first: the first route that matches answers.
    backend.route("GET", currentRoute,
                  [self](const ContractRequest &request) { return self->current(request); });
    backend.route("POST", operationsRoute,
                  [self](const ContractRequest &request) { return self->start(request); });
    backend.route("GET", operationRoute,
                  [self](const ContractRequest &request) { return self->read(request); });
    backend.route("POST", retryRoute,
                  [self](const ContractRequest &request) { return self->retry(request); });
    backend.route("POST", resumeRoute,
                  [self](const ContractRequest &request) { return self->resume(request); });
}

// Kept apart from install, so a backend has these routes only when its owner asks for them. Their
// handlers do not call refuse, so this class wants no bearer token for them.
void AmbientContract::installControlRoutes(ContractBackend &backend)
{
    const std::shared_ptr<AmbientContract> self = shared_from_this();
    backend.route("POST", QStringLiteral("/contract-control/ambient/encounters/{encounterId}/path"),
                  [self](const ContractRequest &request) { return self->setPathFrom(request); });
    backend.route("POST", QStringLiteral("/contract-control/ambient/unfinished-encounters"),
                  [self](const ContractRequest &request) { return self->putUnfinishedFrom(request); });
}

// Replaces the encounter's whole path. advance looks the path up on every read, so a change also
// reaches an operation that is already under way, whose read count carries on.
void AmbientContract::setPath(const QString &encounterId, Path path)
{
    m_paths.insert(encounterId, std::move(path));
}

// An encounter without a path of its own gets the defaults: two reads that find it running, then
// success.
AmbientContract::Path AmbientContract::pathOf(const QString &encounterId) const
{
    return m_paths.value(encounterId, Path{});
}

// Hands out a copy and does not count as a read, so a test can look at an operation without moving
// it along.
std::optional<Json> AmbientContract::operation(const QString &operationId) const
{
    const auto found = m_operations.constFind(operationId);
    return found == m_operations.constEnd() ? std::nullopt : std::optional<Json>(found->document);
}

// Stores the document as given and makes it the encounter's current operation, even if the
// previous one is still open; that rule is start's to keep. An entry with the same id is replaced,
// and its read count, retry mark and last recovery id start afresh.
void AmbientContract::putOperation(const QString &encounterId, Json operation)
{
    // Read before the document is moved into the entry below, which leaves the parameter without
    // its contents.
    const QString id = text(operation.at("operationId"));
    Operation entry;
    entry.encounterId = encounterId;
    entry.document = std::move(operation);
    m_operations.insert(id, std::move(entry));
    m_currentByEncounter.insert(encounterId, id);
}

// Returns the answer that ends the request, or nothing when the handler may go on. The token comes
// first, so a request without one gets 401 even for an unknown encounter.
std::optional<ContractReply> AmbientContract::refuse(const ContractRequest &request) const
{
    if (!request.bearerToken())
        return ContractReply::error(401, "UNAUTHORIZED", "The token is not valid.");
    // Routes without an encounter in their path, such as the note types, skip this check, and so
    // does a contract built without the encounters contract.
    if (request.pathParameters.contains(QStringLiteral("encounterId")) && m_encounters
        && !m_encounters->encounter(request.pathParameter("encounterId")))
        return ContractReply::error(404, "ENCOUNTER_NOT_FOUND", "Encounter not found");
    return std::nullopt;
}

// An operation asked for under another encounter's path gives null, just like an unknown id, so
// callers answer 404 for both. The pointer leads into m_operations and must not be kept past a
// change to that map.
AmbientContract::Operation *AmbientContract::find(const ContractRequest &request)
{
    const auto found = m_operations.find(request.pathParameter("operationId"));
    if (found == m_operations.end() || found->encounterId != request.pathParameter("encounterId"))
        return nullptr;
    return &*found;
}

ContractReply AmbientContract::noteTypes(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    // A missing authoringMode and any value other than "ambient" both end up here, with an empty
    // list if there is no encounters contract.
    if (request.queryValue("authoringMode") != QStringLiteral("ambient"))
        return ContractReply::json(
            200, {{"success", true}, {"data", m_encounters ? m_encounters->catalogue() : Json::array()}});
    return ContractReply::json(200, {{"success", true}, {"data", m_profiles}});
}

// Unlike read, this does not call advance: a client that polls only this route sees the same
// status each time.
ContractReply AmbientContract::current(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const QString id = m_currentByEncounter.value(request.pathParameter("encounterId"));
    // An encounter that has had no operation gives an empty id, which becomes a JSON null in the
    // answer.
    const Json operation = id.isEmpty() ? Json(nullptr) : m_operations.value(id).document;
    return ContractReply::json(
        200, {{"contractVersion", contractVersion.toStdString()}, {"operation", operation}});
}

// The checks run in a fixed order: a malformed body, then a repeated operation id, then another
// open operation. The repeat has to come before the open check, because a client sending its
// request again would otherwise be refused on account of its own operation.
ContractReply AmbientContract::start(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const QString encounterId = request.pathParameter("encounterId");
    const auto body = request.objectBody();
    // The is_object test guards value(), which throws on anything but an object. A missing member
    // becomes null and so matches no known key or version. With an empty profile list nothing
    // matches, and every generation request gets 422.
    const auto knownProfile = [this](const Json &profile) {
        return profile.is_object()
               && std::any_of(m_profiles.begin(), m_profiles.end(), [&](const Json &known) {
                      return profile.value("noteTypeKey", Json()) == known.at("noteTypeKey")
                             && profile.value("profileVersion", Json()) == known.at("profileVersion");
                  });
    };
    // Missing members fall back to null and fail their comparison instead of throwing. The list of
    // recordings is tested for emptiness separately, because all_of is true for an empty list. The
    // ids only have to be strings; they are not looked up.
    const bool valid = body && body->value("contractVersion", Json()) == contractVersion.toStdString()
                       && isOperationIdText(body->value("operationId", Json()))
                       && body->contains("recordingIds") && body->at("recordingIds").is_array()
                       && !body->at("recordingIds").empty()
                       && std::all_of(body->at("recordingIds").begin(), body->at("recordingIds").end(),
                                      [](const Json &id) { return id.is_string(); })
                       && knownProfile(body->value("profile", Json()));
    if (!valid)
        return ContractReply::error(422, "AMBIENT_REQUEST_INVALID", "Not a generation request.");
    const QString operationId = text(body->at("operationId"));
    // Operation ids are unique across all encounters, so an id already used elsewhere is a
    // conflict and not a replay. A true replay returns the document as it stands now, which may be
    // well past "queued".
    if (const auto known = m_operations.constFind(operationId); known != m_operations.constEnd()) {
        if (known->encounterId != encounterId)
            return ContractReply::error(409, "AMBIENT_OPERATION_CONFLICT",
                                        "The operation is another encounter's.");
        return ContractReply::json(200, withReplay(known->document));
    }
    const QString currentId = m_currentByEncounter.value(encounterId);
    if (!currentId.isEmpty() && isOpen(m_operations.value(currentId).document))
        return ContractReply::error(409, "AMBIENT_OPERATION_CONFLICT", "Another operation is still open.");
    // Members without a value yet are written as null, so the document has the same members from
    // the first answer to the last.
    Json document = {{"contractVersion", contractVersion.toStdString()},
                     {"operationId", operationId.toStdString()},
                     {"status", "queued"},
                     {"stage", "transcription"},
                     {"attempts", 1},
                     {"recoveryRevision", 0},
                     {"errorCode", nullptr},
                     {"reasonCode", nullptr},
                     {"recoveryAction", nullptr},
                     {"supportReference", nullptr},
                     {"noteId", nullptr},
                     {"workspaceRoute", nullptr}};
    // Passes a copy, because the same document is still needed for the answer.
    putOperation(encounterId, document);
    return ContractReply::json(202, document);
}

// Moves an operation on by one read. With the default two polls, read 1 gives "running" at
// transcription, read 2 "running" at grounding, and read 3 ends it.
void AmbientContract::advance(Operation &operation)
{
    Json &document = operation.document;
    // Once an operation has ended or stopped, further reads leave it alone. Without this, each
    // read after success would make another note and another draft.
    if (document.at("status") != "queued" && document.at("status") != "running")
        return;
    const Path path = pathOf(operation.encounterId);
    ++operation.reads;
    // The count has already gone up, so the first read has the value 1 and a path with zero polls
    // ends at once. Past the sixth read the index stays on the last stage: with eight polls, reads
    // 6, 7 and 8 all say "saving".
    if (operation.reads <= path.polls) {
        document["status"] = "running";
        document["stage"] =
            kStages.at(std::min<std::size_t>(std::size_t(operation.reads - 1), kStages.size() - 1));
        return;
    }
    // A path without an error code succeeds. With one, the first run stops and the run after a
    // retry succeeds, unless attentionAfterRetry makes it stop every time.
    const bool stops = path.errorCode && (!operation.retried || path.attentionAfterRetry);
    if (stops) {
        document["status"] = "needs_attention";
        document["stage"] = path.stage.toStdString();
        document["errorCode"] = path.errorCode->toStdString();
        // Both branches are Json, so a code the path does not give appears as null in the
        // document.
        document["reasonCode"] = path.reasonCode ? Json(path.reasonCode->toStdString()) : Json(nullptr);
        document["recoveryAction"] =
            path.recoveryAction ? Json(path.recoveryAction->toStdString()) : Json(nullptr);
        document["supportReference"] = "0123456789abcdef0123456789abcdef";
        return;
    }
    // The counter is shared by all encounters and goes up before use, so notes are numbered from
    // ambient-note-1 and no two operations share one.
    const std::string noteId = "ambient-note-" + std::to_string(++m_notesMade);
    document["status"] = "succeeded";
    document["stage"] = "ready";
    document["noteId"] = noteId;
    document["workspaceRoute"] = "/notes/workspace";
    // Without a workspace contract the operation still succeeds and names its note, but no draft
    // is stored for it. With one, the draft is in place before the read that reports success is
    // answered.
    if (m_workspace) {
        Json draft = draftWorkspaceDocument();
        // The note id appears both on the draft and inside its revision, and the two have to agree
        // with the operation's noteId.
        draft["noteId"] = noteId;
        draft["revision"]["noteId"] = noteId;
        draft["encounterId"] = operation.encounterId.toStdString();
        // The demo patients' organisation; a first revision of its own.
        draft["organizationId"] = "org-demo";
        draft["noteVersion"] = 1;
        draft["revision"]["revisionId"] = noteId + "-r1";
        draft["revision"]["parentRevisionId"] = nullptr;
        if (m_encounters) {
            // An encounter without a patient_id gives "pat-1". If the encounter is not found, the
            // patient of the draft template stays.
            if (const auto encounter = m_encounters->encounter(operation.encounterId))
                draft["patientId"] = encounter->value("patient_id", Json("pat-1"));
        }
        m_workspace->setDraft(std::move(draft));
    }
}

ContractReply AmbientContract::read(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    Operation *operation = find(request);
    if (!operation)
        return ContractReply::error(404, "AMBIENT_OPERATION_NOT_FOUND", "No such operation.");
    // The step is taken before the answer is built, so the client sees the state this very read
    // has produced.
    advance(*operation);
    return ContractReply::json(200, operation->document);
}

// Every check comes before the first change, so a refused retry leaves the operation as it was.
// Its recovery id is not remembered either, so the client may send the same id again, for instance
// with the acknowledgement added.
ContractReply AmbientContract::retry(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    Operation *operation = find(request);
    if (!operation)
        return ContractReply::error(404, "AMBIENT_OPERATION_NOT_FOUND", "No such operation.");
    const auto body = request.objectBody();
    const bool valid = body && body->value("contractVersion", Json()) == contractVersion.toStdString()
                       && isOperationIdText(body->value("recoveryId", Json()))
                       && body->value("expectedRecoveryRevision", Json()).is_number_integer()
                       && body->value("acknowledgeNewInference", Json()).is_boolean();
    if (!valid)
        return ContractReply::error(422, "AMBIENT_REQUEST_INVALID", "Not a recovery request.");
    Json &document = operation->document;
    const QString recoveryId = text(body->at("recoveryId"));
    // Tested before the status and the revision, because the first request has already changed
    // both: a repeat would find the operation queued and its revision one higher, and get 409.
    // Only the latest recovery id is kept.
    if (operation->lastRecoveryId == recoveryId)
        return ContractReply::json(200, withReplay(document));
    if (document.at("status") != "needs_attention")
        return ContractReply::error(409, "AMBIENT_OPERATION_NOT_RECOVERABLE",
                                    "The operation is not stopped.");
    // The client must name the revision it last saw, so a retry based on an older stop is refused
    // after another retry has gone through.
    if (body->at("expectedRecoveryRevision") != document.at("recoveryRevision"))
        return ContractReply::error(409, "AMBIENT_RECOVERY_CONFLICT", "The operation moved on.");
    // errorCode may be null, for example in a document given to putOperation, so its type is
    // tested before it is read as a string.
    const bool inference = document.at("errorCode").is_string()
                           && std::find(kInferenceCodes.begin(), kInferenceCodes.end(),
                                        document.at("errorCode").get<std::string>())
                                  != kInferenceCodes.end();
    if (inference && !body->at("acknowledgeNewInference").get<bool>())
        return ContractReply::error(422, "AMBIENT_INFERENCE_ACK_REQUIRED",
                                    "A new result must be acknowledged.");
    // The revision grows with each accepted retry, while the attempts stop at three: after three
    // retries of a new operation the revision is 3 and the attempts have gone 1, 2, 3, 3.
    document["recoveryRevision"] = document.at("recoveryRevision").get<qint64>() + 1;
    document["attempts"] = std::min(3, document.at("attempts").get<int>() + 1);
    document["status"] = "queued";
    document["errorCode"] = nullptr;
    document["reasonCode"] = nullptr;
    document["recoveryAction"] = nullptr;
    document["supportReference"] = nullptr;
    // Starting the count at zero makes the next reads run through the stages from the beginning.
    // The stage itself is not reset here, so the 202 still names the one where the operation
    // stopped.
    operation->reads = 0;
    operation->retried = true;
    operation->lastRecoveryId = recoveryId;
    return ContractReply::json(202, document);
}

// Changes nothing in the upload contract: a renewed session exists only in the answer, and the
// stored one keeps its earlier expiry.
ContractReply AmbientContract::resume(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const QString sessionId = request.pathParameter("sessionId");
    // The empty iterator only gives both branches the same type; the null test that follows comes
    // first, so it is never compared.
    const auto session = m_uploads ? m_uploads->sessions().constFind(sessionId)
                                   : QMap<QString, UploadContract::Session>::const_iterator();
    if (!m_uploads || session == m_uploads->sessions().constEnd())
        return ContractReply::error(404, "UPLOAD_SESSION_NOT_FOUND", "No such upload session.");
    const Json &issued = session->document;
    const auto body = request.objectBody();
    // Each isText stands before the at() that reads the same key, which would throw if the key
    // were missing. For a session whose metadata has no "checksum", the request's own value is the
    // default, so any string matches.
    const bool valid =
        body && body->value("contractVersion", Json()) == kUploadRecovery && isText(*body, "s3Key")
        && body->at("s3Key") == issued.at("s3Key") && isText(*body, "idempotencyToken")
        && body->at("idempotencyToken") == issued.at("idempotencyToken") && isText(*body, "checksumSha256")
        && body->at("checksumSha256") == issued.at("metadata").value("checksum", body->at("checksumSha256"));
    if (!valid)
        return ContractReply::error(422, "AMBIENT_UPLOAD_RECOVERY_INVALID", "Not this session's recovery.");
    Json data;
    // Whether the upload is finished depends on the stored object alone, looked up by the
    // session's key.
    if (m_uploads->objects().contains(text(issued.at("s3Key")))) {
        data = {{"mode", "uploaded"}, {"sessionId", issued.at("sessionId")}, {"s3Key", issued.at("s3Key")}};
    } else {
        // Works on a copy, so that only the expiry differs from the session as it was issued. At
        // 10:00:00 by Clock::current() the new expiry is 10:15:00.
        Json renewed = issued;
        renewed["expiresAt"] =
            formatInstantWithMillis(Clock::current().now().addSecs(kSessionRenewalSeconds)).toStdString();
        data = {{"mode", "upload"}, {"session", std::move(renewed)}};
    }
    return ContractReply::json(200, {{"contractVersion", kUploadRecovery}, {"data", std::move(data)}});
}

// Sets up in one request what would otherwise take a new encounter, a generation request and reads
// up to the stop. It needs the encounters contract and answers 400 without it.
ContractReply AmbientContract::putUnfinishedFrom(const ContractRequest &request)
{
    const auto body = request.objectBody();
    if (!m_encounters || !body || !isText(*body, "encounterId") || !isText(*body, "patientId")
        || !isText(*body, "updatedAt"))
        return ContractReply::error(400, "INVALID_CONTROL",
                                    "encounterId, patientId and updatedAt are required");
    const QString encounterId = text(body->at("encounterId"));
    // A known encounter is refused before anything is written, so its data and its current
    // operation stay as they are.
    if (m_encounters->encounter(encounterId))
        return ContractReply::error(409, "INVALID_CONTROL", "the encounter exists already");
    // The encounter has to exist for the operation to be reachable, since refuse answers 404 for
    // an unknown one.
    m_encounters->putEncounter(EncountersContract::openEncounter(encounterId, text(body->at("patientId")),
                                                                 text(body->at("updatedAt"))));
    // Stopped at transcription: the server keeps it until the clinician
    // retries or deletes the encounter.
    const QString operationId =
        QStringLiteral("op-ambient-%1").arg(m_operations.size() + 1, 6, 10, QLatin1Char('0'));
    // This error code is not one of the inference codes, so a retry needs no acknowledgement. If
    // the encounter has no path of its own, the third read after that retry succeeds.
    putOperation(encounterId, {{"contractVersion", contractVersion.toStdString()},
                               {"operationId", operationId.toStdString()},
                               {"status", "needs_attention"},
                               {"stage", "transcription"},
                               {"attempts", 1},
                               {"recoveryRevision", 0},
                               {"errorCode", "AMBIENT_TRANSCRIPTION_FAILED"},
                               {"reasonCode", nullptr},
                               {"recoveryAction", nullptr},
                               {"supportReference", nullptr},
                               {"noteId", nullptr},
                               {"workspaceRoute", nullptr}});
    return ContractReply::json(
        200, {{"encounterId", encounterId.toStdString()}, {"operationId", operationId.toStdString()}});
}

// Builds a fresh path and replaces the old one whole, so members left out return to their defaults
// and an empty object resets the encounter. The encounter is not looked up, which lets a test set
// the path before creating it.
ContractReply AmbientContract::setPathFrom(const ContractRequest &request)
{
    const auto body = request.objectBody();
    if (!body)
        return ContractReply::error(400, "INVALID_CONTROL", "the body must be a JSON object");
    Path path;
    if (body->contains("polls")) {
        // The type is tested before the value is read; 2.0 and "2" are refused along with negative
        // numbers.
        if (!body->at("polls").is_number_integer() || body->at("polls").get<int>() < 0)
            return ContractReply::error(400, "INVALID_CONTROL", "polls must be a count");
        path.polls = body->at("polls").get<int>();
    }
    // A member that is missing or not a string counts as not given, so a null errorCode means a
    // path that succeeds.
    const auto optionalText = [&](const char *key) -> std::optional<QString> {
        return isText(*body, key) ? std::optional<QString>(text(body->at(key))) : std::nullopt;
    };
    path.errorCode = optionalText("errorCode");
    path.reasonCode = optionalText("reasonCode");
    path.recoveryAction = optionalText("recoveryAction");
    // Assigned only when given, so that the default stage is not overwritten with an empty one.
    if (const auto stage = optionalText("stage"))
        path.stage = *stage;
    path.attentionAfterRetry = body->value("attentionAfterRetry", false);
    setPath(request.pathParameter("encounterId"), path);
    return ContractReply::json(200, {{"path", "set"}});
}

// Installs the client routes only; a caller that wants the control routes calls
// installControlRoutes on the returned contract. The backend shares ownership through its routes,
// so the caller may drop the result.
std::shared_ptr<AmbientContract> installAmbientContract(ContractBackend &backend,
                                                        std::shared_ptr<EncountersContract> encounters,
                                                        std::shared_ptr<WorkspaceContract> workspace,
                                                        std::shared_ptr<UploadContract> uploads)
{
    auto contract =
        std::make_shared<AmbientContract>(std::move(encounters), std::move(workspace), std::move(uploads));
    contract->install(backend);
    return contract;
}

} // namespace np::test
