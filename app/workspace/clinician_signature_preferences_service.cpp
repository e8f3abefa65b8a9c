/*
 * Loads and saves the clinician's signature preferences over HTTP for the one identity that was
 * current when the service was created. load() and save() both go through request(), which checks
 * the identity before sending, while the answer arrives and after it, and turns whatever goes
 * wrong there into a SignaturePreferencesFailure with a kind. A changed identity or close() aborts
 * the requests in flight through their triggers. The provider at the end builds the service,
 * discards it when the identity changes and closes it on disposal.
 */
#include "app/workspace/clinician_signature_preferences_service.h"

#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/pending_abort_trigger.h"
#include "app/session/session_expired_exception.h"
#include "app/workspace/signature_validators.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/microtask.h"

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kSignaturePath = u"/api/v2/clinician-signature/me"_s;
const QString kDeniedMessage = u"Signature settings request denied"_s;
const QString kTooLargeMessage = u"Signature response is too large."_s;
const QString kVersionMessage = u"Invalid signature version."_s;

// No kind means success, which is 200 alone: another 2xx status such as 204 counts as unavailable,
// like 500. A 401 would also land there, so readAnswer() handles it first.
std::optional<SignatureFailureKind> kindForStatus(int status)
{
    switch (status) {
    case 200:
        return std::nullopt;
    case 403:
        return SignatureFailureKind::restricted;
    case 409:
        return SignatureFailureKind::conflict;
    case 400:
    case 413:
    case 415:
    case 422:
        return SignatureFailureKind::invalid;
    default:
        return SignatureFailureKind::unavailable;
    }
}

// What a failure that left the session guard means to the caller.
SignatureFailureKind kindOf(const std::exception_ptr &failure)
{
    // Rethrown so that the catch clauses can sort it by type. Malformed answers and other errors
    // without a clause of their own become unavailable.
    try {
        std::rethrow_exception(failure);
    } catch (const SignaturePreferencesFailure &signature) {
        return signature.kind();
    } catch (const SessionExpiredException &) {
        return SignatureFailureKind::session;
    } catch (const ApiException &api) {
        return api.statusCode() == 401 ? SignatureFailureKind::session : SignatureFailureKind::unavailable;
    } catch (...) {
        return SignatureFailureKind::unavailable;
    }
}

// Text that is blank after trimming is sent as null, so "  " clears the field and " MD " is sent
// as "MD".
Json textOrNull(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? Json() : Json(trimmed.toStdString());
}

ClinicianSignaturePreferences readAnswer(const HttpResponse &response, const std::optional<Json> &input)
{
    // Thrown as an ApiException, the type the session handling around the request knows; kindOf()
    // reads it as a session failure if it gets this far.
    if (response.status == 401)
        throw ApiException(401, kDeniedMessage);
    if (const auto kind = kindForStatus(response.status))
        throw SignaturePreferencesFailure(*kind);
    const Json document = parseJsonDocument(
        response.body, JsonDocumentLimits{.maxBytes = ClinicianSignaturePreferencesService::maxResponseBytes,
                                          .root = JsonRoot::Object});
    ClinicianSignaturePreferences preferences = ClinicianSignaturePreferences::fromJson(document);
    if (input) {
        // A save is answered by the version it made, never an older or a later one.
        const auto expected = input->find("expectedVersion");
        // Only a save has input. With an expected version of 4 the answer must carry 5; 4 or 6 is
        // refused, and the caller sees that as unavailable.
        if (expected == input->end() || !expected->is_number_integer()
            || preferences.version != expected->get<qint64>() + 1)
            throw FormatException(kVersionMessage);
    }
    return preferences;
}

} // namespace

// The message is the same for every kind, so callers have to use kind() to tell failures apart.
SignaturePreferencesFailure::SignaturePreferencesFailure(SignatureFailureKind kind)
    : std::runtime_error("Signature preferences could not be updated.")
    , m_kind(kind)
{
}

SignatureImageChange::SignatureImageChange(Action action, QByteArray bytes)
    : m_action(action)
    , m_bytes(std::move(bytes))
{
}

SignatureImageChange SignatureImageChange::keep()
{
    return {Action::keep, {}};
}

SignatureImageChange SignatureImageChange::remove()
{
    return {Action::remove, {}};
}

SignatureImageChange SignatureImageChange::replace(QByteArrayView bytes)
{
    // Copies the bytes, because the change may outlive the buffer the view points to.
    return {Action::replace, bytes.toByteArray()};
}

nlohmann::ordered_json SignatureImageChange::toJson() const
{
    switch (m_action) {
    case Action::keep:
        return {{"action", "keep"}};
    case Action::remove:
        return {{"action", "remove"}};
    case Action::replace:
        break;
    }
    Json json{{"action", "replace"}};
    // The type is derived from the bytes themselves, not taken from the caller. Unrecognised
    // content is sent with a null type.
    const auto mimeType = signatureImageMimeType(m_bytes);
    json["mimeType"] = mimeType ? Json(mimeType->toStdString()) : Json();
    // Base64 makes the content a third larger: 300 bytes become 400 characters.
    json["contentBase64"] = m_bytes.toBase64().toStdString();
    return json;
}

ClinicianSignaturePreferencesApi::~ClinicianSignaturePreferencesApi() = default;

std::shared_ptr<ClinicianSignaturePreferencesService>
ClinicianSignaturePreferencesService::create(ProviderContainer &container)
{
    // The service must be owned by a shared pointer, since request() calls shared_from_this(). The
    // listener is connected only afterwards, as it needs a weak pointer: that way the connection
    // does not keep the service alive.
    std::shared_ptr<ClinicianSignaturePreferencesService> service(
        new ClinicianSignaturePreferencesService(container));
    const std::weak_ptr<ClinicianSignaturePreferencesService> weak = service;
    service->m_listening = QObject::connect(service->m_identity.get(),
                                            &IdentityRegistry::clinicalWorkspaceBindingChanged, [weak] {
                                                if (const auto alive = weak.lock())
                                                    alive->identityChanged();
                                            });
    return service;
}

// The binding is captured once and never renewed, so another identity needs a new service. It is
// taken from m_identity, which therefore has to be declared before it.
ClinicianSignaturePreferencesService::ClinicianSignaturePreferencesService(ProviderContainer &container)
    : m_container(&container)
    , m_identity(container.read(identityRegistryProvider))
    , m_binding(m_identity->captureIdentityBinding())
    , m_client(*container.read(authorizedClientProvider))
{
}

ClinicianSignaturePreferencesService::~ClinicianSignaturePreferencesService()
{
    QObject::disconnect(m_listening);
}

bool ClinicianSignaturePreferencesService::isCurrent() const
{
    // Beyond the unchanged identity, the workspace binding of the moment must exist and be
    // clinical. Losing that is enough to stop requests, even for the same user.
    if (m_closed || !m_identity->isCurrentIdentity(m_binding))
        return false;
    const ClinicalWorkspaceBindingPtr binding = m_identity->clinicalWorkspaceBinding();
    return binding && binding->isClinical();
}

void ClinicianSignaturePreferencesService::check() const
{
    if (!isCurrent())
        throw SignaturePreferencesFailure(SignatureFailureKind::session);
}

void ClinicianSignaturePreferencesService::identityChanged()
{
    // The signal also comes for changes that leave this identity valid, and those must not disturb
    // running requests.
    if (isCurrent())
        return;
    // Copied: firing a trigger ends its request, which takes it out of the set.
    const auto pending = m_pending;
    for (const auto &trigger : pending) {
        if (!trigger->isAborted())
            trigger->abort();
    }
}

void ClinicianSignaturePreferencesService::close()
{
    if (m_closed)
        return;
    // Set before identityChanged() is called: isCurrent() is then false, so every pending request
    // is aborted. Later calls fail with the session kind.
    m_closed = true;
    QObject::disconnect(m_listening);
    identityChanged();
}

QString ClinicianSignaturePreferencesService::toString() const
{
    return u"ClinicianSignaturePreferencesService"_s;
}

QCoro::Task<ClinicianSignaturePreferences> ClinicianSignaturePreferencesService::load()
{
    // No input makes it a GET and skips the version check on the answer.
    return request(std::nullopt);
}

// Validates before anything is sent, and version 0 is accepted. The two texts go out on every
// save, so leaving one blank clears it, whereas the image has an explicit action to keep it.
QCoro::Task<ClinicianSignaturePreferences>
ClinicianSignaturePreferencesService::save(QString displayName, QString credentials, qint64 expectedVersion,
                                           SignatureImageChange image)
{
    // A refusal reaches the caller through the task, like every other failure.
    if (expectedVersion < 0 || signatureTextError(displayName) || signatureTextError(credentials))
        throw SignaturePreferencesFailure(SignatureFailureKind::invalid);
    Json body;
    body["expectedVersion"] = expectedVersion;
    body["displayName"] = textOrNull(displayName);
    body["credentials"] = textOrNull(credentials);
    body["image"] = image.toJson();
    const ClinicianSignaturePreferences saved = co_await request(std::move(body));
    co_return saved;
}

QCoro::Task<ClinicianSignaturePreferences>
ClinicianSignaturePreferencesService::request(std::optional<nlohmann::ordered_json> input)
{
    // Keeps the service alive until the request ends, even if the provider lets go of it
    // meanwhile.
    const auto self = shared_from_this();
    self->check();
    // Enters the request's trigger in the pending set for as long as this object lives, which is
    // how identityChanged() reaches it.
    const PendingAbortTrigger pending(self->m_pending);
    std::exception_ptr failure;
    std::optional<ClinicianSignaturePreferences> result;
    try {
        ResponseReader<ClinicianSignaturePreferences> read = [self, input](const HttpResponse &response) {
            // Comes before the answer is read, so data for a former identity is not even parsed.
            self->check();
            return readAnswer(response, input);
        };
        result = co_await self->m_client.send(self->describe(input, pending.trigger()), std::move(read));
        // Checked again, because the identity can change between reading the answer and resuming
        // here.
        self->check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A changed identity is reported as such, whatever else went wrong.
        self->check();
        // Everything caught above leaves as this one type; an oversized answer, for instance,
        // starts as a FormatException and arrives as unavailable.
        throw SignaturePreferencesFailure(kindOf(failure));
    }
    const ClinicianSignaturePreferences preferences = std::move(*result);
    co_return preferences;
}

ApiRequest ClinicianSignaturePreferencesService::describe(const std::optional<nlohmann::ordered_json> &input,
                                                          std::shared_ptr<HttpAbortTrigger> trigger)
{
    // The callbacks travel with the request, so they hold the service weakly and do not extend its
    // life.
    const std::weak_ptr<ClinicianSignaturePreferencesService> weak = weak_from_this();
    const ApiPath path(kSignaturePath);
    ApiRequest request = input ? ApiRequest::put(path, *input) : ApiRequest::get(path).withoutContentType();
    HttpStreaming streaming;
    // Stops the request as soon as the head arrives if the identity has changed, before any body
    // is taken.
    streaming.onHead = [weak](const HttpResponseHead &) {
        if (const auto self = weak.lock())
            self->check();
    };
    streaming.onChunk = [weak](QByteArrayView chunk, qint64 kept) {
        const auto self = weak.lock();
        if (!self || !self->isCurrent())
            throw SignaturePreferencesFailure(SignatureFailureKind::session);
        // Counts the new chunk before it is kept. With a limit of 100 and 60 bytes kept, a chunk
        // of 40 passes and one of 41 is refused.
        if (kept + chunk.size() > maxResponseBytes)
            throw FormatException(kTooLargeMessage);
    };
    // The limit given as body cap is the same one that the chunk check and the JSON parser use, so
    // all three have to change together.
    request.withHeader("Accept", "application/json")
        .withHeader("Cache-Control", "no-store")
        .withoutRedirects()
        .withTimeout(timeout)
        .withBodyCap(maxResponseBytes)
        .withAbortTrigger(std::move(trigger))
        .withStreaming(std::move(streaming));
    return request;
}

const Provider<ClinicianSignaturePreferencesApi> clinicianSignaturePreferencesProvider(
    [](Ref &ref) {
        ProviderContainer *const container = &ref.container();
        const std::shared_ptr<IdentityRegistry> identity = ref.read(identityRegistryProvider);
        const auto service = ClinicianSignaturePreferencesService::create(*container);
        const AuthIdentityBinding captured = identity->captureIdentityBinding();
        // Shared by the signal handler, the microtask and the disposal, because the handler and a
        // queued microtask may outlast this provider value.
        const auto disposed = std::make_shared<bool>(false);
        const QMetaObject::Connection listening =
            QObject::connect(identity.get(), &IdentityRegistry::clinicalWorkspaceBindingChanged,
                             [container, identity, captured, disposed] {
                                 // Compares with the identity captured when the service was built,
                                 // so changes that keep that identity do not cost a rebuild.
                                 if (*disposed || identity->isCurrentIdentity(captured))
                                     return;
                                 // Not under the registry's signal: invalidating closes the
                                 // service and builds nothing until somebody reads again.
                                 scheduleMicrotask([container, disposed] {
                                     // Asked again, since disposal can happen between the signal
                                     // and the microtask. If several signals queued a microtask
                                     // each, the first one's invalidation sets the flag and the
                                     // others do nothing.
                                     if (!*disposed)
                                         container->invalidate(clinicianSignaturePreferencesProvider);
                                 });
                             });
        // This callback holds a share of the service, so it still exists here to be closed. The
        // flag and the disconnect come first, so nothing set off by close() can ask for another
        // invalidation.
        ref.onDispose([service, disposed, listening] {
            *disposed = true;
            QObject::disconnect(listening);
            service->close();
        });
        return service;
    },
    ProviderLifetime::autoDispose);

} // namespace np
