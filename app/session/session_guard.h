#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace np {

class ApiException;
class AuthIdentityBinding;
class ProviderContainer;

// The wrapper most backend calls of a signed-in user run through: it supplies
// a valid access token, retries once after a forced refresh when the server
// says the token is no good, signs out when no token can be had, announces
// the server's demand for legal acceptance, and never hands back a
// result computed for an identity that is no longer signed in (the caller
// gets SessionExpiredException instead). What the user then sees is the
// shell's to decide: the guard publishes on the container's SessionEvents.
class SessionGuard {
public:
    SessionGuard() = delete;

    template<typename T>
    using Call = std::function<QCoro::Task<T>(QString accessToken)>;

    // Whether a refused token earns one forced refresh and a second attempt
    // (`refreshOnce`), or the refusal reaches the caller, whose own status
    // rules decide (`none`).
    enum class Retry { refreshOnce, none };

    // Defined in session_guard_impl.h. Only the session's own authorised
    // client calls it; the container must outlive the call.
    template<typename T>
    static QCoro::Task<T> runWithToken(ProviderContainer &container, Call<T> call,
                                       Retry retry = Retry::refreshOnce);

    // A 401, or a failure of another kind whose text says the session is
    // gone. A SessionExpiredException is never one: it passes through.
    static bool isAuthorizationFailure(const std::exception_ptr &error);
    // A 403 that carries "LEGAL_ACCEPTANCE_REQUIRED" in its code, message,
    // decoded error body or raw body.
    static bool requiresLegalAcceptance(const ApiException &error);
    // For a failure that demands legal acceptance: announces that acceptance
    // is owed and must be recorded as required. Answers whether it did.
    static bool handleLegalAcceptanceDemand(ProviderContainer &container, const std::exception_ptr &failure);

    // Signs out locally and in the background and announces the end of the
    // session (as expired when somebody was signed in). Does nothing when
    // the identity of `binding` is no longer the current one: a newer
    // sign-in or sign-out owns the screen then.
    static void handleExpiredSession(ProviderContainer &container, const AuthIdentityBinding &binding);
};

} // namespace np
