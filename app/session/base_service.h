#pragma once

#include "app/net/api_exception.h"
#include "app/net/http_client.h"
#include "app/session/rate_limit_monitor.h"
#include "foundation/secret_text.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace np {

class SessionEvents;

// The common ground of the plain REST services: JSON over one pinned client
// with the bearer token, every failure an ApiException, the server's demand
// for legal acceptance announced on the session's events (when the service
// was given them), and the rate-limit headers watched on every answer.
//
// Requests keep what they need alive themselves, so a service may be
// destroyed while one of its requests runs.
class BaseService {
public:
    // A pinned client of its own, kept for the service's lifetime.
    BaseService(QString baseUrl, std::optional<SecretText> accessToken);
    // On a client the caller provides (it is not closed by the service).
    BaseService(QString baseUrl, std::optional<SecretText> accessToken, HttpClientPtr client);
    virtual ~BaseService();
    BaseService(const BaseService &) = delete;
    BaseService &operator=(const BaseService &) = delete;

    static const QString networkErrorMessage; // "Network error. Please check your connection and try again."
    static const QString networkErrorCode;    // "NETWORK_REQUEST_FAILED"

    // The API origin without a trailing slash; paths are appended as they are.
    const QString &baseUrl() const;
    const std::optional<SecretText> &accessToken() const;
    const HttpClientPtr &client() const;
    // Nothing in the application listens yet; callers may.
    RateLimitMonitor &rateLimitMonitor();
    // Where a demand for legal acceptance is announced; none: nowhere.
    void setSessionEvents(std::shared_ptr<SessionEvents> events);

    // "Content-Type: application/json", and "Authorization: Bearer …" when a
    // token is set.
    HttpHeaders headers() const;

    // The answer's JSON object; an empty object for an empty body. Paths must
    // start with "/" and may carry a query; a path that would leave the API
    // origin is refused before anything is sent. Additional headers replace
    // base headers of the same name.
    QCoro::Task<nlohmann::ordered_json> get(QString path, HttpHeaders additionalHeaders = HttpHeaders());
    QCoro::Task<nlohmann::ordered_json> post(QString path, nlohmann::ordered_json body,
                                             HttpHeaders additionalHeaders = HttpHeaders());
    QCoro::Task<nlohmann::ordered_json> patch(QString path, nlohmann::ordered_json body,
                                              HttpHeaders additionalHeaders = HttpHeaders());
    // With the base headers only.
    QCoro::Task<nlohmann::ordered_json> deleteResource(QString path);

    // Runs a request; an ApiException it raises passes unchanged, any other
    // failure becomes the network error (status 0, NETWORK_REQUEST_FAILED).
    // The underlying error is not kept: its text may name the address.
    template<typename T>
    static QCoro::Task<T> handleRequest(std::function<QCoro::Task<T>()> request);

    static ApiException networkError();

    // The answer of a request: rate-limit headers first, then a status
    // outside 200 to 299 raises ApiException (announcing a demand for legal
    // acceptance on `events` first, when given), else the body as a JSON
    // object. Throws FormatException for a body that is not one.
    static nlohmann::ordered_json handleResponse(const HttpResponse &response,
                                                 const RateLimitMonitor &monitor,
                                                 SessionEvents *events = nullptr);

    // The body as text under the response's declared charset: UTF-8 when it
    // says so or is "application/json" without one, ASCII when it says so,
    // Latin-1 otherwise. Undecodable bytes throw FormatException.
    static QString decodeBody(const HttpResponse &response);

    // The standard reason phrase of a status ("Forbidden"); empty when it has none.
    static QString reasonPhrase(int status);

private:
    struct State;
    static QCoro::Task<nlohmann::ordered_json> send(std::shared_ptr<State> state, QByteArray method,
                                                    QString path, QByteArray body,
                                                    HttpHeaders additionalHeaders);
    static QCoro::Task<nlohmann::ordered_json> perform(std::shared_ptr<State> state, QByteArray method,
                                                       QString path, QByteArray body,
                                                       HttpHeaders additionalHeaders);

    std::shared_ptr<State> d;
};

template<typename T>
QCoro::Task<T> BaseService::handleRequest(std::function<QCoro::Task<T>()> request)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await request();
            co_return;
        } else {
            co_return co_await request();
        }
    } catch (const ApiException &) {
        throw;
    } catch (...) {
        // Reached only by a failure: every success returned above.
    }
    throw networkError();
}

} // namespace np
