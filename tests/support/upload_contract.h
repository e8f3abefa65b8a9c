#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// Recording uploads and the object store they write to, as a stateful fake:
//   POST /api/v2/upload-session   {"encounterId", "patientId", "fileName",
//        "contentType", and optionally "idempotencyToken", "checksumSha256"}
//        -> 201 {"success": true, "data": session}. The session names
//        "s3://np-recordings/recordings/<encounterId>/<sessionId>.wav", a
//        presigned URL on the bucket's virtual-hosted endpoint
//        (objectStoreHost()) signed with "X-Amz-Signature", the upload
//        headers "Content-Type": "audio/wav", "If-None-Match": "*" and
//        "x-amz-server-side-encryption": "aws:kms", and the metadata
//        {"encounterId", "patientId", "userId", "contentType", "fileName"}
//        (with "checksum" and "capturePolicy": "ambient-once-v1" when the
//        request gave a checksum). A repeated idempotency token gets the same
//        session; with another checksum than its first request, 409
//        "IDEMPOTENCY_CONFLICT". 400 for a body that is not an object with
//        text ids or whose checksum is not 64 lower-case hexadecimal digits.
//   PUT  /recordings/{encounterId}/{object}   (virtual-hosted) and
//   PUT  /np-recordings/recordings/{encounterId}/{object}   (path-style):
//        the object store, answering only requests whose "Host" is its own
//        (404 otherwise). The signature must be the session's and the
//        request must carry exactly the session's upload headers and no
//        "Authorization" (403 otherwise). 412 when "If-None-Match": "*"
//        meets an object already stored; else the bytes are stored: 200.
//   POST /api/v2/upload-session/{sessionId}/finalize   {"encounterId",
//        "patientId", "s3Key", "checksumSha256", "idempotencyToken", ...}
//        -> 201 {"success": true, "data": {"recording": {"id",
//        "encounter_id", "patient_id", "uploader_user_id", "storage_uri",
//        "checksum_sha256", "status"}, "transcriptionJob": {"id", "status"},
//        "isDuplicate"}}; a repeat answers the same recording with
//        "isDuplicate" true. 404 for an unknown session, 422 when the body
//        does not name the session's encounter, patient, key and token, 409
//        {"error": {"code", "message", "requestId"}} when no object is stored
//        or its checksum differs (from the object, or from the checksum the
//        session was issued for). A "captureCalendar" object in the body is
//        acknowledged as the recording's "capture_calendar".
//   POST /contract-control/uploads/put-failures  {"times", "status"}: the
//        next `times` PUTs answer `status` (an object-store error) without
//        storing anything.
//   POST /contract-control/uploads/expire-sessions  every issued session's
//        "expiresAt" moves a minute into the past (resume renews it).
// The POSTs want "Authorization: Bearer <token>" (401 otherwise); every
// token is the demo clinician's unless a test says otherwise. Every route
// goes through the backend, so ContractBackend::injectFault works on each.
class UploadContract : public std::enable_shared_from_this<UploadContract> {
public:
    using Json = nlohmann::ordered_json;

    static const QString sessionRoute;         // "/api/v2/upload-session"
    static const QString finalizeRoute;        // "/api/v2/upload-session/{sessionId}/finalize"
    static const QString objectRoute;          // "/recordings/{encounterId}/{object}"
    static const QString pathStyleObjectRoute; // "/np-recordings/recordings/{encounterId}/{object}"

    static QString bucket();          // "np-recordings"
    static QString objectStoreHost(); // "np-recordings.s3.us-east-1.<S3 service domain>"
    static QString pathStyleHost();   // "s3.us-east-1.<S3 service domain>"

    struct Session {
        Json document; // as the route answered it
        QString signature;
        std::optional<Json> recording; // once finalized
    };

    void install(ContractBackend &backend);
    void installControlRoutes(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------
    // Who holds a bearer token: an account id, or none to refuse it (401).
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);
    // Bends every session document the session route answers with (after it
    // is stored as issued, so the object store and finalize keep the real one).
    void setSessionShaper(std::function<void(Json &session)> shaper);
    // Stored objects by key.
    const QMap<QString, QByteArray> &objects() const { return m_objects; }
    void putObject(const QString &key, QByteArray bytes) { m_objects.insert(key, std::move(bytes)); }
    // Sessions by id, in the order issued.
    const QMap<QString, Session> &sessions() const { return m_sessions; }
    // The next `times` PUTs answer `status` and store nothing.
    void failPuts(int times, int status = 503)
    {
        m_putFailures = times;
        m_putFailureStatus = status;
    }
    // Every issued session has expired (a minute ago, by the current clock).
    void expireSessions();

    ContractReply handleCreate(const ContractRequest &request);
    ContractReply handlePut(const ContractRequest &request, bool pathStyle);
    ContractReply handleFinalize(const ContractRequest &request);

private:
    std::optional<QString> holder(const ContractRequest &request) const;
    const Session *sessionForObject(const QString &key) const;

    std::function<std::optional<QString>(const QString &)> m_holder;
    std::function<void(Json &)> m_shaper;
    QMap<QString, Session> m_sessions;
    QMap<QString, QString> m_sessionByToken;
    QMap<QString, QByteArray> m_objects;
    int m_issued = 0;
    int m_putFailures = 0;
    int m_putFailureStatus = 503;
};

std::shared_ptr<UploadContract> installUploadContract(ContractBackend &backend);

} // namespace np::test
