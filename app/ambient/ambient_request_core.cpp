#include "app/ambient/ambient_request_core.h"

#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/api_request.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/clinical_api_origin.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/session/session_events.h"
#include "app/session/session_expired_exception.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/one_shot.h"

#include <QRegularExpression>
#include <QUrl>

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kDeniedMessage = u"Ambient processing request denied"_s;
constexpr char kDiagnosticHeader[] = "X-Diagnostic-Ref";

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

} // namespace

// One call's view of the core's connection. The authorised client makes
// every attempt of the call (the second one after a refreshed token
// included) through it, so each goes out only for the core's current owner
// and inside the call's deadline, with the diagnostic reference only while
// it may still be sent. An answer whose body passes the request's cap comes
// back as its status alone: a refused token or a conflict is still what the
// call's status rules see, without the body that was too large.
class AmbientRequestCore::AttemptGate final : public HttpClient {
public:
    AttemptGate(std::shared_ptr<const AmbientRequestCore> core, std::chrono::milliseconds started,
                std::optional<AmbientDiagnosticTag> tag)
        : m_core(std::move(core))
        , m_started(started)
        , m_tag(std::move(tag))
    {
    }

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        m_core->checkAttempt(m_started);
        if (const std::optional<QByteArray> reference = m_core->sendableReference(m_tag))
            request.options.headers.append({kDiagnosticHeader, *reference});

        auto status = std::make_shared<int>(0);
        HttpStreaming &streaming = request.options.streaming;
        streaming.onHead = [status, inner = std::move(streaming.onHead)](const HttpResponseHead &head) {
            *status = head.status;
            if (inner)
                inner(head);
        };
        streaming.onChunk = [cap = request.options.bodyCap,
                             inner = std::move(streaming.onChunk)](QByteArrayView chunk, qint64 kept) {
            if (inner)
                inner(chunk, kept);
            if (kept + chunk.size() > cap)
                throw ReplyOverCap{};
        };

        const HttpClientPtr connection = m_core->m_connection;
        HttpResponse response;
        bool overCap = false;
        try {
            auto sending = connection->send(std::move(request));
            response = co_await std::move(sending);
        } catch (const ReplyOverCap &) {
            overCap = true;
        }
        if (overCap)
            response = HttpResponse{*status, {}, {}};
        co_return response;
    }

    // The connection is the core's: closing the core closes it.
    void close() override { m_core->m_connection->close(); }
    bool isClosed() const override { return m_core->m_connection->isClosed(); }

private:
    std::shared_ptr<const AmbientRequestCore> m_core;
    std::chrono::milliseconds m_started;
    std::optional<AmbientDiagnosticTag> m_tag;
};

bool ambientReportingAllowed()
{
    // A reference is issued exactly while full reporting is allowed; one
    // taken only to ask is never sent anywhere.
    return TechnicalDiagnosticsService::newReference().has_value();
}

std::shared_ptr<AmbientRequestCore> AmbientRequestCore::create(const AuthorizedClient &client)
{
    return std::shared_ptr<AmbientRequestCore>(new AmbientRequestCore(client));
}

AmbientRequestCore::AmbientRequestCore(const AuthorizedClient &client)
    : m_auth(client.container().read(identityRegistryProvider))
    , m_identity(m_auth->captureIdentityBinding())
    , m_binding(m_auth->clinicalWorkspaceBinding())
    , m_connection(PinnedHttpClient::create())
    , m_client(
          client.withOrigin(clinicalApiOrigin(QUrl(client.origin())).adjusted(QUrl::RemovePath).toString()))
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
    m_connection->close();
}

void AmbientRequestCore::checkAttempt(std::chrono::milliseconds started) const
{
    assertCurrent();
    if (Clock::current().elapsed() - started >= deadline)
        throw DeadlineExceeded();
}

std::optional<QByteArray>
AmbientRequestCore::sendableReference(const std::optional<AmbientDiagnosticTag> &tag) const
{
    if (!tag || !ambientReportingAllowed() || tag->identityEpoch != m_auth->identityGeneration()
        || tag->reportingEpoch != TechnicalDiagnosticsService::reportingEpoch())
        return std::nullopt;
    return tag->reference.toLatin1();
}

Json AmbientRequestCore::readReply(const Request &request, const HttpResponse &response,
                                   std::chrono::milliseconds started) const
{
    checkAttempt(started);
    const bool success =
        request.body ? request.successStatuses.contains(response.status) : response.status == 200;
    if (success)
        return AuthorizedClient::readJson(response, maxReplyBytes);
    const std::optional<QString> code = machineCode(response.body);
    // Raised inside the authorised client's call, so that a refused token
    // earns its refresh and a demand for legal acceptance is announced.
    if (response.status == 401 || response.status == 403)
        throw ApiException(response.status, kDeniedMessage, std::nullopt, code, Json::object());
    const int status2xx = response.status >= 200 && response.status <= 299 ? 503 : response.status;
    throw CanonicalWorkspaceException(status2xx, code);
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
    const SessionExpiryWatch expiry(self->m_client.container().read(sessionEventsProvider));

    ApiRequest api;
    api.method = request.body ? QByteArray("POST") : QByteArray("GET");
    api.path = request.path;
    api.body = request.body.value_or(QByteArray());
    api.withHeader("Accept", "application/json").withHeader("Cache-Control", "no-store");
    HttpStreaming streaming;
    streaming.onChunk = [self](QByteArrayView, qint64) { self->assertCurrent(); };
    api.withoutRedirects()
        .withBodyCap(maxReplyBytes)
        .withAbortTrigger(trigger)
        .withStreaming(std::move(streaming));
    const AuthorizedClient client = self->m_client.withOrigin(
        self->m_client.origin(), std::make_shared<AttemptGate>(self, started, std::move(request.diagnostic)));
    ResponseReader<Json> read = [self, request, started](const HttpResponse &response) {
        return self->readReply(request, response, started);
    };

    std::exception_ptr failure;
    std::optional<Json> reply;
    try {
        auto running =
            client.send<Json>(std::move(api), std::move(read), AuthorizedClient::Retry::refreshOnce);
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
