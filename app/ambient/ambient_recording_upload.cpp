/*
 * Delivers one encrypted recording to the object store and has the backend register it, so that a
 * failed attempt can be continued later. upload() checks the arguments and sorts failures; steps()
 * hashes the decrypted stream, derives a key from the hash and the capture facts, and goes through
 * session, PUT and finalize. The containers for sessions, stored marks and recording ids share
 * that key, and a journal receipt mirrors them, so a later attempt goes on at the first backend
 * step not yet done. The stream is read twice, once for the hash and once as the body of the PUT.
 */
#include "app/ambient/ambient_recording_upload.h"

#include "app/ambient/ambient_recovery_journal.h"
#include "app/ambient/ambient_request_core.h"
#include "app/ambient/protected_recording_reader.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/identity/auth_service.h"
#include "app/net/app_config.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/cleartext_blocking_http_overrides.h"
#include "app/net/http_client.h"
#include "foundation/clock.h"
#include "foundation/digest.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/one_shot.h"
#include "foundation/secure_buffer.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"

#include <QRegularExpression>

#include <openssl/evp.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// The codes from here to kResponseInvalid travel in a CanonicalWorkspaceException; the two texts
// after them are messages of a FormatException.
const QString kRecordingInvalid = u"AMBIENT_RECORDING_INVALID"_s;
const QString kRecoveryInvalid = u"AMBIENT_RECOVERY_INVALID"_s;
const QString kSessionExpired = u"AMBIENT_UPLOAD_SESSION_EXPIRED"_s;
const QString kAcknowledgementMismatch = u"AMBIENT_UPLOAD_ACKNOWLEDGEMENT_MISMATCH"_s;
const QString kUploadUnavailable = u"AMBIENT_UPLOAD_UNAVAILABLE"_s;
const QString kCaptureUnavailable = u"AMBIENT_CAPTURE_UNAVAILABLE"_s;
const QString kResponseInvalid = u"AMBIENT_OPERATION_RESPONSE_INVALID"_s;
const QString kUnsupportedDestination = u"Unsupported upload destination"_s;
const QString kReplyRefused = u"Unsupported upload response"_s;
// Part of the address of a receipt in the journal: with another value, receipts already written
// would not be found.
const QString kReceiptKind = u"upload"_s;
const QString kEvent = u"recording_upload"_s;
const QString kSessionPath = u"/api/v2/upload-session"_s;
const QString kFinalizeSuffix = u"/finalize"_s;
const QString kEncountersPath = u"/api/v2/encounters/"_s;
const QString kResumeInfix = u"/ambient-uploads/"_s;
const QString kResumeSuffix = u"/resume"_s;
const QString kEncSuffix = u".enc"_s;
const QString kCapturePolicy = u"ambient-once-v1"_s;
// Named in the session request and demanded of the session's content-type header, so both sides of
// the exchange have to agree on it.
const QString kContentType = u"audio/wav"_s;
const char *const kRecoveryContract = "ambient-upload-recovery-v1";

// Pass one reads the recording in pieces of this size, so it never holds
// more than one of them.
constexpr qint64 kReadPiece = 1024 * 1024;

// Taken once when an upload starts and handed to its event, so the outcome belongs to the identity
// and period in which the work began.
struct Epochs {
    qint64 identity = 0;
    qint64 reporting = 0;
};

// A reader that yields nothing.
class UnreadableRecording : public std::runtime_error {
public:
    // Carries no status, so upload() reports it as a 503 that can be tried again, unlike
    // refuseDamagedRecording() below.
    UnreadableRecording()
        : std::runtime_error("Recording file could not be read")
    {
    }
};

// A recording that does not read back as what was captured (cut short,
// altered, its header damaged): no attempt will ever deliver it, so it is
// refused for good instead of being offered again and again as a
// connection to retry.
[[noreturn]] void refuseDamagedRecording()
{
    // A 422 leaves upload() unchanged and, being neither 0 nor at least 500, records no delivery
    // failure.
    throw CanonicalWorkspaceException(422, kCaptureUnavailable);
}

// Whether the stream the PUT took its body from stopped because of the file,
// not the connection.
bool damagedDuringTransfer(const QIODevice &recording)
{
    // A custom reader may supply another kind of QIODevice; the cast then gives null and the
    // failure is judged by the response alone.
    const auto *reader = qobject_cast<const ProtectedRecordingReader *>(&recording);
    return reader != nullptr && reader->foundDamage();
}

// SHA-256 over a stream, through OpenSSL: the hash of this Qt version has no
// hardware path, and pass one hashes hundreds of megabytes.
class StreamDigest {
public:
    StreamDigest()
        : m_context(EVP_MD_CTX_new())
    {
        if (!m_context || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is unavailable");
    }
    ~StreamDigest() { EVP_MD_CTX_free(m_context); }
    // The context is owned through a raw pointer, so a copy would free it twice.
    StreamDigest(const StreamDigest &) = delete;
    StreamDigest &operator=(const StreamDigest &) = delete;

    void add(const char *data, qint64 size)
    {
        if (EVP_DigestUpdate(m_context, data, size_t(size)) != 1)
            throw std::runtime_error("SHA-256 failed");
    }
    // Finishes the context: call it once, after the last add(). The result is 64 lowercase hex
    // digits.
    QString hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context, digest, &length) != 1)
            throw std::runtime_error("SHA-256 failed");
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
    }

private:
    EVP_MD_CTX *m_context;
};

// Session ids that pass go into request paths as they are, so slash, dot, percent sign and space
// are excluded, as is the empty string. "\\z" also refuses a trailing newline, which "$" would let
// through.
bool isIdentifier(const QString &value)
{
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9_-]{1,100}\\z"_s);
    return pattern.match(value).hasMatch();
}

// A missing key, a value that is no object and an explicit null all read as null, so lookups can
// be nested without checks in between. The result refers into `object` or to the static null, so
// `object` must outlive it.
const Json &member(const Json &object, const char *key)
{
    static const Json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

// A value the server may write as text or as a number, read as text.
std::optional<QString> asText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // Whole numbers only: 42 becomes "42", while 42.0, true and null give none.
    if (value.is_number_integer())
        return QString::fromStdString(value.dump());
    return std::nullopt;
}

// Stricter than asText(): the number 42 does not equal the text "42".
bool textEquals(const Json &value, const QString &expected)
{
    return value.is_string() && QString::fromStdString(value.get<std::string>()) == expected;
}

[[noreturn]] void refuseReply()
{
    throw FormatException(kReplyRefused);
}

// An instant with a zone, as the server writes an expiry.
std::optional<QDateTime> instantOf(const QString &text)
{
    if (const std::optional<QDateTime> exact = tryParseInstant(text))
        return exact;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A text without a zone parses as local time, which would shift the expiry by the device's own
    // offset. In this fallback "2030-01-01T10:00:00" is therefore refused, while the same text
    // with "+02:00" gives 08:00 UTC.
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return parsed.toUTC();
}

// An expiry that cannot be read counts as expired, which leads to a resume instead of a PUT. One
// that equals the present moment still counts as valid.
bool hasExpired(const UploadSession &session)
{
    const std::optional<QDateTime> expiry = instantOf(session.expiresAt);
    return !expiry || *expiry < Clock::current().now().toUTC();
}

// The reply a backend step answered, with a reply that breaks the step's
// rules reported as the backend's fault.
QCoro::Task<Json> exchange(std::shared_ptr<AmbientRequestCore> core, AmbientRequestCore::Request request)
{
    std::optional<Json> reply;
    bool malformed = false;
    try {
        auto sending = core->send(std::move(request));
        reply = co_await std::move(sending);
    } catch (const FormatException &) {
        // Becomes a 503 below, which upload() counts as a server failure; other exceptions of
        // send() pass through to the caller.
        malformed = true;
    }
    if (malformed)
        throw CanonicalWorkspaceException(503, kResponseInvalid);
    Json value = std::move(*reply);
    co_return value;
}

// `success` is the single status accepted: 201 for a new session or recording, 200 for a resume.
AmbientRequestCore::Request postOf(QString path, const Json &body, int success)
{
    AmbientRequestCore::Request request;
    request.path = std::move(path);
    request.body = QByteArray::fromStdString(body.dump());
    request.successStatuses = {success};
    return request;
}

// The headers come from the backend and go onto the PUT as given, so just the listed names pass,
// compared without regard to case. The encryption headers may carry any value; the other two are
// pinned to one.
bool approvedHeaders(const UploadSession::Headers &headers)
{
    static const QSet<QString> allowed = {u"content-type"_s, u"if-none-match"_s,
                                          u"x-amz-server-side-encryption"_s,
                                          u"x-amz-server-side-encryption-aws-kms-key-id"_s};
    QSet<QString> seen;
    for (const auto &[name, value] : headers) {
        const QString lower = name.toLower();
        // A name twice would leave which value the store signed to chance.
        if (!allowed.contains(lower) || seen.contains(lower))
            return false;
        seen.insert(lower);
        if (lower == u"if-none-match"_s && value != u"*"_s)
            return false;
        if (lower == u"content-type"_s && value != kContentType)
            return false;
    }
    // Without the precondition a repeated PUT would overwrite a stored object.
    return seen.contains(u"if-none-match"_s);
}

void recordEvent(const QString &outcome, const QString &stage, Epochs epochs,
                 std::chrono::milliseconds started, const QString &failure, const QString &cause)
{
    TechnicalDiagnosticsService::RecordOptions options;
    // An event of an earlier identity or reporting period is dropped.
    options.expectedIdentityEpoch = epochs.identity;
    options.expectedReportingEpoch = epochs.reporting;
    options.elapsedMs = (Clock::current().elapsed() - started).count();
    options.failure = failure;
    options.cause = cause;
    // Started without waiting, so writing the event does not hold up the upload's result.
    spawn(TechnicalDiagnosticsService::record(kEvent, outcome, stage, options));
}

} // namespace

// The same recording, people and capture facts give the same key in a later attempt and after a
// restart, which is how its receipt is found again; the key is also sent as the idempotency token.
// Changing a part, its format or the order gives new keys and leaves existing receipts
// unreachable.
QString ambientUploadKey(const AmbientUploadIdentity &identity, const AmbientRecordedAudio &audio)
{
    const std::optional<CaptureCalendar> &calendar = audio.captureCalendar();
    // A JSON array keeps the parts apart, so that text moved from one value into its neighbour
    // gives another key. The leading tag separates keys with a calendar from keys without one.
    Json parts =
        Json::array({calendar ? "ambient-upload-v2" : "ambient-upload-v1", identity.userId.toStdString(),
                     identity.encounterId.toStdString(), identity.patientId.toStdString(),
                     identity.checksum.toStdString(),
                     formatInstantWithMillis(audio.startedAt()).toStdString(), audio.activeCaptureMs()});
    if (calendar)
        parts.push_back(calendar->toJson());
    return sha256Hex(QByteArray::fromStdString(parts.dump()));
}

// Returns the presigned address once it is shown to name the very object of s3Uri and s3Key;
// otherwise throws FormatException. It runs when a session is accepted and again right before the
// PUT.
QUrl approvedAmbientUploadUri(const UploadSession &session)
{
    const auto refuse = [] { return FormatException(kUnsupportedDestination); };
    // Strict mode refuses malformed text that Qt's tolerant mode would repair into some other
    // address.
    const QUrl presigned(session.presignedUrl, QUrl::StrictMode);
    if (!presigned.isValid() || presigned.scheme() != u"https"_s || !presigned.userInfo().isEmpty()
        || presigned.hasFragment())
        throw refuse();
    const QUrl object(session.s3Uri, QUrl::StrictMode);
    if (!object.isValid() || object.scheme() != u"s3"_s || object.host().isEmpty())
        throw refuse();

    // Only the bucket's own endpoint: a path-style host would let any bucket
    // of the service be named in the path.
    const QRegularExpression endpoint(
        u"\\A"_s + QRegularExpression::escape(object.host()) + u"\\.s3(?:\\.[a-z0-9-]+)?\\."_s
        + QRegularExpression::escape(AppConfig::s3ServiceDomain().toLower()) + u"\\z"_s);
    // For a bucket "audio", the hosts "audio.s3." and "audio.s3.eu-west-1." followed by the
    // service domain match. A host that begins with "s3.", or goes on after the domain, does not.
    if (!endpoint.match(presigned.host().toLower()).hasMatch())
        throw refuse();
    // Compared in encoded form, so an escaped character cannot make two different paths look
    // equal. The key "a/b.wav" requires the path "/a/b.wav" in both addresses.
    const QString path = presigned.path(QUrl::FullyEncoded);
    if (session.s3Key.isEmpty() || path != u'/' + session.s3Key || object.path(QUrl::FullyEncoded) != path)
        throw refuse();
    if (!approvedHeaders(session.uploadHeaders))
        throw refuse();
    return presigned;
}

// Adds one second for each started piece of 64 KiB to the stall bound. 64 KiB make 1 piece, one
// byte more makes 2, and 100 MiB make 1600 seconds. An empty or negative size leaves the stall
// bound alone.
std::chrono::milliseconds AmbientUploadBounds::total(qint64 bodyBytes)
{
    const qint64 pieces = (std::max<qint64>(0, bodyBytes) + 64 * 1024 - 1) / (64 * 1024);
    return stall + std::chrono::seconds(pieces);
}

// The state of one upload() call, handed by reference through the steps. It lives in upload()'s
// coroutine frame, which waits for the steps and so outlasts them. `checksum` and `key` stay empty
// until pass one has ended.
struct AmbientRecordingUpload::Run {
    AmbientRecordedAudio audio;
    QString patientId;
    // Shared with the request during the PUT, which reads the body from this same stream.
    std::shared_ptr<QIODevice> recording;
    QString checksum;
    QString key;
    // The failure happened on the way to the object store, not at a server.
    bool transport = false;
};

// `journal` may be null: receipts are then neither read nor written, and progress lasts as long as
// this object. An empty `reader` selects openProtectedUploadStream.
AmbientRecordingUpload::AmbientRecordingUpload(std::shared_ptr<AmbientRequestCore> core, QString encounterId,
                                               std::shared_ptr<AmbientRecoveryJournal> journal,
                                               RecordingReader reader)
    : m_core(std::move(core))
    , m_encounterId(std::move(encounterId))
    , m_journal(std::move(journal))
    , m_reader(reader ? std::move(reader) : RecordingReader(openProtectedUploadStream))
{
}

AmbientRecordingUpload::~AmbientRecordingUpload() = default;

// Drops the progress held in memory and leaves the journal alone, so a later upload of the same
// recording can still pick up its receipt.
void AmbientRecordingUpload::forget()
{
    m_sessions.clear();
    m_uploaded.clear();
    m_recordingIds.clear();
}

// Runs steps() and sorts its failure: a superseded workspace passes through without an event, an
// error with a status keeps it, and the rest become a 503. An event is written for success and for
// a status of 0 or at least 500; a 4xx refusal is thrown without one.
QCoro::Task<QString> AmbientRecordingUpload::upload(AmbientRecordedAudio audio, QString patientId)
{
    m_core->assertCurrent();
    const qint64 active = audio.activeCaptureMs();
    // The duration bounds are inclusive and the end may equal the start. The file is judged by its
    // name here; its content is checked in steps().
    if (!isIdentifier(patientId) || !audio.file().toLower().endsWith(kEncSuffix)
        || active < minActiveCaptureMs || active > maxActiveCaptureMs || audio.endedAt() < audio.startedAt())
        throw CanonicalWorkspaceException(422, kRecordingInvalid);
    // Read before the first wait, since identity and reporting period can change while the upload
    // runs.
    const Epochs epochs{AuthService::identityGeneration(), TechnicalDiagnosticsService::reportingEpoch()};
    const std::chrono::milliseconds started = Clock::current().elapsed();

    Run run{std::move(audio), std::move(patientId), {}, {}, {}, false};
    std::exception_ptr failure;
    std::optional<QString> recordingId;
    try {
        auto running = steps(run);
        recordingId = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Gives up this run's hold on the file on success and failure alike, before the outcome is
    // sorted.
    run.recording.reset();
    if (!failure) {
        recordEvent(u"succeeded"_s, u"complete"_s, epochs, started, u"none"_s, u"none"_s);
        co_return *recordingId;
    }

    std::optional<int> status;
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceSuperseded &) {
        throw;
    } catch (const CanonicalWorkspaceException &error) {
        status = error.status();
    } catch (...) {
    }
    if (!status) {
        // What went wrong is this device's or the object store's business;
        // the caller only learns that the upload can be tried again.
        m_core->assertCurrent();
        failure = std::make_exception_ptr(CanonicalWorkspaceException(503, kUploadUnavailable));
        // 0 is no HTTP status: it marks a failure on the way to the store for the event below,
        // while the caller still receives the 503.
        status = run.transport ? 0 : 503;
    }
    if (*status == 0 || *status >= 500) {
        const bool transport = *status == 0;
        recordEvent(u"failed"_s, u"delivery"_s, epochs, started, transport ? u"transport"_s : u"server"_s,
                    transport ? u"transport_unavailable"_s : u"server_rejected"_s);
    }
    std::rethrow_exception(failure);
}

// Takes the recording from file to registered id. The receipt is saved whenever progress was made,
// so an interrupted upload repeats the backend step that was under way, not those before it.
// Opening and hashing are done each time, because the key depends on the checksum.
QCoro::Task<QString> AmbientRecordingUpload::steps(Run &run)
{
    auto opening = m_reader(run.audio.file());
    std::unique_ptr<QIODevice> opened = co_await std::move(opening);
    run.recording = std::move(opened);
    // The identity may have changed during the wait, so it is checked again before the recording
    // is read.
    m_core->assertCurrent();
    QIODevice *recording = run.recording.get();
    if (!recording || !recording->isOpen() || !recording->isReadable())
        throw UnreadableRecording();
    // size() has to be the number of bytes the stream will yield, not the length of the encrypted
    // file, because the total of pass one is compared with it.
    const qint64 size = recording->size();
    if (size < minBytes || size > maxBytes)
        throw CanonicalWorkspaceException(422, kRecordingInvalid);

    // Pass one: nothing leaves the device before the whole recording has
    // been read and its tag verified.
    StreamDigest hash;
    QByteArray piece(kReadPiece, Qt::Uninitialized);
    qint64 total = 0;
    bool readable = true;
    while (readable) {
        const qint64 read = recording->read(piece.data(), piece.size());
        if (read <= 0) {
            // A read of 0 at the end is the normal finish. A 0 anywhere else, or a negative
            // result, means the stream broke off, and the recording is refused below.
            readable = read == 0 && recording->atEnd();
            break;
        }
        hash.add(piece.constData(), read);
        total += read;
        // Hundreds of megabytes to decrypt: the window stays live meanwhile.
        co_await laterTurn();
    }
    // The buffer still holds decrypted audio, so it is wiped before the checks below can throw.
    wipeBytes(piece);
    m_core->assertCurrent();
    // A total that differs from the announced size counts as damage. reset() returns the stream to
    // its start, without which the PUT would have nothing left to read.
    if (!readable || total != size || !recording->reset())
        refuseDamagedRecording();
    run.checksum = hash.hex();
    // Needs the checksum set just above. Content that has changed gets another key, and with it a
    // session of its own.
    run.key =
        ambientUploadKey({m_core->boundUserId(), m_encounterId, run.patientId, run.checksum}, run.audio);

    // Already finalized by this object. The attempt that did so may have failed while writing its
    // receipt, so the receipt is written again before the id is returned.
    if (const auto known = m_recordingIds.constFind(run.key); known != m_recordingIds.constEnd()) {
        const QString id = *known;
        auto saving = saveReceipt(run);
        co_await std::move(saving);
        co_return id;
    }
    // Memory comes first; the journal is asked when this object knows no session for the key, as
    // after a restart.
    if (!m_sessions.contains(run.key) && m_journal) {
        auto reading = readReceipt(run);
        co_await std::move(reading);
        if (const auto known = m_recordingIds.constFind(run.key); known != m_recordingIds.constEnd()) {
            const QString id = *known;
            co_return id;
        }
    }
    if (!m_sessions.contains(run.key)) {
        auto creating = createSession(run);
        co_await std::move(creating);
    }
    // Saved before any byte is sent, so that a restart during the PUT finds this session and does
    // not request another.
    auto saving = saveReceipt(run);
    co_await std::move(saving);
    m_core->assertCurrent();

    // Expiry matters while the bytes are still to be sent. Once the object is stored, finalize
    // goes ahead with the session as it is.
    if (!m_uploaded.contains(run.key) && hasExpired(m_sessions.value(run.key))) {
        auto resuming = resumeSession(run);
        co_await std::move(resuming);
        auto resaving = saveReceipt(run);
        co_await std::move(resaving);
        m_core->assertCurrent();
    }
    // Asked afresh, because resumeSession() may have learned that the object is already stored.
    if (!m_uploaded.contains(run.key)) {
        // Even a renewed session can run out while its receipt is written. The 409 ends this
        // attempt, and the next one asks for a renewal again.
        if (hasExpired(m_sessions.value(run.key)))
            throw CanonicalWorkspaceException(409, kSessionExpired);
        auto storing = store(run);
        co_await std::move(storing);
        m_core->assertCurrent();
        // Marked after the store has accepted the object and before finalize, so that a failed
        // finalize is retried without sending the recording again.
        m_uploaded.insert(run.key);
        auto storedSaving = saveReceipt(run);
        co_await std::move(storedSaving);
    }

    auto finalizing = finalize(run);
    const QString id = co_await std::move(finalizing);
    m_core->assertCurrent();
    // Kept in memory before the receipt is written: if that write fails, the next attempt returns
    // this id and does not finalize twice.
    m_recordingIds.insert(run.key, id);
    auto finalSaving = saveReceipt(run);
    co_await std::move(finalSaving);
    co_return id;
}

// Loads saved progress into the containers; without a receipt they stay as they are. The session
// from the journal has to pass the same checks as one fresh from the backend.
QCoro::Task<void> AmbientRecordingUpload::readReceipt(Run &run)
{
    auto reading = m_journal->read(kReceiptKind, run.key);
    const std::optional<Json> receipt = co_await std::move(reading);
    m_core->assertCurrent();
    if (!receipt)
        co_return;
    const Json &recordingId = member(*receipt, "recordingId");
    const Json &uploaded = member(*receipt, "uploaded");
    // An id is accepted only together with `uploaded`, because it is given out after the object is
    // stored: "uploaded" false with an id "r1" is refused, "uploaded" true with a null id is not.
    const bool wellFormed = receipt->is_object() && member(*receipt, "version") == Json(1)
                            && member(*receipt, "session").is_object() && uploaded.is_boolean()
                            && (recordingId.is_null()
                                || (uploaded.get<bool>() && recordingId.is_string()
                                    && isIdentifier(QString::fromStdString(recordingId.get<std::string>()))));
    if (!wellFormed)
        throw CanonicalWorkspaceException(422, kRecoveryInvalid);
    const UploadSession session = UploadSession::fromJson(receipt->at("session"));
    checkSession(session, run);
    // Nothing is kept until the whole receipt has passed, so a refused one leaves the containers
    // unchanged.
    m_sessions.insert(run.key, session);
    if (uploaded.get<bool>())
        m_uploaded.insert(run.key);
    if (recordingId.is_string())
        m_recordingIds.insert(run.key, QString::fromStdString(recordingId.get<std::string>()));
}

// Writes the complete progress and not a change to it, so it can be called again at any step.
// After the session is created the receipt says "uploaded" false and a null id, after the PUT
// "uploaded" true, and after finalize it also has the id. Without a journal or a session it does
// nothing.
QCoro::Task<void> AmbientRecordingUpload::saveReceipt(const Run &run)
{
    const auto session = m_sessions.constFind(run.key);
    if (!m_journal || session == m_sessions.constEnd())
        co_return;
    const auto recordingId = m_recordingIds.constFind(run.key);
    Json receipt{
        {"version", 1},
        {"uploaded", m_uploaded.contains(run.key)},
        {"recordingId", recordingId == m_recordingIds.constEnd() ? Json() : Json(recordingId->toStdString())},
        {"session", session->toJson()},
    };
    auto writing = m_journal->write(kReceiptKind, run.key, std::move(receipt));
    co_await std::move(writing);
}

// Ties a session to this run: encounter, patient, checksum and token must be the run's own, so a
// session made for another recording cannot receive this one. The expiry only has to be readable
// here; hasExpired() decides whether it has passed. A broken rule throws FormatException.
void AmbientRecordingUpload::checkSession(const UploadSession &session, const Run &run) const
{
    const Json &metadata = session.metadata;
    const std::optional<QString> userId = asText(member(metadata, "userId"));
    const bool rulesHold = asText(member(metadata, "encounterId")) == m_encounterId
                           && asText(member(metadata, "patientId")) == run.patientId && userId
                           && isIdentifier(*userId) && session.idempotencyToken == run.key
                           && asText(member(metadata, "checksum")) == run.checksum
                           && asText(member(metadata, "capturePolicy")) == kCapturePolicy
                           && isIdentifier(session.sessionId) && instantOf(session.expiresAt).has_value();
    if (!rulesHold)
        refuseReply();
    approvedAmbientUploadUri(session);
}

QCoro::Task<void> AmbientRecordingUpload::createSession(Run &run)
{
    const Json body{
        {"encounterId", m_encounterId.toStdString()},
        {"patientId", run.patientId.toStdString()},
        {"fileName", "ambient.wav"},
        {"contentType", kContentType.toStdString()},
        {"idempotencyToken", run.key.toStdString()},
        {"checksumSha256", run.checksum.toStdString()},
    };
    auto sending = exchange(m_core, postOf(kSessionPath, body, 201));
    const Json reply = co_await std::move(sending);
    std::optional<UploadSession> session;
    try {
        const Json &data = member(reply, "data");
        if (member(reply, "success") != Json(true) || !data.is_object())
            refuseReply();
        session.emplace(UploadSession::fromJson(data));
        checkSession(*session, run);
    } catch (const FormatException &) {
        // checkSession() runs after the optional was filled, so a session it refuses has to be
        // taken out again for the test below to see it.
        session.reset();
    }
    if (!session)
        throw CanonicalWorkspaceException(503, kResponseInvalid);
    m_sessions.insert(run.key, *session);
}

// Accepts two answers. "uploaded" says the store already has the object, so the PUT is skipped;
// "upload" brings a renewed session that replaces the expired one. Any other mode, or a reply
// about another session or object, ends as a 503.
QCoro::Task<void> AmbientRecordingUpload::resumeSession(Run &run)
{
    // A copy, because forget() can clear the container while the reply is awaited, and the reply
    // is compared with these values.
    const UploadSession current = m_sessions.value(run.key);
    const Json body{
        {"contractVersion", kRecoveryContract},
        {"s3Key", current.s3Key.toStdString()},
        {"idempotencyToken", run.key.toStdString()},
        {"checksumSha256", run.checksum.toStdString()},
    };
    const QString path = kEncountersPath + m_encounterId + kResumeInfix + current.sessionId + kResumeSuffix;
    auto sending = exchange(m_core, postOf(path, body, 200));
    const Json reply = co_await std::move(sending);
    bool valid = false;
    try {
        const Json &data = member(reply, "data");
        if (member(reply, "contractVersion") != Json(kRecoveryContract) || !data.is_object())
            refuseReply();
        const Json &mode = member(data, "mode");
        if (mode == Json("uploaded")) {
            if (!textEquals(member(data, "sessionId"), current.sessionId)
                || !textEquals(member(data, "s3Key"), current.s3Key))
                refuseReply();
            m_uploaded.insert(run.key);
        } else if (mode == Json("upload") && member(data, "session").is_object()) {
            const UploadSession renewed = UploadSession::fromJson(data.at("session"));
            checkSession(renewed, run);
            // A renewal grants more time for the same object, nothing else.
            const bool same =
                renewed.sessionId == current.sessionId && renewed.s3Key == current.s3Key
                && renewed.s3Uri == current.s3Uri
                && asText(member(renewed.metadata, "userId")) == asText(member(current.metadata, "userId"))
                && !hasExpired(renewed);
            // A renewal that has itself run out is refused here too, before it can replace the
            // session on record.
            if (!same)
                refuseReply();
            m_sessions.insert(run.key, renewed);
        } else {
            refuseReply();
        }
        valid = true;
    } catch (const FormatException &) {
    }
    if (!valid)
        throw CanonicalWorkspaceException(503, kResponseInvalid);
}

// Sends the recording with one PUT, watched by two timers. It returns when the store has the
// object, whether from this PUT or an earlier one, and throws otherwise. A body cut off by a
// damaged file is told apart from a lost connection, because only the latter is worth another try.
QCoro::Task<void> AmbientRecordingUpload::store(Run &run)
{
    const UploadSession session = m_sessions.value(run.key);
    const QUrl destination = approvedAmbientUploadUri(session);
    const std::unique_ptr<PendingAbortTrigger> pending = m_core->trackRequest();
    const std::shared_ptr<HttpAbortTrigger> trigger = pending->trigger();

    // Bounded by progress, not by one flat time: a slow uplink that keeps
    // taking bytes goes on, a stalled one ends after the stall bound.
    auto timedOut = std::make_shared<bool>(false);
    // Used by both timers. The flag is set before the abort, so the code after the wait can tell a
    // timeout from a broken connection.
    const auto expire = [trigger, timedOut] {
        *timedOut = true;
        if (!trigger->isAborted())
            trigger->abort();
    };
    // Held through a shared slot so that the progress callback can put a new timer in place of the
    // old one.
    auto stall = std::make_shared<std::unique_ptr<Timer>>(
        TimerFactory::current().startSingleShot(AmbientUploadBounds::stall, expire));
    // Limits the transfer as a whole: a trickle of bytes would restart the stall timer again and
    // again and could otherwise go on without end.
    const std::unique_ptr<Timer> whole =
        TimerFactory::current().startSingleShot(AmbientUploadBounds::total(run.recording->size()), expire);
    auto sentSoFar = std::make_shared<qint64>(0);
    // Weak, so the callback does not keep the core alive. A core that is gone is treated like an
    // ended sign-in.
    const std::weak_ptr<AmbientRequestCore> core = m_core;

    HttpRequest request;
    request.method = "PUT";
    request.url = destination;
    // The stream itself, read as the transfer takes it. It withholds its last
    // chunk until the tag is verified, and a read that fails ends the
    // transfer: the store never receives the whole body of an altered file.
    request.bodyDevice = run.recording;
    for (const auto &[name, value] : session.uploadHeaders)
        request.options.headers.append({name.toUtf8(), value.toUtf8()});
    // A redirect could carry the recording to a host that approvedAmbientUploadUri() has not
    // checked.
    request.options.followRedirects = false;
    request.options.bodyCap = AmbientRequestCore::maxReplyBytes;
    request.options.abortTrigger = trigger;
    request.options.onUploadProgress = [stall, expire, sentSoFar, core, trigger](qint64 sent, qint64) {
        // Nothing more goes out for a clinician who is no longer signed in.
        const auto owner = core.lock();
        if (!owner || !owner->isCurrent()) {
            if (!trigger->isAborted())
                trigger->abort();
            return;
        }
        // A count that has not grown is no progress and must not restart the stall timer.
        if (sent <= *sentSoFar)
            return;
        *sentSoFar = sent;
        *stall = TimerFactory::current().startSingleShot(AmbientUploadBounds::stall, expire);
    };

    const HttpClientPtr client = createDefaultHttpClient();
    // Stays empty when the transfer throws. The exception itself is dropped; the checks below work
    // out whether the file, a timeout or the connection was the cause.
    std::optional<HttpResponse> response;
    try {
        auto putting = client->send(std::move(request));
        response = co_await std::move(putting);
    } catch (...) {
    }
    client->close();
    // The callback shares this slot and may outlive the transfer, so the timer is released here
    // and not left to the end of the scope.
    stall->reset();
    // Comes before the outcome is judged, so that a transfer aborted because the sign-in ended is
    // not reported as a connection failure.
    m_core->assertCurrent();
    // The file is read a second time here, as the transfer takes it: a file
    // altered or cut since the first pass ends the transfer half way.
    const bool stored = response && (response->status == 200 || response->status == 412);
    // Asked before the missing response is looked at: damage also ends the transfer without one
    // and would otherwise be offered for retry.
    if (!stored && damagedDuringTransfer(*run.recording))
        refuseDamagedRecording();
    if (!response) {
        // Makes upload() record the failure as transport; a timeout counts as such as well.
        run.transport = true;
        throw std::runtime_error(*timedOut ? "The upload stalled" : "The upload did not reach the store");
    }
    // 412: the "if-none-match" precondition met the object a former attempt stored.
    if (response->status != 200 && response->status != 412)
        throw CanonicalWorkspaceException(503, kUploadUnavailable);
}

// Has the backend register the stored object, then checks that the reply describes this very
// capture. A malformed reply gives 503, a well-formed one about something else 409. In both cases
// no id is kept, so the next attempt finalizes again.
QCoro::Task<QString> AmbientRecordingUpload::finalize(Run &run)
{
    const UploadSession session = m_sessions.value(run.key);
    const AmbientRecordedAudio &audio = run.audio;
    // The duration leaves out pauses, so it can be shorter than the span from start to end: 90500
    // ms are sent as 90.5.
    Json body{
        {"encounterId", m_encounterId.toStdString()},
        {"patientId", run.patientId.toStdString()},
        {"s3Key", session.s3Key.toStdString()},
        {"checksumSha256", run.checksum.toStdString()},
        {"idempotencyToken", run.key.toStdString()},
        {"startedAt", formatInstantWithMillis(audio.startedAt()).toStdString()},
        {"endedAt", formatInstantWithMillis(audio.endedAt()).toStdString()},
        {"durationSec", double(audio.activeCaptureMs()) / 1000.0},
        {"deviceInfo", audio.deviceInfo()},
    };
    // Left out altogether when there is no calendar, not sent as null.
    if (audio.captureCalendar())
        body["captureCalendar"] = audio.captureCalendar()->toJson();
    body["languageCode"] = "en-US";

    const QString path = kSessionPath + u'/' + session.sessionId + kFinalizeSuffix;
    auto sending = exchange(m_core, postOf(path, body, 201));
    const Json reply = co_await std::move(sending);
    const Json &recording = member(member(reply, "data"), "recording");
    const Json &id = member(recording, "id");
    if (member(reply, "success") != Json(true) || !id.is_string()
        || !isIdentifier(QString::fromStdString(id.get<std::string>())))
        throw CanonicalWorkspaceException(503, kResponseInvalid);

    bool sameCalendar = true;
    if (audio.captureCalendar()) {
        try {
            sameCalendar = CaptureCalendar::fromJson(member(recording, "capture_calendar"))
                               .sameObservation(*audio.captureCalendar());
        } catch (const FormatException &) {
            // A calendar that cannot be parsed counts as a mismatch, so it ends as the 409 below
            // and not as a malformed reply.
            sameCalendar = false;
        }
    }
    // The uploader has to be the user named in the session, written as text or as a number.
    // has_value() is needed because two missing ids would compare equal.
    const bool matches =
        textEquals(member(recording, "encounter_id"), m_encounterId)
        && textEquals(member(recording, "patient_id"), run.patientId)
        && asText(member(recording, "uploader_user_id")).has_value()
        && asText(member(recording, "uploader_user_id")) == asText(member(session.metadata, "userId"))
        && textEquals(member(recording, "storage_uri"), session.s3Uri)
        && textEquals(member(recording, "checksum_sha256"), run.checksum) && sameCalendar;
    if (!matches)
        throw CanonicalWorkspaceException(409, kAcknowledgementMismatch);
    const QString result = QString::fromStdString(id.get<std::string>());
    co_return result;
}

} // namespace np
