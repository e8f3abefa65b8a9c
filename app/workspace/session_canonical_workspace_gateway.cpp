/*
 * Carries the loads, edits, signatures, coding calls and exports of one encounter's note to the
 * clinical API, and hands back a result only while the identity it was asked under still holds.
 * Public methods pack the API call into a body; run, runCoding or runExport captures the identity
 * and builds a check; guarded takes the body through the client's authorisation guard; attempt
 * sends it over an API object of its own. The check runs before each attempt and again after
 * success. Calls share the organisation, which an accepted draft fixes if the route gave none;
 * coding, addendum targets and exports need it set.
 */
#include "app/workspace/session_canonical_workspace_gateway.h"

#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/clinical_api_origin.h"
#include "app/net/pinned_http_client.h"
#include "app/session/session_events.h"
#include "app/session/session_expired_exception.h"
#include "app/workspace/workspace_api.h"

#include <exception>
#include <type_traits>
#include <utility>

namespace np {
namespace {

const QString kContextChanged = QStringLiteral("CANONICAL_WORKSPACE_CONTEXT_CHANGED");
const QString kInitialBindingMismatch = QStringLiteral("CANONICAL_WORKSPACE_INITIAL_BINDING_MISMATCH");
// Text for the exception the guard sees. rethrowMapped carries over only the status and the code,
// so this wording does not reach the gateway's caller.
const QString kDeniedMessage = QStringLiteral("Clinical workspace request denied");

// Raised when an answer names another patient, encounter, organisation or note than the one asked
// for. It is thrown after guarded has returned, so this 403 does not pass through the guard as a
// refusal by the server would; the code tells the two apart.
[[noreturn]] void contextChanged()
{
    throw CanonicalWorkspaceException(403, kContextChanged);
}

// Inside the guard: a refusal of the token or of the clinician becomes the
// guard's own kind of failure, so it refreshes once on 401 and announces a
// demand for legal acceptance on 403. `check` runs first: a call whose
// identity moved on is superseded, whatever the server said.
[[noreturn]] void rethrowForGuard(const std::exception_ptr &failure, const std::function<void()> &check)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceException &error) {
        check();
        // The server's code travels inside the ApiException, so that a refusal the guard gives up
        // on can be turned back by rethrowMapped with status and code intact.
        if (error.status() == 401 || error.status() == 403)
            throw ApiException(error.status(), kDeniedMessage, std::nullopt, error.code(),
                               nlohmann::ordered_json::object());
        // Any other status, such as 409, goes through the guard under its own type and is not
        // treated as a refusal of the token. An exception of another type is not caught here at
        // all and leaves unchanged.
        throw;
    }
}

// What the guard raised, in the workspace's terms, after `check`. A session
// that expired under the call (the guard, or the session manager, ended it
// and said so) is status 401: that sign-out is the answer to this call, not
// another clinician taking over.
[[noreturn]] void rethrowMapped(const std::exception_ptr &failure, const std::function<void()> &check,
                                bool sessionExpired)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        // With an expiry announced during the call, check is skipped: the sign-out has already
        // ended the identity, so check would report the call as superseded and hide the 401.
        // Without one, check gets the first word and 401 is only the fallback.
        if (!sessionExpired)
            check();
        throw CanonicalWorkspaceException(401);
    } catch (const ApiException &error) {
        check();
        throw CanonicalWorkspaceException(error.statusCode(), error.code());
    }
}

// A missing key and a value that is not a string both read as a null string. exportCheck compares
// the result with the gateway's own ids, so such a snapshot fails against any id that is not
// empty.
QString snapshotText(const CanonicalExportSnapshot &snapshot, const char *key)
{
    const auto &workspace = snapshot.workspace();
    const auto found = workspace.find(key);
    if (found == workspace.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

// Calls start with shared_from_this, which needs a shared_ptr to own the object already. Building
// the gateway through this function guarantees that owner.
std::shared_ptr<SessionCanonicalWorkspaceGateway>
SessionCanonicalWorkspaceGateway::create(ProviderContainer &container, QUrl baseUri, QString patientId,
                                         QString encounterId, std::optional<QString> organizationId,
                                         std::optional<CanonicalWorkspaceInitialBinding> initialBinding)
{
    return std::shared_ptr<SessionCanonicalWorkspaceGateway>(new SessionCanonicalWorkspaceGateway(
        container, std::move(baseUri), std::move(patientId), std::move(encounterId),
        std::move(organizationId), std::move(initialBinding)));
}

// The base address is cut down to its origin: path, query, fragment and trailing slash go before
// the client gets it. m_client is built from m_connection, so m_connection has to be declared
// before it in the class, since members are initialised in order of declaration.
SessionCanonicalWorkspaceGateway::SessionCanonicalWorkspaceGateway(
    ProviderContainer &container, QUrl baseUri, QString patientId, QString encounterId,
    std::optional<QString> organizationId, std::optional<CanonicalWorkspaceInitialBinding> initialBinding)
    : m_auth(container.read(identityRegistryProvider))
    , m_connection(PinnedHttpClient::create())
    , m_client(container,
               clinicalApiOrigin(baseUri)
                   .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                   .toString(QUrl::StripTrailingSlash),
               m_connection)
    , m_patientId(std::move(patientId))
    , m_encounterId(std::move(encounterId))
    , m_organizationId(std::move(organizationId))
    , m_initialBinding(std::move(initialBinding))
{
}

// A suspended call holds a shared pointer to the gateway, so destruction waits until the last of
// them lets go. The connection is closed here for an owner that did not call close().
SessionCanonicalWorkspaceGateway::~SessionCanonicalWorkspaceGateway()
{
    if (!m_connection->isClosed())
        m_connection->close();
}

std::shared_ptr<IdentityRegistry> SessionCanonicalWorkspaceGateway::auth() const
{
    return m_auth;
}

void SessionCanonicalWorkspaceGateway::close()
{
    if (m_closed)
        return;
    // Set before the connection closes, so a check that runs because of the closing already finds
    // the gateway closed and reports the call as superseded. Later calls to close() return early.
    m_closed = true;
    m_connection->close();
}

// The heart of each check: the gateway is open, the captured identity is still current, and the
// caller's binding is clinical and has the same owner and user as the published one. Owners are
// compared rather than binding objects, so a newer generation published by a token refresh passes
// while a change of clinician does not. Failure throws, so code after this call can rely on all of
// it.
void SessionCanonicalWorkspaceGateway::assertIdentity(const AuthIdentityBinding &identity,
                                                      const ClinicalWorkspaceBindingPtr &binding) const
{
    if (m_closed || !m_auth->isCurrentIdentity(identity) || !binding || !binding->isClinical())
        throw CanonicalWorkspaceSuperseded();
    const ClinicalWorkspaceBindingPtr &published = m_auth->clinicalWorkspaceBinding();
    if (!binding->sameOwner(published.get()) || m_auth->userId() != binding->userId())
        throw CanonicalWorkspaceSuperseded();
}

// Adds to assertIdentity what an export depends on: it is not cancelled, and its snapshot belongs
// to this organisation, patient and encounter. As the guarded call repeats this check, a
// cancellation made while the request is under way also discards the result.
void SessionCanonicalWorkspaceGateway::exportCheck(const AuthIdentityBinding &identity,
                                                   const ClinicalWorkspaceBindingPtr &binding,
                                                   const CanonicalExportSnapshot &snapshot,
                                                   const CanonicalExportCancellation &cancellation) const
{
    assertIdentity(identity, binding);
    if (cancellation.isCancelled() || !m_organizationId)
        throw CanonicalWorkspaceSuperseded();
    if (snapshotText(snapshot, "organizationId") != *m_organizationId
        || snapshotText(snapshot, "patientId") != m_patientId
        || snapshotText(snapshot, "encounterId") != m_encounterId)
        throw CanonicalWorkspaceSuperseded();
}

// One try under the guard, which may ask for a second after refreshing the token. The result goes
// into the slot and only true is returned, so a normal return means the slot is filled.
template<typename T>
QCoro::Task<bool> SessionCanonicalWorkspaceGateway::attempt(Check check, std::chrono::milliseconds timeout,
                                                            Body<T> body,
                                                            std::shared_ptr<std::optional<T>> slot,
                                                            AuthorizedAttempt authorized)
{
    const auto self = shared_from_this();
    // Runs ahead of anything that needs closing. On a retry it also stops the request from being
    // sent if the identity changed during the refresh.
    check();
    // The binding published now has the caller's owner (just checked); after
    // the guard's refresh it is a newer generation of it, which the API must
    // accept for the retry to be sent at all.
    const ClinicalWorkspaceBindingPtr published = self->m_auth->clinicalWorkspaceBinding();
    // A fresh API object for each try, because the authorisation it is given belongs to this try
    // alone.
    const std::shared_ptr<CanonicalWorkspaceApi> api =
        CanonicalWorkspaceApi::create(std::move(authorized), self->m_auth, timeout);
    std::exception_ptr failure;
    try {
        auto call = body(api, published);
        T value = co_await std::move(call);
        slot->emplace(std::move(value));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and failure alike, which is why the exception is stored above instead of
    // leaving the catch block directly. rethrowForGuard comes afterwards, as it does not return.
    api->close();
    if (failure)
        rethrowForGuard(failure, check);
    co_return true;
}

// Runs a body through the guard and translates what comes out. The caller gets either a result
// whose check passed after arrival or an exception in the workspace's terms; a result that arrived
// too late is dropped here.
template<typename T>
QCoro::Task<T> SessionCanonicalWorkspaceGateway::guarded(Check check, std::chrono::milliseconds timeout,
                                                         Body<T> body)
{
    const auto self = shared_from_this();
    // Filled by the attempt that succeeded: the guard never holds the
    // result, so an export it refuses to hand back is still ours to dispose.
    const auto slot = std::make_shared<std::optional<T>>();
    // Has to exist before the guard runs, so that an expiry announced at any point during the call
    // is noticed. rethrowMapped needs that answer to tell a sign-out from a change of clinician.
    const SessionExpiryWatch expiry(self->m_client.container().read(sessionEventsProvider));
    std::exception_ptr failure;
    try {
        // The body is copied into each attempt rather than moved, because the guard can call this
        // more than once and the second try needs it whole.
        AttemptBody<bool> each = [self, check, timeout, body, slot](AuthorizedAttempt authorized) {
            return self->attempt<T>(check, timeout, body, slot, std::move(authorized));
        };
        co_await self->m_client.run<bool>(std::move(each));
        // The identity may have changed while the response was on its way. A throw here leads to
        // the failure branch with the slot already filled, which is the case the disposal below
        // handles.
        check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only a note export has to be disposed of; results of other types are simply released by
        // the reset. The slot may also be empty here, when no attempt succeeded.
        if constexpr (std::is_same_v<T, CanonicalNoteExport>) {
            if (*slot)
                (*slot)->dispose();
        }
        slot->reset();
        rethrowMapped(failure, check, expiry.expired());
    }
    // No test for an empty slot is needed: without a failure an attempt returned true, and it does
    // so only after filling the slot.
    T result = std::move(**slot);
    co_return result;
}

// Shared path of load, apply and sign, all of which answer with a whole draft. The draft is
// compared with the context first, then with the initial binding if asked, and only then may it
// fix the organisation, so a refused draft leaves the gateway's state as it was.
QCoro::Task<CanonicalDraftWorkspace>
SessionCanonicalWorkspaceGateway::run(ClinicalWorkspaceBindingPtr binding, bool firstLoadCheck,
                                      Body<CanonicalDraftWorkspace> body)
{
    const auto self = shared_from_this();
    const AuthIdentityBinding identity = self->m_auth->captureIdentityBinding();
    self->assertIdentity(identity, binding);
    // Holds the identity as it was when the call began. Capturing it again inside the check would
    // compare the current identity with itself and miss a change of clinician.
    Check check = [self, identity, binding] { self->assertIdentity(identity, binding); };
    auto call =
        self->guarded<CanonicalDraftWorkspace>(check, CanonicalWorkspaceApi::defaultTimeout, std::move(body));
    CanonicalDraftWorkspace draft = co_await std::move(call);
    // The organisation is compared only once known. Opened without one, the gateway accepts a
    // first draft of organisation A and keeps A; a later draft of organisation B then ends in 403.
    if (draft.patientId() != self->m_patientId || draft.encounterId() != self->m_encounterId
        || (self->m_organizationId && draft.organizationId() != *self->m_organizationId))
        contextChanged();
    if (firstLoadCheck && self->m_initialBinding) {
        // Kept on a refusal: the next first load is checked again.
        if (!self->m_initialBinding->isComplete() || !self->m_initialBinding->matches(draft))
            throw CanonicalWorkspaceException(409, kInitialBindingMismatch);
        // Checked once: after a draft has matched, later loads are free of this comparison, for
        // the note may have moved on since the route was made.
        self->m_initialBinding.reset();
    }
    if (!self->m_organizationId)
        self->m_organizationId = draft.organizationId();
    co_return draft;
}

// Shared path of the coding calls. Unlike run it cannot learn the organisation from the answer, so
// a call made before a draft has fixed one is superseded without a request being sent.
template<typename T>
QCoro::Task<T> SessionCanonicalWorkspaceGateway::runCoding(ClinicalWorkspaceBindingPtr binding, Body<T> body)
{
    const auto self = shared_from_this();
    const AuthIdentityBinding identity = self->m_auth->captureIdentityBinding();
    self->assertIdentity(identity, binding);
    // Coding belongs to an organisation the route or a loaded draft fixed.
    if (!self->m_organizationId)
        throw CanonicalWorkspaceSuperseded();
    Check check = [self, identity, binding] { self->assertIdentity(identity, binding); };
    auto call = self->guarded<T>(check, CanonicalWorkspaceApi::defaultTimeout, std::move(body));
    T result = co_await std::move(call);
    // Only a coding workspace is compared with the context here. For a catalogue search,
    // searchCoding compares the record before sending instead.
    if constexpr (std::is_same_v<T, CanonicalCodingWorkspace>) {
        if (result.patientId != self->m_patientId || result.encounterId != self->m_encounterId
            || result.tenantId != *self->m_organizationId)
            contextChanged();
    }
    co_return result;
}

// Shared path of exports and exchange calls. The check is made once directly, so a cancelled or
// foreign snapshot fails before the guard is involved, and then travels with the call under the
// longer-lived exportTimeout setting instead of the API's default.
template<typename T>
QCoro::Task<T> SessionCanonicalWorkspaceGateway::runExport(CanonicalExportSnapshot snapshot,
                                                           ClinicalWorkspaceBindingPtr binding,
                                                           CanonicalExportCancellation cancellation,
                                                           Body<T> body)
{
    const auto self = shared_from_this();
    const AuthIdentityBinding identity = self->m_auth->captureIdentityBinding();
    self->exportCheck(identity, binding, snapshot, cancellation);
    Check check = [self, identity, binding, snapshot, cancellation] {
        self->exportCheck(identity, binding, snapshot, cancellation);
    };
    auto call = self->guarded<T>(check, exportTimeout, std::move(body));
    T result = co_await std::move(call);
    co_return result;
}

// The only caller that asks for the first-load check, so the initial binding stays pending until a
// load has matched it.
QCoro::Task<CanonicalDraftWorkspace>
SessionCanonicalWorkspaceGateway::load(QString noteId, ClinicalWorkspaceBindingPtr binding)
{
    Body<CanonicalDraftWorkspace> body = [noteId](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                  ClinicalWorkspaceBindingPtr published) {
        return api->load(noteId, std::move(published));
    };
    return run(std::move(binding), true, std::move(body));
}

// The body passes the note id and operation on as copies, so a retry after a token refresh sends
// the same values. Only published is moved, as each attempt supplies its own.
QCoro::Task<CanonicalDraftWorkspace>
SessionCanonicalWorkspaceGateway::apply(QString noteId, CanonicalDraftOperation operation,
                                        ClinicalWorkspaceBindingPtr binding)
{
    Body<CanonicalDraftWorkspace> body = [noteId, operation](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                             ClinicalWorkspaceBindingPtr published) {
        return api->apply(noteId, operation, std::move(published));
    };
    return run(std::move(binding), false, std::move(body));
}

// Takes the same path as apply, so a signed draft is also held against the context before it is
// returned, and an initial binding still pending is left for the next load.
QCoro::Task<CanonicalDraftWorkspace>
SessionCanonicalWorkspaceGateway::sign(QString noteId, CanonicalSignRequest request,
                                       ClinicalWorkspaceBindingPtr binding)
{
    Body<CanonicalDraftWorkspace> body = [noteId, request](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                           ClinicalWorkspaceBindingPtr published) {
        return api->sign(noteId, request, std::move(published));
    };
    return run(std::move(binding), false, std::move(body));
}

// Follows the pattern of run for a page of targets, but needs the organisation beforehand and does
// not fix it. The cursor is handed to the API as given, including when there is none.
QCoro::Task<CanonicalAddendumTargetsPage>
SessionCanonicalWorkspaceGateway::loadAddendumTargets(QString noteId, ClinicalWorkspaceBindingPtr binding,
                                                      std::optional<QString> cursor)
{
    const auto self = shared_from_this();
    const AuthIdentityBinding identity = self->m_auth->captureIdentityBinding();
    self->assertIdentity(identity, binding);
    if (!self->m_organizationId)
        throw CanonicalWorkspaceSuperseded();
    Check check = [self, identity, binding] { self->assertIdentity(identity, binding); };
    Body<CanonicalAddendumTargetsPage> body = [noteId, cursor](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                               ClinicalWorkspaceBindingPtr published) {
        return api->loadAddendumTargets(noteId, std::move(published), cursor);
    };
    auto call = self->guarded<CanonicalAddendumTargetsPage>(check, CanonicalWorkspaceApi::defaultTimeout,
                                                            std::move(body));
    CanonicalAddendumTargetsPage page = co_await std::move(call);
    // The page must also name the note asked for, which the draft and coding paths do not compare.
    // A mismatch throws, so the page is not returned.
    if (page.patientId() != self->m_patientId || page.organizationId() != *self->m_organizationId
        || page.noteId() != noteId)
        contextChanged();
    co_return page;
}

QCoro::Task<CanonicalCodingWorkspace>
SessionCanonicalWorkspaceGateway::loadCoding(QString noteId, ClinicalWorkspaceBindingPtr binding)
{
    Body<CanonicalCodingWorkspace> body = [noteId](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                   ClinicalWorkspaceBindingPtr published) {
        return api->loadCoding(noteId, std::move(published));
    };
    return runCoding<CanonicalCodingWorkspace>(std::move(binding), std::move(body));
}

QCoro::Task<CanonicalCodingWorkspace>
SessionCanonicalWorkspaceGateway::applyCoding(QString noteId, CanonicalCodingOperation operation,
                                              ClinicalWorkspaceBindingPtr binding)
{
    Body<CanonicalCodingWorkspace> body = [noteId, operation](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                              ClinicalWorkspaceBindingPtr published) {
        return api->applyCoding(noteId, operation, std::move(published));
    };
    return runCoding<CanonicalCodingWorkspace>(std::move(binding), std::move(body));
}

// The record supplies the context of the search, so it is compared with the gateway's before
// anything is sent. The organisation is tested first because the last comparison dereferences it.
QCoro::Task<QList<CodingCatalogEntry>>
SessionCanonicalWorkspaceGateway::searchCoding(CanonicalCodingWorkspace record, CodeFamily family,
                                               QString query, ClinicalWorkspaceBindingPtr binding)
{
    const auto self = shared_from_this();
    // A record of another note's context is not this workspace's to search with.
    if (!self->m_organizationId || record.patientId != self->m_patientId
        || record.encounterId != self->m_encounterId || record.tenantId != *self->m_organizationId)
        throw CanonicalWorkspaceSuperseded();
    Body<QList<CodingCatalogEntry>> body = [record, family, query](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                                   ClinicalWorkspaceBindingPtr published) {
        return api->searchCoding(record, family, query, std::move(published));
    };
    auto call = self->runCoding<QList<CodingCatalogEntry>>(std::move(binding), std::move(body));
    QList<CodingCatalogEntry> entries = co_await std::move(call);
    co_return entries;
}

// The body takes its copies of the snapshot and cancellation before the originals are moved into
// runExport. Both are needed twice: by the API call and by the check around it. If that check
// fails after the export has arrived, guarded disposes of it.
QCoro::Task<CanonicalNoteExport> SessionCanonicalWorkspaceGateway::exportNote(
    CanonicalExportSnapshot snapshot, CanonicalExportFormat format, ClinicalWorkspaceBindingPtr binding,
    CanonicalExportCancellation cancellation, bool includeIdentifiers)
{
    Body<CanonicalNoteExport> body = [snapshot, format, cancellation,
                                      includeIdentifiers](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                          ClinicalWorkspaceBindingPtr published) {
        return api->exportNote(snapshot, format, std::move(published), cancellation, includeIdentifiers);
    };
    return runExport<CanonicalNoteExport>(std::move(snapshot), std::move(binding), std::move(cancellation),
                                          std::move(body));
}

// Differs from exportNote in naming an artifact and in having no choice about identifiers; the
// checks and the disposal of a late result are the same.
QCoro::Task<CanonicalNoteExport> SessionCanonicalWorkspaceGateway::exportExchange(
    CanonicalExportSnapshot snapshot, CanonicalExportFormat format, CanonicalExchangeArtifact artifact,
    ClinicalWorkspaceBindingPtr binding, CanonicalExportCancellation cancellation)
{
    Body<CanonicalNoteExport> body = [snapshot, format, artifact,
                                      cancellation](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                    ClinicalWorkspaceBindingPtr published) {
        return api->exportExchange(snapshot, format, artifact, std::move(published), cancellation);
    };
    return runExport<CanonicalNoteExport>(std::move(snapshot), std::move(binding), std::move(cancellation),
                                          std::move(body));
}

// Reads under the export rules rather than those of run: cancelling makes the answer superseded,
// even if it has already arrived when the final check runs.
QCoro::Task<CanonicalNoteExchange>
SessionCanonicalWorkspaceGateway::readExchange(CanonicalExportSnapshot snapshot,
                                               ClinicalWorkspaceBindingPtr binding,
                                               CanonicalExportCancellation cancellation)
{
    Body<CanonicalNoteExchange> body = [snapshot, cancellation](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                                ClinicalWorkspaceBindingPtr published) {
        return api->readExchange(snapshot, std::move(published), cancellation);
    };
    return runExport<CanonicalNoteExchange>(std::move(snapshot), std::move(binding), std::move(cancellation),
                                            std::move(body));
}

// The receipt is not compared with the context here; the snapshot is, before the request and after
// it. A cancellation that comes after sending discards the receipt but says nothing about whether
// the server took the retry.
QCoro::Task<CanonicalExchangeRetryReceipt>
SessionCanonicalWorkspaceGateway::retryExchange(CanonicalExportSnapshot snapshot, CanonicalExportFormat kind,
                                                QString failedJobId, ClinicalWorkspaceBindingPtr binding,
                                                CanonicalExportCancellation cancellation)
{
    Body<CanonicalExchangeRetryReceipt> body = [snapshot, kind, failedJobId,
                                                cancellation](std::shared_ptr<CanonicalWorkspaceApi> api,
                                                              ClinicalWorkspaceBindingPtr published) {
        return api->retryExchange(snapshot, kind, failedJobId, std::move(published), cancellation);
    };
    return runExport<CanonicalExchangeRetryReceipt>(std::move(snapshot), std::move(binding),
                                                    std::move(cancellation), std::move(body));
}

// Each call of the factory makes a new gateway, with its own connection and its own pending
// initial binding.
const Provider<CanonicalWorkspaceGatewayFactory> canonicalWorkspaceGatewayFactoryProvider([](Ref &ref) {
    // Kept as a plain pointer because the factory outlives this function and ref is only a
    // parameter of it. The factory may therefore be called only while the container exists.
    ProviderContainer *const container = &ref.container();
    return std::make_shared<CanonicalWorkspaceGatewayFactory>(
        [container](const CanonicalWorkspaceRouteArgs &args,
                    const QUrl &baseUri) -> std::shared_ptr<CanonicalWorkspaceSigningGateway> {
            return SessionCanonicalWorkspaceGateway::create(*container, baseUri, args.patientId,
                                                            args.encounterId, args.organizationId,
                                                            args.initialBinding);
        });
});

} // namespace np
