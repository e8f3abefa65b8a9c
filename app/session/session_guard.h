#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace np {

class ProviderContainer;

// The wrapper most backend calls of a signed-in user run through: it supplies
// a valid access token, retries once after a forced refresh when the server
// says the token is no good, signs out when no token can be had, opens the
// legal-acceptance screen when the server demands it, and never hands back a
// result computed for an identity that is no longer signed in (the caller
// gets SessionExpiredException instead).
class SessionGuard {
public:
    SessionGuard() = delete;

    template<typename T>
    using Call = std::function<QCoro::Task<T>(QString accessToken)>;

    // Defined in session_guard_impl.h (include it where you call this).
    template<typename T>
    static QCoro::Task<T> runWithToken(ProviderContainer &container, Call<T> call);
};

} // namespace np
