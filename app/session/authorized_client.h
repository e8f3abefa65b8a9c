#pragma once

#include "app/net/api_client.h"
#include "app/net/api_request.h"
#include "app/net/http_client.h"
#include "app/net/http_response.h"
#include "app/session/session_guard_impl.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <utility>

namespace np {

class ProviderContainer;

// What a service makes of an answer: its own status and error rules and its
// typed reader. It runs inside the guarded call, so an ApiException 401 it
// raises gets the guard's one refresh and retry (when the call asked for it).
template<typename T>
using ResponseReader = std::function<T(const HttpResponse &response)>;

// One attempt of a guarded call: the requests it sends carry the token the
// guard holds for this attempt, which never leaves this object. A caller
// whose one call is several requests (a streamed export, a draft checked
// against the binding of its own attempt) works with it directly.
class AuthorizedAttempt {
public:
    AuthorizedAttempt(ApiClient api, SecretText token);

    const ApiClient &api() const { return m_api; }
    QCoro::Task<HttpResponse> send(ApiRequest request) const;

private:
    ApiClient m_api;
    SecretText m_token;
};

template<typename T>
using AttemptBody = std::function<QCoro::Task<T>(AuthorizedAttempt attempt)>;

// The one road of every call that carries the signed-in user's token. The
// service describes the request and reads the answer; this client takes the
// current token from the session guard, makes the "Authorization" header
// (ApiClient), keeps the request on its origin with the body cap, time-out
// and redirect rule the request names, and runs it under the guard: a token
// refused by the server earns one forced refresh and a second attempt
// (`Retry::refreshOnce`) or reaches the caller's own status rules
// (`Retry::none`); no token at all ends the session; a result made for an
// identity that is no longer signed in is never handed back
// (SessionExpiredException).
//
// A value: copies share the container, the origin and the client. Without a
// client of its own, requests go out on the kept pinned connection of the
// origin (PinnedHttpClient::sendOnce). The container must outlive every call.
class AuthorizedClient {
public:
    using Retry = SessionGuard::Retry;

    AuthorizedClient(ProviderContainer &container, QString origin, HttpClientPtr client = {});

    // The same session's client for another origin or connection (a clinical
    // origin, a client a screen opens and closes with itself).
    AuthorizedClient withOrigin(QString origin, HttpClientPtr client = {}) const;

    const QString &origin() const { return m_api.origin(); }
    const HttpClientPtr &client() const { return m_api.client(); }
    ProviderContainer &container() const { return *m_container; }

    // Sends `request` with the token and hands the answer, of any status, to
    // `read`; transport failures raise.
    template<typename T>
    QCoro::Task<T> send(ApiRequest request, ResponseReader<T> read, Retry retry = Retry::refreshOnce) const;

    // Runs `body` under the guard, once per attempt, each with the token of
    // its attempt: an ApiException 401 it raises earns the refresh and the
    // second attempt like a reader's would.
    template<typename T>
    QCoro::Task<T> run(AttemptBody<T> body, Retry retry = Retry::refreshOnce) const;

    // The answer's body read by the bounded JSON reader, under the cap the
    // request named. Throws FormatException for a body that is not JSON.
    static nlohmann::ordered_json readJson(const HttpResponse &response, qint64 cap);

private:
    ProviderContainer *m_container;
    ApiClient m_api;
};

namespace detail {

template<typename T>
QCoro::Task<T> sendAndRead(AuthorizedAttempt attempt, ApiRequest request, ResponseReader<T> read)
{
    const HttpResponse response = co_await attempt.send(std::move(request));
    co_return read(response);
}

} // namespace detail

template<typename T>
QCoro::Task<T> AuthorizedClient::run(AttemptBody<T> body, Retry retry) const
{
    SessionGuard::Call<T> call = [api = m_api, body = std::move(body)](QString accessToken) {
        return body(AuthorizedAttempt(api, SecretText(accessToken)));
    };
    return SessionGuard::runWithToken<T>(*m_container, std::move(call), retry);
}

template<typename T>
QCoro::Task<T> AuthorizedClient::send(ApiRequest request, ResponseReader<T> read, Retry retry) const
{
    AttemptBody<T> body = [request = std::move(request), read = std::move(read)](AuthorizedAttempt attempt) {
        return detail::sendAndRead<T>(std::move(attempt), request, read);
    };
    return run<T>(std::move(body), retry);
}

// The application's client for the API origin of its configuration, on the
// kept pinned connection; tests override it with the contract backend's.
extern const Provider<AuthorizedClient> authorizedClientProvider;

} // namespace np
