/*
 * Keeps a snapshot of an identity and compares it with another by value. The generation is left
 * out of sameOwner and added by matches, so the two answer different questions.
 */
#include "app/identity/auth_identity_binding.h"

#include <utility>

namespace np {

AuthIdentityBinding::AuthIdentityBinding(qint64 generation, std::optional<QString> userId,
                                         std::optional<QString> sessionId, std::optional<QString> persona,
                                         std::optional<int> personaVersion)
    : m_generation(generation)
    , m_userId(std::move(userId))
    , m_sessionId(std::move(sessionId))
    , m_persona(std::move(persona))
    , m_personaVersion(personaVersion)
{
}

bool AuthIdentityBinding::sameOwner(const AuthIdentityBinding &other) const
{
    return m_userId == other.m_userId && m_sessionId == other.m_sessionId && m_persona == other.m_persona
           && m_personaVersion == other.m_personaVersion;
}

bool AuthIdentityBinding::matches(const AuthIdentityBinding &other) const
{
    // Same user, session and persona under generations 4 and 5 are the same owner but do not
    // match, so work begun under 4 is seen as outdated.
    return m_generation == other.m_generation && sameOwner(other);
}

QString AuthIdentityBinding::toString() const
{
    return QStringLiteral("AuthIdentityBinding");
}

} // namespace np
