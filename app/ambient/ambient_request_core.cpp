#include "app/ambient/ambient_request_core.h"

#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/api_client.h"
#include "app/net/api_exception.h"
#include "app/net/api_request.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/clinical_api_origin.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/session/base_service.h"
#include "app/session/session_events.h"
#include "app/session/session_expired_exception.h"
#include "app/session/session_guard_impl.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/one_shot.h"

#include <QRegularExpression>

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kDeniedMessage = u"Ambient processing request denied"_s;

// A reply body past the cap: the rest is not read, and what the caller sees
// is the status alone.
struct ReplyOverCap {};

class DeadlineExceeded : public std::runtime_error {
public:
    DeadlineExceeded()
        : std::runtime_error("Ambient request deadline exceeded")
    {
    }
};

std::optional<QString> machineCode(const QByteArray &body)
{
    static const QRegularExpression pattern(u"\\A[A-Z][A-Z0-9_]{0,63}\\z"_s);
    const std::optional<Json> document =
        tryParseJsonDocument(body, JsonDocumentLimits{.maxBytes = body.size(), .root = JsonRoot::Object});
    if (!document)
        return std::nullopt;
    const Json *code = nullptr;
    if (const auto it = document->find("code"); it != document->end() && !it->is_null()) {
        code = &*it;
    } else if (const auto error = document->find("error"); error != document->end() && error->is_object()) {
        if (const auto inner = error->find("code"); inner != error->end())
            code = &*inner;
    }
    if (!code || !code->is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(code->get<std::string>());
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return text;
}

Json replyObject(const HttpResponse &response)
{
    const QString text = BaseService::decodeBody(response);
    const QByteArray utf8 = text.toUtf8();
    return parseJsonDocument(utf8, JsonDocumentLimits{.maxBytes = utf8.size(), .root = JsonRoot::Object});
}

} // namespace

bool ambientReportingAllowed()
{
    // A reference is issued exactly while full reporting is allowed; one
    // taken only to ask is never sent anywhere.
    return TechnicalDiagnosticsService::newReference().has_value();
}

std::shared_ptr<AmbientRequestCore> AmbientRequestCore::create(ProviderContainer &container,
                                                               const QUrl &origin)
{
    return std::shared_ptr<AmbientRequestCore>(new AmbientRequestCore(container, origin));
}

AmbientRequestCore::AmbientRequestCore(ProviderContainer &container, const QUrl &origin)
    : m_container(&container)
    , m_auth(container.read(identityRegistryProvider))
    , m_origin(clinicalApiOrigin(origin).adjusted(QUrl::RemovePath).toString())
    , m_identity(m_auth->captureIdentityBinding())
    , m_binding(m_auth->clinicalWorkspaceBinding())
    , m_client(PinnedHttpClient::create())
{
}

AmbientRequestCore::~AmbientRequestCore()
{
    close();
}

bool AmbientRequestCore::isCurrent() const
{
    return !m_closed && m_binding && m_binding->isClinical()
           && m_auth->isClinicalOwnerCurrent(m_identity, m_binding);
}

void AmbientRequestCore::assertCurrent() const
{
    if (!isCurrent())
        throw CanonicalWorkspaceSuperseded();
}

QString AmbientRequestCore::boundUserId() const
{
    return m_binding ? m_binding->userId() : QString();
}

void AmbientRequestCore::close()
{
    if (m_closed)
        return;
    m_closed = true;
    PendingAbortTrigger::abortAll(m_triggers);
    m_client->close();
}

QCoro::Task<Json> AmbientRequestCore::attempt(Request request, QString accessToken,
                                              std::chrono::milliseconds started,
                                              std::shared_ptr<HttpAbortTrigger> trigger)
{
    const auto self = shared_from_this();
    const auto checkAttempt = [self, started] {
        self->assertCurrent();
        if (Clock::current().elapsed() - started >= deadline)
            throw DeadlineExceeded();
    };
    checkAttempt();

    ApiRequest api;
    api.method = request.body ? QByteArray("POST") : QByteArray("GET");
    api.path = request.path;
    api.body = request.body.value_or(QByteArray());
    api.withHeader("Accept", "application/json").withHeader("Cache-Control", "no-store");
    if (const auto &tag = request.diagnostic;
        tag && ambientReportingAllowed() && tag->identityEpoch == self->m_auth->identityGeneration()
        && tag->reportingEpoch == TechnicalDiagnosticsService::reportingEpoch())
        api.withHeader("X-Diagnostic-Ref", tag->reference.toLatin1());

    auto status = std::make_shared<int>(0);
    HttpStreaming streaming;
    streaming.onHead = [status](const HttpResponseHead &head) { *status = head.status; };
    streaming.onChunk = [self](QByteArrayView chunk, qint64 kept) {
        self->assertCurrent();
        if (kept + chunk.size() > maxReplyBytes)
            throw ReplyOverCap{};
    };
    api.withoutRedirects()
        .withBodyCap(maxReplyBytes)
        .withAbortTrigger(trigger)
        .withStreaming(std::move(streaming));

    const ApiClient client(self->m_origin, self->m_client);
    const std::optional<SecretText> token(std::in_place, accessToken);
    HttpResponse response;
    bool overCap = false;
    try {
        auto sending = client.send(std::move(api), token);
        response = co_await std::move(sending);
    } catch (const ReplyOverCap &) {
        overCap = true;
    }
    if (overCap)
        response = HttpResponse{*status, {}, {}};
    checkAttempt();

    const bool success =
        request.body ? request.successStatuses.contains(response.status) : response.status == 200;
    if (success) {
        Json reply = replyObject(response);
        co_return reply;
    }
    const std::optional<QString> code = machineCode(response.body);
    if (response.status == 401 || response.status == 403)
        throw ApiException(response.status, kDeniedMessage, std::nullopt, code, Json::object());
    const int status2xx = response.status >= 200 && response.status <= 299 ? 503 : response.status;
    throw CanonicalWorkspaceException(status2xx, code);
}

QCoro::Task<Json> AmbientRequestCore::guardedRun(Request request, std::chrono::milliseconds started,
                                                 std::shared_ptr<HttpAbortTrigger> trigger)
{
    const auto self = shared_from_this();
    SessionGuard::Call<Json> call = [self, request, started, trigger](QString accessToken) {
        return self->attempt(request, std::move(accessToken), started, trigger);
    };
    auto guarded = SessionGuard::runWithToken<Json>(*self->m_container, std::move(call));
    Json reply = co_await std::move(guarded);
    co_return reply;
}

QCoro::Task<Json> AmbientRequestCore::send(Request request)
{
    const auto self = shared_from_this();
    self->assertCurrent();
    const std::chrono::milliseconds started = Clock::current().elapsed();
    const PendingAbortTrigger pending(self->m_triggers);
    const std::shared_ptr<HttpAbortTrigger> trigger = pending.trigger();

    // A sign-out that the session itself announced (its refresh failed) is
    // this call's answer: 401, not another clinician taking over.
    const SessionExpiryWatch expiry(self->m_container->read(sessionEventsProvider));

    std::exception_ptr failure;
    std::optional<Json> reply;
    try {
        auto running = self->guardedRun(std::move(request), started, trigger);
        auto bounded = waitAtMost<Json>(std::move(running), deadline);
        reply = co_await std::move(bounded);
        if (!reply)
            failure = std::make_exception_ptr(DeadlineExceeded());
    } catch (...) {
        failure = std::current_exception();
    }
    // No request of this call stays in flight, whatever ended it.
    if (!trigger->isAborted())
        trigger->abort();
    if (!failure) {
        self->assertCurrent();
        Json value = std::move(*reply);
        co_return value;
    }
    bool sessionExpired = false;
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        sessionExpired = expiry.expired();
    } catch (...) {
    }
    if (!sessionExpired)
        self->assertCurrent();
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        throw CanonicalWorkspaceException(401);
    } catch (const ApiException &error) {
        throw CanonicalWorkspaceException(error.statusCode(), error.code());
    } catch (const DeadlineExceeded &) {
        throw CanonicalWorkspaceException(0);
    } catch (const HttpTransportException &) {
        throw CanonicalWorkspaceException(0);
    }
}

} // namespace np
