#pragma once

#include "app/net/api_client.h"
#include "app/session/session_guard_impl.h"

#include <functional>
#include <utility>

namespace np {

// What a service makes of an answer: its own status and error rules and
// its reader. It runs inside the guarded call, so an ApiException 401 it
// raises gets the guard's one refresh and retry.
template<typename T>
using ResponseReader = std::function<T(const HttpResponse &response)>;

namespace detail {

template<typename T>
QCoro::Task<T> sendAndRead(ApiClient api, ApiRequest request, ResponseReader<T> read, QString accessToken)
{
    const HttpResponse response = co_await api.send(std::move(request), std::optional<QString>(accessToken));
    co_return read(response);
}

} // namespace detail

// The authorised request path of a signed-in user's call: the request is
// sent through `api` under SessionGuard::runWithToken, which supplies the
// token (a fresh one for its single retry), signs out when none can be had,
// announces a demand for legal acceptance, and never hands back a result
// made for an identity that is no longer signed in. The container must
// outlive the call.
template<typename T>
QCoro::Task<T> sendGuarded(ProviderContainer &container, ApiClient api, ApiRequest request,
                           ResponseReader<T> read)
{
    SessionGuard::Call<T> call = [api = std::move(api), request = std::move(request),
                                  read = std::move(read)](QString accessToken) {
        return detail::sendAndRead<T>(api, request, read, std::move(accessToken));
    };
    return SessionGuard::runWithToken<T>(container, std::move(call));
}

} // namespace np
