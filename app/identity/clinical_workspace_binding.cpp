/*
 * Holds an immutable snapshot of user, session and persona, and defines how two snapshots compare.
 * The comparisons build on each other: sameIdentityContext() ignores the generation, sameOwner()
 * adds the clinical persona, and the two match functions also require equal generations. A null or
 * unbound side makes each of them false, so an unbound binding does not even equal itself.
 */
#include "app/identity/clinical_workspace_binding.h"

#include <utility>

namespace np {

// The key is built from the members because the parameters have been moved from by then. User
// "u1", session "s9", persona "hcp" and version 2 give "2:u1:2:s9:3:hcp:2"; the generation stays
// out of it.
ClinicalWorkspaceBinding::ClinicalWorkspaceBinding(qint64 generation, QString userId, QString sessionId,
                                                   QString persona, int personaVersion)
    : m_generation(generation)
    , m_userId(std::move(userId))
    , m_sessionId(std::move(sessionId))
    , m_persona(std::move(persona))
    , m_personaVersion(personaVersion)
{
    // Each text carries its length, so "a:b" + "c" and "a" + "b:c" give
    // different keys.
    m_key =
        QStringLiteral("%1:%2:%3:%4:%5:%6:%7")
            .arg(QString::number(m_userId.size()), m_userId, QString::number(m_sessionId.size()), m_sessionId,
                 QString::number(m_persona.size()), m_persona, QString::number(m_personaVersion));
}

bool ClinicalWorkspaceBinding::isBound() const
{
    return m_generation >= 0 && !m_userId.isEmpty() && !m_sessionId.isEmpty() && !m_persona.isEmpty()
           && !m_key.isEmpty() && m_personaVersion > 0;
}

bool ClinicalWorkspaceBinding::isClinical() const
{
    return isBound() && m_persona == QLatin1String("hcp");
}

bool ClinicalWorkspaceBinding::sameIdentityContext(const ClinicalWorkspaceBinding *other) const
{
    return other != nullptr && isBound() && other->isBound() && m_userId == other->m_userId
           && m_sessionId == other->m_sessionId && m_persona == other->m_persona
           && m_personaVersion == other->m_personaVersion && m_key == other->m_key;
}

bool ClinicalWorkspaceBinding::sameOwner(const ClinicalWorkspaceBinding *other) const
{
    return other != nullptr && isClinical() && other->isClinical() && sameIdentityContext(other);
}

bool ClinicalWorkspaceBinding::matches(const ClinicalWorkspaceBinding *other) const
{
    // After a token refresh from generation 4 to 5, sameOwner() still holds and this does not.
    return sameOwner(other) && m_generation == other->m_generation;
}

bool ClinicalWorkspaceBinding::matchesIdentityContext(const ClinicalWorkspaceBinding *other) const
{
    return sameIdentityContext(other) && m_generation == other->m_generation;
}

QString ClinicalWorkspaceBinding::toString() const
{
    return QStringLiteral("ClinicalWorkspaceBinding");
}

} // namespace np
