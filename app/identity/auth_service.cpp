#include "app/identity/auth_service.h"

#include <utility>

namespace np {
namespace {

struct Registry {
    std::optional<QString> accessToken;
    std::optional<QString> idToken;
    std::optional<QString> refreshToken;
    std::optional<QString> userId;
    std::optional<QString> sessionId;
    std::optional<QString> persona;
    std::optional<int> personaVersion;
    qint64 tokenGeneration = 0;
    qint64 identityGeneration = 0;
    qint64 localAuthInvalidationCount = 0;
    qint64 identityTransitionSequence = 0;
    std::set<qint64> activeIdentityTransitions;
    ClinicalWorkspaceBindingPtr clinicalWorkspaceBinding;
};

Registry &registry()
{
    static Registry state;
    return state;
}

std::set<const void *> &activeOwners()
{
    static std::set<const void *> owners;
    return owners;
}

std::optional<QString> normalisedPersona(const std::optional<QString> &persona)
{
    if (!persona)
        return std::nullopt;
    return persona->trimmed().toLower();
}

} // namespace

std::optional<QString> AuthService::accessToken()
{
    return registry().accessToken;
}

std::optional<QString> AuthService::idToken()
{
    return registry().idToken;
}

std::optional<QString> AuthService::refreshToken()
{
    return registry().refreshToken;
}

std::optional<QString> AuthService::userId()
{
    return registry().userId;
}

std::optional<QString> AuthService::sessionId()
{
    return registry().sessionId;
}

std::optional<QString> AuthService::persona()
{
    return registry().persona;
}

std::optional<int> AuthService::personaVersion()
{
    return registry().personaVersion;
}

qint64 AuthService::tokenGeneration()
{
    return registry().tokenGeneration;
}

qint64 AuthService::identityGeneration()
{
    return registry().identityGeneration;
}

qint64 AuthService::localAuthInvalidationCount()
{
    return registry().localAuthInvalidationCount;
}

qint64 AuthService::identityTransitionSequence()
{
    return registry().identityTransitionSequence;
}

bool AuthService::isAuthenticated()
{
    const auto &token = registry().accessToken;
    return token && !token->isEmpty();
}

bool AuthService::isIdentityTransitionActive()
{
    return !registry().activeIdentityTransitions.empty();
}

AuthIdentityBinding AuthService::captureIdentityBinding()
{
    const auto &state = registry();
    return AuthIdentityBinding(state.identityGeneration, state.userId, state.sessionId, state.persona,
                               state.personaVersion);
}

bool AuthService::isCurrentIdentity(const AuthIdentityBinding &binding)
{
    return binding.matches(captureIdentityBinding());
}

ClinicalWorkspaceBindingPtr AuthService::clinicalWorkspaceBinding()
{
    return registry().clinicalWorkspaceBinding;
}

AuthServiceEvents &AuthService::events()
{
    static AuthServiceEvents instance;
    return instance;
}

void AuthService::setTokens(std::optional<QString> accessToken, std::optional<QString> idToken,
                            std::optional<QString> refreshToken)
{
    auto &state = registry();
    state.accessToken = std::move(accessToken);
    state.idToken = std::move(idToken);
    state.refreshToken = std::move(refreshToken);
    ++state.tokenGeneration;
    publishClinicalWorkspaceBinding();
}

void AuthService::setUserId(std::optional<QString> userId)
{
    auto &state = registry();
    if (state.userId == userId) {
        publishClinicalWorkspaceBinding();
        return;
    }
    state.userId = std::move(userId);
    markIdentityBoundaryChanged();
}

void AuthService::setSessionBinding(std::optional<QString> persona, std::optional<int> personaVersion,
                                    std::optional<QString> sessionId)
{
    auto &state = registry();
    auto normalised = normalisedPersona(persona);
    const bool changed =
        state.persona != normalised || state.personaVersion != personaVersion || state.sessionId != sessionId;
    state.persona = std::move(normalised);
    state.personaVersion = personaVersion;
    state.sessionId = std::move(sessionId);
    if (changed)
        markIdentityBoundaryChanged();
    else
        publishClinicalWorkspaceBinding();
}

qint64 AuthService::beginIdentityTransition()
{
    auto &state = registry();
    const qint64 transition = ++state.identityTransitionSequence;
    state.activeIdentityTransitions.insert(transition);
    markIdentityBoundaryChanged();
    return transition;
}

void AuthService::endIdentityTransition(qint64 transition)
{
    // A transition that was never opened, already ended or swept away by a
    // sign-out must not republish an identity it no longer speaks for.
    if (registry().activeIdentityTransitions.erase(transition) == 0)
        return;
    markIdentityBoundaryChanged();
}

void AuthService::clearAuth()
{
    auto &state = registry();
    state.accessToken.reset();
    state.idToken.reset();
    state.refreshToken.reset();
    state.userId.reset();
    state.sessionId.reset();
    state.persona.reset();
    state.personaVersion.reset();
    // Any persona switch still in flight is overtaken by the sign-out.
    ++state.identityTransitionSequence;
    state.activeIdentityTransitions.clear();
    markIdentityBoundaryChanged();
}

void AuthService::resetForTesting()
{
    registry() = Registry{};
}

void AuthService::markIdentityBoundaryChanged()
{
    auto &state = registry();
    ++state.tokenGeneration;
    ++state.identityGeneration;
    ++state.localAuthInvalidationCount;
    publishClinicalWorkspaceBinding();
    emitInvalidation();
}

void AuthService::emitInvalidation()
{
    // The count as it stands: a listener of the republish may already have
    // moved it further, and listeners compare against the current value.
    emit events().localAuthInvalidation(registry().localAuthInvalidationCount);
}

void AuthService::publishClinicalWorkspaceBinding()
{
    auto &state = registry();
    const QString userId = state.userId.value_or(QString()).trimmed();
    const QString sessionId = state.sessionId.value_or(QString()).trimmed();
    const QString persona = state.persona.value_or(QString()).trimmed().toLower();
    const int personaVersion = state.personaVersion.value_or(0);

    ClinicalWorkspaceBindingPtr next;
    if (isAuthenticated() && state.activeIdentityTransitions.empty() && !userId.isEmpty()
        && !sessionId.isEmpty() && !persona.isEmpty() && personaVersion >= 1) {
        next = ClinicalWorkspaceBindingPtr(
            new ClinicalWorkspaceBinding(state.tokenGeneration, userId, sessionId, persona, personaVersion));
    }
    if (next == state.clinicalWorkspaceBinding)
        return; // none after none
    state.clinicalWorkspaceBinding = std::move(next);
    emit events().clinicalWorkspaceBindingChanged();
}

void ClinicalWorkActivityRegistry::enter(const void *owner)
{
    activeOwners().insert(owner);
}

void ClinicalWorkActivityRegistry::leave(const void *owner)
{
    activeOwners().erase(owner);
}

bool ClinicalWorkActivityRegistry::hasActiveWork()
{
    return !activeOwners().empty();
}

void ClinicalWorkActivityRegistry::resetForTesting()
{
    activeOwners().clear();
}

} // namespace np
