/*
 * Sends JSON requests to one origin with a fixed bearer token and turns an answer into a JSON
 * object or an exception. The verb methods encode their arguments and pass them with the shared
 * State to send, which runs perform under handleRequest; perform sends through an ApiClient and
 * gives the answer to handleResponse. The status and parsing rules there are RestJsonClient's,
 * with the announcement of a legal-acceptance demand added. A running request holds the State
 * itself, so the token, client, monitor and events outlive the service object when they have to.
 */
#include "app/session/base_service.h"

#include "app/net/api_client.h"
#include "app/net/http_response.h"
#include "app/net/pinned_http_client.h"
#include "app/session/rest_json_client.h"
#include "app/session/session_events.h"
#include "app/session/session_guard.h"
#include "foundation/json_document.h"

namespace np {
namespace {

const QByteArray kContentType = QByteArrayLiteral("Content-Type");
const QByteArray kJsonType = QByteArrayLiteral("application/json");

// Replaces a header of the same name, whatever its letter case: a header
// sent twice would leave the server to pick one.
void setHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    // The first entry of that name is overwritten where it stands, letter case included, so the
    // order of the list is kept.
    for (auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry = {name, value};
            return;
        }
    }
    headers.append({name, value});
}

// The request of one call: the path as the caller gave it (ApiClient refuses
// one that leaves the origin), the JSON content type, and the additional
// headers, each replacing a base or earlier header of the same name.
ApiRequest requestOf(const QByteArray &method, const QString &path, const QByteArray &body,
                     const HttpHeaders &additionalHeaders)
{
    ApiRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    // The content type has a field of its own in the request and is kept out of the list. Later
    // entries win: "X-Tag: 1" followed by "x-tag: 2" leaves the single entry "x-tag: 2".
    for (const auto &[name, value] : additionalHeaders) {
        if (name.compare(kContentType, Qt::CaseInsensitive) == 0)
            request.contentType = value;
        else
            setHeader(request.headers, name, value);
    }
    return request;
}

} // namespace

// Shared by the service and its running requests, so events set on the service while a request
// waits are the ones its answer is announced on.
struct BaseService::State {
    QString baseUrl;
    std::optional<SecretText> accessToken;
    HttpClientPtr client;
    RateLimitMonitor rateLimitMonitor;
    std::shared_ptr<SessionEvents> events;

    HttpHeaders headers() const
    {
        // perform does not send this list: it gives the token to ApiClient::send, and the content
        // type travels in the request's own field.
        HttpHeaders result{{kContentType, kJsonType}};
        if (accessToken)
            result.append({kAuthorizationHeader, bearerAuthorization(*accessToken)});
        return result;
    }
};

const QString BaseService::networkErrorMessage =
    QStringLiteral("Network error. Please check your connection and try again.");
const QString BaseService::networkErrorCode = QStringLiteral("NETWORK_REQUEST_FAILED");

BaseService::BaseService(QString baseUrl, std::optional<SecretText> accessToken)
    : BaseService(std::move(baseUrl), std::move(accessToken), PinnedHttpClient::create())
{
}

// The other constructor ends here too. The origin is stored as given, so a trailing slash has to
// be gone already.
BaseService::BaseService(QString baseUrl, std::optional<SecretText> accessToken, HttpClientPtr client)
    : d(std::make_shared<State>())
{
    d->baseUrl = std::move(baseUrl);
    d->accessToken = std::move(accessToken);
    d->client = std::move(client);
}

BaseService::~BaseService() = default;

const QString &BaseService::baseUrl() const
{
    return d->baseUrl;
}

const std::optional<SecretText> &BaseService::accessToken() const
{
    return d->accessToken;
}

const HttpClientPtr &BaseService::client() const
{
    return d->client;
}

// The reference points into the shared State: a listener added through it also hears about answers
// to requests already under way.
RateLimitMonitor &BaseService::rateLimitMonitor()
{
    return d->rateLimitMonitor;
}

void BaseService::setSessionEvents(std::shared_ptr<SessionEvents> events)
{
    d->events = std::move(events);
}

HttpHeaders BaseService::headers() const
{
    return d->headers();
}

QCoro::Task<nlohmann::ordered_json> BaseService::get(QString path, HttpHeaders additionalHeaders)
{
    return send(d, QByteArrayLiteral("GET"), std::move(path), QByteArray(), std::move(additionalHeaders));
}

QCoro::Task<nlohmann::ordered_json> BaseService::post(QString path, nlohmann::ordered_json body,
                                                      HttpHeaders additionalHeaders)
{
    // Encoded before send is entered, so the request carries compact bytes and not the JSON tree.
    // ordered_json writes its keys in the order they were inserted.
    QByteArray encoded = QByteArray::fromStdString(body.dump());
    return send(d, QByteArrayLiteral("POST"), std::move(path), std::move(encoded),
                std::move(additionalHeaders));
}

QCoro::Task<nlohmann::ordered_json> BaseService::patch(QString path, nlohmann::ordered_json body,
                                                       HttpHeaders additionalHeaders)
{
    QByteArray encoded = QByteArray::fromStdString(body.dump());
    return send(d, QByteArrayLiteral("PATCH"), std::move(path), std::move(encoded),
                std::move(additionalHeaders));
}

QCoro::Task<nlohmann::ordered_json> BaseService::deleteResource(QString path)
{
    // The answer is read as for the other verbs, so an empty one, such as a 204, gives an empty
    // object.
    return send(d, QByteArrayLiteral("DELETE"), std::move(path), QByteArray(), HttpHeaders());
}

QCoro::Task<nlohmann::ordered_json> BaseService::send(std::shared_ptr<State> state, QByteArray method,
                                                      QString path, QByteArray body,
                                                      HttpHeaders additionalHeaders)
{
    // The request's values are copied into perform's own frame, so nothing
    // it uses lives in the closure.
    std::function<QCoro::Task<nlohmann::ordered_json>()> request = [state, method, path, body,
                                                                    additionalHeaders] {
        return perform(state, method, path, body, additionalHeaders);
    };
    // A FormatException from the reader counts as "any other failure" here: a 200 whose body is
    // not a JSON object reaches the caller as status 0 with NETWORK_REQUEST_FAILED.
    co_return co_await handleRequest<nlohmann::ordered_json>(std::move(request));
}

QCoro::Task<nlohmann::ordered_json> BaseService::perform(std::shared_ptr<State> state, QByteArray method,
                                                         QString path, QByteArray body,
                                                         HttpHeaders additionalHeaders)
{
    const ApiClient api(state->baseUrl, state->client);
    ApiRequest request = requestOf(method, path, body, additionalHeaders);
    // The token is the one given at construction. No session guard stands around this call, so a
    // 401 goes to the caller as an ApiException without a refresh or second attempt.
    const HttpResponse response = co_await api.send(std::move(request), state->accessToken);
    // The State's events are looked up after the wait, and the State held by this frame keeps them
    // alive during the call.
    co_return handleResponse(response, state->rateLimitMonitor, state->events.get());
}

ApiException BaseService::networkError()
{
    // Zero is no HTTP status, so a caller can tell this error from an answer the server refused.
    return ApiException(0, networkErrorMessage, std::nullopt, networkErrorCode);
}

nlohmann::ordered_json BaseService::handleResponse(const HttpResponse &response,
                                                   const RateLimitMonitor &monitor, SessionEvents *events)
{
    try {
        return RestJsonClient::handleResponse(response, monitor);
    } catch (const ApiException &error) {
        // The announcement does not replace the error: the bare throw below passes the same
        // exception on to the caller.
        if (events != nullptr && SessionGuard::requiresLegalAcceptance(error))
            events->requireLegalAcceptance(false);
        throw;
    }
}

QString BaseService::decodeBody(const HttpResponse &response)
{
    return RestJsonClient::decodeBody(response);
}

QString BaseService::reasonPhrase(int status)
{
    return RestJsonClient::reasonPhrase(status);
}

} // namespace np
