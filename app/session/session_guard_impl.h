#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/identity_registry.h"
#include "app/session/auth_session_manager.h"
#include "app/session/session_expired_exception.h"
#include "app/session/session_guard.h"
#include "foundation/provider_container.h"

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace np {

// The container is held by address: the frame outlives the caller's
// reference expression, not the container, which lives as long as the
// application (or the test).
template<typename T>
QCoro::Task<T> SessionGuard::runWithToken(ProviderContainer &container, Call<T> call, Retry retry)
{
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    ProviderContainer *const owner = &container;
    // Held by the frame: the registry outlives every call made for it.
    const std::shared_ptr<IdentityRegistry> identity = container.read(identityRegistryProvider);
    const AuthIdentityBinding binding = identity->captureIdentityBinding();

    // The session's token, read here and nowhere else on the way to a
    // request. The manager is held by the frame: an invalidation while the
    // token is fetched must not pull it out from under its own call.
    const std::shared_ptr<AuthSessionManager> session = owner->read(authSessionManagerProvider);
    std::optional<QString> token = co_await session->ensureValidToken(false);
    if (!token || token->isEmpty()) {
        SessionGuard::handleExpiredSession(*owner, binding);
        throw SessionExpiredException();
    }
    if (!identity->isCurrentIdentity(binding))
        throw SessionExpiredException();

    for (int attempt = 1;; ++attempt) {
        if (!binding.matches(identity->captureIdentityBinding()))
            throw SessionExpiredException();

        std::exception_ptr failure;
        std::optional<Result> result;
        try {
            const QString current = *token;
            if constexpr (std::is_void_v<T>) {
                co_await call(current);
                result.emplace(true);
            } else {
                result.emplace(co_await call(current));
            }
        } catch (...) {
            failure = std::current_exception();
        }

        if (!failure) {
            // Computed for somebody who is no longer signed in: never handed on.
            if (!identity->isCurrentIdentity(binding))
                throw SessionExpiredException();
            if constexpr (std::is_void_v<T>)
                co_return;
            else
                co_return std::move(*result);
        }

        // Another identity owns the screen now; the call's own failure no
        // longer matters to anybody.
        if (!binding.matches(identity->captureIdentityBinding()))
            throw SessionExpiredException();

        if (retry == Retry::none || !SessionGuard::isAuthorizationFailure(failure)) {
            SessionGuard::handleLegalAcceptanceDemand(*owner, failure);
            std::rethrow_exception(failure);
        }

        if (attempt >= 2) {
            SessionGuard::handleExpiredSession(*owner, binding);
            throw SessionExpiredException();
        }

        // The manager of now: an expired session may have rebuilt it.
        const std::shared_ptr<AuthSessionManager> current = owner->read(authSessionManagerProvider);
        std::optional<QString> refreshed = co_await current->ensureValidToken(true);
        if (!refreshed || refreshed->isEmpty()) {
            SessionGuard::handleExpiredSession(*owner, binding);
            throw SessionExpiredException();
        }
        if (!binding.matches(identity->captureIdentityBinding()))
            throw SessionExpiredException();
        token = std::move(refreshed);
    }
}

} // namespace np
