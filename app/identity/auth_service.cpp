/*
 * Passes each static call on to the installed IdentityRegistry and keeps no state of its own.
 * Reads return what the registry answers, and setters move their arguments into it. Nearly all
 * calls go through one helper that requires a registry; leaving clinical work is the exception and
 * tolerates its absence.
 */
#include "app/identity/auth_service.h"

#include <utility>

namespace np {
namespace {

// Looked up on every call instead of being kept, so no reference to an earlier registry can linger
// here.
IdentityRegistry &registry()
{
    return IdentityRegistry::require();
}

} // namespace

std::optional<SecretText> AuthService::accessToken()
{
    return registry().accessToken();
}

std::optional<SecretText> AuthService::idToken()
{
    return registry().idToken();
}

std::optional<SecretText> AuthService::refreshToken()
{
    return registry().refreshToken();
}

std::optional<QString> AuthService::userId()
{
    return registry().userId();
}

std::optional<QString> AuthService::sessionId()
{
    return registry().sessionId();
}

std::optional<QString> AuthService::persona()
{
    return registry().persona();
}

std::optional<int> AuthService::personaVersion()
{
    return registry().personaVersion();
}

qint64 AuthService::tokenGeneration()
{
    return registry().tokenGeneration();
}

qint64 AuthService::identityGeneration()
{
    return registry().identityGeneration();
}

qint64 AuthService::localAuthInvalidationCount()
{
    return registry().localAuthInvalidationCount();
}

qint64 AuthService::identityTransitionSequence()
{
    return registry().identityTransitionSequence();
}

bool AuthService::isAuthenticated()
{
    return registry().isAuthenticated();
}

bool AuthService::isIdentityTransitionActive()
{
    return registry().isIdentityTransitionActive();
}

AuthIdentityBinding AuthService::captureIdentityBinding()
{
    return registry().captureIdentityBinding();
}

bool AuthService::isCurrentIdentity(const AuthIdentityBinding &binding)
{
    return registry().isCurrentIdentity(binding);
}

ClinicalWorkspaceBindingPtr AuthService::clinicalWorkspaceBinding()
{
    return registry().clinicalWorkspaceBinding();
}

// Hands out the registry itself so that callers can connect to its signals. The reference must not
// be used after the registry is gone.
IdentityRegistry &AuthService::events()
{
    return registry();
}

// The three tokens travel in one call, and a none is passed on like any other value. To change one
// token, a caller must still say what the other two are to be.
void AuthService::setTokens(std::optional<SecretText> accessToken, std::optional<SecretText> idToken,
                            std::optional<SecretText> refreshToken)
{
    registry().setTokens(std::move(accessToken), std::move(idToken), std::move(refreshToken));
}

void AuthService::setUserId(std::optional<QString> userId)
{
    registry().setUserId(std::move(userId));
}

// Persona and session id have the same type, so swapping them would still compile. The order here
// also differs from AuthIdentityBinding's constructor, where the session id comes before the
// persona.
void AuthService::setSessionBinding(std::optional<QString> persona, std::optional<int> personaVersion,
                                    std::optional<QString> sessionId)
{
    registry().setSessionBinding(std::move(persona), personaVersion, std::move(sessionId));
}

// The returned number is of the kind endIdentityTransition takes, so a caller keeps it until its
// transition ends.
qint64 AuthService::beginIdentityTransition()
{
    return registry().beginIdentityTransition();
}

void AuthService::endIdentityTransition(qint64 transition)
{
    registry().endIdentityTransition(transition);
}

void AuthService::clearAuth()
{
    registry().clearAuth();
}

// Needs an installed registry, unlike leave. The owner serves as an address here and is not
// dereferenced, so leave must be given the same pointer.
void ClinicalWorkActivityRegistry::enter(const void *owner)
{
    registry().enterClinicalWork(owner);
}

void ClinicalWorkActivityRegistry::leave(const void *owner)
{
    // Pages leave as they are torn down, which may be after the registry.
    if (IdentityRegistry *current = IdentityRegistry::current())
        current->leaveClinicalWork(owner);
}

bool ClinicalWorkActivityRegistry::hasActiveWork()
{
    return registry().hasActiveClinicalWork();
}

} // namespace np
