/*
 * Delivers a finished recording in three steps: the backend opens an upload session, the bytes go
 * by PUT to the session's presigned storage address, and the backend is asked to finalize.
 * uploadAudioFile wraps runUpload, which loads the file, tests its length and runs the steps in
 * order, feeding the session's key, token and id to the later ones. The signed-in identity is
 * checked after each wait there, and a change ends the upload with its own message. The steps
 * return failures as values and share one diagnostic reference, so runUpload stops at the first
 * that fails.
 */
#include "app/ambient/transcription_upload_service.h"

#include "app/ambient/protected_recording_reader.h"
#include "app/ambient/recording_file_system.h"
#include "app/ambient/recording_protection.h"
#include "app/ambient/recording_storage_service.h"
#include "app/diagnostics/diagnostic_request_trace.h"
#include "app/identity/auth_service.h"
#include "app/net/api_client.h"
#include "app/net/api_exception.h"
#include "app/net/api_request.h"
#include "app/net/app_config.h"
#include "app/net/cleartext_blocking_http_overrides.h"
#include "app/net/http_response.h"
#include "app/net/sanitize_error_for_display.h"
#include "foundation/digest.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"
#include "foundation/json_document.h"
#include "foundation/secure_buffer.h"
#include "foundation/strict_object.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <array>
#include <chrono>
#include <exception>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const QString kOperation = QStringLiteral("recording_upload");
const QString kFailed = QStringLiteral("failed");
const QString kStageRequest = QStringLiteral("request");
const QString kStageDelivery = QStringLiteral("delivery");
const QString kStageUnknown = QStringLiteral("unknown");

const QString kNotFound = QStringLiteral("Recording file not found");
// Answers the duration test, while the next text answers the byte count; both end the upload
// before a session is created.
const QString kTooShort = QStringLiteral("Recording too short. Please record for at least 3 seconds.");
const QString kTooSmall = QStringLiteral("Recording too short. Please record for at least 3-5 seconds.");
const QString kNoSession = QStringLiteral("Failed to create upload session");
const QString kNotStored = QStringLiteral("Failed to upload file to S3");
const QString kUploadError = QStringLiteral("Upload error: ");
const QString kFinalizationError = QStringLiteral("Finalization error: ");
const QString kUnsupportedDestination = QStringLiteral("Unsupported upload destination or headers");
const QString kDefaultContentType = QStringLiteral("audio/wav");
const QString kEnc = QStringLiteral(".enc");
const QString kUploadSessionPath = QStringLiteral("/api/v2/upload-session");
const QString kSessionNotObject = QStringLiteral("The upload session is not an object");
const QString kWav = QStringLiteral(".wav");

// Both minimums are inclusive: 2048 bytes and exactly 3.0 seconds pass, 2047 bytes or 2.9 seconds
// do not.
constexpr qsizetype kMinimumBytes = 2048;
constexpr double kMinimumSeconds = 3.0;
// Every backend step of an upload reads a small document; the object
// store's answer to the PUT is read only to be drained.
constexpr qint64 kReplyCap = 64 * 1024;
constexpr auto kStepTimeout = 20s;
// The PUT carries the whole recording, so it gets 120 seconds where the small JSON steps get 20.
constexpr auto kPutTimeout = 120s;

// The signed-in identity changed while the upload waited.
struct IdentityChanged {};

// Captures who is signed in when the upload begins; after each wait the
// upload goes on only for the same identity.
class IdentityWatch {
public:
    // The identity is captured at construction, so the watch has to be created before the first
    // wait; a change before that goes unnoticed.
    IdentityWatch()
        : m_binding(AuthService::captureIdentityBinding())
    {
    }
    // Throws instead of returning a flag, so that runUpload unwinds from whichever step it has
    // reached and uploadAudioFile can tell this end from an ordinary error.
    void check() const
    {
        if (!AuthService::isCurrentIdentity(m_binding))
            throw IdentityChanged{};
    }

private:
    AuthIdentityBinding m_binding;
};

// Zeroes the recording's plain bytes once the upload is over, whatever its end.
class WipedOnExit {
public:
    // Keeps a reference, so the buffer must be declared before the guard: locals are destroyed in
    // reverse order, and the buffer then still exists when it is wiped.
    explicit WipedOnExit(QByteArray &bytes)
        : m_bytes(bytes)
    {
    }
    ~WipedOnExit() { wipeBytes(m_bytes); }
    WipedOnExit(const WipedOnExit &) = delete;
    WipedOnExit &operator=(const WipedOnExit &) = delete;

private:
    QByteArray &m_bytes;
};

// failure names the kind of trouble and cause the reason. Callers pass fixed codes for both, so no
// text from a reply enters the event.
void recordFailure(const DiagnosticRequestTrace &trace, const QString &stage, const char *failure,
                   const char *cause)
{
    trace.recordDetached(trace.failed(stage, QString::fromLatin1(failure), QString::fromLatin1(cause)));
}

// The file to read for a recording path, or none when it may not be read:
// anything but a regular file strictly inside the recordings folder, named
// by a clean absolute path, with every level from the recordings folder
// down taken for what it is (a symbolic link at any of them refuses it).
std::optional<QString> readableRecording(const QString &given)
{
    using recording_files::EntryType;
    const QString root = QDir::cleanPath(RecordingStorageService::recordingsRoot());
    // Separators are unified first, because the comparisons with root below work on forward
    // slashes.
    QString path = QDir::fromNativeSeparators(given);
    // The comparison with cleanPath refuses dot segments and doubled slashes, which could lead out
    // of the folder after the prefix has matched. The slash added to root keeps /data/rec2/a.wav
    // from passing as a file inside /data/rec.
    if (!QDir::isAbsolutePath(root) || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path
        || !path.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    // A plain recording that the start-up sweep protected after a crash lives
    // on as the same name with ".enc" added.
    if (recording_files::entryType(path) == EntryType::Missing
        && isPlainRecordingName(QFileInfo(path).fileName())
        && recording_files::entryType(path + kEnc) != EntryType::Missing)
        path += kEnc;

    // The loop below starts one level under the root, so the root needs its own test.
    if (recording_files::entryType(root) != EntryType::Directory)
        return std::nullopt;
    // Skips the root and its slash. With root /data/rec, the path /data/rec/a/b.wav gives the
    // levels a and b.wav; a must be a directory and b.wav a regular file.
    const QStringList levels = path.mid(root.size() + 1).split(QLatin1Char('/'));
    QString level = root;
    for (qsizetype i = 0; i < levels.size(); ++i) {
        level += QLatin1Char('/') + levels[i];
        const EntryType expected = i + 1 < levels.size() ? EntryType::Directory : EntryType::RegularFile;
        if (recording_files::entryType(level) != expected)
            return std::nullopt;
    }
    return path;
}

// An explicit duration wins over the timestamps. None means the length is unknown, and runUpload
// then relies on the byte count alone.
std::optional<double> durationOf(const LegacyAudioUpload &upload)
{
    if (upload.durationSeconds)
        return upload.durationSeconds;
    if (!upload.startedAt || !upload.endedAt)
        return std::nullopt;
    const qint64 milliseconds = upload.startedAt->msecsTo(*upload.endedAt);
    // An end at or before the start counts as 0 seconds, not as unknown, so it fails the minimum.
    // A span of 2500 ms gives 2.5.
    return milliseconds > 0 ? double(milliseconds) / 1000.0 : 0.0;
}

// The session's headers are taken as a complete set or not at all. The fallback supplies just a
// content type, which approvedHeaders demands, taken from the metadata or set to audio/wav.
UploadSession::Headers putHeaders(const UploadSession &session)
{
    if (!session.uploadHeaders.isEmpty())
        return session.uploadHeaders;
    const StrictObject metadata = StrictObject::lenientOrEmpty(session.metadata);
    return {{QStringLiteral("Content-Type"), metadata.text("contentType").value_or(kDefaultContentType)}};
}

// A reference that is not 32 lowercase hex digits is left out; the request goes ahead without the
// header.
void addDiagnosticHeader(ApiRequest &request, const DiagnosticRequestTrace &trace)
{
    const std::optional<QString> reference = trace.activeReference();
    if (reference && isLowerHex(*reference, 32))
        request.withHeader("X-Diagnostic-Ref", reference->toLatin1());
}

ApiRequest backendRequest(const ApiPath &path, const Json &body, const DiagnosticRequestTrace &trace)
{
    ApiRequest request = ApiRequest::post(path, body);
    addDiagnosticHeader(request, trace);
    // The limits shared by both backend steps. As redirects are not followed, the body goes only
    // to the address built here.
    request.withTimeout(kStepTimeout).withBodyCap(kReplyCap).withoutRedirects();
    return request;
}

// Each request goes out on a pinned client of its own, closed afterwards.
QCoro::Task<HttpResponse> sendToBackend(ApiRequest request, SecretText accessToken)
{
    // The client lives in the coroutine frame, so it stays valid until the awaited send has
    // finished.
    const ApiClient api(AppConfig::apiBaseUrl());
    const std::optional<SecretText> token = std::move(accessToken);
    auto sending = api.send(std::move(request), token);
    HttpResponse response = co_await std::move(sending);
    co_return response;
}

// The body as a JSON value; none when it is not JSON.
std::optional<Json> bodyOf(const HttpResponse &response)
{
    // Any root type is accepted, so the caller has to test for an object before it looks up keys.
    return tryParseJsonDocument(response.body, {.maxBytes = kReplyCap, .root = JsonRoot::Any});
}

// "success": true with a "data" that is there and not null.
const Json *acknowledgedData(const Json &body)
{
    if (!body.is_object())
        return nullptr;
    const auto success = body.find("success");
    const auto data = body.find("data");
    // Success must be the boolean true; 1 or the text "true" does not count. The returned pointer
    // leads into body, so callers keep the parsed document in a local for as long as they use it.
    if (success == body.end() || *success != Json(true) || data == body.end() || data->is_null())
        return nullptr;
    return &*data;
}

// Blank text and values of another type count as absent, which lets callers fall back to another
// key. The text comes back trimmed.
std::optional<QString> nonBlankText(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(found->get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> referenceIn(const Json &object)
{
    static const std::array<const char *, 6> keys = {"request_id", "requestId",    "trace_id",
                                                     "traceId",    "reference_id", "referenceId"};
    // A reference is shown for support; it has the form of an id, never prose.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9._:-]{1,128}\\z"));
    // The first key with non-blank text decides. If request_id holds text of the wrong shape the
    // result is none, and the later keys are not tried.
    for (const char *key : keys) {
        if (std::optional<QString> text = nonBlankText(object, key))
            return shape.match(*text).hasMatch() ? text : std::nullopt;
    }
    return std::nullopt;
}

// The failure a finalize reply explains: its message when it reads as
// written for users, else the status; and its reference for support.
FinalizeUploadResult finalizeRefusal(const HttpResponse &response)
{
    std::optional<QString> message;
    std::optional<QString> reference;
    // The top level is read first and a nested error fills only what is still missing. In
    // {"message": "", "error": {"message": "Try again"}} the blank message counts as absent, so
    // "Try again" is the candidate. A body that is not a JSON object leaves both values empty.
    if (const std::optional<Json> body = bodyOf(response); body && body->is_object()) {
        reference = referenceIn(*body);
        message = nonBlankText(*body, "message");
        const auto error = body->find("error");
        if (error != body->end() && error->is_string()) {
            if (!message)
                message = nonBlankText(*body, "error");
        } else if (error != body->end() && error->is_object()) {
            if (!reference)
                reference = referenceIn(*error);
            if (!message)
                message = nonBlankText(*error, "message");
        }
    }
    // The candidate is text from the server, so it is shown only if it passes the test for
    // client-safe wording. Otherwise status 409 gives "Failed to finalize upload (HTTP 409)". The
    // reference is kept in both cases.
    if (!message || !looksLikeClientSafeMessage(*message))
        message = QStringLiteral("Failed to finalize upload (HTTP %1)").arg(response.status);
    return FinalizeUploadResult::failed(*message, reference);
}

// The parts of an acknowledged finalize the client relies on.
void checkFinalizeData(const Json &data)
{
    // The values read here are dropped; the reads matter only because one that throws makes
    // finalizeUpload report a failure despite the 201.
    const StrictObject object = StrictObject::lenient(data, QStringLiteral("data"));
    if (const std::optional<StrictObject> recording = object.optionalLenientObject("recording"))
        recording->optionalString("id", StrictObject::unlimited);
    if (const std::optional<StrictObject> job = object.optionalLenientObject("transcriptionJob")) {
        job->optionalString("id", StrictObject::unlimited);
        job->optionalString("status", StrictObject::unlimited);
    }
    object.optionalBoolean("isDuplicate");
}

// Path segments as decoded text, the way an object key is written.
QStringList decodedSegments(const QUrl &url)
{
    QString path = url.path(QUrl::FullyEncoded);
    // One slash at most is removed. A path that begins with two keeps an empty first segment,
    // which matches no accepted key.
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    QStringList segments;
    // Decoding comes after the split: a%2Fb/c gives the two segments "a/b" and "c". Decoded first
    // it would give three and could pass for the key a/b/c.
    for (const QString &segment : path.split(QLatin1Char('/')))
        segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
    return segments;
}

// Covers codes below 32 and 127, which includes the line breaks that could end a header value
// early and begin another header.
bool hasControlCharacter(const QString &value)
{
    return std::any_of(value.begin(), value.end(),
                       [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
}

// Header names are compared in lower case, so Content-Type and content-type together count as a
// duplicate and are refused, as is a name outside the list.
bool approvedHeaders(const UploadSession::Headers &headers)
{
    static const QSet<QString> allowed = {
        QStringLiteral("content-type"),
        QStringLiteral("if-none-match"),
        QStringLiteral("x-amz-server-side-encryption"),
        QStringLiteral("x-amz-server-side-encryption-aws-kms-key-id"),
        QStringLiteral("x-amz-checksum-sha256"),
    };
    QSet<QString> seen;
    for (const auto &[name, value] : headers) {
        const QString lower = name.toLower();
        if (!allowed.contains(lower) || seen.contains(lower) || value.isEmpty() || hasControlCharacter(value))
            return false;
        seen.insert(lower);
        // In HTTP the value * makes the PUT conditional on no object existing yet under the key;
        // another value would ask for something else.
        if (lower == QLatin1String("if-none-match") && value != QLatin1String("*"))
            return false;
        if (lower == QLatin1String("x-amz-server-side-encryption") && value != QLatin1String("aws:kms"))
            return false;
        // A SHA-256 digest has 32 bytes, which is 44 characters of base64. Text that does not
        // decode strictly to that length is refused.
        if (lower == QLatin1String("x-amz-checksum-sha256")) {
            const auto decoded =
                QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.size() != 32)
                return false;
        }
    }
    return seen.contains(QStringLiteral("content-type"));
}

// One character at each end and 1 to 61 between them give a length of 3 to 63. Four numbers joined
// by dots fit that pattern too, so the second expression refuses them, and doubled dots are tested
// separately.
bool approvedBucket(const QString &bucket)
{
    static const QRegularExpression name(QStringLiteral("^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]\\z"));
    static const QRegularExpression address(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+\\z"));
    return name.match(bucket).hasMatch() && !bucket.contains(QLatin1String(".."))
           && !address.match(bucket).hasMatch();
}

// Each early return carries the message for the user. trace points into the frame of
// uploadAudioFile, which awaits this coroutine and so outlives it.
QCoro::Task<FinalizeUploadResult> runUpload(LegacyAudioUpload upload, const DiagnosticRequestTrace *trace)
{
    const IdentityWatch identity;
    const std::optional<QString> path = readableRecording(upload.file);
    if (!path)
        co_return FinalizeUploadResult::failed(kNotFound);

    auto loading = TranscriptionUploadService::loadProtectedUploadBytes(*path);
    QByteArray bytes = co_await std::move(loading);
    // Set up as soon as the bytes are there and before the identity check, which may throw; from
    // here each way out wipes them.
    const WipedOnExit wiped(bytes);
    identity.check();

    // An unknown duration passes this test.
    if (const std::optional<double> duration = durationOf(upload); duration && *duration < kMinimumSeconds)
        co_return FinalizeUploadResult::failed(kTooShort);
    if (bytes.size() < kMinimumBytes)
        co_return FinalizeUploadResult::failed(kTooSmall);

    // The name sent comes from the path the caller gave, not from the file actually read;
    // uploadFileName drops an added ".enc" in any case.
    auto creating = TranscriptionUploadService::createUploadSession(
        trace->activeReference(), upload.encounterId, TranscriptionUploadService::uploadFileName(upload.file),
        upload.patientId, upload.accessToken);
    const std::optional<UploadSession> session = co_await std::move(creating);
    // Checked before the result is looked at, so an identity change takes precedence over a failed
    // step. The same order holds after the PUT and after finalize.
    identity.check();
    if (!session)
        co_return FinalizeUploadResult::failed(kNoSession);

    auto storing =
        TranscriptionUploadService::uploadToS3(trace->activeReference(), session->s3Key, session->s3Uri,
                                               putHeaders(*session), bytes, session->presignedUrl);
    const bool stored = co_await std::move(storing);
    identity.check();
    if (!stored)
        co_return FinalizeUploadResult::failed(kNotStored);

    LegacyFinalizeRequest finalize;
    // Taken from the same plain bytes that were handed to the PUT, so the backend can compare it
    // with the stored object.
    finalize.checksum = TranscriptionUploadService::calculateChecksum(bytes);
    finalize.deviceInfo = upload.deviceInfo;
    finalize.diagnosticReference = trace->activeReference();
    // Sends only a duration that was given. One derived from the timestamps served the minimum
    // test alone; the timestamps travel as their own fields.
    finalize.durationSeconds = upload.durationSeconds;
    finalize.encounterId = upload.encounterId;
    finalize.endedAt = upload.endedAt;
    // Token, key and session id come from the session just used, so finalize refers to the object
    // that was stored under it.
    finalize.idempotencyToken = session->idempotencyToken;
    finalize.patientId = upload.patientId;
    finalize.s3Key = session->s3Key;
    finalize.sessionId = session->sessionId;
    finalize.startedAt = upload.startedAt;
    finalize.accessToken = upload.accessToken;
    auto finalizing = TranscriptionUploadService::finalizeUpload(std::move(finalize));
    FinalizeUploadResult result = co_await std::move(finalizing);
    identity.check();

    // Recording failures is left to the steps that meet them; the upload as a whole records only
    // its success.
    if (result.success)
        trace->recordDetached(trace->succeeded());
    co_return result;
}

} // namespace

const QString TranscriptionUploadService::identityChangedMessage =
    QStringLiteral("Upload stopped: the signed-in account changed.");

QCoro::Task<FinalizeUploadResult> TranscriptionUploadService::uploadAudioFile(LegacyAudioUpload upload)
{
    // Declared outside the try so that the failure event below can use it, also when begin itself
    // throws.
    DiagnosticRequestTrace trace;
    std::exception_ptr failure;
    bool identityChanged = false;
    try {
        trace = DiagnosticRequestTrace::begin(kOperation);
        auto running = runUpload(std::move(upload), &trace);
        FinalizeUploadResult result = co_await std::move(running);
        co_return result;
    } catch (const IdentityChanged &) {
        identityChanged = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // A changed identity gives its message without a failure event; other exceptions are recorded
    // and shown in sanitized form.
    if (identityChanged)
        co_return FinalizeUploadResult::failed(identityChangedMessage);
    recordFailure(trace, kStageUnknown, "unexpected", "handled_error");
    co_return FinalizeUploadResult::failed(kUploadError + sanitizeErrorForDisplay(failure));
}

// Any failure comes back as none, and the reason goes only into the diagnostic event. runUpload
// shows the same message for all of them.
QCoro::Task<std::optional<UploadSession>>
TranscriptionUploadService::createUploadSession(std::optional<QString> diagnosticReference,
                                                QString encounterId, QString fileName, QString patientId,
                                                SecretText accessToken)
{
    const DiagnosticRequestTrace trace =
        DiagnosticRequestTrace::withReference(kOperation, diagnosticReference);
    try {
        const Json body{
            {"encounterId", encounterId.toStdString()},
            {"patientId", patientId.toStdString()},
            {"fileName", fileName.toStdString()},
            {"contentType", kDefaultContentType.toStdString()},
        };
        ApiRequest request = backendRequest(ApiPath(kUploadSessionPath), body, trace);
        auto sending = sendToBackend(std::move(request), std::move(accessToken));
        const HttpResponse response = co_await std::move(sending);
        // Only 201 counts as created. Another status below 500 gives none without an event.
        if (response.status == 201) {
            const Json document = response.json();
            if (const Json *data = acknowledgedData(document)) {
                // This exception ends in the handler below, so data of the wrong type is recorded
                // as "unexpected", while a missing acknowledgement is recorded as
                // "invalid_response".
                if (!data->is_object())
                    throw FormatException(kSessionNotObject);
                std::optional<UploadSession> session(UploadSession::fromJson(*data));
                co_return session;
            }
            recordFailure(trace, kStageRequest, "invalid_response", "invalid_ack");
        } else if (response.status >= 500) {
            recordFailure(trace, kStageRequest, "server", "server_rejected");
        }
        co_return std::nullopt;
    } catch (...) {
    }
    // Reached only after an exception, because each path inside the try returns.
    recordFailure(trace, kStageRequest, "unexpected", "handled_error");
    co_return std::nullopt;
}

QCoro::Task<bool> TranscriptionUploadService::uploadToS3(std::optional<QString> diagnosticReference,
                                                         QString objectKey, QString objectUri,
                                                         UploadSession::Headers headers, QByteArray bytes,
                                                         QString presignedUrl)
{
    const DiagnosticRequestTrace trace =
        DiagnosticRequestTrace::withReference(kOperation, diagnosticReference);
    QUrl destination;
    try {
        // The destination is settled before a client is created, so nothing is sent when the
        // address, the key or the headers are refused.
        destination = approvedS3UploadUri(objectKey, objectUri, headers, presignedUrl);
    } catch (const FormatException &) {
        recordFailure(trace, kStageDelivery, "invalid_response", "invalid_ack");
        co_return false;
    }

    const HttpClientPtr client = createDefaultHttpClient();
    int status = 0;
    // Separates a request that got no answer from one answered with an error status; the two are
    // recorded differently.
    bool delivered = false;
    try {
        HttpRequestOptions options;
        // The headers go out as the session gave them, since a presigned address is honoured only
        // with the headers it was signed for.
        for (const auto &[name, value] : headers)
            options.headers.append({name.toUtf8(), value.toUtf8()});
        options.timeout = kPutTimeout;
        options.bodyCap = kReplyCap;
        // A redirect could lead away from the approved host. It is not followed, and its status
        // counts as a failure.
        options.followRedirects = false;
        auto putting = client->put(destination, bytes, std::move(options));
        const HttpResponse response = co_await std::move(putting);
        status = response.status;
        delivered = true;
    } catch (...) {
    }
    // Placed after the try so that the client is closed whether the PUT was answered or threw.
    client->close();

    if (!delivered) {
        recordFailure(trace, kStageDelivery, "transport", "transport_unavailable");
        co_return false;
    }
    if (status == 200)
        co_return true;
    // A status below 500 other than 200, such as 403 for an expired address, is recorded as
    // unknown rather than as a server failure.
    if (status >= 500)
        recordFailure(trace, kStageDelivery, "server", "server_rejected");
    else
        recordFailure(trace, kStageDelivery, "unknown", "handled_error");
    co_return false;
}

QCoro::Task<FinalizeUploadResult> TranscriptionUploadService::finalizeUpload(LegacyFinalizeRequest finalize)
{
    const DiagnosticRequestTrace trace =
        DiagnosticRequestTrace::withReference(kOperation, finalize.diagnosticReference);
    std::exception_ptr failure;
    try {
        Json body{
            {"encounterId", finalize.encounterId.toStdString()},
            {"patientId", finalize.patientId.toStdString()},
            {"s3Key", finalize.s3Key.toStdString()},
            {"checksumSha256", finalize.checksum.toStdString()},
        };
        // Optional values are left out of the body when unknown, not sent as null.
        if (finalize.startedAt)
            body["startedAt"] = formatInstantWithMillis(*finalize.startedAt).toStdString();
        if (finalize.endedAt)
            body["endedAt"] = formatInstantWithMillis(*finalize.endedAt).toStdString();
        if (finalize.durationSeconds)
            body["durationSec"] = *finalize.durationSeconds;
        if (finalize.deviceInfo)
            body["deviceInfo"] = *finalize.deviceInfo;
        body["idempotencyToken"] = finalize.idempotencyToken.toStdString();

        const ApiPath path =
            ApiPath(kUploadSessionPath).id(finalize.sessionId, u"session id").literal(u"finalize");
        ApiRequest request = backendRequest(path, body, trace);
        auto sending = sendToBackend(std::move(request), std::move(finalize.accessToken));
        const HttpResponse response = co_await std::move(sending);
        if (response.status == 201) {
            const Json document = response.json();
            if (const Json *data = acknowledgedData(document)) {
                // Throws into the handler below, so malformed data is reported as a finalization
                // error and does not go through finalizeRefusal.
                checkFinalizeData(*data);
                co_return FinalizeUploadResult::succeeded();
            }
            recordFailure(trace, kStageRequest, "invalid_response", "invalid_ack");
        } else if (response.status >= 500) {
            recordFailure(trace, kStageRequest, "server", "server_rejected");
        }
        // A 201 without a valid acknowledgement arrives here too, so its body is also searched for
        // a message and a reference.
        co_return finalizeRefusal(response);
    } catch (...) {
        failure = std::current_exception();
    }
    recordFailure(trace, kStageRequest, "unexpected", "handled_error");
    co_return FinalizeUploadResult::failed(kFinalizationError + sanitizeErrorForDisplay(failure));
}

// rec/a.wav.enc gives a.wav, a.WAV stays as it is, and note.m4a gives note.m4a.wav. The ".enc"
// test is case-sensitive and the ".wav" test is not.
QString TranscriptionUploadService::uploadFileName(const QString &file)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]+"));
    // split returns at least one item, so constLast has something to return even for empty text,
    // which then becomes ".wav".
    QString name = file.split(separators).constLast();
    if (name.endsWith(kEnc))
        name.chop(kEnc.size());
    if (!name.toLower().endsWith(kWav))
        name += kWav;
    return name;
}

QString TranscriptionUploadService::calculateChecksum(QByteArrayView bytes)
{
    return sha256Hex(bytes);
}

QCoro::Task<QByteArray> TranscriptionUploadService::loadProtectedUploadBytes(QString file)
{
    // The namespace is needed: without it the name would find this member function, which would
    // then call itself.
    return np::loadProtectedUploadBytes(std::move(file));
}

// Returns the presigned address only if it names the same bucket and key as the session's s3
// address and object key. Each refusal throws the same FormatException, so the caller does not
// learn which test failed.
QUrl TranscriptionUploadService::approvedS3UploadUri(const QString &objectKey, const QString &objectUri,
                                                     const UploadSession::Headers &headers,
                                                     const QString &presignedUrl)
{
    const auto refuse = [] { return FormatException(kUnsupportedDestination); };
    // Strict mode rejects a malformed address instead of repairing it, so what is tested is what
    // was given.
    const QUrl presigned(presignedUrl, QUrl::StrictMode);
    const QUrl object(objectUri, QUrl::StrictMode);
    if (!presigned.isValid() || !object.isValid())
        throw refuse();
    // port() is -1 when the address names none; a written 443 means the same for https.
    if (presigned.scheme() != QLatin1String("https") || !presigned.userInfo().isEmpty()
        || presigned.hasFragment() || (presigned.port() != -1 && presigned.port() != 443))
        throw refuse();
    if (object.scheme() != QLatin1String("s3") || !object.userInfo().isEmpty() || object.port() != -1
        || object.hasQuery() || object.hasFragment())
        throw refuse();

    // Keys such as a//b or a/../b are refused, because a path of that form can be normalised into
    // that of another object.
    const QStringList key = objectKey.split(QLatin1Char('/'));
    if (objectKey.isEmpty() || std::any_of(key.begin(), key.end(), [](const QString &segment) {
            return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
        }))
        throw refuse();
    if (decodedSegments(object) != key)
        throw refuse();

    const QString bucket = object.host();
    if (!approvedBucket(bucket))
        throw refuse();

    // The region part is optional: .eu-west-1 and .us-gov-west-1 match, and so does no region at
    // all.
    const QString region = QStringLiteral("(?:\\.[a-z]{2}(?:-gov)?-[a-z]+-\\d)?");
    const QString domain = QRegularExpression::escape(AppConfig::s3ServiceDomain());
    const QRegularExpression virtualHosted(QLatin1Char('^') + QRegularExpression::escape(bucket)
                                           + QLatin1String("\\.s3") + region + QLatin1String("\\.") + domain
                                           + QLatin1String("\\z"));
    const QRegularExpression pathStyle(QLatin1String("^s3") + region + QLatin1String("\\.") + domain
                                       + QLatin1String("\\z"));
    const QString host = presigned.host().toLower();
    const QStringList segments = decodedSegments(presigned);
    // Storage accepts two forms. For bucket rec-1 and key a/x.wav, the host begins with rec-1.s3
    // and the path is a/x.wav, or the host begins with s3 and the path is rec-1/a/x.wav. The host
    // form and the path form must belong together.
    const bool approvedDestination =
        (virtualHosted.match(host).hasMatch() && segments == key)
        || (pathStyle.match(host).hasMatch() && segments == QStringList{bucket} + key);
    if (!approvedDestination || !approvedHeaders(headers))
        throw refuse();
    return presigned;
}

} // namespace np
