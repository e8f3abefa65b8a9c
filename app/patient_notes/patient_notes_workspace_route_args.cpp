/*
 * Ties a patient's notes workspace to the identity that opened it: capture builds the arguments
 * from the signed-in session and hands them out only if they pass isCurrent, which can be asked
 * again later to learn whether that identity still holds.
 */
#include "app/patient_notes/patient_notes_workspace_route_args.h"

#include "app/identity/auth_service.h"
#include "app/patients/patient.h"
#include "foundation/identifiers.h"

#include <utility>

namespace np {

PatientNotesWorkspaceRouteArgs::PatientNotesWorkspaceRouteArgs(QString patientId, QString organizationId,
                                                               AuthIdentityBinding identityBinding,
                                                               ClinicalWorkspaceBindingPtr workspaceBinding)
    : m_patientId(std::move(patientId))
    , m_organizationId(std::move(organizationId))
    , m_identityBinding(std::move(identityBinding))
    , m_workspaceBinding(std::move(workspaceBinding))
{
}

bool PatientNotesWorkspaceRouteArgs::isComplete() const
{
    return isValidIdentifier(m_patientId) && isValidIdentifier(m_organizationId) && m_workspaceBinding
           && m_workspaceBinding->isClinical();
}

bool PatientNotesWorkspaceRouteArgs::isCurrent() const
{
    // isComplete comes first because it proves m_workspaceBinding non-null, which the comparisons
    // below dereference.
    if (!isComplete() || AuthService::isIdentityTransitionActive()
        || !AuthService::isCurrentIdentity(m_identityBinding))
        return false;
    const ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
    // Owners are compared, not pointers, so a binding published anew for the same owner still
    // counts as current.
    if (!published || !m_workspaceBinding->sameOwner(published.get()))
        return false;
    return AuthService::userId() == m_workspaceBinding->userId();
}

std::optional<QString> PatientNotesWorkspaceRouteArgs::organizationOf(const Patient &patient)
{
    return patient.workspaceOrganizationId ? patient.workspaceOrganizationId : patient.managingOrganizationId;
}

PatientNotesWorkspaceRouteArgs::Ptr PatientNotesWorkspaceRouteArgs::capture(const Patient &patient)
{
    const std::optional<QString> organization = organizationOf(patient);
    ClinicalWorkspaceBindingPtr binding = AuthService::clinicalWorkspaceBinding();
    if (!organization || !binding)
        return nullptr;
    auto args = std::make_shared<const PatientNotesWorkspaceRouteArgs>(
        patient.id, *organization, AuthService::captureIdentityBinding(), std::move(binding));
    // Tests the finished object, so a malformed id or an identity transition under way yields null
    // instead of arguments that are stale from the start.
    if (!args->isCurrent())
        return nullptr;
    return args;
}

} // namespace np
