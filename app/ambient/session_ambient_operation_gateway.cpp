/*
 * Sends one encounter's ambient calls through a request core, turns the replies into typed values
 * and records diagnostic events about operation calls. start, read and retry build a request and
 * meet in operationCall, which checks the reply against the call and hands the outcome to answered
 * or failed. The encounter check, the profile list and current share exchange with them but parse
 * on their own and record no event. References, failed polls and the stall tracker belong to one
 * pair of identity and reporting epochs; referenceFor empties them when that pair changes, and
 * close clears them for good.
 */
#include "app/ambient/session_ambient_operation_gateway.h"

#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/identity/auth_service.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/spawn.h"

#include <QRegularExpression>

#include <exception>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Goes out with status 503 for a reply that cannot be used; the code below it goes out with 403
// for an encounter that does not match.
const QString kResponseInvalid = u"AMBIENT_OPERATION_RESPONSE_INVALID"_s;
const QString kContextChanged = u"AMBIENT_ENCOUNTER_CONTEXT_CHANGED"_s;
const QString kContract = u"ambient-master-note-operation-v1"_s;
const QString kReplyRefused = u"Unsupported Ambient processing response"_s;
const QString kEncountersPath = u"/api/v2/encounters/"_s;
const QString kProfilesPath = u"/api/v2/note-types?authoringMode=ambient"_s;
const QString kOperationsSuffix = u"/ambient-operations"_s;
const QString kCurrentSuffix = u"/current"_s;
const QString kRetrySuffix = u"/retry"_s;
const QString kEventOperation = u"ambient_generation"_s;

// FormatException is the signal for a bad reply inside this code. The handlers around the parsers
// catch that type alone and map it to the 503 code, so another type thrown here would reach the
// caller unmapped.
[[noreturn]] void refuseReply()
{
    throw FormatException(kReplyRefused);
}

// The type test has to come first, because get on a value that is not a string throws a JSON
// error. The pattern must carry its own anchors, since hasMatch accepts a match anywhere in the
// text.
bool matches(const QRegularExpression &pattern, const Json &value)
{
    return value.is_string() && pattern.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

// Requires a string value; callers test the type before they call.
QString textOf(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// The value under `key`, or null when it is absent.
const Json &member(const Json &object, const char *key)
{
    // One lasting null lets a missing key be returned by reference. Callers therefore cannot tell
    // an absent key from an explicit null.
    static const Json null;
    // find gives end() on a value that is not an object, so a reply that is an array or a number
    // reads as having no such key instead of throwing.
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

// Only the JSON boolean true counts as success, not 1 or the text "true". A missing data comes
// back as null for the caller's own type test to refuse, and the result points into reply, which
// must outlive it.
const Json &successData(const Json &reply)
{
    if (member(reply, "success") != Json(true))
        refuseReply();
    return member(reply, "data");
}

// Tells two refusals apart: a reply of the wrong shape raises FormatException and ends as 503,
// while a readable record of another encounter, another patient or a deleted encounter raises 403.
void checkEncounter(const Json &reply, const QString &encounterId, const QString &patientId)
{
    const Json &data = successData(reply);
    if (!data.is_object())
        refuseReply();
    const Json &id = member(data, "id");
    const Json &snakePatient = member(data, "patient_id");
    // patientId is consulted only when patient_id is absent or null. A patient_id of 17 is not
    // skipped; it fails the string test below.
    const Json &patient = snakePatient.is_null() ? member(data, "patientId") : snakePatient;
    const bool same = id.is_string() && textOf(id) == encounterId && patient.is_string()
                      && textOf(patient) == patientId && member(data, "deleted_at").is_null()
                      && member(data, "deletedAt").is_null();
    if (!same)
        throw CanonicalWorkspaceException(403, kContextChanged);
}

// All or nothing: one bad entry refuses the whole list, so the caller gets no silently shortened
// choice.
QList<CanonicalNoteProfile> readProfiles(const Json &reply)
{
    // The end anchor \z, unlike $, does not match before a final newline, so "12345-6" passes and
    // the same text followed by a newline does not.
    static const QRegularExpression loinc(u"\\A\\d{1,8}-\\d\\z"_s);
    static const QRegularExpression key(u"\\A[A-Za-z0-9_-]{1,100}\\z"_s);
    static const QRegularExpression version(u"\\A\\d{4}\\.\\d{2}\\.\\d{2}\\z"_s);
    const Json &data = successData(reply);
    // An empty list is refused like a malformed one, and so is a list of 33, one more than
    // maxProfiles.
    if (!data.is_array() || data.empty()
        || qsizetype(data.size()) > SessionAmbientOperationGateway::maxProfiles)
        refuseReply();
    QList<CanonicalNoteProfile> profiles;
    QStringList keys;
    for (const Json &item : data) {
        if (!item.is_object())
            refuseReply();
        const Json &modes = member(item, "authoringModes");
        // The query already asks for the ambient mode, yet each entry must also name it; a single
        // entry without it refuses the reply.
        if (!modes.is_array() || std::find(modes.begin(), modes.end(), Json("ambient")) == modes.end())
            refuseReply();
        const Json &code = item.contains("loinc") && item.at("loinc").is_object()
                               ? member(item.at("loinc"), "code")
                               : member(item, "loinc");
        const Json &noteTypeKey = member(item, "noteTypeKey");
        const Json &profileVersion = member(item, "profileVersion");
        const Json &display = member(item, "display");
        if (!item.contains("loinc") || !item.at("loinc").is_object() || !matches(loinc, code)
            || !matches(key, noteTypeKey) || !matches(version, profileVersion) || !display.is_string())
            refuseReply();
        // Blankness is judged on trimmed text, but the limit of 120 counts the UTF-16 units of the
        // text as sent, and that untrimmed text is what the profile keeps.
        const QString shown = textOf(display);
        if (shown.trimmed().isEmpty() || shown.size() > 120)
            refuseReply();
        // The key alone identifies a profile: two entries with the same noteTypeKey are refused
        // even when their versions differ.
        if (keys.contains(textOf(noteTypeKey)))
            refuseReply();
        keys << textOf(noteTypeKey);
        profiles << CanonicalNoteProfile(textOf(noteTypeKey), textOf(profileVersion), shown, textOf(code));
    }
    return profiles;
}

// An operation that is explicitly null means there is none. A reply without the key is refused, so
// the absence of an operation is always something the backend has stated.
std::optional<AmbientNoteOperation> readCurrent(const Json &reply)
{
    if (member(reply, "contractVersion") != Json(kContract.toStdString()) || !reply.contains("operation"))
        refuseReply();
    const Json &operation = reply.at("operation");
    if (operation.is_null())
        return std::nullopt;
    if (!operation.is_object())
        refuseReply();
    return AmbientNoteOperation::fromJson(operation);
}

// A reply that breaks the call's rules is the backend's fault, reported
// with one code whatever the rule.
[[noreturn]] void rethrowReplyFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FormatException &) {
        // Other exception types leave the try untouched, so a status raised by the core reaches
        // the caller as it was.
        throw CanonicalWorkspaceException(503, kResponseInvalid);
    }
}

// Status 0 stands for no answer from the transport and 500 or more for the server; 400 or 403
// gives false. status is written only for a CanonicalWorkspaceException, so it may be read
// whenever the result is true.
bool isTransportOrServer(const std::exception_ptr &failure, int *status)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceException &error) {
        *status = error.status();
        return error.status() == 0 || error.status() >= 500;
    } catch (...) {
        return false;
    }
}

} // namespace

AmbientOperationGateway::~AmbientOperationGateway() = default;

// The constructor is private, which rules out make_shared. The object must be owned by a
// shared_ptr from the start, because its coroutines call shared_from_this, which throws when there
// is no owner.
std::shared_ptr<SessionAmbientOperationGateway>
SessionAmbientOperationGateway::create(const AuthorizedClient &client, QString encounterId,
                                       std::shared_ptr<AmbientRecoveryJournal> journal,
                                       RecordingReader reader)
{
    return std::shared_ptr<SessionAmbientOperationGateway>(new SessionAmbientOperationGateway(
        client, std::move(encounterId), std::move(journal), std::move(reader)));
}

// m_upload is built from m_core and m_encounterId, so it must stay declared after both in the
// class: members are initialised in declaration order, not in the order written here.
SessionAmbientOperationGateway::SessionAmbientOperationGateway(
    const AuthorizedClient &client, QString encounterId, std::shared_ptr<AmbientRecoveryJournal> journal,
    RecordingReader reader)
    : m_core(AmbientRequestCore::create(client))
    , m_encounterId(std::move(encounterId))
    , m_upload(std::make_unique<AmbientRecordingUpload>(m_core, m_encounterId, std::move(journal),
                                                        std::move(reader)))
{
    // The core already exists when the identifier is tested. A constructor that throws does not
    // run its destructor, so the core is closed by hand first.
    if (!isValidIdentifier(m_encounterId)) {
        m_core->close();
        throw std::invalid_argument("A saved encounter is required");
    }
}

SessionAmbientOperationGateway::~SessionAmbientOperationGateway()
{
    // Each coroutine of this class holds a shared_ptr to the gateway while it runs, so dropping
    // the last outside owner during a call delays this until the call has ended.
    close();
}

bool SessionAmbientOperationGateway::isCurrent() const
{
    return m_core->isCurrent();
}

void SessionAmbientOperationGateway::close()
{
    // The core's closed state doubles as the marker that the clean-up is done, so the destructor
    // does nothing after an explicit close.
    if (m_core->isClosed())
        return;
    m_core->close();
    m_upload->forget();
    m_references.clear();
    m_failedPolls.clear();
    m_tracker.clear();
}

QString SessionAmbientOperationGateway::toString() const
{
    return u"SessionAmbientOperationGateway"_s;
}

QString SessionAmbientOperationGateway::operationsPath() const
{
    // For encounter e1 this gives /api/v2/encounters/e1/ambient-operations. The id is inserted as
    // it is and relies on the constructor's identifier test.
    return kEncountersPath + m_encounterId + kOperationsSuffix;
}

SessionAmbientOperationGateway::Epochs SessionAmbientOperationGateway::readEpochs() const
{
    return Epochs{AuthService::identityGeneration(), TechnicalDiagnosticsService::reportingEpoch()};
}

QCoro::Task<Json> SessionAmbientOperationGateway::exchange(AmbientRequestCore::Request request)
{
    // The frame needs its own owner: the caller may release the gateway while this coroutine is
    // suspended.
    const auto self = shared_from_this();
    std::exception_ptr failure;
    std::optional<Json> reply;
    try {
        auto sending = self->m_core->send(std::move(request));
        reply = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // rethrowReplyFailure does not return, so past this point reply is known to hold a value.
    if (failure)
        rethrowReplyFailure(failure);
    Json value = std::move(*reply);
    co_return value;
}

QCoro::Task<void> SessionAmbientOperationGateway::verifyEncounter(QString patientId)
{
    const auto self = shared_from_this();
    self->m_core->assertCurrent();
    AmbientRequestCore::Request request;
    request.path = kEncountersPath + self->m_encounterId;
    auto sending = self->exchange(std::move(request));
    const Json reply = co_await std::move(sending);
    // exchange maps only failures of the send itself. Parsing happens after it has returned and
    // needs its own mapping to the same code; profiles and current repeat this for the same
    // reason.
    try {
        checkEncounter(reply, self->m_encounterId, patientId);
    } catch (const FormatException &) {
        throw CanonicalWorkspaceException(503, kResponseInvalid);
    }
}

QCoro::Task<QList<CanonicalNoteProfile>> SessionAmbientOperationGateway::profiles()
{
    const auto self = shared_from_this();
    self->m_core->assertCurrent();
    AmbientRequestCore::Request request;
    request.path = kProfilesPath;
    auto sending = self->exchange(std::move(request));
    const Json reply = co_await std::move(sending);
    std::optional<QList<CanonicalNoteProfile>> profiles;
    try {
        profiles = readProfiles(reply);
    } catch (const FormatException &) {
        throw CanonicalWorkspaceException(503, kResponseInvalid);
    }
    const QList<CanonicalNoteProfile> result = std::move(*profiles);
    co_return result;
}

QCoro::Task<std::optional<AmbientNoteOperation>> SessionAmbientOperationGateway::current()
{
    const auto self = shared_from_this();
    self->m_core->assertCurrent();
    AmbientRequestCore::Request request;
    request.path = self->operationsPath() + kCurrentSuffix;
    auto sending = self->exchange(std::move(request));
    const Json reply = co_await std::move(sending);
    std::optional<AmbientNoteOperation> operation;
    try {
        operation = readCurrent(reply);
    } catch (const FormatException &) {
        throw CanonicalWorkspaceException(503, kResponseInvalid);
    }
    co_return operation;
}

QCoro::Task<AmbientNoteOperation> SessionAmbientOperationGateway::start(AmbientGenerationRequest request)
{
    AmbientRequestCore::Request call;
    call.path = operationsPath();
    call.body = request.body().toUtf8();
    // A start or retry may be answered by 200 or 202; read keeps the request's default.
    call.successStatuses = {200, 202};
    return operationCall(OperationCall::start, request.operationId(), std::move(call), std::nullopt);
}

QCoro::Task<AmbientNoteOperation> SessionAmbientOperationGateway::read(QString operationId)
{
    AmbientRequestCore::Request call;
    // The path must be built before the next line moves operationId away. Nothing is sent until
    // operationCall has tested the id.
    call.path = operationsPath() + u'/' + operationId;
    return operationCall(OperationCall::read, std::move(operationId), std::move(call), std::nullopt);
}

QCoro::Task<AmbientNoteOperation> SessionAmbientOperationGateway::retry(AmbientRecoveryRequest request)
{
    AmbientRequestCore::Request call;
    call.path = operationsPath() + u'/' + request.operationId() + kRetrySuffix;
    call.body = request.body().toUtf8();
    call.successStatuses = {200, 202};
    return operationCall(OperationCall::retry, request.operationId(), std::move(call),
                         request.expectedRecoveryRevision());
}

// The common path of start, read and retry. A reply counts only if it parses and answers this very
// call; either way the outcome is recorded before the caller receives the value or the exception.
QCoro::Task<AmbientNoteOperation>
SessionAmbientOperationGateway::operationCall(OperationCall kind, QString operationId,
                                              AmbientRequestCore::Request request,
                                              std::optional<qint64> expectedRevision)
{
    const auto self = shared_from_this();
    self->m_core->assertCurrent();
    // read and retry have put the id into their path, so a malformed one ends here with 400,
    // before anything is sent or recorded. start has no id in its path.
    if (kind != OperationCall::start && !isAmbientOperationId(operationId))
        throw CanonicalWorkspaceException(400);
    // Time and epochs are taken before the send, so the event covers the whole exchange and stays
    // tied to the identity that made the call, even if another has signed in when the reply
    // arrives.
    const std::chrono::milliseconds started = Clock::current().elapsed();
    const Epochs epochs = self->readEpochs();
    const std::optional<AmbientDiagnosticTag> tag = self->referenceFor(operationId);
    request.diagnostic = tag;

    std::exception_ptr failure;
    std::optional<AmbientNoteOperation> operation;
    try {
        auto sending = self->exchange(std::move(request));
        const Json reply = co_await std::move(sending);
        try {
            operation.emplace(AmbientNoteOperation::fromJson(reply));
            // With an expected revision of 3 only a reply at revision 4 answers the retry; 3 or 5
            // is refused. start and read pass no revision, so for them the id alone decides.
            const bool answersCall =
                operation->operationId() == operationId
                && (!expectedRevision || operation->recoveryRevision() == *expectedRevision + 1);
            if (!answersCall)
                refuseReply();
        } catch (const FormatException &) {
            // The operation may already be filled when the id or revision test fails, so it is
            // emptied before the failure takes over.
            operation.reset();
            failure = std::make_exception_ptr(CanonicalWorkspaceException(503, kResponseInvalid));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        self->failed(kind, operationId, failure, tag, epochs, started);
        std::rethrow_exception(failure);
    }
    self->answered(kind, *operation, tag, epochs, started);
    const AmbientNoteOperation result = std::move(*operation);
    co_return result;
}

// Finds the operation's diagnostic reference or issues one, so that repeated polls of one
// operation share it. Returns none when reporting is not allowed or no reference is issued; the
// call then goes ahead without a tag.
std::optional<AmbientDiagnosticTag> SessionAmbientOperationGateway::referenceFor(const QString &operationId)
{
    const Epochs epochs = readEpochs();
    const bool allowed = ambientReportingAllowed();
    if (!allowed || !m_referenceEpochs || m_referenceEpochs->identity != epochs.identity
        || m_referenceEpochs->reporting != epochs.reporting) {
        // References, failed polls and stalls of another identity or
        // reporting period mean nothing in this one.
        m_references.clear();
        m_failedPolls.clear();
        m_tracker.clear();
        m_referenceEpochs = epochs;
    }
    if (!allowed)
        return std::nullopt;
    // as_const keeps the loop from detaching the implicitly shared list.
    for (const auto &[id, reference] : std::as_const(m_references)) {
        if (id == operationId)
            return AmbientDiagnosticTag{reference, epochs.identity, epochs.reporting};
    }
    const std::optional<QString> issued = TechnicalDiagnosticsService::newReference();
    if (!issued)
        return std::nullopt;
    // Entries stand in order of issue, so the oldest goes first: the 33rd reference pushes out the
    // first, and that operation gets a fresh one at its next call.
    if (m_references.size() >= maxReferences)
        m_references.removeFirst();
    m_references.append({operationId, *issued});
    return AmbientDiagnosticTag{*issued, epochs.identity, epochs.reporting};
}

// Both parts must match. While a call was waiting the list may have been cleared and the same
// operation given a new reference, which the late reply must not remove.
void SessionAmbientOperationGateway::forgetReference(const QString &operationId, const QString &reference)
{
    m_references.removeIf([&](const std::pair<QString, QString> &entry) {
        return entry.first == operationId && entry.second == reference;
    });
}

namespace {

TechnicalDiagnosticsService::RecordOptions eventOptions(const std::optional<AmbientDiagnosticTag> &tag,
                                                        qint64 identityEpoch, qint64 reportingEpoch,
                                                        std::chrono::milliseconds started)
{
    TechnicalDiagnosticsService::RecordOptions options;
    options.reference = tag ? std::optional<QString>(tag->reference) : std::nullopt;
    // An event of an earlier identity or reporting period is dropped.
    options.expectedIdentityEpoch = identityEpoch;
    options.expectedReportingEpoch = reportingEpoch;
    // A call begun at 1000 ms and settled at 1250 ms gives 250. answered replaces this value for a
    // stall.
    options.elapsedMs = (Clock::current().elapsed() - started).count();
    return options;
}

} // namespace

// Records what a valid reply says. A start or retry gives one event; a read can give two, a
// recovery after failed polls followed by a stall or a final outcome.
void SessionAmbientOperationGateway::answered(OperationCall kind, const AmbientNoteOperation &operation,
                                              const std::optional<AmbientDiagnosticTag> &tag, Epochs epochs,
                                              std::chrono::milliseconds started)
{
    TechnicalDiagnosticsService::RecordOptions options =
        eventOptions(tag, epochs.identity, epochs.reporting, started);
    options.retryCount = operation.attempts();
    // Even a start or retry whose operation is already finished is recorded as started only;
    // outcomes are left to reads.
    if (kind != OperationCall::read) {
        spawn(TechnicalDiagnosticsService::record(kEventOperation, u"started"_s, u"request"_s, options));
        return;
    }
    const QString &id = operation.operationId();
    // removeAll empties the mark as it tests it, so a run of failed polls gives one recovery
    // event, at the first good read.
    if (m_failedPolls.removeAll(id) > 0) {
        // A copy, so that the recovery value does not carry over into a later event built from
        // options.
        TechnicalDiagnosticsService::RecordOptions recovered = options;
        recovered.recovery = u"automatic"_s;
        spawn(TechnicalDiagnosticsService::record(kEventOperation, u"recovered"_s, u"polling"_s, recovered));
    }
    if (operation.isProcessing()) {
        if (const auto stalled = m_tracker.observeProcessing(id, Clock::current().now().toUTC())) {
            TechnicalDiagnosticsService::RecordOptions stall = options;
            stall.failure = u"none"_s;
            stall.cause = u"server_processing_prolonged"_s;
            stall.recovery = u"pending"_s;
            // The length of the stall replaces the elapsed time, which would otherwise be that of
            // this single read.
            stall.elapsedMs = stalled->count();
            spawn(TechnicalDiagnosticsService::record(kEventOperation, u"stalled"_s, u"server_processing"_s,
                                                      stall));
        }
        return;
    }
    // The operation is no longer processing, so its tracking ends whatever the status. options
    // already holds a copy of the reference, so the final event still carries it after the list
    // forgets it.
    m_tracker.finish(id);
    if (tag)
        forgetReference(id, tag->reference);
    if (operation.status() == AmbientOperationStatus::succeeded) {
        spawn(TechnicalDiagnosticsService::record(kEventOperation, u"succeeded"_s, u"complete"_s, options));
    } else if (operation.status() == AmbientOperationStatus::needsAttention) {
        options.failure = u"server"_s;
        options.cause = u"server_rejected"_s;
        spawn(TechnicalDiagnosticsService::record(kEventOperation, u"failed"_s, u"server_processing"_s,
                                                  options));
    }
}

// Records transport and server failures only; operationCall rethrows afterwards. A reply refused
// as malformed arrives here as 503 and so counts as a server failure.
void SessionAmbientOperationGateway::failed(OperationCall kind, const QString &operationId,
                                            const std::exception_ptr &failure,
                                            const std::optional<AmbientDiagnosticTag> &tag, Epochs epochs,
                                            std::chrono::milliseconds started)
{
    int status = -1;
    if (!isTransportOrServer(failure, &status))
        return;
    TechnicalDiagnosticsService::RecordOptions options =
        eventOptions(tag, epochs.identity, epochs.reporting, started);
    options.failure = status == 0 ? u"transport"_s : u"server"_s;
    options.cause = status == 0 ? u"transport_unavailable"_s : u"server_rejected"_s;
    options.recovery = u"pending"_s;
    const QString stage = kind == OperationCall::read ? u"polling"_s : u"request"_s;
    spawn(TechnicalDiagnosticsService::record(kEventOperation, u"failed"_s, stage, options));
    if (kind == OperationCall::read) {
        // Removing before appending keeps each id once and moves it to the end. Beyond 64 entries
        // the id whose last failure is oldest drops out, and its next good read records no
        // recovery.
        m_failedPolls.removeAll(operationId);
        m_failedPolls.append(operationId);
        while (m_failedPolls.size() > maxFailedPolls)
            m_failedPolls.removeFirst();
    }
}

QCoro::Task<QString> SessionAmbientOperationGateway::uploadRecording(AmbientRecordedAudio audio,
                                                                     QString patientId)
{
    // The upload lives in this gateway, which must outlive it.
    const auto self = shared_from_this();
    // Bypasses operationCall: a failure of the upload passes through unchanged and gives no
    // operation event here.
    auto uploading = self->m_upload->upload(std::move(audio), std::move(patientId));
    QString recordingId = co_await std::move(uploading);
    co_return recordingId;
}

} // namespace np
