/*
 * Plays both sides of a recording upload: the API that issues and finalizes upload sessions, and
 * the object store that takes the file. A create request yields a session with an object key and a
 * signed address; the PUT is matched to that session by its key and signature and stores the body;
 * finalize then compares the stored bytes with the checksum the client states and records the
 * result. Sessions, tokens and objects are kept in memory and shared by these steps, so a client
 * has to go through them in this order. Times come from Clock::current(), so a test clock governs
 * expiry dates.
 */
#include "tests/support/upload_contract.h"

#include "foundation/clock.h"
#include "foundation/iso_instant.h"
#include "tests/support/contract_backend.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <chrono>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// The account for a request with a bearer token while no token holder is set.
const QString kDemoClinician = QStringLiteral("demo-clinician");
constexpr auto kSessionLifetime = std::chrono::minutes(15);

// The headers every presigned PUT of this store is signed with.
const QList<std::pair<QByteArray, QByteArray>> kUploadHeaders = {
    {"Content-Type", "audio/wav"},
    {"If-None-Match", "*"},
    {"x-amz-server-side-encryption", "aws:kms"},
};

// The API's error form, used for create and finalize; the object routes answer with storeRefusal()
// instead. The request id is the same in each refusal.
ContractReply refusal(int status, const char *code, const char *message)
{
    return ContractReply::json(
        status, {{"error", {{"code", code}, {"message", message}, {"requestId", "req-upload-1"}}}});
}

// The object store's own answers are XML.
ContractReply storeRefusal(int status, const char *code)
{
    return ContractReply::text(status, QByteArray("<Error><Code>") + code + "</Code></Error>",
                               "application/xml");
}

// Treats a member that is not text like a missing one, but keeps empty text as a value. A numeric
// checksumSha256 therefore counts as not given.
std::optional<QString> textIn(const Json &body, const char *key)
{
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

bool isChecksum(const QString &value)
{
    // Lowercase only, because the value is later compared as text with the output of toHex(). The
    // \z rejects a trailing newline, which $ would let through.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}\\z"));
    return pattern.match(value).hasMatch();
}

bool isIdentifier(const std::optional<QString> &value)
{
    // Neither "/" nor "." is accepted, so the encounter id stays one segment of the object key. A
    // missing value fails too.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,100}\\z"));
    return value && pattern.match(*value).hasMatch();
}

QString serviceDomain()
{
    // The domain is set by the build; the macro must expand to a string literal for
    // QStringLiteral.
    return QStringLiteral(NP_S3_SERVICE_DOMAIN);
}

// The request's host without a port.
QString hostOf(const ContractRequest &request)
{
    // Host names are compared without regard to case. A missing header gives an empty text, which
    // matches neither store host.
    QString host = QString::fromUtf8(request.header("host").value_or(QByteArray())).toLower();
    // "Bucket.example:8443" becomes "bucket.example", so the port the test backend listens on does
    // not matter.
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0)
        host.truncate(colon);
    return host;
}

// Checks headers directly instead of computing a real signature: the agreed ones must be there
// unchanged, and no further signed one may appear.
bool sameHeaders(const ContractRequest &request)
{
    // The last two names are not in kUploadHeaders, so a request that carries either of them is
    // turned down below. A header outside this list, such as User-Agent, is ignored.
    static const QList<QByteArray> signedNames = {
        "content-type", "if-none-match", "x-amz-server-side-encryption",
        "x-amz-server-side-encryption-aws-kms-key-id", "x-amz-checksum-sha256"};
    // A missing header compares unequal to its value, so absence and a wrong value fail alike.
    for (const auto &[name, value] : kUploadHeaders) {
        if (request.header(name) != value)
            return false;
    }
    // Nothing signed may be added, and no credentials may travel to the store.
    for (const auto &[name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "authorization" || lower == "cookie" || lower == "x-diagnostic-ref")
            return false;
        if (signedNames.contains(lower)
            && std::none_of(kUploadHeaders.begin(), kUploadHeaders.end(),
                            [&lower](const auto &header) { return header.first.toLower() == lower; }))
            return false;
    }
    return true;
}

} // namespace

// The names in braces are read back with pathParameter() in the handlers, so both places have to
// change together.
const QString UploadContract::sessionRoute = QStringLiteral("/api/v2/upload-session");
const QString UploadContract::finalizeRoute = QStringLiteral("/api/v2/upload-session/{sessionId}/finalize");
const QString UploadContract::objectRoute = QStringLiteral("/recordings/{encounterId}/{object}");
// Here the bucket is the first path segment instead of part of the host. It is spelled out and
// must stay equal to bucket().
const QString UploadContract::pathStyleObjectRoute =
    QStringLiteral("/np-recordings/recordings/{encounterId}/{object}");

QString UploadContract::bucket()
{
    return QStringLiteral("np-recordings");
}

// The host form that carries the bucket name; handleCreate() puts it into the addresses it issues.
QString UploadContract::objectStoreHost()
{
    return bucket() + QStringLiteral(".s3.us-east-1.") + serviceDomain();
}

// The host expected when the bucket is in the path.
QString UploadContract::pathStyleHost()
{
    return QStringLiteral("s3.us-east-1.") + serviceDomain();
}

void UploadContract::install(ContractBackend &backend)
{
    // The backend keeps the contract alive for as long as it serves it.
    const std::shared_ptr<UploadContract> self = shared_from_this();
    backend.route("POST", sessionRoute,
                  [self](const ContractRequest &request) { return self->handleCreate(request); });
    backend.route("POST", finalizeRoute,
                  [self](const ContractRequest &request) { return self->handleFinalize(request); });
    // Both object routes share one handler; the flag tells it which host the address form
    // requires.
    backend.route("PUT", objectRoute,
                  [self](const ContractRequest &request) { return self->handlePut(request, false); });
    backend.route("PUT", pathStyleObjectRoute,
                  [self](const ContractRequest &request) { return self->handlePut(request, true); });
}

void UploadContract::installControlRoutes(ContractBackend &backend)
{
    const std::shared_ptr<UploadContract> self = shared_from_this();
    backend.route("POST", QStringLiteral("/contract-control/uploads/put-failures"),
                  [self](const ContractRequest &request) {
                      const std::optional<Json> body = request.objectBody();
                      // The number of failures is required, while the status falls back to 503 and
                      // must be an error, 400 or above.
                      const bool valid = body && body->contains("times")
                                         && body->at("times").is_number_integer()
                                         && body->value("status", 503) >= 400;
                      if (!valid)
                          return ContractReply::error(400, "INVALID_CONTROL", "times and an error status");
                      self->failPuts(body->at("times").get<int>(), body->value("status", 503));
                      // Answers the counter that handlePut() counts down, so a test can see how
                      // many failures are pending.
                      return ContractReply::json(200, {{"putFailures", self->m_putFailures}});
                  });
    backend.route("POST", QStringLiteral("/contract-control/uploads/expire-sessions"),
                  [self](const ContractRequest &) {
                      self->expireSessions();
                      // Counts the sessions held, including those already expired by an earlier
                      // call.
                      return ContractReply::json(200, {{"expired", self->m_sessions.size()}});
                  });
}

void UploadContract::expireSessions()
{
    // One minute before the current clock, so the date lies in the past for a client on the same
    // clock. It is written to the stored documents and shows when a create with the same token
    // answers the session again.
    const QString past = formatInstantWithMillis(Clock::current().now().addSecs(-60));
    for (Session &session : m_sessions)
        session.document["expiresAt"] = past.toStdString();
}

// The function maps a bearer token to an account, or to none for a token to refuse. An empty
// function brings back the demo account.
void UploadContract::setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder)
{
    m_holder = std::move(holder);
}

// The function edits the session in the create reply only; the stored one, which PUT and finalize
// check against, stays as issued.
void UploadContract::setSessionShaper(std::function<void(Json &session)> shaper)
{
    m_shaper = std::move(shaper);
}

// None means the request is to be refused with 401, either because it has no bearer token or
// because the holder function does not know it.
std::optional<QString> UploadContract::holder(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    if (!token)
        return std::nullopt;
    return m_holder ? m_holder(*token) : std::optional<QString>(kDemoClinician);
}

// Keys contain the session id, so at most one session matches. The pointer refers into m_sessions
// and must not be kept across changes to it.
const UploadContract::Session *UploadContract::sessionForObject(const QString &key) const
{
    for (const Session &session : m_sessions) {
        if (session.document["s3Key"] == key.toStdString())
            return &session;
    }
    return nullptr;
}

// Issues a session, or answers the earlier one when the idempotency token is known. Both cases
// reply 201, so a client that lost the first reply can repeat the request.
ContractReply UploadContract::handleCreate(const ContractRequest &request)
{
    const std::optional<QString> account = holder(request);
    if (!account)
        return refusal(401, "UNAUTHORIZED", "Authentication required");
    const std::optional<Json> body = request.objectBody();
    if (!body)
        return refusal(400, "VALIDATION_ERROR", "The request body must be a JSON object");
    const std::optional<QString> encounterId = textIn(*body, "encounterId");
    const std::optional<QString> patientId = textIn(*body, "patientId");
    if (!isIdentifier(encounterId) || !isIdentifier(patientId))
        return refusal(400, "VALIDATION_ERROR", "encounterId and patientId are required");
    const std::optional<QString> token = textIn(*body, "idempotencyToken");
    const std::optional<QString> checksum = textIn(*body, "checksumSha256");
    if (checksum && !isChecksum(*checksum))
        return refusal(400, "VALIDATION_ERROR", "checksumSha256 must be a SHA-256 in hexadecimal");

    Json document;
    if (token && m_sessionByToken.contains(*token)) {
        // Takes a copy, so the shaper further down cannot alter the stored session.
        document = m_sessions[m_sessionByToken[*token]].document;
        const Json &issuedFor = document["metadata"].value("checksum", Json());
        // The conflict needs a checksum on both sides. If the first request or this one came
        // without, the earlier session is answered.
        if (checksum && !issuedFor.is_null() && issuedFor != Json(checksum->toStdString()))
            return refusal(409, "IDEMPOTENCY_CONFLICT", "The token was used for another recording.");
    } else {
        // The first session is "us-0001" and, for encounter "enc-1", its key is
        // "recordings/enc-1/us-0001.wav".
        const QString sessionId = QStringLiteral("us-%1").arg(++m_issued, 4, 10, QLatin1Char('0'));
        const QString key = QStringLiteral("recordings/%1/%2.wav").arg(*encounterId, sessionId);
        // Derived from the session id, so it is the same in each run. handlePut() compares it as
        // plain text with the X-Amz-Signature of the address.
        const QString signature = QString::fromLatin1(
            QCryptographicHash::hash(sessionId.toUtf8(), QCryptographicHash::Sha256).toHex());
        Json metadata{
            {"encounterId", encounterId->toStdString()},
            {"patientId", patientId->toStdString()},
            {"userId", account->toStdString()},
            {"contentType", "audio/wav"},
            {"fileName", textIn(*body, "fileName").value_or(QStringLiteral("recording.wav")).toStdString()},
        };
        // The capture policy is stated only along with a checksum; without one, both members are
        // absent and finalize has no issued checksum to compare.
        if (checksum) {
            metadata["checksum"] = checksum->toStdString();
            metadata["capturePolicy"] = "ambient-once-v1";
        }
        Json headers = Json::object();
        // Tells the client which headers to send; the same list is what sameHeaders() demands on
        // the PUT.
        for (const auto &[name, value] : kUploadHeaders)
            headers[name.toStdString()] = value.toStdString();
        const QString presigned =
            QStringLiteral("https://%1/%2?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=%3")
                .arg(objectStoreHost(), key, signature);
        // A request without a token gets one made from the session id, for example "idem-us-0001",
        // because finalize requires the token to be named.
        document = Json{
            {"sessionId", sessionId.toStdString()},
            {"s3Key", key.toStdString()},
            {"s3Uri", QStringLiteral("s3://%1/%2").arg(bucket(), key).toStdString()},
            {"mediaFileUri", QStringLiteral("media://%1").arg(sessionId).toStdString()},
            {"presignedUrl", presigned.toStdString()},
            {"idempotencyToken", token.value_or(QStringLiteral("idem-") + sessionId).toStdString()},
            {"expiresAt", formatInstantWithMillis(
                              Clock::current().now().addSecs(std::chrono::seconds(kSessionLifetime).count()))
                              .toStdString()},
            {"metadata", std::move(metadata)},
            {"uploadHeaders", std::move(headers)},
        };
        // Stored before the shaper runs, with no recording yet; finalize fills that in.
        m_sessions.insert(sessionId, Session{document, signature, std::nullopt});
        // Read from the document, so generated tokens are indexed as well and can be used to
        // repeat a create.
        m_sessionByToken.insert(QString::fromStdString(document["idempotencyToken"].get<std::string>()),
                                sessionId);
    }
    if (m_shaper)
        m_shaper(document);
    return ContractReply::json(201, {{"success", true}, {"data", document}});
}

// The order of the checks decides the answer: wrong host 404, then a requested failure, then 403
// for a bad signature, then 412 for an existing object.
ContractReply UploadContract::handlePut(const ContractRequest &request, bool pathStyle)
{
    if (hostOf(request) != (pathStyle ? pathStyleHost() : objectStoreHost()))
        return storeRefusal(404, "NoSuchBucket");
    const QString key = QStringLiteral("recordings/%1/%2")
                            .arg(request.pathParameter("encounterId"), request.pathParameter("object"));
    const Session *session = sessionForObject(key);
    // Requested failures come before the signature check and store nothing, so a retry of the same
    // PUT can succeed once the counter reaches zero. With 2 pending, the third PUT is the first to
    // be judged on its own.
    if (m_putFailures > 0) {
        --m_putFailures;
        return storeRefusal(m_putFailureStatus, "ServiceUnavailable");
    }
    // An unknown key, a wrong signature and unsuitable headers give the same answer, so the reply
    // does not tell which it was.
    if (!session || request.queryValue("X-Amz-Signature") != session->signature || !sameHeaders(request))
        return storeRefusal(403, "SignatureDoesNotMatch");
    // Carries out the "If-None-Match: *" the upload is signed with: the first body stays, and a
    // repeated PUT learns that the object exists.
    if (m_objects.contains(key))
        return storeRefusal(412, "PreconditionFailed");
    m_objects.insert(key, request.body);
    return ContractReply::text(200, {}, "application/xml");
}

// Turns an uploaded object into a recording. It may be repeated: a later matching request answers
// the recording made by the first.
ContractReply UploadContract::handleFinalize(const ContractRequest &request)
{
    const std::optional<QString> account = holder(request);
    if (!account)
        return refusal(401, "UNAUTHORIZED", "Authentication required");
    const QString sessionId = request.pathParameter("sessionId");
    if (!m_sessions.contains(sessionId))
        return refusal(404, "NOT_FOUND", "No such upload session");
    Session &session = m_sessions[sessionId];
    const Json &issued = session.document;
    const std::optional<Json> body = request.objectBody();
    // False when the body is missing, the member is not text or the value differs. The 422 check
    // below therefore also ensures that body holds an object for the code after it.
    const auto names = [&body](const char *key, const Json &expected) {
        const std::optional<QString> given = body ? textIn(*body, key) : std::nullopt;
        return given && Json(given->toStdString()) == expected;
    };
    if (!names("s3Key", issued["s3Key"]) || !names("idempotencyToken", issued["idempotencyToken"])
        || !names("encounterId", issued["metadata"]["encounterId"])
        || !names("patientId", issued["metadata"]["patientId"]))
        return refusal(422, "VALIDATION_ERROR", "The finalize request does not match the upload session");

    const QString key = QString::fromStdString(issued["s3Key"].get<std::string>());
    // A client that finalizes too early gets 409 and can repeat the request after the PUT.
    if (!m_objects.contains(key))
        return refusal(409, "UPLOAD_NOT_FOUND", "The recording has not been uploaded yet.");
    // Hashes the bytes received, so damage on the way shows up even if the client repeats the
    // checksum it announced.
    const QString stored =
        QString::fromLatin1(QCryptographicHash::hash(m_objects[key], QCryptographicHash::Sha256).toHex());
    // Read with value() because the member exists only if the create request carried a checksum.
    const Json &issuedFor = issued["metadata"].value("checksum", Json());
    // The request must name the checksum even if the create did not; a missing one compares
    // unequal. If the session was issued for a checksum, the stored bytes must match that as well.
    if (textIn(*body, "checksumSha256") != stored
        || (!issuedFor.is_null() && issuedFor != Json(stored.toStdString())))
        return refusal(409, "CHECKSUM_MISMATCH", "The uploaded recording does not match its checksum.");

    const bool duplicate = session.recording.has_value();
    // The recording is built once. A repeated finalize leaves it alone, so a captureCalendar sent
    // only the second time is not taken over.
    if (!duplicate) {
        session.recording = Json{
            {"id", QStringLiteral("rec-%1").arg(sessionId).toStdString()},
            {"encounter_id", issued["metadata"]["encounterId"]},
            {"patient_id", issued["metadata"]["patientId"]},
            {"uploader_user_id", issued["metadata"]["userId"]},
            {"storage_uri", issued["s3Uri"]},
            {"checksum_sha256", stored.toStdString()},
            {"status", "uploaded"},
        };
        // Copied as sent, without looking into it; anything but an object is left out of the
        // recording.
        if (const auto calendar = body->find("captureCalendar");
            calendar != body->end() && calendar->is_object())
            (*session.recording)["capture_calendar"] = *calendar;
    }
    // First and repeated calls both answer 201 with the same recording and job id, since these
    // derive from the session; isDuplicate tells them apart.
    return ContractReply::json(
        201, {{"success", true},
              {"data",
               {{"recording", *session.recording},
                {"transcriptionJob",
                 {{"id", QStringLiteral("job-%1").arg(sessionId).toStdString()}, {"status", "queued"}}},
                {"isDuplicate", duplicate}}}});
}

// The caller and the installed routes share ownership, so dropping the result does not end the
// service. The control routes are not installed here.
std::shared_ptr<UploadContract> installUploadContract(ContractBackend &backend)
{
    auto contract = std::make_shared<UploadContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
