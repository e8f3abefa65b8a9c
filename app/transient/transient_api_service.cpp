/*
 * Sends the transient note requests over HTTP and keeps a small in-memory record of the
 * generations it has watched. A request method checks for a token, builds an encoded path and JSON
 * body, sends once under a bounded time-out, and reads the reply's "data" into a typed result; a
 * status the operation does not accept becomes a TransientApiException. generate and getSession
 * also share one GenerationDiagnostics, whose begin settles the reference and epochs before the
 * send. generate or beginGenerationObservation starts the tracking of a session, and later
 * getSession calls report polling failures, stalls and the outcome. The provider at the end
 * replaces the service when the signed-in state changes.
 */
#include "app/transient/transient_api_service.h"

#include "app/ambient/diagnostic_progress_tracker.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/transient/transient_json_reading.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "foundation/ref.h"
#include "foundation/spawn.h"

#include <QStringList>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace transient_json;

// Coroutine bodies take no QStringLiteral (g++ 12): the fixed texts live here.
const QString kNotesPath = QStringLiteral("/api/v2/transient-notes");
const QString kOperation = QStringLiteral("transient_generation");
const QString kStarted = QStringLiteral("started");
const QString kSucceeded = QStringLiteral("succeeded");
// Used twice: as a recorded outcome, and as the server's generationStatus value that getSession
// compares with. A new spelling would change both.
const QString kFailed = QStringLiteral("failed");
const QString kRecovered = QStringLiteral("recovered");
const QString kStalled = QStringLiteral("stalled");
const QString kStageRequest = QStringLiteral("request");
const QString kStageServer = QStringLiteral("server_processing");
const QString kStagePolling = QStringLiteral("polling");
const QString kStageComplete = QStringLiteral("complete");
// This and kUsable are generationStatus values matched exactly as the server spells them;
// getSession takes anything but "in_progress" as no longer generating.
const QString kInProgress = QStringLiteral("in_progress");
const QString kUsable = QStringLiteral("usable");
const QString kDiagnosticRefHeader = QStringLiteral("X-Diagnostic-Ref");
const QString kTokenMissing = QStringLiteral("Authentication required for transient note operations.");
const QString kConvertArguments =
    QStringLiteral("Provide exactly one patient, or use receipt-only recovery.");
const QString kSegmentCount = QStringLiteral("Between one and 25 final segments are required.");
const QString kCalendarNotAcknowledged =
    QStringLiteral("The recording date could not be confirmed. Please retry saving the recording.");
const QString kCalendarCode = QStringLiteral("TRANSIENT_CAPTURE_CALENDAR_NOT_ACKNOWLEDGED");

// These bound what a long session can pile up: the 65th reported id or the 33rd reference pushes
// out the oldest one.
constexpr qsizetype kReportedCapacity = 64;
constexpr qsizetype kReferenceCapacity = 32;

// The JSON library keeps text as std::string and expects UTF-8 in it, which is what toStdString
// gives.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// One id as one path segment, percent-encoded so that no value adds a
// segment or a query. An empty, "." or ".." segment would still name another
// resource once the path is normalised (".." climbs to the note list), so
// those are never sent.
void appendId(ApiPath &path, const QString &value, const char *what)
{
    // Checked on the raw value because percent-encoding leaves dots as they are. The throw is
    // std::invalid_argument, so a caller that catches only TransientApiException does not see it.
    if (value.isEmpty() || value == u"." || value == u"..")
        throw std::invalid_argument(std::string("A transient note request needs a usable ") + what);
    path.segment(value);
}

// The base of each path that names a note, so the check on the note id sits in one place: id "abc"
// gives /api/v2/transient-notes/abc.
ApiPath notePath(const QString &sessionId)
{
    ApiPath path(kNotesPath);
    appendId(path, sessionId, "note id");
    return path;
}

// The action is a fixed word from this code and goes in as a literal; values from outside belong
// in appendId.
ApiPath noteActionPath(const QString &sessionId, QStringView action)
{
    ApiPath path = notePath(sessionId);
    path.literal(action);
    return path;
}

// Puts the parts in the order note id, "stream-windows", stream session id, action. Both ids pass
// through appendId, so either one can be refused before anything is sent.
ApiPath streamWindowPath(const QString &sessionId, const QString &streamSessionId, QStringView action)
{
    ApiPath path = noteActionPath(sessionId, u"stream-windows");
    appendId(path, streamSessionId, "stream session id");
    path.literal(action);
    return path;
}

// Every request of the client is bounded: the pinned client's own time-out
// ends only the wait for a connection, and a server that accepts one and
// never answers would otherwise hold its caller for good.
ApiRequest bounded(ApiRequest request, std::chrono::milliseconds timeout = PinnedHttpClient::requestTimeout)
{
    // The smaller of the two wins: a caller can shorten the wait, as getSession may with its own
    // limit, but cannot stretch it beyond the client's.
    request.withTimeout(std::min(timeout, PinnedHttpClient::requestTimeout));
    return request;
}

// An unset value becomes an explicit JSON null, so the key still appears in the body instead of
// being left out.
Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(utf8(*text)) : Json(nullptr);
}

// A body that is empty or blank reads as the empty object; any other value
// that is no object is kept under "raw". Throws FormatException for a body
// that is not JSON.
Json decodeBody(const HttpResponse &response)
{
    // Tested before parsing, because empty text is not valid JSON and would otherwise end as a
    // FormatException.
    if (response.body.trimmed().isEmpty())
        return Json::object();
    Json decoded = response.json();
    if (decoded.is_object())
        return decoded;
    // The wrapping lets callers look up keys without checking the type first: a reply of [1,2]
    // becomes {"raw":[1,2]}, which simply has no "data" and no "error".
    Json wrapped = Json::object();
    wrapped["raw"] = std::move(decoded);
    return wrapped;
}

// The refusal of a status the operation does not accept, in the server's
// words when it gave some. A body that is no JSON at all (a proxy's error
// page) still tells the status: it is the refusal without a code or body,
// not a format error that would hide a 401 from the callers that sign out
// on it or a 502 from those that retry.
[[noreturn]] void raiseServerError(const HttpResponse &response)
{
    std::optional<Json> body;
    try {
        body = decodeBody(response);
    } catch (const FormatException &) {
        throw TransientApiException(response.status, TransientApiException::fallbackMessage());
    }
    // Two layouts are read, the nested one first: {"error":{"message":...,"code":...}}, then
    // "message" and "code" at the top. A plain string under "error" is the last source of a
    // message, so {"error":"Expired","code":"X"} gives the message "Expired" and the code "X".
    const Json error = object(*body, "error").value_or(Json::object());
    std::optional<QString> message = textValue(error, "message");
    if (!message)
        message = textValue(*body, "message");
    if (!message && member(*body, "error").is_string())
        message = textValue(*body, "error");
    std::optional<QString> code = textValue(error, "code");
    if (!code)
        code = textValue(*body, "code");
    // The body is moved away only here, after the last read from it; the error object, message and
    // code above are separate copies.
    throw TransientApiException(response.status, message.value_or(TransientApiException::fallbackMessage()),
                                std::move(code), std::move(body));
}

// The reply's "data" once its status is one the operation accepts; a
// missing "data", or one that is no object, holds nothing.
Json acceptedData(const HttpResponse &response, std::initializer_list<int> accepted)
{
    // The match is exact, not by class of status: where only 201 is accepted, a 200 is raised as a
    // refusal too.
    if (std::find(accepted.begin(), accepted.end(), response.status) == accepted.end())
        raiseServerError(response);
    // An accepted status with a body that is not JSON throws FormatException from decodeBody,
    // unlike a refused status. Missing data gives an empty object, which leaves it to each reader
    // to decide which fields it requires.
    return object(decodeBody(response), "data").value_or(Json::object());
}

// Compares the version in the reply with the one that was sent. The server has already answered
// with success by then, so the throw keeps the result from the caller but does not undo the
// request.
void requireSameContract(const TransientCaptureSnapshot &snapshot, const QString &expected)
{
    if (snapshot.captureContractVersion != expected)
        throw FormatException(QStringLiteral("Transient capture policy changed"));
}

// The server proves it stored the recording date the device observed by
// echoing it; an answer that does not is no proof the segments are dated.
void acknowledgeCalendar(const Json &data, const CaptureCalendar &sent)
{
    // A calendar that cannot be read is left unset, so a malformed echo and a missing one end in
    // the same refusal below.
    std::optional<CaptureCalendar> echoed;
    try {
        echoed = CaptureCalendar::fromJson(member(data, "captureCalendar"));
    } catch (const FormatException &) {
    }
    // This 409 is made by the client after a reply with an accepted status. It carries
    // kCalendarCode, by which callers can tell it from a conflict the server reported, and no
    // body.
    if (!echoed || !echoed->sameObservation(sent))
        throw TransientApiException(409, kCalendarNotAcknowledged, kCalendarCode);
}

// Transport and Timeout stay apart because generate records them as different failures; getSession
// only asks whether the kind is None.
enum class FailureKind { None, Transport, Timeout };

// Whether a failure is one of the transport's: the connection never carried
// an answer (lost, refused, aborted) or the time-out ended the wait.
FailureKind transportFailureOf(const std::exception_ptr &failure)
{
    // An exception_ptr shows its type only when rethrown, so it is thrown and caught again here;
    // nothing leaves this function. A server refusal or a format error comes out as None.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTransportException &error) {
        switch (error.kind()) {
        case HttpTransportException::Kind::Timeout:
            return FailureKind::Timeout;
        case HttpTransportException::Kind::Network:
        case HttpTransportException::Kind::Aborted:
        case HttpTransportException::Kind::ClientClosed:
            return FailureKind::Transport;
        default:
            return FailureKind::None;
        }
    } catch (...) {
        return FailureKind::None;
    }
}

// Insertion-ordered ids, the oldest dropped beyond the capacity.
class BoundedIdSet {
public:
    // The capacity must be at least 1: with 0, the first insert would call removeFirst on an empty
    // list.
    explicit BoundedIdSet(qsizetype capacity)
        : m_capacity(capacity)
    {
    }

    // True when the id was not there before.
    bool insert(const QString &id)
    {
        // A repeated id keeps its old place, so age counts from the first insertion and not from
        // the last use.
        if (m_ids.contains(id))
            return false;
        // Makes room before appending, so the size stays within the capacity. An id dropped here
        // counts as new again, and its event may then be recorded a second time.
        if (m_ids.size() >= m_capacity)
            m_ids.removeFirst();
        m_ids.append(id);
        return true;
    }
    // Tells whether the id was present, which getSession uses to learn that a polling failure had
    // been reported.
    bool remove(const QString &id) { return m_ids.removeOne(id); }
    void clear() { m_ids.clear(); }

private:
    qsizetype m_capacity;
    QStringList m_ids;
};

} // namespace

// What the service knows of the generations it watched, for troubleshooting.
// It belongs to one identity and one reporting period: a move of either, or
// reporting switched off, forgets everything.
struct TransientApiService::GenerationDiagnostics {
    // Compared as a pair: (1, 4) and (2, 4) differ, so a change of identity alone is enough to
    // drop what was collected.
    struct Epochs {
        qint64 identity = 0;
        qint64 reporting = 0;
        bool operator==(const Epochs &) const = default;
    };

    // What one call works with: the reference it sends and records, and
    // the epochs it read as it began.
    struct Call {
        // Empty when reporting is off or no reference could be made; the request then goes out
        // without the header.
        std::optional<QString> reference;
        Epochs epochs;
    };

    // The callbacks are called without a check, so the bundle must arrive with all five set, as
    // applicationDiagnostics does.
    explicit GenerationDiagnostics(Diagnostics service)
        : service(std::move(service))
    {
    }

    Epochs currentEpochs() const { return {service.identityEpoch(), service.reportingEpoch()}; }

    // Empties the lists and the tracker together, since a reference or tracked session left behind
    // would carry over into the next identity's events. Storing the epochs lets the next begin
    // under the same pair keep what it finds.
    void forgetAll(const Epochs &epochs)
    {
        references.clear();
        outcomesReported.clear();
        pollingFailuresReported.clear();
        tracker.clear();
        collectedFor = epochs;
    }

    // The session's reference, made when it has none yet.
    Call begin(const QString &sessionId)
    {
        // The epochs are read once and kept in the call, so later checks compare against the
        // moment the call began.
        Call call{std::nullopt, currentEpochs()};
        const bool allowed = service.reportingAllowed();
        // The first call has nothing collected yet and comes through here too. While reporting is
        // off this runs on each begin, so nothing builds up until it is allowed again.
        if (!collectedFor || *collectedFor != call.epochs || !allowed)
            forgetAll(call.epochs);
        if (!allowed)
            return call;
        const auto stored = std::find_if(references.begin(), references.end(),
                                         [&](const auto &entry) { return entry.first == sessionId; });
        // Polls of one session share the reference its generation was started with, which ties
        // their events together.
        if (stored != references.end()) {
            call.reference = stored->second;
            return call;
        }
        call.reference = service.newReference();
        if (call.reference) {
            // The front of the vector is the oldest entry. A session whose reference is dropped
            // here gets a different one at its next begin.
            if (references.size() >= kReferenceCapacity)
                references.erase(references.begin());
            references.emplace_back(sessionId, *call.reference);
        }
        return call;
    }

    // The header only while reporting still holds for the epochs the call
    // began with: a reference never travels into another identity's request.
    std::optional<QString> headerFor(const Call &call) const
    {
        // Asked again although begin checked the same things, because the wait for a token lies
        // between the two and reporting or the identity may change during it.
        if (!call.reference || !service.reportingAllowed() || currentEpochs() != call.epochs)
            return std::nullopt;
        return call.reference;
    }

    // Removes the entry only when it still holds the reference this call used. If the lists were
    // emptied and a new reference made while the call was waiting, the newer one stays.
    void forgetReference(const QString &sessionId, const std::optional<QString> &used)
    {
        const auto stored = std::find_if(references.begin(), references.end(),
                                         [&](const auto &entry) { return entry.first == sessionId; });
        if (stored != references.end() && used && stored->second == *used)
            references.erase(stored);
    }

    // Stamps the event with the epochs from the start of the call, not the current ones, so the
    // recorder can compare them with those in force when the event reaches it. Values the caller
    // put in these three fields are overwritten.
    void record(const Call &call, const QString &outcome, const QString &stage,
                DiagnosticRecordOptions options)
    {
        options.reference = call.reference;
        options.expectedIdentityEpoch = call.epochs.identity;
        options.expectedReportingEpoch = call.epochs.reporting;
        service.record(outcome, stage, std::move(options));
    }

    // Fills in only the three descriptive fields; a caller that measured a duration sets elapsedMs
    // afterwards.
    static DiagnosticRecordOptions failure(const QString &failure, const QString &cause,
                                           const QString &recovery = QStringLiteral("none"))
    {
        DiagnosticRecordOptions options;
        options.failure = failure;
        options.cause = cause;
        options.recovery = recovery;
        return options;
    }

    Diagnostics service;
    DiagnosticProgressTracker tracker;
    // Sessions whose outcome has been dealt with. getSession adds to it, and generate takes the id
    // out again when a new generation is accepted.
    BoundedIdSet outcomesReported{kReportedCapacity};
    // Sessions with a polling failure still open: added at the first failed poll, removed at the
    // next good one. Five failed polls in a row followed by a good one therefore give one failure
    // event and one recovery event.
    BoundedIdSet pollingFailuresReported{kReportedCapacity};
    // Pairs of session id and reference. A vector rather than a map, because the order of
    // insertion decides which entry is dropped.
    std::vector<std::pair<QString, QString>> references; // oldest first
    std::optional<Epochs> collectedFor;
};

namespace {

using GenerationDiagnostics = TransientApiService::GenerationDiagnostics;

// Sends one request without the guard's refresh and hands back the answer
// of any status.
QCoro::Task<HttpResponse> sendOnce(AuthorizedClient client, ApiRequest request)
{
    // Returns the response untouched, so that the status is judged later by acceptedData and a
    // refusal keeps its body.
    ResponseReader<HttpResponse> keep = [](const HttpResponse &response) { return response; };
    QCoro::Task<HttpResponse> sending =
        client.send<HttpResponse>(std::move(request), std::move(keep), AuthorizedClient::Retry::none);
    co_return co_await std::move(sending);
}

// The same with the call's diagnostic reference, when it may still travel
// as the request is made (after the token wait).
QCoro::Task<HttpResponse> sendWithReference(AuthorizedClient client, ApiRequest request,
                                            std::shared_ptr<GenerationDiagnostics> diagnostics,
                                            GenerationDiagnostics::Call call)
{
    // The closure owns copies of the request and the call and a share of the diagnostics, since it
    // may run after a wait. The header is decided inside it, at the moment of the attempt;
    // deciding it outside would use an answer from before the token wait.
    AttemptBody<HttpResponse> body = [request, diagnostics, call](AuthorizedAttempt attempt) {
        ApiRequest sent = request;
        if (const std::optional<QString> reference = diagnostics->headerFor(call))
            sent.withHeader(kDiagnosticRefHeader.toLatin1(), reference->toLatin1());
        return attempt.send(std::move(sent));
    };
    QCoro::Task<HttpResponse> sending =
        client.run<HttpResponse>(std::move(body), AuthorizedClient::Retry::none);
    co_return co_await std::move(sending);
}

// Milliseconds since a start taken from the same clock's elapsed(): a start of 1200 read at 1950
// gives 750. Do not pass it a time of day.
qint64 elapsedSince(std::chrono::milliseconds start)
{
    return (Clock::current().elapsed() - start).count();
}

} // namespace

// The diagnostics are held through a shared pointer so that a request still waiting can keep them
// alive after the service itself is gone.
TransientApiService::TransientApiService(AuthorizedClient client, std::function<bool()> hasAccessToken,
                                         Diagnostics diagnostics)
    : m_client(std::move(client))
    , m_hasAccessToken(hasAccessToken)
    , m_diagnostics(std::make_shared<GenerationDiagnostics>(std::move(diagnostics)))
{
}

TransientApiService::~TransientApiService() = default;

// Connects the diagnostics to the application's own service. The identity callback holds a share
// of the registry, which therefore lives at least as long as the bundle.
TransientApiService::Diagnostics
TransientApiService::applicationDiagnostics(std::shared_ptr<IdentityRegistry> identity)
{
    Diagnostics diagnostics;
    diagnostics.identityEpoch = [identity] { return identity->identityGeneration(); };
    diagnostics.reportingEpoch = [] { return TechnicalDiagnosticsService::reportingEpoch(); };
    diagnostics.reportingAllowed = [] { return TechnicalDiagnosticsService::reportingAllowed(); };
    diagnostics.newReference = [] { return TechnicalDiagnosticsService::newReference(); };
    diagnostics.record = [](QString outcome, QString stage, DiagnosticRecordOptions options) {
        // Starts the recording without waiting for it, so a request is not held up by its own
        // report and gets no result from it.
        spawn(TechnicalDiagnosticsService::record(kOperation, std::move(outcome), std::move(stage),
                                                  std::move(options)));
    };
    return diagnostics;
}

// Raises the same 401 a server would, so callers need only one path for a missing sign-in. It runs
// inside the coroutines, so the exception reaches the caller when the task is awaited, not at the
// call itself.
void TransientApiService::requireToken() const
{
    if (!m_hasAccessToken())
        throw TransientApiException(401, kTokenMissing);
}

QCoro::Task<TransientNoteSession>
TransientApiService::createSession(QString encounterType, QString noteTemplate, QString specialty) const
{
    requireToken();
    // With all three fields blank the body is still sent, as {}. The trimming is only for the
    // test: " SOAP " is sent with its spaces.
    Json body = Json::object();
    // Blank fields are left to the server's defaults; the others go as typed.
    if (!encounterType.trimmed().isEmpty())
        body["encounterType"] = utf8(encounterType);
    if (!noteTemplate.trimmed().isEmpty())
        body["noteTemplate"] = utf8(noteTemplate);
    if (!specialty.trimmed().isEmpty())
        body["specialty"] = utf8(specialty);
    ApiRequest request = bounded(ApiRequest::post(ApiPath(kNotesPath), body));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    co_return TransientNoteSession::fromJson(acceptedData(response, {201}));
}

QCoro::Task<TransientSessionListResponse> TransientApiService::listSessions() const
{
    requireToken();
    ApiRequest request = ApiRequest::get(ApiPath(kNotesPath));
    // Asks for one page only, the first 100 sessions that have not expired; there is no loop that
    // fetches further pages.
    request.withQuery(QStringLiteral("includeExpired"), QStringLiteral("0"))
        .withQuery(QStringLiteral("limit"), QStringLiteral("100"))
        .withQuery(QStringLiteral("offset"), QStringLiteral("0"));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, bounded(std::move(request)));
    const HttpResponse response = co_await std::move(sending);
    const Json data = acceptedData(response, {200});
    // The time is read after the reply has arrived, so the wait for the server does not make it
    // stale.
    co_return TransientSessionListResponse::fromJson(data, Clock::current().now().toUTC());
}

// Serves as the poll of a running generation as well as a plain read. Sessions the tracker does
// not follow get no failure events, so reading an ordinary note stays quiet.
QCoro::Task<TransientNoteSession> TransientApiService::getSession(QString sessionId) const
{
    requireToken();
    // The path comes before begin, so an unusable id throws before the diagnostics are touched.
    ApiRequest request = bounded(ApiRequest::get(notePath(sessionId)), kGetSessionTimeout);
    // A local share of the diagnostics: after the await the code uses only locals, not the
    // service, which may have been replaced in the meantime.
    const std::shared_ptr<GenerationDiagnostics> diagnostics = m_diagnostics;
    const GenerationDiagnostics::Call call = diagnostics->begin(sessionId);

    std::optional<HttpResponse> response;
    // The failure is kept so that it can be classified and recorded first, then rethrown unchanged
    // to the caller.
    std::exception_ptr failure;
    try {
        QCoro::Task<HttpResponse> sending =
            sendWithReference(m_client, std::move(request), diagnostics, call);
        response = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // insert must stay last: it marks the session as reported, and the short-circuit keeps it
        // from doing so for a failure that is not recorded. A time-out is recorded as a transport
        // failure here, unlike in generate.
        if (transportFailureOf(failure) != FailureKind::None && diagnostics->tracker.isTracking(sessionId)
            && diagnostics->pollingFailuresReported.insert(sessionId)) {
            diagnostics->record(call, kFailed, kStagePolling,
                                GenerationDiagnostics::failure(QStringLiteral("transport"),
                                                               QStringLiteral("transport_unavailable"),
                                                               QStringLiteral("pending")));
        }
        std::rethrow_exception(failure);
    }
    if (response->status != 200) {
        // Only a 5xx counts as a failed poll: a 503 is recorded, while a 401 or 404 is raised to
        // the caller without an event. As above, insert comes last because it changes the set.
        if (diagnostics->tracker.isTracking(sessionId) && response->status >= 500
            && diagnostics->pollingFailuresReported.insert(sessionId)) {
            diagnostics->record(call, kFailed, kStagePolling,
                                GenerationDiagnostics::failure(QStringLiteral("server"),
                                                               QStringLiteral("server_rejected"),
                                                               QStringLiteral("pending")));
        }
        raiseServerError(*response);
    }

    // Parsed before any state changes: if the reply cannot be read, the reference and an open
    // polling failure stay as they were for the next poll.
    TransientNoteSession session = TransientNoteSession::fromJson(acceptedData(*response, {200}));
    const bool generating = session.generationStatus == kInProgress;
    // The call holds its own copy, so the events below still carry the reference. The next
    // generation of this session then starts under a new one.
    if (!generating)
        diagnostics->forgetReference(sessionId, call.reference);
    // True only when a failure had been reported and not yet closed, so a recovery is recorded
    // once and not without a failure before it.
    if (diagnostics->pollingFailuresReported.remove(sessionId)) {
        DiagnosticRecordOptions recovered;
        recovered.recovery = QStringLiteral("automatic");
        diagnostics->record(call, kRecovered, kStagePolling, std::move(recovered));
    }
    if (generating) {
        // Called on each poll that finds the generation running; an event follows only when the
        // tracker returns a duration.
        const std::optional<std::chrono::milliseconds> stall =
            diagnostics->tracker.observeProcessing(sessionId, Clock::current().now().toUTC());
        if (stall) {
            // The failure is "none" because a slow generation has not failed: it is reported as
            // still pending, with the time the tracker measured.
            DiagnosticRecordOptions stalled = GenerationDiagnostics::failure(
                QStringLiteral("none"), QStringLiteral("server_processing_prolonged"),
                QStringLiteral("pending"));
            stalled.elapsedMs = stall->count();
            diagnostics->record(call, kStalled, kStageServer, std::move(stalled));
        }
    } else if (diagnostics->tracker.finish(sessionId) && diagnostics->outcomesReported.insert(sessionId)) {
        // The id was marked as reported in the condition, so a second poll of the same result
        // records nothing. A status other than "usable" or "failed" uses up that mark without an
        // event.
        if (session.generationStatus == kUsable)
            diagnostics->record(call, kSucceeded, kStageComplete, {});
        else if (session.generationStatus == kFailed)
            diagnostics->record(
                call, kFailed, kStageServer,
                GenerationDiagnostics::failure(QStringLiteral("server"), QStringLiteral("server_rejected")));
    }
    co_return session;
}

QCoro::Task<TransientNoteSession>
TransientApiService::updateSession(QString sessionId, qint64 version, std::optional<QString> encounterType,
                                   std::optional<QString> noteTemplate, std::optional<QString> specialty,
                                   std::optional<QString> rawText, std::optional<Json> contentJson) const
{
    requireToken();
    Json body = Json::object();
    body["version"] = version;
    if (rawText)
        body["rawText"] = utf8(*rawText);
    if (contentJson)
        body["contentJson"] = *contentJson;
    // rawText and contentJson are left out when unset, but these three are sent as null, so the
    // server sees them in each update.
    body["encounterType"] = optionalText(encounterType);
    body["noteTemplate"] = optionalText(noteTemplate);
    body["specialty"] = optionalText(specialty);
    ApiRequest request = bounded(ApiRequest::patch(notePath(sessionId), body));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    co_return TransientNoteSession::fromJson(acceptedData(response, {200}));
}

QCoro::Task<void> TransientApiService::deleteSession(QString sessionId) const
{
    requireToken();
    ApiRequest request = bounded(ApiRequest::deleteResource(notePath(sessionId)));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    // Called for its checks alone; the data is dropped. A refused status throws, and so does an
    // accepted one whose body is not JSON.
    acceptedData(response, {200});
}

QCoro::Task<TransientStreamWindow>
TransientApiService::issueStreamWindow(QString sessionId, QString captureContractVersion) const
{
    // A window under a contract this client cannot keep is never asked for,
    // whoever is signed in.
    requireTransientCaptureVersion(captureContractVersion);
    requireToken();
    Json body = Json::object();
    body["captureContractVersion"] = utf8(captureContractVersion);
    ApiRequest request = bounded(ApiRequest::post(noteActionPath(sessionId, u"stream-windows"), body));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    TransientStreamWindow window = TransientStreamWindow::fromJson(acceptedData(response, {201}));
    // A window granted under another contract than the one asked for is not handed to the caller.
    requireSameContract(window.captureSnapshot, captureContractVersion);
    co_return window;
}

QCoro::Task<TransientAppendReceipt>
TransientApiService::appendFinalSegments(QString sessionId, QString streamSessionId,
                                         QList<TransientSegmentCandidate> candidates,
                                         std::optional<TransientCaptureSnapshot> captureSnapshot,
                                         std::optional<CaptureCalendar> captureCalendar) const
{
    requireToken();
    // all_of is true for an empty list, so an empty list passes this test and is refused further
    // down by the count, with a 400 instead of a FormatException.
    const bool everyCandidateHasTurns =
        std::all_of(candidates.cbegin(), candidates.cend(),
                    [](const TransientSegmentCandidate &c) { return !c.turns.isEmpty(); });
    // Must come before the next line, which dereferences the snapshot.
    if (!captureSnapshot || !everyCandidateHasTurns)
        throw FormatException(QStringLiteral("Verified ordered capture is required"));
    requireTransientCaptureVersion(captureSnapshot->captureContractVersion);
    // Refused here as a 400 without asking the server. The text of kSegmentCount spells out the
    // limit and has to follow kMaxSegmentsPerAppend if that changes.
    if (candidates.isEmpty() || candidates.size() > kMaxSegmentsPerAppend)
        throw TransientApiException(400, kSegmentCount);

    Json segments = Json::array();
    // The array keeps the order of the candidates.
    for (const TransientSegmentCandidate &candidate : candidates)
        segments.push_back(candidate.toJson());
    Json body = Json::object();
    body["segments"] = std::move(segments);
    body["captureContractVersion"] = utf8(captureSnapshot->captureContractVersion);
    body["captureSnapshot"] = captureSnapshot->toJson();
    if (captureCalendar)
        body["captureCalendar"] = captureCalendar->toJson();
    ApiRequest request =
        bounded(ApiRequest::post(streamWindowPath(sessionId, streamSessionId, u"segments"), body));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    const Json data = acceptedData(response, {200});
    // Checked before the receipt is read, so an unconfirmed date surfaces as its own 409 even when
    // the receipt could not be read either. Without a calendar no echo is demanded.
    if (captureCalendar)
        acknowledgeCalendar(data, *captureCalendar);
    TransientAppendReceipt receipt = TransientAppendReceipt::fromJson(data);
    requireSameContract(receipt.captureSnapshot, captureSnapshot->captureContractVersion);
    co_return receipt;
}

QCoro::Task<void> TransientApiService::closeStreamWindow(QString sessionId, QString streamSessionId,
                                                         QString reason, qint64 activeCaptureMs,
                                                         std::optional<CaptureCalendar> captureCalendar,
                                                         bool revoke) const
{
    requireToken();
    Json body = Json::object();
    body["reason"] = utf8(reason);
    body["revoke"] = revoke;
    // The reason, the flag and the duration go out as given; no range is checked here.
    body["activeCaptureMs"] = activeCaptureMs;
    if (captureCalendar)
        body["captureCalendar"] = captureCalendar->toJson();
    ApiRequest request =
        bounded(ApiRequest::post(streamWindowPath(sessionId, streamSessionId, u"close"), body));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    const Json data = acceptedData(response, {200});
    // The window is already closed on the server when this throws, so the exception means the date
    // is unconfirmed, not that the window is still open.
    if (captureCalendar)
        acknowledgeCalendar(data, *captureCalendar);
}

QCoro::Task<TransientGenerationResponse>
TransientApiService::generate(QString sessionId, QString idempotencyKey, std::optional<QString> noteTemplate,
                              std::optional<TransientCaptureSnapshot> captureSnapshot) const
{
    requireToken();
    // Taken before the request is built, so the recorded time includes the wait for a token and
    // the round trip.
    const std::chrono::milliseconds started = Clock::current().elapsed();
    Json body = Json::object();
    // The key is the caller's: nothing here makes or changes one, so a caller that repeats a
    // request decides whether it counts as the same one.
    body["idempotencyKey"] = utf8(idempotencyKey);
    body["noteTemplate"] = optionalText(noteTemplate);
    if (captureSnapshot)
        body["captureSnapshot"] = captureSnapshot->toJson(true);
    ApiRequest request = bounded(ApiRequest::post(noteActionPath(sessionId, u"generate"), body));
    const std::shared_ptr<GenerationDiagnostics> diagnostics = m_diagnostics;
    const GenerationDiagnostics::Call call = diagnostics->begin(sessionId);

    std::optional<TransientGenerationResponse> generated;
    std::exception_ptr failure;
    try {
        QCoro::Task<HttpResponse> sending =
            sendWithReference(m_client, std::move(request), diagnostics, call);
        const HttpResponse response = co_await std::move(sending);
        // Accepts 202 as well, HTTP's answer for work taken on but not finished; the result is
        // then found by polling getSession. The parsing sits inside the try so that refusals and
        // lost connections are sorted in one place.
        generated = TransientGenerationResponse::fromJson(acceptedData(response, {200, 202}));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Stays empty for failures not worth an event. A 503 becomes "server", a lost connection
        // "transport" and an expired wait "timeout", while a 422 or an unreadable reply is only
        // rethrown.
        std::optional<DiagnosticRecordOptions> event;
        try {
            std::rethrow_exception(failure);
        } catch (const TransientApiException &error) {
            if (error.statusCode() >= 500)
                event = GenerationDiagnostics::failure(QStringLiteral("server"),
                                                       QStringLiteral("server_rejected"));
        } catch (...) {
            const FailureKind kind = transportFailureOf(failure);
            if (kind == FailureKind::Transport)
                event = GenerationDiagnostics::failure(QStringLiteral("transport"),
                                                       QStringLiteral("transport_unavailable"));
            else if (kind == FailureKind::Timeout)
                event = GenerationDiagnostics::failure(QStringLiteral("timeout"),
                                                       QStringLiteral("transport_unavailable"));
        }
        if (event) {
            event->elapsedMs = elapsedSince(started);
            diagnostics->record(call, kFailed, kStageRequest, std::move(*event));
        }
        std::rethrow_exception(failure);
    }
    // Reached only once the server has accepted the request, so a refused one does not start
    // tracking. The returned value is ignored, since stalls are reported by the polls.
    diagnostics->tracker.observeProcessing(sessionId, Clock::current().now().toUTC());
    // A new generation: its outcome may be reported again.
    diagnostics->outcomesReported.remove(sessionId);
    // A polling failure left open by an earlier generation would make the next good poll record a
    // recovery that does not belong to this one.
    diagnostics->pollingFailuresReported.remove(sessionId);
    DiagnosticRecordOptions startedEvent;
    startedEvent.elapsedMs = elapsedSince(started);
    diagnostics->record(call, kStarted, kStageRequest, std::move(startedEvent));
    co_return std::move(*generated);
}

// Follows a generation this service did not start itself, without sending a request or needing a
// token.
void TransientApiService::beginGenerationObservation(const QString &sessionId) const
{
    // Called for its effects, first because it may empty the tracker after a change of identity;
    // in the other order it could wipe the observation just begun. It also gives the session a
    // reference for later polls.
    m_diagnostics->begin(sessionId);
    if (!m_diagnostics->tracker.isTracking(sessionId))
        m_diagnostics->tracker.observeProcessing(sessionId, Clock::current().now().toUTC());
}

QCoro::Task<TransientConversionGrace> TransientApiService::beginConversionGrace(QString sessionId,
                                                                                QString idempotencyKey) const
{
    requireToken();
    Json body = Json::object();
    body["idempotencyKey"] = utf8(idempotencyKey);
    ApiRequest request = bounded(ApiRequest::post(noteActionPath(sessionId, u"conversion-grace"), body));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    co_return TransientConversionGrace::fromJson(acceptedData(response, {200}));
}

QCoro::Task<TransientConvertResponse>
TransientApiService::convertToCanonical(QString sessionId, QString idempotencyKey,
                                        std::optional<QString> patientId, std::optional<Json> newPatient,
                                        bool receiptOnly) const
{
    requireToken();
    // A blank id counts as no patient. In the same way an empty object or a null for the new
    // patient counts as none, so id "p1" together with {} is a valid request.
    const bool hasPatient = patientId && !patientId->trimmed().isEmpty();
    const bool hasNewPatient = newPatient && !newPatient->empty();
    // Receipt-only recovery asks for the result of an earlier conversion
    // under the same key and names no patient; otherwise exactly one.
    const bool valid = receiptOnly ? (!hasPatient && !hasNewPatient) : (hasPatient != hasNewPatient);
    // Comparing the two flags for inequality demands exactly one: both or neither is refused, as
    // is any patient in receipt-only recovery. The 400 is raised here, before a request is made.
    if (!valid)
        throw TransientApiException(400, kConvertArguments);
    Json body = Json::object();
    body["idempotencyKey"] = utf8(idempotencyKey);
    // Sent trimmed, in line with the test above, so stray spaces do not become part of the id.
    if (hasPatient)
        body["patientId"] = utf8(patientId->trimmed());
    if (hasNewPatient)
        body["newPatient"] = *newPatient;
    ApiRequest request = bounded(ApiRequest::post(noteActionPath(sessionId, u"convert"), body));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    co_return TransientConvertResponse::fromJson(acceptedData(response, {200, 201}));
}

QCoro::Task<QList<TransientNoteShare>> TransientApiService::listShares(QString sessionId) const
{
    requireToken();
    ApiRequest request = ApiRequest::get(noteActionPath(sessionId, u"shares"));
    // Revoked shares are asked for too, so a caller that wants only the active ones has to sort
    // them out itself.
    request.withQuery(QStringLiteral("includeRevoked"), QStringLiteral("1"));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, bounded(std::move(request)));
    const HttpResponse response = co_await std::move(sending);
    const Json data = acceptedData(response, {200});
    QList<TransientNoteShare> shares;
    const Json &list = member(data, "shares");
    // A missing or malformed list gives an empty result instead of an error, and entries that are
    // no objects are skipped. An object that cannot be read as a share is left to fromJson.
    if (list.is_array()) {
        for (const Json &item : list) {
            if (item.is_object())
                shares.append(TransientNoteShare::fromJson(item));
        }
    }
    co_return shares;
}

QCoro::Task<TransientShareCreateResponse> TransientApiService::createShare(QString sessionId) const
{
    requireToken();
    // Making and revoking use the path word "share", listing uses "shares". The body is an empty
    // object.
    ApiRequest request = bounded(ApiRequest::post(noteActionPath(sessionId, u"share"), Json::object()));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    co_return TransientShareCreateResponse::fromJson(acceptedData(response, {201}));
}

QCoro::Task<TransientNoteShare> TransientApiService::revokeShare(QString sessionId, QString shareId) const
{
    requireToken();
    ApiPath path = noteActionPath(sessionId, u"share");
    // The share id goes through the same check as the note id. Without it, an empty one would turn
    // the path into that of the "share" action itself.
    appendId(path, shareId, "share id");
    ApiRequest request = bounded(ApiRequest::deleteResource(path));
    QCoro::Task<HttpResponse> sending = sendOnce(m_client, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    co_return TransientNoteShare::fromJson(acceptedData(response, {200}));
}

const Provider<TransientApiService> transientApiServiceProvider([](Ref &ref) {
    // The closures below keep this pointer, not ref, because they run after this function has
    // returned.
    ProviderContainer *container = &ref.container();
    // The token of the state of the moment, read as each operation begins:
    // a call made between a sign-out and this service's replacement is
    // refused like any other without one.
    std::function<bool()> hasToken = [container] {
        const std::optional<SecretText> &token = container->read(authStateProvider)->state().token();
        // A token of blanks only counts as none, so requireToken refuses it before a request is
        // built.
        return token && !token->reveal().trimmed().isEmpty();
    };
    // Each signed-in state gets a service of its own: a sign-out, a refreshed
    // token or a persona change starts with empty diagnostics. Replaced on
    // the next turn, not from inside the state's own notification.
    auto service = std::make_shared<TransientApiService>(
        *ref.watch(authorizedClientProvider), std::move(hasToken),
        TransientApiService::applicationDiagnostics(ref.read(identityRegistryProvider)));
    // The container outlives every service it made and holds: a service
    // still alive means a container to ask.
    ref.listen(authStateProvider, [container, weak = std::weak_ptr<TransientApiService>(service)](
                                      const AuthState &, const AuthState &) {
        // The weak pointer keeps the listener from holding its own service alive. If the service
        // is already gone when the turn comes, the invalidation is skipped, so a late task does
        // not throw away its successor.
        scheduleMicrotask([container, weak] {
            if (weak.lock())
                container->invalidate(transientApiServiceProvider);
        });
    });
    return service;
});

} // namespace np
