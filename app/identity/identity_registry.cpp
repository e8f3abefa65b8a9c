/*
 * Stores the current tokens, user, session and persona, and derives one immutable clinical binding
 * from them. Every change ends in publishClinicalWorkspaceBinding(), either directly or through
 * markIdentityBoundaryChanged(), which raises the counters first. Replacing tokens moves only the
 * token generation; a changed user, session or persona, a transition or a sign-out moves the
 * identity generation as well. Open transitions hold the binding back until the last one ends.
 */
#include "app/identity/identity_registry.h"

#include <utility>

namespace np {
namespace {

std::optional<QString> normalisedPersona(const std::optional<QString> &persona)
{
    // None stays none, while blank text becomes an empty persona; " HCP " becomes "hcp", the form
    // isClinical() compares with.
    if (!persona)
        return std::nullopt;
    return persona->trimmed().toLower();
}

} // namespace

IdentityRegistry::IdentityRegistry(QObject *parent)
    : QObject(parent)
{
}

IdentityRegistry::~IdentityRegistry() = default;

bool IdentityRegistry::isAuthenticated() const
{
    return m_accessToken && !m_accessToken->isEmpty();
}

AuthIdentityBinding IdentityRegistry::captureIdentityBinding() const
{
    return AuthIdentityBinding(m_identityGeneration, m_userId, m_sessionId, m_persona, m_personaVersion);
}

bool IdentityRegistry::isClinicalOwnerCurrent(const AuthIdentityBinding &identity,
                                              const ClinicalWorkspaceBindingPtr &owner) const
{
    if (isIdentityTransitionActive() || !isCurrentIdentity(identity))
        return false;
    // sameOwner() accepts a null published binding as no match and ignores the generation, so work
    // goes on across a token refresh.
    if (!owner || !owner->sameOwner(clinicalWorkspaceBinding().get()))
        return false;
    return userId() == owner->userId();
}

bool IdentityRegistry::isCurrentIdentity(const AuthIdentityBinding &binding) const
{
    return binding.matches(captureIdentityBinding());
}

void IdentityRegistry::setTokens(std::optional<SecretText> accessToken, std::optional<SecretText> idToken,
                                 std::optional<SecretText> refreshToken)
{
    m_accessToken = std::move(accessToken);
    m_idToken = std::move(idToken);
    m_refreshToken = std::move(refreshToken);
    // Raised even for identical tokens, so bindings published earlier stop passing matches(). The
    // identity generation stays, because the person has not changed.
    ++m_tokenGeneration;
    publishClinicalWorkspaceBinding();
}

void IdentityRegistry::setUserId(std::optional<QString> userId)
{
    // No counter moves for the same user, yet a complete identity still gets a fresh binding
    // object and its signal.
    if (m_userId == userId) {
        publishClinicalWorkspaceBinding();
        return;
    }
    m_userId = std::move(userId);
    markIdentityBoundaryChanged();
}

void IdentityRegistry::setSessionBinding(std::optional<QString> persona, std::optional<int> personaVersion,
                                         std::optional<QString> sessionId)
{
    auto normalised = normalisedPersona(persona);
    // Compared before the members are overwritten, and on the normalised persona, so "HCP" after
    // "hcp" is no change.
    const bool changed =
        m_persona != normalised || m_personaVersion != personaVersion || m_sessionId != sessionId;
    m_persona = std::move(normalised);
    m_personaVersion = personaVersion;
    m_sessionId = std::move(sessionId);
    if (changed)
        markIdentityBoundaryChanged();
    else
        publishClinicalWorkspaceBinding();
}

qint64 IdentityRegistry::beginIdentityTransition()
{
    const qint64 transition = ++m_identityTransitionSequence;
    // Inserted before the republish, which then sees an open transition and withdraws the binding.
    m_activeIdentityTransitions.insert(transition);
    markIdentityBoundaryChanged();
    return transition;
}

void IdentityRegistry::endIdentityTransition(qint64 transition)
{
    // A transition that was never opened, already ended or swept away by a
    // sign-out must not republish an identity it no longer speaks for.
    if (m_activeIdentityTransitions.erase(transition) == 0)
        return;
    // With transitions 1 and 2 open, ending 1 moves the counters but still publishes nothing;
    // ending 2 lets the binding return.
    markIdentityBoundaryChanged();
}

void IdentityRegistry::clearAuth()
{
    // All fields are emptied before the single republish, so listeners never meet a half-cleared
    // identity. Open clinical work is not dropped here; its owners still have to leave.
    m_accessToken.reset();
    m_idToken.reset();
    m_refreshToken.reset();
    m_userId.reset();
    m_sessionId.reset();
    m_persona.reset();
    m_personaVersion.reset();
    // Any persona switch still in flight is overtaken by the sign-out.
    ++m_identityTransitionSequence;
    m_activeIdentityTransitions.clear();
    markIdentityBoundaryChanged();
}

void IdentityRegistry::enterClinicalWork(const void *owner)
{
    // A set, not a count: an owner that enters twice is released by one leave.
    m_activeWorkOwners.insert(owner);
}

void IdentityRegistry::leaveClinicalWork(const void *owner)
{
    m_activeWorkOwners.erase(owner);
}

void IdentityRegistry::markIdentityBoundaryChanged()
{
    // The counters must move before the republish, because the new binding takes its generation
    // from m_tokenGeneration.
    ++m_tokenGeneration;
    ++m_identityGeneration;
    ++m_localAuthInvalidationCount;
    publishClinicalWorkspaceBinding();
    // The count as it stands: a listener of the republish may already have
    // moved it further, and listeners compare against the current value.
    emit localAuthInvalidation(m_localAuthInvalidationCount);
}

void IdentityRegistry::publishClinicalWorkspaceBinding()
{
    const QString userId = m_userId.value_or(QString()).trimmed();
    const QString sessionId = m_sessionId.value_or(QString()).trimmed();
    const QString persona = m_persona.value_or(QString()).trimmed().toLower();
    const int personaVersion = m_personaVersion.value_or(0);

    ClinicalWorkspaceBindingPtr next;
    if (isAuthenticated() && m_activeIdentityTransitions.empty() && !userId.isEmpty() && !sessionId.isEmpty()
        && !persona.isEmpty() && personaVersion >= 1) {
        // The constructor is private and open to this class as a friend, which std::make_shared
        // could not use.
        next = ClinicalWorkspaceBindingPtr(
            new ClinicalWorkspaceBinding(m_tokenGeneration, userId, sessionId, persona, personaVersion));
    }
    // Pointers are compared, not contents, so a newly built binding always differs from the old
    // one.
    if (next == m_clinicalWorkspaceBinding)
        return; // none after none
    // Stored before the signal so that slots read the new binding.
    m_clinicalWorkspaceBinding = std::move(next);
    emit clinicalWorkspaceBindingChanged();
}

const Provider<IdentityRegistry> identityRegistryProvider([](Ref &) {
    return std::make_shared<IdentityRegistry>();
});

} // namespace np
