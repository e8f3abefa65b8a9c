/*
 * Carries out the care-team operations of one chart against the clinical origin and turns the
 * answers into records. An operation builds a request and a decoder and hands both to perform,
 * which runs request; request opens a client of its own and lets the authorized client call
 * attempt, where the answer is checked, parsed and decoded. The running calls share the sets of
 * clients and abort triggers that close() sweeps, and the closed flag it sets. Because a call can
 * be suspended while the workspace changes, whether the gateway is still current is tested again
 * after the waits, and a stale gateway ends in CanonicalWorkspaceSuperseded instead of a result.
 */
#include "app/care_team/patient_care_team_gateway.h"

#include "app/care_team/patient_care_team_decoders.h"
#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/api_request.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/capped_streaming.h"
#include "app/net/clinical_api_origin.h"
#include "app/net/gateway_request_slot.h"
#include "app/session/authorized_client.h"
#include "app/session/clinical_request_failure.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/json_document.h"
#include "foundation/provider_container.h"

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kDeniedMessage = u"Care Team request denied"_s;
const QString kTooLargeMessage = u"Care Team response is too large."_s;
const QString kPatientsPath = u"/api/v2/notes/patient"_s;

// A search the server would have to trim or that carries control
// characters is the caller's mistake, not a query.
bool isSearchQuery(const QString &query)
{
    // The length is counted in UTF-16 units, both bounds included: "Lee" passes, "Le" is too
    // short, and "Lee " fails because trimming would change it. The text is refused, not repaired.
    if (query != query.trimmed() || query.size() < 3 || query.size() > 80)
        return false;
    // Trimming looks at the two ends only, so a tab or line break between two words is caught
    // here.
    for (const QChar c : query) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

} // namespace

// What one operation sends.
struct SessionPatientCareTeamGateway::Call {
    // The builders below fill in path, query and body; request() adds the headers, limits and
    // abort trigger shared by all operations.
    ApiRequest request;
};

// The operations call shared_from_this(), which throws unless a shared_ptr already owns the
// object, so a gateway has to be made here and not on the stack.
std::shared_ptr<SessionPatientCareTeamGateway>
SessionPatientCareTeamGateway::create(ProviderContainer &container, const QUrl &origin, QString patientId,
                                      QString organizationId, ClinicalWorkspaceBindingPtr binding,
                                      std::function<bool()> isCurrent)
{
    return std::shared_ptr<SessionPatientCareTeamGateway>(
        new SessionPatientCareTeamGateway(container, origin, std::move(patientId), std::move(organizationId),
                                          std::move(binding), std::move(isCurrent)));
}

// The identity is captured once, here, and isCurrent() compares against that capture for the
// gateway's whole life. The capture reads m_identity, so that member has to be initialised first.
// The container is kept by address and read again for each request, so it must outlive the
// gateway.
SessionPatientCareTeamGateway::SessionPatientCareTeamGateway(ProviderContainer &container, const QUrl &origin,
                                                             QString patientId, QString organizationId,
                                                             ClinicalWorkspaceBindingPtr binding,
                                                             std::function<bool()> isCurrent)
    : m_container(&container)
    , m_identity(container.read(identityRegistryProvider))
    // The origin only: every request names its own absolute path.
    , m_origin(clinicalApiOrigin(origin).adjusted(QUrl::RemovePath))
    , m_patientId(std::move(patientId))
    , m_organizationId(std::move(organizationId))
    , m_binding(std::move(binding))
    , m_callerIsCurrent(std::move(isCurrent))
    , m_identityBinding(m_identity->captureIdentityBinding())
{
    // The ids become a path segment and a query value: only identifiers.
    if (!isValidIdentifier(m_patientId) || !isValidIdentifier(m_organizationId))
        throw CanonicalWorkspaceException(400);
}

// A running operation holds a shared pointer to the gateway, so dropping the caller's pointer does
// not stop it. Ending calls early takes an explicit close().
SessionPatientCareTeamGateway::~SessionPatientCareTeamGateway()
{
    close();
}

// A missing binding or an empty callback counts as not current; testing the callback first also
// matters because calling an empty std::function throws.
bool SessionPatientCareTeamGateway::isCurrent() const
{
    if (m_closed || !m_binding || !m_callerIsCurrent || !m_callerIsCurrent())
        return false;
    // The same owner, not the same token generation: the guard's own refresh
    // of the token must not strand the call it refreshed for.
    return m_identity->isClinicalOwnerCurrent(m_identityBinding, m_binding);
}

// Belongs after a co_await and before its result is used, since close() or a change of owner may
// have happened during the suspension.
void SessionPatientCareTeamGateway::assertCurrent() const
{
    if (!isCurrent())
        throw CanonicalWorkspaceSuperseded();
}

// Ends the running calls and makes the gateway stale for good; a second call does nothing, so the
// destructor may follow an explicit close().
void SessionPatientCareTeamGateway::close()
{
    if (m_closed)
        return;
    // Set before anything is aborted, so a call that resumes during the sweep already finds the
    // gateway stale.
    m_closed = true;
    PendingAbortTrigger::abortAll(m_triggers);
    // The set is moved out before the loop, so a request that ends while its client is being
    // closed can change m_clients without disturbing the iteration. The local copies also keep
    // each client alive until its close() returns.
    const std::set<HttpClientPtr> clients = std::exchange(m_clients, {});
    for (const auto &client : clients)
        client->close();
}

// Outermost layer of a call. The outcome is stored first and judged after the currency check, so a
// 403 or even a good answer that arrives after close() surfaces as CanonicalWorkspaceSuperseded.
template<typename T>
QCoro::Task<T> SessionPatientCareTeamGateway::perform(Call call, Decoder<T> decode)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        QCoro::Task<T> running = self->request<T>(std::move(call), std::move(decode));
        result.emplace(co_await std::move(running));
    } catch (...) {
        failure = std::current_exception();
    }
    // A gateway that stopped being current says so, whatever else happened.
    self->assertCurrent();
    // The result is filled only when nothing was thrown, so the dereference below relies on this
    // branch not coming back.
    if (failure)
        rethrowAsClinicalRequestFailure(failure);
    T value = std::move(*result);
    co_return value;
}

// One try at sending; it can run a second time after a token refresh. It takes its arguments by
// value because a coroutine's frame keeps only what it owns, and the lambda that starts it may be
// gone when it resumes.
template<typename T>
QCoro::Task<T> SessionPatientCareTeamGateway::attempt(std::shared_ptr<SessionPatientCareTeamGateway> self,
                                                      AuthorizedAttempt authorized, ApiRequest request,
                                                      Decoder<T> decode)
{
    // A stale gateway still lets the guard find a token, then sends nothing.
    self->assertCurrent();
    const HttpResponse response = co_await authorized.send(std::move(request));
    // An answer that arrives too late is dropped before its status or body is looked at.
    self->assertCurrent();
    // Refusals leave as ApiException, through the client.run call that governs the retry. Other
    // statuses take the second branch: a 500 becomes CanonicalWorkspaceException(500), and so does
    // a 204 with its own number.
    if (response.status == 401 || response.status == 403)
        throw ApiException(response.status, kDeniedMessage);
    // Anything else, 2xx and 3xx included, is not an answer this contract has.
    if (response.status != 200)
        throw CanonicalWorkspaceException(response.status);
    // Any root is let through here because judging the document's shape is the decoder's task; a
    // FormatException it raises travels out to perform().
    const Json document =
        parseJsonDocument(response.body, JsonDocumentLimits{.maxBytes = bodyCap, .root = JsonRoot::Any});
    T value = decode(document);
    co_return value;
}

// Middle layer: prepares the request once and hands the authorized client a function that performs
// one try.
template<typename T>
QCoro::Task<T> SessionPatientCareTeamGateway::request(Call call, Decoder<T> decode)
{
    const auto self = shared_from_this();
    // Declared after self, so it is destroyed before self: the slot refers to two of the gateway's
    // members, which must still exist when it goes. It lives until the coroutine ends and so
    // covers both tries.
    const GatewayRequestSlot slot(self->m_clients, self->m_triggers);
    ApiRequest request = std::move(call.request);
    // The same bodyCap bounds the request, the stream and, later, the parser; change them together
    // through the constant. The callback owns a pointer to the gateway, so it can test currency
    // for as long as the stream keeps it.
    request.withHeader("Accept", "application/json")
        .withHeader("Cache-Control", "no-store")
        .withoutRedirects()
        .withBodyCap(bodyCap)
        .withAbortTrigger(slot.trigger())
        .withStreaming(cappedStreaming(
            bodyCap, timeout, [self] { self->assertCurrent(); }, kTooLargeMessage));

    // The call's own client for the clinical origin; a refused token is
    // refreshed once and the request sent again on the same client.
    const AuthorizedClient client = self->m_container->read(authorizedClientProvider)
                                        ->withOrigin(self->m_origin.toString(), slot.client());
    // Request and decoder are copied into each try, not moved, so a second try sends the same
    // path, headers and body as the first.
    AttemptBody<T> body = [self, request = std::move(request),
                           decode = std::move(decode)](AuthorizedAttempt attempt) {
        return SessionPatientCareTeamGateway::attempt<T>(self, std::move(attempt), request, decode);
    };
    T value = co_await client.run<T>(std::move(body), AuthorizedClient::Retry::refreshOnce);
    self->assertCurrent();
    co_return value;
}

namespace {

// "/api/v2/notes/patient/{patientId}/care-team", then the operation's own part.
ApiPath careTeamPath(const QString &patientId)
{
    ApiPath path(kPatientsPath);
    path.id(patientId, u"patient").literal(u"care-team");
    return path;
}

// Form encoding: every key and value encoded in full, so no value can add a
// parameter of its own, and a blank written as "+" as the server's form
// reader expects.
QString formQuery(const QList<std::pair<QString, QString>> &items)
{
    // Worked example: the value "Ann Lee & co" under "query" is first encoded as
    // "query=Ann%20Lee%20%26%20co" and then becomes "query=Ann+Lee+%26+co". A plus sign typed by
    // the user is already "%2B" by then, so it can't be mistaken for a blank. The encoded text is
    // pure ASCII, which makes the Latin-1 conversion lossless.
    QStringList parts;
    parts.reserve(items.size());
    for (const auto &[key, value] : items) {
        QByteArray encoded = QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
        parts << QString::fromLatin1(encoded.replace("%20", "+"));
    }
    return parts.join(u'&');
}

// The request of one operation: the path, then "organizationId" before the
// operation's own parameters.
ApiRequest careTeamGet(const ApiPath &path, const QString &organizationId,
                       QList<std::pair<QString, QString>> query = {})
{
    query.prepend({u"organizationId"_s, organizationId});
    ApiRequest request = ApiRequest::get(path);
    // Appended to the finished path as text, because formQuery has already done the encoding; a
    // page request ends in "?organizationId=...&direction=...&cursor=...".
    request.path += u'?' + formQuery(query);
    request.withoutContentType();
    return request;
}

// The organisation travels in the query here as well, and the body goes out just as its builder
// made it.
ApiRequest careTeamPost(const ApiPath &path, const QString &organizationId, const Json &body)
{
    ApiRequest request = ApiRequest::post(path, body);
    request.path += u'?' + formQuery({{u"organizationId"_s, organizationId}});
    return request;
}

} // namespace

// Makes three requests one after another: the state, whose pages are empty, then the first sent
// page and the first received page. A failure in any of them fails the whole load, so the caller
// gets no partly filled presentation.
QCoro::Task<PatientCareTeamTabPresentation> SessionPatientCareTeamGateway::loadPresentation()
{
    const auto self = shared_from_this();
    Call call{careTeamGet(careTeamPath(m_patientId), m_organizationId)};
    Decoder<PatientCareTeamTabPresentation> decode =
        [patientId = m_patientId, organizationId = m_organizationId](const Json &document) {
            return decodePatientCareTeamState(document, patientId, organizationId);
        };
    QCoro::Task<PatientCareTeamTabPresentation> state =
        self->perform<PatientCareTeamTabPresentation>(std::move(call), std::move(decode));
    PatientCareTeamTabPresentation presentation = co_await std::move(state);
    self->assertCurrent();
    QCoro::Task<PatientCareTeamInvitationPage> sent =
        self->loadInvitationPage(PatientCareTeamInvitationDirection::sent, std::nullopt);
    presentation.sentPage = co_await std::move(sent);
    self->assertCurrent();
    QCoro::Task<PatientCareTeamInvitationPage> received =
        self->loadInvitationPage(PatientCareTeamInvitationDirection::received, std::nullopt);
    presentation.receivedPage = co_await std::move(received);
    self->assertCurrent();
    co_return presentation;
}

QCoro::Task<PatientCareTeamInvitationPage>
SessionPatientCareTeamGateway::loadInvitationPage(PatientCareTeamInvitationDirection direction,
                                                  std::optional<QString> cursor)
{
    // No cursor means the first page, whereas an empty cursor is refused, as the pattern needs at
    // least one character. The check comes before the request is built, so nothing is sent.
    if (cursor && !isPatientCareTeamCursor(*cursor))
        throw FormatException(QString());
    const auto self = shared_from_this();
    ApiPath path = careTeamPath(m_patientId);
    path.literal(u"invitations");
    QList<std::pair<QString, QString>> query{{u"direction"_s, patientCareTeamWireName(direction)}};
    if (cursor)
        query.append({u"cursor"_s, *cursor});
    Call call{careTeamGet(path, m_organizationId, std::move(query))};
    // The direction is captured because it also decides which envelope the decoder demands. The
    // ids are copied, so the decoder does not depend on the gateway's members.
    Decoder<PatientCareTeamInvitationPage> decode =
        [direction, patientId = m_patientId, organizationId = m_organizationId](const Json &document) {
            return decodePatientCareTeamInvitationPage(direction, document, patientId, organizationId);
        };
    QCoro::Task<PatientCareTeamInvitationPage> running =
        self->perform<PatientCareTeamInvitationPage>(std::move(call), std::move(decode));
    PatientCareTeamInvitationPage page = co_await std::move(running);
    co_return page;
}

QCoro::Task<PatientCareTeamReceivedInvitation>
SessionPatientCareTeamGateway::loadReceivedDetail(PatientCareTeamVersionedId invitation)
{
    const auto self = shared_from_this();
    ApiPath path = careTeamPath(m_patientId);
    path.literal(u"invitations").segment(invitation.id);
    Call call{careTeamGet(path, m_organizationId, {{u"version"_s, QString::number(invitation.version)}})};
    // The requested reference goes to the decoder as well as into the URL: if version 3 was asked
    // for and the answer holds version 4, the answer is refused.
    Decoder<PatientCareTeamReceivedInvitation> decode =
        [invitation, patientId = m_patientId, organizationId = m_organizationId](const Json &document) {
            return decodePatientCareTeamReceivedDetail(document, invitation, patientId, organizationId);
        };
    QCoro::Task<PatientCareTeamReceivedInvitation> running =
        self->perform<PatientCareTeamReceivedInvitation>(std::move(call), std::move(decode));
    PatientCareTeamReceivedInvitation detail = co_await std::move(running);
    co_return detail;
}

QCoro::Task<QList<PatientCareTeamClinicianSearchResult>>
SessionPatientCareTeamGateway::searchClinicians(QString query)
{
    // Reports the same 400 as a malformed id in the constructor, without a request being made.
    if (!isSearchQuery(query))
        throw CanonicalWorkspaceException(400);
    const auto self = shared_from_this();
    ApiPath path = careTeamPath(m_patientId);
    path.literal(u"clinicians");
    Call call{careTeamGet(path, m_organizationId, {{u"query"_s, query}})};
    Decoder<QList<PatientCareTeamClinicianSearchResult>> decode =
        [patientId = m_patientId, organizationId = m_organizationId](const Json &document) {
            return decodePatientCareTeamSearch(document, patientId, organizationId);
        };
    QCoro::Task<QList<PatientCareTeamClinicianSearchResult>> running =
        self->perform<QList<PatientCareTeamClinicianSearchResult>>(std::move(call), std::move(decode));
    QList<PatientCareTeamClinicianSearchResult> results = co_await std::move(running);
    co_return results;
}

// Shared route of all mutations. The segment names the path and the action is the name the answer
// must repeat; they are separate because they can differ. The envelope flag must match how the
// server addresses that answer, or the decoder refuses it.
QCoro::Task<> SessionPatientCareTeamGateway::mutate(QString segment, QString action, Json body,
                                                    bool recipientEnvelope)
{
    const auto self = shared_from_this();
    ApiPath path = careTeamPath(m_patientId);
    path.literal(segment);
    Call call{careTeamPost(path, m_organizationId, body)};
    const PatientCareTeamEnvelope envelope =
        recipientEnvelope ? PatientCareTeamEnvelope::recipient : PatientCareTeamEnvelope::chart;
    // perform() stores its result in an optional, which can't hold void, so the decoder returns a
    // placeholder true. Success is simply the absence of an exception.
    Decoder<bool> decode = [action, envelope, patientId = m_patientId,
                            organizationId = m_organizationId](const Json &document) {
        decodePatientCareTeamMutation(document, action, envelope, patientId, organizationId);
        return true;
    };
    QCoro::Task<bool> running = self->perform<bool>(std::move(call), std::move(decode));
    co_await std::move(running);
}

// Not a coroutine itself, like the mutations after it: the body is built during the call, and an
// exception from the builder comes straight out of it, not out of the returned task.
QCoro::Task<> SessionPatientCareTeamGateway::startMembership()
{
    return mutate(u"start"_s, u"start"_s, patientCareTeamStartBody(), false);
}

QCoro::Task<> SessionPatientCareTeamGateway::invite(PatientCareTeamInviteRequest request)
{
    return mutate(u"invite"_s, u"invite"_s, patientCareTeamInviteBody(request), false);
}

QCoro::Task<> SessionPatientCareTeamGateway::cancel(PatientCareTeamInvitationRequest request)
{
    return mutate(u"cancel"_s, u"cancel"_s, patientCareTeamCancelBody(request), false);
}

// Takes the same request type as decline, but its answer is read in the chart envelope.
QCoro::Task<> SessionPatientCareTeamGateway::accept(PatientCareTeamInvitationDecisionRequest request)
{
    return mutate(u"accept"_s, u"accept"_s, patientCareTeamAcceptBody(request), false);
}

// The only mutation answered in the recipient envelope, hence the true.
QCoro::Task<> SessionPatientCareTeamGateway::decline(PatientCareTeamInvitationDecisionRequest request)
{
    return mutate(u"decline"_s, u"decline"_s, patientCareTeamDeclineBody(request), true);
}

QCoro::Task<> SessionPatientCareTeamGateway::leave(PatientCareTeamLeaveRequest request)
{
    return mutate(u"leave"_s, u"leave"_s, patientCareTeamLeaveBody(request), false);
}

QCoro::Task<> SessionPatientCareTeamGateway::rejoin(PatientCareTeamRejoinRequest request)
{
    return mutate(u"rejoin"_s, u"rejoin"_s, patientCareTeamRejoinBody(request), false);
}

// Here path and action differ: the URL uses the hyphenated form, the answer the camel-case one.
QCoro::Task<> SessionPatientCareTeamGateway::withdrawPractice(PatientCareTeamWithdrawPracticeRequest request)
{
    return mutate(u"withdraw-practice"_s, u"withdrawPractice"_s, patientCareTeamWithdrawPracticeBody(request),
                  false);
}

// The provider shares one factory, but each call of the factory makes a new gateway with its own
// identity capture and its own set of running requests. Ids that are not valid identifiers make
// that call throw.
const Provider<PatientCareTeamGatewayFactory> patientCareTeamGatewayFactoryProvider([](Ref &) {
    return std::make_shared<PatientCareTeamGatewayFactory>(
        [](ProviderContainer &container, QUrl origin, QString patientId, QString organizationId,
           ClinicalWorkspaceBindingPtr binding,
           std::function<bool()> isCurrent) -> std::shared_ptr<PatientCareTeamGateway> {
            return SessionPatientCareTeamGateway::create(container, origin, std::move(patientId),
                                                         std::move(organizationId), std::move(binding),
                                                         std::move(isCurrent));
        });
});

} // namespace np
