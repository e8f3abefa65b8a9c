/*
 * Ties a patient and an encounter id to the identity signed in at that moment and later tells
 * whether that identity still holds. capture() puts its result through isCurrent(), so arguments
 * that are stale from the start are not handed out.
 */
#include "app/encounters/clinical_encounter_route_args.h"

#include "app/identity/auth_service.h"
#include "foundation/identifiers.h"

namespace np {

bool isCapturedIdentityCurrent(const AuthIdentityBinding &identity,
                               const ClinicalWorkspaceBindingPtr &workspace)
{
    if (AuthService::isIdentityTransitionActive() || !AuthService::isCurrentIdentity(identity))
        return false;
    const ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
    // A default-constructed object carries a null binding and fails here, before the dereference
    // below.
    if (!workspace || !workspace->sameOwner(published.get()))
        return false;
    return AuthService::userId() == workspace->userId();
}

std::optional<ClinicalEncounterRouteArgs>
ClinicalEncounterRouteArgs::capture(const std::optional<QString> &encounterId, const QString &patientId,
                                    const QString &userId)
{
    ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
    if (!published || published->userId() != userId || !encounterId)
        return std::nullopt;
    ClinicalEncounterRouteArgs args;
    args.m_patientId = patientId;
    args.m_encounterId = *encounterId;
    args.m_identityBinding = AuthService::captureIdentityBinding();
    args.m_workspaceBinding = std::move(published);
    // The two bindings were read one after the other and the ids are still untested, so the
    // finished object gets the full check; a malformed patient id ends here.
    if (!args.isCurrent())
        return std::nullopt;
    return args;
}

bool ClinicalEncounterRouteArgs::isCurrent() const
{
    return isCapturedIdentityCurrent(m_identityBinding, m_workspaceBinding) && isValidIdentifier(m_patientId)
           && isValidIdentifier(m_encounterId);
}

QString ClinicalEncounterRouteArgs::toString() const
{
    return QStringLiteral("ClinicalEncounterRouteArgs");
}

} // namespace np
