#pragma once

#include "app/net/api_exception.h"
#include "app/net/http_client.h"
#include "app/net/http_response.h"
#include "app/session/authorized_client.h"
#include "app/session/rate_limit_monitor.h"
#include "app/session/session_expired_exception.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <type_traits>

namespace np {

// The answer rules of the plain REST services over the authorised client:
// JSON both ways, every answer outside 200 to 299 an ApiException of its
// status, a body that is no JSON object and every failure on the way the
// one network error, and the rate-limit headers watched on every answer.
// The token, its refresh and the demand for legal acceptance are the
// authorised client's.
//
// A value: copies share the client and the rate-limit monitor. Requests keep
// what they need alive themselves, so a copy may be destroyed while one of
// its requests runs.
class RestJsonClient {
public:
    explicit RestJsonClient(AuthorizedClient client);

    static const QString networkErrorMessage; // "Network error. Please check your connection and try again."
    static const QString networkErrorCode;    // "NETWORK_REQUEST_FAILED"

    const AuthorizedClient &client() const { return m_client; }
    // Nothing in the application listens yet; callers may.
    RateLimitMonitor &rateLimitMonitor() const { return *m_monitor; }

    // The answer's JSON object; an empty object for an empty body. Paths must
    // start with "/" and may carry a query; a path that would leave the API
    // origin is refused before anything is sent. Every request says
    // "Content-Type: application/json"; additional headers replace one of
    // the same name.
    QCoro::Task<nlohmann::ordered_json> get(QString path,
                                            HttpHeaders additionalHeaders = HttpHeaders()) const;
    QCoro::Task<nlohmann::ordered_json> post(QString path, nlohmann::ordered_json body,
                                             HttpHeaders additionalHeaders = HttpHeaders()) const;
    QCoro::Task<nlohmann::ordered_json> patch(QString path, nlohmann::ordered_json body,
                                              HttpHeaders additionalHeaders = HttpHeaders()) const;
    QCoro::Task<nlohmann::ordered_json> deleteResource(QString path) const;
    // A request described in full (an ApiPath, headers of its own), under
    // the same answer rules.
    QCoro::Task<nlohmann::ordered_json> sendRequest(ApiRequest request) const;

    // Runs a request; an ApiException it raises and the end of the session
    // pass unchanged, any other failure becomes the network error (status 0,
    // NETWORK_REQUEST_FAILED). The underlying error is not kept: its text
    // may name the address.
    template<typename T>
    static QCoro::Task<T> handleRequest(std::function<QCoro::Task<T>()> request);

    static ApiException networkError();

    // The answer of a request: rate-limit headers first, then a status
    // outside 200 to 299 raises ApiException, else the body as a JSON
    // object. Throws FormatException for a body that is not one.
    static nlohmann::ordered_json handleResponse(const HttpResponse &response,
                                                 const RateLimitMonitor &monitor);

    // The body as text under the response's declared charset: UTF-8 when it
    // says so or is "application/json" without one, ASCII when it says so,
    // Latin-1 otherwise. Undecodable bytes throw FormatException.
    static QString decodeBody(const HttpResponse &response);

    // The standard reason phrase of a status ("Forbidden"); empty when it has none.
    static QString reasonPhrase(int status);

private:
    static QCoro::Task<nlohmann::ordered_json> send(AuthorizedClient client,
                                                    std::shared_ptr<RateLimitMonitor> monitor,
                                                    QByteArray method, QString path, QByteArray body,
                                                    HttpHeaders additionalHeaders);
    static QCoro::Task<nlohmann::ordered_json>
    send(AuthorizedClient client, std::shared_ptr<RateLimitMonitor> monitor, ApiRequest request);

    AuthorizedClient m_client;
    std::shared_ptr<RateLimitMonitor> m_monitor;
};

template<typename T>
QCoro::Task<T> RestJsonClient::handleRequest(std::function<QCoro::Task<T>()> request)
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
    } catch (const SessionExpiredException &) {
        throw;
    } catch (...) {
        // Reached only by a failure: every success returned above.
    }
    throw networkError();
}

} // namespace np
