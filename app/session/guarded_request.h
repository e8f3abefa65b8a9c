#pragma once

#include "app/net/api_client.h"
#include "app/session/authorized_client.h"
#include "app/session/session_guard_impl.h"

#include <functional>
#include <utility>

namespace np {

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
    return AuthorizedClient(container, api.origin(), api.client())
        .send<T>(std::move(request), std::move(read));
}

} // namespace np
