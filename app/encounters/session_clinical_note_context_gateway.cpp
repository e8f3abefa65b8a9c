/*
 * Fetches the pages of an encounter's note context and checks before, during and after each
 * request that the gateway is still current. read() starts request(), which streams the answer
 * under a size cap and hands it to readPage(); read() then converts a failure for the caller or
 * compares the page's ids with its own. The clients and triggers of running requests sit in two
 * sets shared by RunningRequest and close(), and whichever takes a client out of its set closes
 * it. An organisation id that was not given is fixed by the first accepted page.
 */
#include "app/encounters/session_clinical_note_context_gateway.h"

#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/clinical_api_origin.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/session/authorized_client.h"
#include "app/session/clinical_request_failure.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/json_document.h"
#include "foundation/provider_container.h"

#include <exception>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kDeniedMessage = u"Clinical history request denied"_s;
const QString kTooLargeMessage = u"Clinical history response is too large."_s;
const QString kContextChanged = u"CANONICAL_WORKSPACE_CONTEXT_CHANGED"_s;
const QString kEncountersPath = u"/api/v2/encounters"_s;
const QString kCursorKey = u"cursor"_s;

ClinicalNoteContextPage readPage(const HttpResponse &response)
{
    // These two leave as ApiException, unlike the other statuses, and carry a fixed message
    // without the server's body.
    if (response.status == 401 || response.status == 403)
        throw ApiException(response.status, kDeniedMessage);
    // Anything but 200 ends here with its own status, other successes such as 204 included, so
    // only a 200 body is ever parsed.
    if (response.status != 200)
        throw CanonicalWorkspaceException(response.status);
    const Json document = parseJsonDocument(
        response.body, JsonDocumentLimits{.maxBytes = SessionClinicalNoteContextGateway::maxResponseBytes,
                                          .root = JsonRoot::Object});
    return ClinicalNoteContextPage::fromJson(document);
}

} // namespace

// One request's pinned client and abort trigger, in the gateway's sets while
// the request runs and let go however it ends: the trigger fired and
// forgotten, then the client closed unless the gateway's close already did.
class SessionClinicalNoteContextGateway::RunningRequest {
public:
    explicit RunningRequest(SessionClinicalNoteContextGateway &gateway)
        : m_gateway(gateway)
        , m_client(PinnedHttpClient::create())
    {
        m_gateway.m_clients.insert(m_client);
        m_trigger.emplace(m_gateway.m_triggers);
    }
    ~RunningRequest()
    {
        m_trigger.reset();
        // erase() returns 0 once close() has swapped the set for an empty one; that is how a
        // second close of the same client is avoided.
        if (m_gateway.m_clients.erase(m_client) > 0)
            m_client->close();
    }
    RunningRequest(const RunningRequest &) = delete;
    RunningRequest &operator=(const RunningRequest &) = delete;

    const HttpClientPtr &client() const { return m_client; }
    const std::shared_ptr<HttpAbortTrigger> &trigger() const { return m_trigger->trigger(); }

private:
    SessionClinicalNoteContextGateway &m_gateway;
    HttpClientPtr m_client;
    // Optional so that the destructor's body can end the trigger before it closes the client;
    // plain member destruction would come only after that close.
    std::optional<PendingAbortTrigger> m_trigger;
};

std::shared_ptr<SessionClinicalNoteContextGateway> SessionClinicalNoteContextGateway::create(
    ProviderContainer &container, const QUrl &baseUri, QString patientId, QString encounterId,
    std::function<bool()> isCurrent, ClinicalWorkspaceBindingPtr owner, std::optional<QString> organizationId)
{
    // Uses new because the constructor is private and out of reach for std::make_shared. The
    // gateway must be owned by a shared_ptr, since read() and request() call shared_from_this().
    return std::shared_ptr<SessionClinicalNoteContextGateway>(new SessionClinicalNoteContextGateway(
        container, baseUri, std::move(patientId), std::move(encounterId), std::move(isCurrent),
        std::move(owner), std::move(organizationId)));
}

SessionClinicalNoteContextGateway::SessionClinicalNoteContextGateway(
    ProviderContainer &container, const QUrl &baseUri, QString patientId, QString encounterId,
    std::function<bool()> isCurrent, ClinicalWorkspaceBindingPtr owner, std::optional<QString> organizationId)
    : m_container(&container)
    , m_identity(container.read(identityRegistryProvider))
    // The origin only: every request names its own absolute path.
    , m_origin(clinicalApiOrigin(baseUri).adjusted(QUrl::RemovePath).toString())
    , m_patientId(std::move(patientId))
    , m_encounterId(std::move(encounterId))
    , m_organizationId(std::move(organizationId))
    , m_screenIsCurrent(std::move(isCurrent))
    , m_owner(std::move(owner))
    , m_binding(m_identity->captureIdentityBinding())
{
    // The members are tested because the parameters have been moved from by now. A missing
    // organisation id passes; one that is given must be valid like the other two.
    if (!isValidIdentifier(m_patientId) || !isValidIdentifier(m_encounterId)
        || (m_organizationId && !isValidIdentifier(*m_organizationId)))
        throw std::invalid_argument("A saved clinical context is required");
}

SessionClinicalNoteContextGateway::~SessionClinicalNoteContextGateway()
{
    // A running request keeps the gateway alive through `self`, so dropping the last outside
    // pointer does not abort it; a caller who wants that must call close().
    close();
}

bool SessionClinicalNoteContextGateway::isCurrent() const
{
    // The order matters: once closed, the screen's test is no longer called, and an empty test
    // counts as not current instead of throwing std::bad_function_call.
    if (m_closed || !m_screenIsCurrent || !m_screenIsCurrent())
        return false;
    return m_identity->isClinicalOwnerCurrent(m_binding, m_owner);
}

void SessionClinicalNoteContextGateway::assertCurrent() const
{
    if (!isCurrent())
        throw CanonicalWorkspaceSuperseded();
}

void SessionClinicalNoteContextGateway::close()
{
    if (m_closed)
        return;
    // Set before anything is aborted, so that a request woken by the abort already finds the
    // gateway no longer current and a nested close() returns at once.
    m_closed = true;
    PendingAbortTrigger::abortAll(m_triggers);
    // The set is emptied before the loop, because a request that ends while its client is being
    // closed erases from m_clients and would disturb an iteration over it. The local copy also
    // keeps the clients alive until the loop is done.
    const std::set<HttpClientPtr> clients = std::exchange(m_clients, {});
    for (const auto &client : clients)
        client->close();
}

QString SessionClinicalNoteContextGateway::toString() const
{
    return u"SessionClinicalNoteContextGateway"_s;
}

QCoro::Task<ClinicalNoteContextPage> SessionClinicalNoteContextGateway::read(std::optional<QString> cursor)
{
    // Holds the gateway across the co_await, even if the caller lets go of its pointer meanwhile.
    const auto self = shared_from_this();
    self->assertCurrent();
    if (cursor && !isClinicalNoteContextCursor(*cursor))
        throw CanonicalWorkspaceException(400);

    // The failure is kept rather than handled in the catch block, so that success and failure both
    // pass through the same assertCurrent() below.
    std::exception_ptr failure;
    std::optional<ClinicalNoteContextPage> page;
    try {
        QCoro::Task<ClinicalNoteContextPage> reading = self->request(cursor);
        page = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    // A gateway that stopped being current says so, whatever else went wrong.
    self->assertCurrent();
    // This must leave by an exception: after a failure `page` is empty, and the lines below
    // dereference it.
    if (failure)
        rethrowAsClinicalRequestFailure(failure);

    const bool sameContext =
        page->patientId() == self->m_patientId && page->encounterId() == self->m_encounterId
        && (!self->m_organizationId || page->organizationId() == *self->m_organizationId);
    if (!sameContext)
        throw CanonicalWorkspaceException(403, kContextChanged);
    // No co_await lies between the comparison and this assignment. Of two reads running together
    // without an organisation, the first to finish fixes it and the other is held to it, ending in
    // 403 if it differs.
    if (!self->m_organizationId)
        self->m_organizationId = page->organizationId();
    const ClinicalNoteContextPage accepted = std::move(*page);
    co_return accepted;
}

QCoro::Task<ClinicalNoteContextPage> SessionClinicalNoteContextGateway::request(std::optional<QString> cursor)
{
    const auto self = shared_from_this();
    self->assertCurrent();
    // Declared after `self` and so destroyed before it, while the gateway it refers to still
    // exists. Its clean-up runs on every way out, an exception included.
    const RunningRequest running(*self);

    ApiPath path(kEncountersPath);
    path.id(self->m_encounterId, u"encounter").literal(u"note-context");
    ApiRequest request = ApiRequest::get(path);
    if (cursor)
        request.withQuery(kCursorKey, *cursor);

    HttpStreaming streaming;
    // Head and body get 20 seconds each rather than sharing one limit.
    streaming.headTimeout = timeout;
    streaming.bodyTimeout = timeout;
    // A length announced beyond the cap is refused before any of the body is read.
    streaming.onHead = [](const HttpResponseHead &head) {
        bool known = false;
        // A missing or unreadable length leaves `known` false and the request goes on; onChunk
        // then enforces the cap by counting.
        const qint64 length = head.headers.value("content-length").toLongLong(&known);
        if (known && length > maxResponseBytes)
            throw FormatException(kTooLargeMessage);
    };
    // Stops a body in midstream when the gateway is no longer current or the cap is passed. With
    // 2,097,000 bytes kept, a chunk of 152 still fits and one of 153 is refused.
    streaming.onChunk = [self](QByteArrayView chunk, qint64 kept) {
        self->assertCurrent();
        if (kept + chunk.size() > maxResponseBytes)
            throw FormatException(kTooLargeMessage);
    };
    request.withoutContentType()
        .withHeader("Accept", "application/json")
        .withHeader("Cache-Control", "no-store")
        .withoutRedirects()
        .withBodyCap(maxResponseBytes)
        .withAbortTrigger(running.trigger())
        .withStreaming(std::move(streaming));

    // The request's own client for the clinical origin; a refused token is
    // refreshed once and the request sent again on the same client.
    const AuthorizedClient client =
        self->m_container->read(authorizedClientProvider)->withOrigin(self->m_origin, running.client());
    // Checked once more before parsing, since the gateway may have been closed while the answer
    // was on its way.
    ResponseReader<ClinicalNoteContextPage> read = [self](const HttpResponse &response) {
        self->assertCurrent();
        return readPage(response);
    };
    const ClinicalNoteContextPage page =
        co_await client.send(std::move(request), std::move(read), AuthorizedClient::Retry::refreshOnce);
    co_return page;
}

} // namespace np
