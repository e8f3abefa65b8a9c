/*
 * Loads EHR destinations, bindings and a note's push deliveries, and starts a push after checking
 * its destinations. Each call builds a request, passes it through sendForStatusRules, checks the
 * status and only then reads JSON where it needs any. Two exception types share the work:
 * ApiException speaks to the session guard, EhrIntegrationApiException to the caller. The
 * providers at the end tie the service to the identity it was created under, and the notifiers
 * watch the service so that they follow its replacement.
 */
#include "app/ehr/ehr_integration_service.h"

#include "app/ehr/ehr_integration_api_exception.h"
#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/api_request.h"
#include "app/net/http_response.h"
#include "app/session/session_guard.h"
#include "foundation/format_exception.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"

#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

// The list of an answer: the body itself, or its "items", "data" or `key`.
Json listIn(const Json &body, const char *key)
{
    // Returns a copy, since callers pass a temporary body and loop over the result. The first
    // candidate that is an array wins, and one of another type is passed over: {"items": null,
    // "bindings": [a]} read with key "bindings" gives [a].
    if (body.is_array())
        return body;
    if (!body.is_object())
        return Json::array();
    for (const char *candidate : {"items", "data", key}) {
        const auto found = body.find(candidate);
        if (found != body.end() && found->is_array())
            return *found;
    }
    return Json::array();
}

// The answer's JSON, under the cap of the requests; nothing for a body that
// is not JSON, which the list readers then find empty.
Json bodyOf(const HttpResponse &response)
{
    try {
        return AuthorizedClient::readJson(response, HttpRequestOptions::defaultBodyCap);
    } catch (const FormatException &) {
        // A default Json is null, neither array nor object, so listIn and fetchPushStatus both
        // fall through to an empty list.
        return Json();
    }
}

ApiPath notePath(const QString &noteId)
{
    ApiPath path(QStringLiteral("/api/v2/notes"));
    path.id(noteId, u"note id");
    return path;
}

// The session guard refreshes on a 401 and announces a demand for legal
// acceptance only when it sees them raised as ApiException; every other
// answer comes back for the service's own status rules.
void raiseForGuard(const HttpResponse &response, const QString &failure)
{
    // A 403 that does not ask for legal acceptance returns normally here and later becomes an
    // EhrIntegrationApiException with status 403 in the caller's own check.
    if (response.status != 401 && response.status != 403)
        return;
    ApiException error = ApiException::fromResponse(response, failure);
    if (response.status == 401 || SessionGuard::requiresLegalAcceptance(error))
        throw error;
}

// Every answer, for the service's own status rules; a refused token first
// gets the guard's one refresh and second attempt.
QCoro::Task<HttpResponse> sendForStatusRules(const AuthorizedClient &client, ApiRequest request,
                                             QString failure)
{
    // The reader captures failure by value because it runs after this function has returned its
    // task.
    ResponseReader<HttpResponse> read = [failure](const HttpResponse &response) {
        raiseForGuard(response, failure);
        return response;
    };
    return client.send(std::move(request), std::move(read), AuthorizedClient::Retry::refreshOnce);
}

// Runs before the body is parsed. Otherwise an error answer with an unreadable body would pass for
// an empty list. Other 2xx statuses fail here too, which is why pushNote, where 202 is also a
// success, has its own check.
void requireOk(const HttpResponse &response, const QString &failure)
{
    if (response.status != 200)
        throw EhrIntegrationApiException(response.status, failure);
}

} // namespace

const QString EhrIntegrationService::destinationsFailure = QStringLiteral("Failed to load EHR destinations");
const QString EhrIntegrationService::bindingsFailure = QStringLiteral("Failed to load EHR bindings");
const QString EhrIntegrationService::pushStatusFailure =
    QStringLiteral("Failed to load EHR push delivery status");
const QString EhrIntegrationService::pushFailure = QStringLiteral("Failed to start EHR push delivery");
const QString EhrIntegrationService::notEligibleMessage =
    QStringLiteral("Notes can be pushed only to active EHR destinations with an executed business associate "
                   "agreement.");

EhrIntegrationService::EhrIntegrationService(AuthorizedClient client)
    : m_client(std::move(client))
{
}

QCoro::Task<QList<EhrDestination>> EhrIntegrationService::fetchDestinations()
{
    ApiRequest request = ApiRequest::get(ApiPath(QStringLiteral("/api/v2/ehr-destinations")));
    const HttpResponse response =
        co_await sendForStatusRules(m_client, std::move(request), destinationsFailure);
    requireOk(response, destinationsFailure);
    QList<EhrDestination> destinations;
    for (const Json &item : listIn(bodyOf(response), "destinations")) {
        EhrDestination destination = EhrDestination::fromJson(item);
        // An entry without an id is dropped, as neither a push nor a delivery could be matched to
        // it.
        if (!destination.id.isEmpty())
            destinations.append(std::move(destination));
    }
    co_return destinations;
}

QCoro::Task<QStringList> EhrIntegrationService::fetchBoundDestinationIds()
{
    ApiRequest request = ApiRequest::get(ApiPath(QStringLiteral("/api/v2/ehr-bindings")));
    const HttpResponse response = co_await sendForStatusRules(m_client, std::move(request), bindingsFailure);
    requireOk(response, bindingsFailure);
    QStringList ids;
    for (const Json &item : listIn(bodyOf(response), "bindings")) {
        // Only the destination id of a binding is needed, so the delivery reader is reused for it.
        // Empty and repeated ids are skipped and first-seen order is kept: a, b, a gives a, b.
        const QString id = EhrPushDelivery::fromJson(item).destinationId;
        if (!id.isEmpty() && !ids.contains(id))
            ids << id;
    }
    co_return ids;
}

QCoro::Task<EhrIntegrationState> EhrIntegrationService::fetchState()
{
    EhrIntegrationState state;
    // The two loads run one after the other, and an exception from either ends the whole fetch, so
    // a caller never gets destinations without their bindings.
    state.destinations = co_await fetchDestinations();
    state.boundDestinationIds = co_await fetchBoundDestinationIds();
    co_return state;
}

QCoro::Task<QList<EhrPushDelivery>> EhrIntegrationService::fetchPushStatus(QString noteId)
{
    ApiRequest request = ApiRequest::get(notePath(noteId).literal(u"push-status"));
    const HttpResponse response =
        co_await sendForStatusRules(m_client, std::move(request), pushStatusFailure);
    requireOk(response, pushStatusFailure);
    const Json body = bodyOf(response);
    QList<EhrPushDelivery> deliveries;
    // Unlike listIn, this accepts only an object's "items", so a bare array gives no deliveries.
    // The iterator points into body, which therefore has to stay a named local until the loop
    // ends.
    const auto items = body.is_object() ? body.find("items") : body.end();
    if (body.is_object() && items != body.end() && items->is_array()) {
        for (const Json &item : *items)
            deliveries.append(EhrPushDelivery::fromJson(item));
    }
    co_return deliveries;
}

QCoro::Task<void> EhrIntegrationService::pushNote(QStringList destinationIds, QString noteId)
{
    // The path is built first so that a malformed note id throws before even the destinations are
    // requested.
    const ApiPath path = notePath(noteId).literal(u"push");
    if (destinationIds.isEmpty())
        throw EhrIntegrationApiException(0, notEligibleMessage, EhrIntegrationApiException::notEligibleCode);
    // Eligibility is judged on a list fetched for this push, not on one a screen loaded earlier,
    // as an agreement or active state may have changed since.
    const QList<EhrDestination> destinations = co_await fetchDestinations();
    // One refused id refuses the whole push. With ids a and b where only a accepts, the exception
    // carries status 0 and nothing is posted, not even for a. An id missing from the fetched list
    // counts as refused.
    for (const QString &id : destinationIds) {
        bool accepted = false;
        for (const EhrDestination &destination : destinations)
            accepted = accepted || (destination.id == id && destination.acceptsPush());
        if (!accepted)
            throw EhrIntegrationApiException(0, notEligibleMessage,
                                             EhrIntegrationApiException::notEligibleCode);
    }
    Json ids = Json::array();
    for (const QString &id : destinationIds)
        ids.push_back(id.toStdString());
    Json body = Json::object();
    body["push_destinations"] = std::move(ids);
    body["skip_auto_push"] = true;
    ApiRequest request = ApiRequest::post(path, body);
    const HttpResponse response = co_await sendForStatusRules(m_client, std::move(request), pushFailure);
    if (response.status != 200 && response.status != 202)
        throw EhrIntegrationApiException(response.status, pushFailure);
}

const Provider<EhrIntegrationService> ehrIntegrationServiceProvider([](Ref &ref) {
    ProviderContainer *const container = &ref.container();
    const std::shared_ptr<IdentityRegistry> identity = ref.read(identityRegistryProvider);
    // The binding is taken when the service is created and is what later invalidations are
    // compared with. The disposed flag is shared because the signal handler, the microtask and the
    // dispose callback all run after this function returns.
    const AuthIdentityBinding captured = identity->captureIdentityBinding();
    const auto disposed = std::make_shared<bool>(false);
    // Another clinician must not see this one's destinations or deliveries:
    // once the identity changes, the service and everything read through it
    // are made anew.
    const QMetaObject::Connection listening =
        QObject::connect(identity.get(), &IdentityRegistry::localAuthInvalidation,
                         [container, identity, captured, disposed](qint64) {
                             // An invalidation that leaves the captured identity current does not
                             // replace the service.
                             if (*disposed || identity->isCurrentIdentity(captured))
                                 return;
                             // Invalidating is put off to a microtask so the service is not
                             // disposed, and this connection not cut, while the signal is still
                             // being delivered. The flag is tested again inside because disposal
                             // may happen before the microtask runs.
                             scheduleMicrotask([container, disposed] {
                                 if (!*disposed)
                                     container->invalidate(ehrIntegrationServiceProvider);
                             });
                         });
    ref.onDispose([disposed, listening] {
        *disposed = true;
        // Disconnecting also releases the handler's shared pointer to the registry, which would
        // otherwise keep the registry alive through its own connection.
        QObject::disconnect(listening);
    });
    return std::make_shared<EhrIntegrationService>(*ref.read(authorizedClientProvider));
});

namespace {

// A free coroutine taking the service by value keeps it alive in the coroutine frame while the
// fetch is suspended. A lambda coroutine would instead reach its captures through the lambda
// object, which may be gone by then.
QCoro::Task<EhrIntegrationState> loadState(std::shared_ptr<EhrIntegrationService> service)
{
    EhrIntegrationState state = co_await service->fetchState();
    co_return state;
}

QCoro::Task<QList<EhrPushDelivery>> loadDeliveries(std::shared_ptr<EhrIntegrationService> service,
                                                   QString noteId)
{
    QList<EhrPushDelivery> deliveries = co_await service->fetchPushStatus(std::move(noteId));
    co_return deliveries;
}

} // namespace

const Provider<EhrIntegrationNotifier> ehrIntegrationProvider([](Ref &ref) {
    // Watched rather than read, so that a service replaced after an identity change also replaces
    // the state loaded through the old one.
    std::shared_ptr<EhrIntegrationService> service = ref.watch(ehrIntegrationServiceProvider);
    return EhrIntegrationNotifier::start([service] { return loadState(service); });
});

const ProviderFamily<QString, EhrPushStatusNotifier> ehrPushStatusProvider([](Ref &ref,
                                                                              const QString &noteId) {
    // The note id is captured by value, as the key reference need not outlive this call.
    std::shared_ptr<EhrIntegrationService> service = ref.watch(ehrIntegrationServiceProvider);
    return EhrPushStatusNotifier::start([service, noteId] { return loadDeliveries(service, noteId); });
});

} // namespace np
