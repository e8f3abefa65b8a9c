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

    // The answer's body read by the bounded JSON reader, under the cap the
    // request named. Throws FormatException for a body that is not JSON.
    static nlohmann::ordered_json readJson(const HttpResponse &response, qint64 cap);

private:
    ProviderContainer *m_container;
    ApiClient m_api;
};

namespace detail {

template<typename T>
QCoro::Task<T> sendAndRead(ApiClient api, ApiRequest request, ResponseReader<T> read, QString accessToken)
{
    const HttpResponse response =
        co_await api.send(std::move(request), std::optional<SecretText>(accessToken));
    co_return read(response);
}

} // namespace detail

template<typename T>
QCoro::Task<T> AuthorizedClient::send(ApiRequest request, ResponseReader<T> read, Retry retry) const
{
    SessionGuard::Call<T> call = [api = m_api, request = std::move(request),
                                  read = std::move(read)](QString accessToken) {
        return detail::sendAndRead<T>(api, request, read, std::move(accessToken));
    };
    return SessionGuard::runWithToken<T>(*m_container, std::move(call), retry);
}

// The application's client for the API origin of its configuration, on the
// kept pinned connection; tests override it with the contract backend's.
extern const Provider<AuthorizedClient> authorizedClientProvider;

} // namespace np
