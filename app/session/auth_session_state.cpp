/*
 * Derives an updated session state by copying the current one and overwriting just the fields the
 * change set fills; the original stays untouched.
 */
#include "app/session/auth_session_state.h"

namespace np {

AuthSessionState AuthSessionState::copyWith(const AuthSessionStateChanges &changes) const
{
    // An empty change means keep, so an expiry, activity or issue time once set cannot be emptied
    // here.
    AuthSessionState next = *this;
    if (changes.accessTokenExpiry)
        next.accessTokenExpiry = changes.accessTokenExpiry;
    if (changes.isRefreshing)
        next.isRefreshing = *changes.isRefreshing;
    if (changes.clearError)
        next.lastError.reset();
    else if (changes.lastError)
        next.lastError = changes.lastError;
    if (changes.lastActivityAt)
        next.lastActivityAt = changes.lastActivityAt;
    if (changes.isActive)
        next.isActive = *changes.isActive;
    if (changes.sessionIssuedAt)
        next.sessionIssuedAt = changes.sessionIssuedAt;
    if (changes.idleWarningVisible)
        next.idleWarningVisible = *changes.idleWarningVisible;
    return next;
}

} // namespace np
