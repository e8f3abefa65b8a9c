#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"

#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

namespace np {

struct Patient;

// One patient's notes workspace for one signed-in clinician: the patient, the
// organization scope, and the identity signed in when the arguments were
// made. Shared and compared by identity: two captures for the same patient
// are two openings.
class PatientNotesWorkspaceRouteArgs {
public:
    using Ptr = std::shared_ptr<const PatientNotesWorkspaceRouteArgs>;

    PatientNotesWorkspaceRouteArgs(QString patientId, QString organizationId,
                                   AuthIdentityBinding identityBinding,
                                   ClinicalWorkspaceBindingPtr workspaceBinding);

    const QString &patientId() const { return m_patientId; }
    const QString &organizationId() const { return m_organizationId; }
    const AuthIdentityBinding &identityBinding() const { return m_identityBinding; }
    const ClinicalWorkspaceBindingPtr &workspaceBinding() const { return m_workspaceBinding; }

    // Both ids are identifiers and the binding is a clinical one.
    bool isComplete() const;
    // Complete, no identity change under way, the same identity, the
    // published binding has the same owner and its user is signed in.
    bool isCurrent() const;

    // For the identity signed in now, scoped to the patient's workspace
    // organization or else its managing organization; none without an
    // organization or a published binding, or when they would not be current.
    static Ptr capture(const Patient &patient);
    // The organization a patient's notes workspace is scoped to: its
    // workspace organization, else its managing organization.
    static std::optional<QString> organizationOf(const Patient &patient);

private:
    QString m_patientId;
    QString m_organizationId;
    AuthIdentityBinding m_identityBinding;
    ClinicalWorkspaceBindingPtr m_workspaceBinding;
};

} // namespace np

Q_DECLARE_METATYPE(np::PatientNotesWorkspaceRouteArgs::Ptr)
