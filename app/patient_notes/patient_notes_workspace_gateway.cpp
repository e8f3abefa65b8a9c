/*
 * Reads, prepares and exports a patient's notes over HTTP for one owner, and drops an answer once
 * that owner is no longer current. Each operation checks its identifiers, fills a Call and adds a
 * decoder that knows what was asked for. perform() awaits request() and decides what the caller
 * finally sees; request() sends through the session's authorised client, checks the status and
 * decodes the body. Running requests use the gateway's client and trigger sets, which close()
 * works through to stop them. Whether the answer is still wanted is tested before sending, before
 * reading and again at the end.
 */
#include "app/patient_notes/patient_notes_workspace_gateway.h"

#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/api_request.h"
#include "app/net/app_config.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/capped_streaming.h"
#include "app/net/clinical_api_origin.h"
#include "app/net/gateway_request_slot.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/session/authorized_client.h"
#include "app/session/clinical_request_failure.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/json_document.h"
#include "foundation/json_wipe.h"
#include "foundation/provider_container.h"
#include "foundation/secure_buffer.h"

#include <QRegularExpression>
#include <QSet>

#include <exception>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kDeniedMessage = u"Patient notes request denied"_s;
const QString kTooLargeMessage = u"Patient notes response is too large."_s;
const QString kPatientsPath = u"/api/v2/notes/patient"_s;

// The codes an exchange call passes on from a refused answer: the reasons
// the exchange can name, and the note having changed under it.
const QSet<QString> kExchangeCodes = {
    u"SIGNED_NOTE_EXCHANGE_UNAVAILABLE"_s,      u"SIGNED_NOTE_EXCHANGE_SOURCE_UNVERIFIED"_s,
    u"SIGNED_NOTE_EXCHANGE_NOT_ELIGIBLE"_s,     u"SIGNED_NOTE_EXCHANGE_INTEGRITY_FAILED"_s,
    u"CANONICAL_CCDA_PROFILE_UNSUPPORTED"_s,    u"CANONICAL_CCDA_REQUIRED_DETAILS_UNAVAILABLE"_s,
    u"CANONICAL_CCDA_HEADER_DETAILS_INVALID"_s, u"CANONICAL_CCDA_HEADER_DETAILS_UNSUPPORTED"_s,
    u"SIGNED_NOTE_EXCHANGE_CHANGED"_s,
};

QCoro::Task<QUrl> configuredOrigin()
{
    const QUrl origin(AppConfig::apiBaseUrl(), QUrl::StrictMode);
    // Strict parsing refuses a malformed address instead of repairing it; a relative one, or one
    // without a host, is refused as well. As this is a coroutine, the exception reaches whoever
    // awaits the task.
    if (!origin.isValid() || origin.isRelative() || origin.host().isEmpty())
        throw FormatException(QStringLiteral("The configured API origin is not a URL"));
    co_return origin;
}

void requireIdentifiers(std::initializer_list<QStringView> values)
{
    for (const QStringView value : values) {
        // One bad value fails the whole call with the status a server would give for a bad
        // request, before anything is sent.
        if (!isValidIdentifier(value))
            throw CanonicalWorkspaceException(400);
    }
}

bool isCursor(const QString &cursor)
{
    // \A and \z tie the match to the whole string, where $ would also let a final line break
    // through. The static pattern is built once.
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9_-]{1,1200}\\z"_s);
    return pattern.match(cursor).hasMatch();
}

// "/api/v2/notes/patient/{patientId}/workspace", then the operation's own part.
ApiPath workspacePath(const QString &patientId)
{
    ApiPath path(kPatientsPath);
    path.id(patientId, u"patient").literal(u"workspace");
    return path;
}

ApiPath notePath(const QString &patientId, const QString &noteId)
{
    // Gives ".../workspace/notes/{noteId}", to which the operations add parts such as "signed" or
    // "legacy-draft".
    ApiPath path = workspacePath(patientId);
    path.literal(u"notes").id(noteId, u"note");
    return path;
}

std::optional<QString> exchangeCode(const QByteArray &body)
{
    // The body's own size serves as the limit, so length alone never refuses it here. A body that
    // is no JSON object, or has no string code from the table, yields no code, and the caller
    // still gets the status.
    const std::optional<Json> document =
        tryParseJsonDocument(body, JsonDocumentLimits{.maxBytes = body.size(), .root = JsonRoot::Object});
    if (!document)
        return std::nullopt;
    const auto code = document->find("code");
    if (code == document->end() || !code->is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(code->get<std::string>());
    return kExchangeCodes.contains(text) ? std::optional<QString>(text) : std::nullopt;
}

// An export that is let go unread is wiped first.
template<typename T>
void disposeUnread(T &value)
{
    // For a type without dispose() this compiles to nothing. An exception from dispose() is
    // swallowed, or it would replace the CanonicalWorkspaceSuperseded that perform() throws next.
    if constexpr (requires { value.dispose(); }) {
        try {
            value.dispose();
        } catch (...) {
        }
    }
}

// Zeroes what the client received for a confidential answer, however the
// reading ends.
class WipedOnExit {
public:
    WipedOnExit(QByteArray &bytes, bool sensitive)
        : m_bytes(bytes)
        , m_sensitive(sensitive)
    {
    }
    ~WipedOnExit()
    {
        if (m_sensitive)
            wipeBytes(m_bytes);
    }
    WipedOnExit(const WipedOnExit &) = delete;
    WipedOnExit &operator=(const WipedOnExit &) = delete;

private:
    // Held by reference, so the buffer must be declared before the guard: locals are destroyed in
    // reverse order, and the bytes must still exist when they are wiped.
    QByteArray &m_bytes;
    bool m_sensitive;
};

} // namespace

// What one operation sends and how it reads the answer.
struct SessionPatientNotesWorkspaceGateway::Call {
    ApiRequest request;
    // The largest body accepted, in bytes. Each operation sets it, and the request, the streaming
    // and the JSON reader all use the same value.
    qint64 cap = 0;
    // The one status taken as success; any other is refused, even another 2xx.
    int success = 200;
    // Refusals carry a code of the exchange's table.
    bool exchange = false;
    // The answer is an exported note.
    bool sensitive = false;
    // Posts the caller can stop.
    std::optional<CanonicalExportCancellation> cancellation;
};

// One attempt's pinned client and abort trigger (the gateway's request
// slot), with the caller's cancellation of a post firing that trigger.
class SessionPatientNotesWorkspaceGateway::RunningRequest {
public:
    // The slot works on the gateway's own sets of clients and triggers, the ones close() goes
    // through. The gateway must therefore outlive this object, which request() ensures by holding
    // a shared pointer to it.
    RunningRequest(SessionPatientNotesWorkspaceGateway &gateway,
                   std::optional<CanonicalExportCancellation> cancellation)
        : m_slot(gateway.m_clients, gateway.m_triggers)
        , m_cancellation(std::move(cancellation))
    {
        if (m_cancellation) {
            // The listener holds the trigger by shared pointer, so a cancellation that fires late
            // still finds a living object.
            m_listener = m_cancellation->addListener([trigger = m_slot.trigger()] { trigger->abort(); });
        }
    }
    ~RunningRequest()
    {
        // The caller's cancellation can outlive this request; without the removal it would keep
        // the listener, and with it the trigger. This body runs before the members go, so the
        // listener is gone before the slot is.
        if (m_cancellation)
            m_cancellation->removeListener(m_listener);
    }
    RunningRequest(const RunningRequest &) = delete;
    RunningRequest &operator=(const RunningRequest &) = delete;

    const HttpClientPtr &client() const { return m_slot.client(); }
    const std::shared_ptr<HttpAbortTrigger> &trigger() const { return m_slot.trigger(); }

private:
    GatewayRequestSlot m_slot;
    std::optional<CanonicalExportCancellation> m_cancellation;
    CanonicalExportCancellation::ListenerId m_listener = 0;
};

std::shared_ptr<SessionPatientNotesWorkspaceGateway>
SessionPatientNotesWorkspaceGateway::create(ProviderContainer &container, const QUrl &origin,
                                            ClinicalWorkspaceBindingPtr binding,
                                            std::function<bool()> isCurrent)
{
    // Owned by a shared pointer from the start, because perform() and request() call
    // shared_from_this().
    return std::shared_ptr<SessionPatientNotesWorkspaceGateway>(
        new SessionPatientNotesWorkspaceGateway(container, origin, std::move(binding), std::move(isCurrent)));
}

// The container is kept by address and read again for each request, so it must outlive the
// gateway. The identity is captured once, here: isCurrent() compares against the identity at
// creation, and a later change makes the gateway stale for good or until it matches again, as the
// registry decides.
SessionPatientNotesWorkspaceGateway::SessionPatientNotesWorkspaceGateway(ProviderContainer &container,
                                                                         const QUrl &origin,
                                                                         ClinicalWorkspaceBindingPtr binding,
                                                                         std::function<bool()> isCurrent)
    : m_container(&container)
    , m_identity(container.read(identityRegistryProvider))
    // The origin only: every request names its own absolute path.
    , m_origin(clinicalApiOrigin(origin).adjusted(QUrl::RemovePath))
    , m_binding(std::move(binding))
    , m_ownerIsCurrent(std::move(isCurrent))
    , m_identityBinding(m_identity->captureIdentityBinding())
{
}

SessionPatientNotesWorkspaceGateway::~SessionPatientNotesWorkspaceGateway()
{
    close();
}

bool SessionPatientNotesWorkspaceGateway::isCurrent() const
{
    // The function is tested before it is called, as calling an empty std::function throws. A
    // closed gateway stops at the first test and no longer asks its owner.
    if (m_closed || !m_binding || !m_ownerIsCurrent || !m_ownerIsCurrent())
        return false;
    return m_identity->isClinicalOwnerCurrent(m_identityBinding, m_binding);
}

bool SessionPatientNotesWorkspaceGateway::stillWanted(
    const std::optional<CanonicalExportCancellation> &cancellation) const
{
    // An operation without a cancellation depends on isCurrent() alone.
    return isCurrent() && !(cancellation && cancellation->isCancelled());
}

void SessionPatientNotesWorkspaceGateway::assertWanted(
    const std::optional<CanonicalExportCancellation> &cancellation) const
{
    if (!stillWanted(cancellation))
        throw CanonicalWorkspaceSuperseded();
}

void SessionPatientNotesWorkspaceGateway::close()
{
    // A second call does nothing, such as the destructor's after an explicit close.
    if (m_closed)
        return;
    // Set before the aborts, so whatever they wake already finds the gateway not current and ends
    // as superseded.
    m_closed = true;
    PendingAbortTrigger::abortAll(m_triggers);
    // The set is taken out first, so the loop walks one that stays the same even if m_clients
    // changes while clients close.
    const std::set<HttpClientPtr> clients = std::exchange(m_clients, {});
    for (const auto &client : clients)
        client->close();
}

template<typename T>
QCoro::Task<T> SessionPatientNotesWorkspaceGateway::perform(Call call, Decoder<T> decode)
{
    // Keeps the gateway alive while the coroutine is suspended, even if the caller lets go of it.
    const auto self = shared_from_this();
    self->assertWanted(call.cancellation);
    // Copied out before `call` is moved into request(), since the check after the await needs it.
    const std::optional<CanonicalExportCancellation> cancellation = call.cancellation;

    std::exception_ptr failure;
    std::optional<T> result;
    // Failures are held back instead of passing straight on: closing or cancelling aborts the
    // transport, and the resulting error has to be reported as superseded, not as a network
    // failure.
    try {
        QCoro::Task<T> running = self->request<T>(std::move(call), std::move(decode));
        result.emplace(co_await std::move(running));
    } catch (...) {
        failure = std::current_exception();
    }
    // A gateway that stopped being current says so, whatever else happened;
    // an export nobody will read is wiped first.
    if (!self->stillWanted(cancellation)) {
        if (result)
            disposeUnread(*result);
        throw CanonicalWorkspaceSuperseded();
    }
    // `result` is empty whenever `failure` is set, so this call must not return: the next line
    // reads the result.
    if (failure)
        rethrowAsClinicalRequestFailure(failure);
    T value = std::move(*result);
    co_return value;
}

template<typename T>
QCoro::Task<T> SessionPatientNotesWorkspaceGateway::request(Call call, Decoder<T> decode)
{
    const auto self = shared_from_this();
    self->assertWanted(call.cancellation);
    // Lives in the coroutine's frame until the request ends, so the same client and trigger serve
    // a resend after a token refresh.
    const RunningRequest running(*self, call.cancellation);

    const qint64 cap = call.cap;
    const bool sensitive = call.sensitive;
    const std::optional<CanonicalExportCancellation> cancellation = call.cancellation;
    // The check given to the streaming throws once the gateway is closed, the owner has moved on
    // or the caller has cancelled, so an unwanted answer need not be received to its end.
    HttpStreaming streaming = cappedStreaming(
        cap, timeout, [self, cancellation] { self->assertWanted(cancellation); }, kTooLargeMessage);
    // no-store asks caches along the way to keep no copy of patient data. Redirects are off, so
    // the request is not sent on to an address other than the one built here.
    ApiRequest request = std::move(call.request);
    request.withHeader("Accept", "application/json")
        .withHeader("Cache-Control", "no-store")
        .withoutRedirects()
        .withBodyCap(cap)
        .withAbortTrigger(running.trigger())
        .withStreaming(std::move(streaming));
    if (sensitive)
        request.withSensitiveBody();

    // The request's own client for the clinical origin; a refused token is
    // refreshed once and the request sent again on the same client.
    const AuthorizedClient client = self->m_container->read(authorizedClientProvider)
                                        ->withOrigin(self->m_origin.toString(), running.client());
    // Everything is captured by value and nothing is used up by a run, so the reader can read a
    // second answer after a token refresh.
    ResponseReader<T> read = [self, cancellation, cap, sensitive, exchange = call.exchange,
                              success = call.success,
                              decode = std::move(decode)](const HttpResponse &response) {
        // The client hands over the body it kept; a confidential one is
        // zeroed here, however the reading ends.
        QByteArray body = response.body;
        // Made before the status is looked at, so the body of a refused confidential request is
        // zeroed too.
        const WipedOnExit wiped(body, sensitive);
        self->assertWanted(cancellation);
        // These leave as ApiException, the type the session guard knows. Tested before the success
        // status, because a 401 thrown as CanonicalWorkspaceException would get past the token
        // refresh.
        if (response.status == 401 || response.status == 403)
            throw ApiException(response.status, kDeniedMessage);
        // The body is searched for a code only in exchange calls; the others report the bare
        // status. A 200 to a call that expects 202 also ends here.
        if (response.status != success)
            throw CanonicalWorkspaceException(response.status, exchange ? exchangeCode(body) : std::nullopt);
        Json document = parseJsonDocument(body, JsonDocumentLimits{.maxBytes = cap, .root = JsonRoot::Any});
        std::optional<T> decoded;
        // The parsed tree has its own copies of the answer's strings, which wiping the body does
        // not reach. They are zeroed on both ways out: in the catch when the decoder refuses the
        // document, and below once the value is built.
        try {
            decoded.emplace(decode(document));
        } catch (...) {
            if (sensitive)
                wipeJsonStrings(document);
            throw;
        }
        if (sensitive)
            wipeJsonStrings(document);
        return std::move(*decoded);
    };
    T value = co_await client.send(std::move(request), std::move(read), AuthorizedClient::Retry::refreshOnce);
    co_return value;
}

QCoro::Task<PatientNotesWorkspacePage>
SessionPatientNotesWorkspaceGateway::readPage(std::optional<QString> cursor, QString organizationId,
                                              QString patientId)
{
    requireIdentifiers({patientId, organizationId});
    // No cursor leaves the parameter out of the query. An empty one is something else and is
    // refused, since the pattern asks for at least one character.
    if (cursor && !isCursor(*cursor))
        throw CanonicalWorkspaceException(400);
    Call call;
    call.request = ApiRequest::get(workspacePath(patientId));
    call.cap = pageCap;
    // A GET has no body, so it names no content type.
    call.request.withoutContentType().withQuery(u"organizationId"_s, organizationId);
    if (cursor)
        call.request.withQuery(u"cursor"_s, *cursor);
    // The ids are captured by value and handed to the reader, so the page is read against the
    // organisation and patient that were asked for.
    Decoder<PatientNotesWorkspacePage> decode = [organizationId, patientId](const Json &document) {
        return PatientNotesWorkspacePage::fromJson(document, organizationId, patientId);
    };
    QCoro::Task<PatientNotesWorkspacePage> running =
        perform<PatientNotesWorkspacePage>(std::move(call), std::move(decode));
    PatientNotesWorkspacePage result = co_await std::move(running);
    co_return result;
}

QCoro::Task<PatientNotesWorkspaceEntry>
SessionPatientNotesWorkspaceGateway::readEntry(QString noteId, QString organizationId, QString patientId)
{
    requireIdentifiers({patientId, organizationId, noteId});
    Call call;
    call.request = ApiRequest::get(notePath(patientId, noteId));
    call.cap = pageCap;
    call.request.withoutContentType().withQuery(u"organizationId"_s, organizationId);
    Decoder<PatientNotesWorkspaceEntry> decode = [noteId, organizationId, patientId](const Json &document) {
        PatientNotesWorkspaceEntry entry =
            PatientNotesWorkspaceEntry::fromJson(document, organizationId, patientId);
        // fromJson is not given the note id, so an answer about another note is caught here and
        // treated as malformed.
        if (entry.listItem.noteId != noteId)
            throw FormatException(QString());
        return entry;
    };
    QCoro::Task<PatientNotesWorkspaceEntry> running =
        perform<PatientNotesWorkspaceEntry>(std::move(call), std::move(decode));
    PatientNotesWorkspaceEntry result = co_await std::move(running);
    co_return result;
}

QCoro::Task<PatientSignedNoteSnapshot>
SessionPatientNotesWorkspaceGateway::readSigned(QString noteId, QString organizationId, QString patientId)
{
    requireIdentifiers({patientId, organizationId, noteId});
    ApiPath path = notePath(patientId, noteId);
    path.literal(u"signed");
    Call call;
    call.request = ApiRequest::get(path);
    call.cap = signedCap;
    call.request.withoutContentType().withQuery(u"organizationId"_s, organizationId);
    Decoder<PatientSignedNoteSnapshot> decode = [noteId, organizationId, patientId](const Json &document) {
        PatientSignedNoteSnapshot snapshot =
            PatientSignedNoteSnapshot::fromJson(document, organizationId, patientId);
        // exportSigned takes the patient and note ids from a snapshot, so one that belongs to
        // another note must not get through.
        if (snapshot.noteId != noteId)
            throw FormatException(QString());
        return snapshot;
    };
    QCoro::Task<PatientSignedNoteSnapshot> running =
        perform<PatientSignedNoteSnapshot>(std::move(call), std::move(decode));
    PatientSignedNoteSnapshot result = co_await std::move(running);
    co_return result;
}

QCoro::Task<PatientLegacyDraftView>
SessionPatientNotesWorkspaceGateway::readLegacyDraft(PatientLegacyDraftRoute route)
{
    // An incomplete route ends as a 400, like a malformed id, before any of its fields goes into
    // the path.
    if (!route.isComplete())
        throw CanonicalWorkspaceException(400);
    requireIdentifiers({route.patientId, route.organizationId, route.noteId});
    ApiPath path = notePath(route.patientId, route.noteId);
    path.literal(u"legacy-draft");
    Call call;
    call.request = ApiRequest::get(path);
    call.cap = pageCap;
    // The version is sent as a decimal number, and the decoder gets the same route, so the
    // question and the reading of the answer concern one version of the draft.
    call.request.withoutContentType()
        .withQuery(u"organizationId"_s, route.organizationId)
        .withQuery(u"noteVersion"_s, QString::number(route.noteVersion));
    Decoder<PatientLegacyDraftView> decode = [route](const Json &document) {
        return PatientLegacyDraftView::fromJson(document, route);
    };
    QCoro::Task<PatientLegacyDraftView> running =
        perform<PatientLegacyDraftView>(std::move(call), std::move(decode));
    PatientLegacyDraftView result = co_await std::move(running);
    co_return result;
}

QCoro::Task<PatientSignedNoteExport>
SessionPatientNotesWorkspaceGateway::exportSigned(PatientSignedNoteExportFormat format,
                                                  bool includeIdentifiers, QString organizationId,
                                                  PatientSignedNoteSnapshot snapshot)
{
    // Built before anything is sent. A FormatException at this point means the caller's snapshot
    // does not fit, so it becomes a 400; the decoders throw the same type for a bad answer, and
    // the two must not be confused.
    std::optional<PatientSignedNoteExportRequest> exportRequest;
    try {
        exportRequest.emplace(PatientSignedNoteExportRequest::fromSnapshot(format, organizationId, snapshot,
                                                                           includeIdentifiers));
    } catch (const FormatException &) {
        throw CanonicalWorkspaceException(400);
    }
    // The patient and note come from the snapshot itself, so the path and the body built from it
    // name the same note.
    requireIdentifiers({snapshot.patientId, organizationId, snapshot.noteId});
    ApiPath path = notePath(snapshot.patientId, snapshot.noteId);
    path.literal(u"signed").literal(u"exports");
    Call call;
    call.request = ApiRequest::post(path, exportRequest->body());
    call.cap = exportCap;
    // Turns on the sensitive-body handling of the request and the zeroing of the received bytes
    // and the parsed strings.
    call.sensitive = true;
    call.request.withQuery(u"organizationId"_s, organizationId);
    // The decoder keeps its own copy of the request, so the export can be read against what was
    // asked.
    Decoder<PatientSignedNoteExport> decode = [request = *exportRequest](const Json &document) {
        return PatientSignedNoteExport::fromJson(document, request);
    };
    QCoro::Task<PatientSignedNoteExport> running =
        perform<PatientSignedNoteExport>(std::move(call), std::move(decode));
    PatientSignedNoteExport result = co_await std::move(running);
    co_return result;
}

QCoro::Task<SignedNoteExchangeStatus>
SessionPatientNotesWorkspaceGateway::readSignedExchange(SignedNoteExchangeSnapshot identity,
                                                        CanonicalExportCancellation cancellation)
{
    requireIdentifiers({identity.patientId(), identity.organizationId(), identity.noteId()});
    ApiPath path = notePath(identity.patientId(), identity.noteId());
    path.literal(u"signed").literal(u"exchange");
    Call call;
    // A status read, yet sent as a POST, because the snapshot travels in the body. The double
    // braces make an object: the library reads a list of pairs that start with a string as
    // members.
    call.request = ApiRequest::post(path, Json{{"snapshot", identity.map()}});
    call.cap = exchangeCap;
    call.exchange = true;
    // Cancelling fires the abort trigger through RunningRequest, and perform() then ends with
    // CanonicalWorkspaceSuperseded.
    call.cancellation = cancellation;
    call.request.withQuery(u"organizationId"_s, identity.organizationId());
    Decoder<SignedNoteExchangeStatus> decode = [identity](const Json &document) {
        return SignedNoteExchangeStatus::fromJson(document, identity);
    };
    QCoro::Task<SignedNoteExchangeStatus> running =
        perform<SignedNoteExchangeStatus>(std::move(call), std::move(decode));
    SignedNoteExchangeStatus result = co_await std::move(running);
    co_return result;
}

QCoro::Task<SignedNoteExchangeRetryReceipt> SessionPatientNotesWorkspaceGateway::prepareSignedExchange(
    SignedNoteExchangeSnapshot identity, SignedNoteExchangeFormat format,
    std::optional<QString> expectedJobId, CanonicalExportCancellation cancellation)
{
    requireIdentifiers({identity.patientId(), identity.organizationId(), identity.noteId()});
    // The job id is optional, but one that is given has to pass the same check as the other ids.
    if (expectedJobId)
        requireIdentifiers({*expectedJobId});
    ApiPath path = notePath(identity.patientId(), identity.noteId());
    path.literal(u"signed").literal(u"exchange").literal(u"retry");
    // Without an expected job the key is still sent, with null, so the body has the same three
    // keys either way.
    const Json body{{"snapshot", identity.map()},
                    {"kind", signedNoteExchangeFormatWireName(format).toStdString()},
                    {"expectedJobId", expectedJobId ? Json(expectedJobId->toStdString()) : Json(nullptr)}};
    Call call;
    call.request = ApiRequest::post(path, body);
    call.cap = exchangeCap;
    // 202 is HTTP's status for work accepted but not yet finished.
    call.success = 202;
    call.exchange = true;
    call.cancellation = cancellation;
    call.request.withQuery(u"organizationId"_s, identity.organizationId());
    Decoder<SignedNoteExchangeRetryReceipt> decode = [identity, format](const Json &document) {
        return SignedNoteExchangeRetryReceipt::fromJson(document, identity, format);
    };
    QCoro::Task<SignedNoteExchangeRetryReceipt> running =
        perform<SignedNoteExchangeRetryReceipt>(std::move(call), std::move(decode));
    SignedNoteExchangeRetryReceipt result = co_await std::move(running);
    co_return result;
}

QCoro::Task<SignedNoteExchangeExport> SessionPatientNotesWorkspaceGateway::exportSignedExchange(
    SignedNoteExchangeSnapshot identity, SignedNoteExchangeFormat format, SignedNoteExchangeArtifact artifact,
    CanonicalExportCancellation cancellation)
{
    requireIdentifiers({identity.patientId(), identity.organizationId(), identity.noteId()});
    ApiPath path = notePath(identity.patientId(), identity.noteId());
    path.literal(u"signed").literal(u"exchange").literal(u"exports");
    // The format's wire name goes under "format" here, while prepareSignedExchange sends it under
    // "kind".
    const Json body{{"snapshot", identity.map()},
                    {"format", signedNoteExchangeFormatWireName(format).toStdString()},
                    {"artifact", artifact.toJson()}};
    Call call;
    call.request = ApiRequest::post(path, body);
    call.cap = exportCap;
    // Both flags are set: a refusal can carry a code from the table, and the body is zeroed
    // whether it is a refusal or an export.
    call.exchange = true;
    call.sensitive = true;
    call.cancellation = cancellation;
    call.request.withQuery(u"organizationId"_s, identity.organizationId());
    // The artifact asked for goes to the reader along with the snapshot and format, so the answer
    // is read against all three.
    Decoder<SignedNoteExchangeExport> decode = [identity, format, artifact](const Json &document) {
        return SignedNoteExchangeExport::fromJson(document, artifact, identity, format);
    };
    QCoro::Task<SignedNoteExchangeExport> running =
        perform<SignedNoteExchangeExport>(std::move(call), std::move(decode));
    SignedNoteExchangeExport result = co_await std::move(running);
    co_return result;
}

// Provides a function and not an address, so the configuration is read and checked at each call.
const Provider<PatientNotesWorkspaceBaseUri> patientNotesWorkspaceBaseUriProvider([](Ref &) {
    return std::make_shared<PatientNotesWorkspaceBaseUri>([] { return configuredOrigin(); });
});

const Provider<PatientNotesWorkspaceGatewayFactory> patientNotesWorkspaceGatewayFactoryProvider([](Ref &) {
    return std::make_shared<PatientNotesWorkspaceGatewayFactory>(
        [](ProviderContainer &container, QUrl origin, ClinicalWorkspaceBindingPtr binding,
           std::function<bool()> isCurrent) -> std::shared_ptr<PatientNotesWorkspaceGateway> {
            // The lambda's declared return type turns the concrete pointer into the interface's,
            // so users of the factory depend only on that.
            return SessionPatientNotesWorkspaceGateway::create(container, origin, std::move(binding),
                                                               std::move(isCurrent));
        });
});

} // namespace np
