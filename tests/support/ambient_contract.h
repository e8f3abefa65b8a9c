#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
class EncountersContract;
class UploadContract;
class WorkspaceContract;
struct ContractReply;
struct ContractRequest;

// Ambient note generation as a stateful fake, per encounter:
//   GET  /api/v2/note-types?authoringMode=ambient -> {"success": true,
//        "data": [the ambient profiles]} (one "progress-note"); without that
//        query the encounters contract's catalogue, as before.
//   GET  /api/v2/encounters/{encounterId}/ambient-operations/current ->
//        {"contractVersion", "operation": the latest operation or null}.
//   POST /api/v2/encounters/{encounterId}/ambient-operations  a generation
//        request -> 202 with the new operation ("queued", attempts 1); the
//        same operation id again -> 200 with it and "replay" true; another
//        operation still open -> 409 "AMBIENT_OPERATION_CONFLICT"; a body
//        that is not a generation request for a known profile -> 422
//        "AMBIENT_REQUEST_INVALID".
//   GET  .../ambient-operations/{operationId}  each read moves the operation
//        along its encounter's path: "running" through the stages for
//        `polls` reads, then "succeeded" (its draft put in the workspace
//        contract) or "needs_attention" with the path's codes. 404 unknown.
//   POST .../ambient-operations/{operationId}/retry  a recovery request ->
//        202, revision and attempts one up, queued again; the same recovery
//        id again -> 200 "replay"; 409 "AMBIENT_OPERATION_NOT_RECOVERABLE"
//        unless it needs attention, 409 "AMBIENT_RECOVERY_CONFLICT" for
//        another revision, 422 "AMBIENT_INFERENCE_ACK_REQUIRED" when a new
//        inference was not acknowledged.
//   POST /api/v2/encounters/{encounterId}/ambient-uploads/{sessionId}/resume
//        {"contractVersion": "ambient-upload-recovery-v1", "s3Key",
//        "idempotencyToken", "checksumSha256"} -> {"contractVersion", "data":
//        {"mode": "uploaded", "sessionId", "s3Key"}} once the object is
//        stored, else {"mode": "upload", "session": the session renewed}; 422
//        "AMBIENT_UPLOAD_RECOVERY_INVALID" for another key, token, or checksum
//        than the session was issued for.
//   POST /contract-control/ambient/encounters/{encounterId}/path  sets the
//        encounter's path: {"polls", "errorCode", "reasonCode",
//        "recoveryAction", "stage", "attentionAfterRetry"}.
//   POST /contract-control/ambient/unfinished-encounters  {"encounterId",
//        "patientId", "updatedAt"} -> an open encounter whose operation
//        needs attention at transcription: an unfinished ambient encounter
//        for the clinician's open items. 409 for a known encounter.
// Every route wants a bearer token (401 otherwise) and goes through the
// backend, so ContractBackend::injectFault works on each.
class AmbientContract : public std::enable_shared_from_this<AmbientContract> {
public:
    using Json = nlohmann::ordered_json;

    static const QString contractVersion; // "ambient-master-note-operation-v1"
    static const QString operationsRoute; // "/api/v2/encounters/{encounterId}/ambient-operations"
    static const QString currentRoute;    // operationsRoute + "/current"
    static const QString operationRoute;  // operationsRoute + "/{operationId}"
    static const QString retryRoute;      // operationRoute + "/retry"
    static const QString resumeRoute;     // ".../ambient-uploads/{sessionId}/resume"
    static const QString noteTypesRoute;  // "/api/v2/note-types"

    // How an encounter's operations go.
    struct Path {
        int polls = 2;                    // reads that find it running before it ends
        std::optional<QString> errorCode; // none: it succeeds
        std::optional<QString> reasonCode;
        std::optional<QString> recoveryAction;
        QString stage = QStringLiteral("generation"); // where it stops
        bool attentionAfterRetry = false;             // a retried one stops again
    };

    AmbientContract(std::shared_ptr<EncountersContract> encounters,
                    std::shared_ptr<WorkspaceContract> workspace, std::shared_ptr<UploadContract> uploads);

    void install(ContractBackend &backend);
    void installControlRoutes(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------
    void setPath(const QString &encounterId, Path path);
    void setProfiles(Json profiles) { m_profiles = std::move(profiles); }
    static Json progressNoteProfile();
    // The operation as the last answer gave it.
    std::optional<Json> operation(const QString &operationId) const;
    void putOperation(const QString &encounterId, Json operation);

private:
    struct Operation {
        QString encounterId;
        Json document;
        int reads = 0;
        bool retried = false;
        std::optional<QString> lastRecoveryId;
    };

    ContractReply noteTypes(const ContractRequest &request) const;
    ContractReply current(const ContractRequest &request) const;
    ContractReply start(const ContractRequest &request);
    ContractReply read(const ContractRequest &request);
    ContractReply retry(const ContractRequest &request);
    ContractReply resume(const ContractRequest &request) const;
    ContractReply setPathFrom(const ContractRequest &request);
    ContractReply putUnfinishedFrom(const ContractRequest &request);
    std::optional<ContractReply> refuse(const ContractRequest &request) const;
    Operation *find(const ContractRequest &request);
    void advance(Operation &operation);
    Path pathOf(const QString &encounterId) const;

    std::shared_ptr<EncountersContract> m_encounters;
    std::shared_ptr<WorkspaceContract> m_workspace;
    std::shared_ptr<UploadContract> m_uploads;
    Json m_profiles;
    QMap<QString, Path> m_paths;
    QMap<QString, Operation> m_operations;
    QMap<QString, QString> m_currentByEncounter;
    int m_notesMade = 0;
};

std::shared_ptr<AmbientContract> installAmbientContract(ContractBackend &backend,
                                                        std::shared_ptr<EncountersContract> encounters,
                                                        std::shared_ptr<WorkspaceContract> workspace,
                                                        std::shared_ptr<UploadContract> uploads);

} // namespace np::test
