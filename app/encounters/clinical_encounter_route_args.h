#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace np {

// True while nothing has moved the signed-in identity away from what was
// captured: no identity change under way, the same identity, the same owner
// of the published clinical binding and its user still the one signed in.
// Arguments that carry such a snapshot test it here, in one place.
bool isCapturedIdentityCurrent(const AuthIdentityBinding &identity,
                               const ClinicalWorkspaceBindingPtr &workspace);

// The encounter a page documents, with the identity that opened it: the
// encounter's pages refuse to act for anybody else. Made only by capture.
class ClinicalEncounterRouteArgs {
    Q_GADGET
    Q_PROPERTY(QString patientId READ patientId CONSTANT)
    Q_PROPERTY(QString encounterId READ encounterId CONSTANT)

public:
    // Only for the meta-type system: never current.
    ClinicalEncounterRouteArgs() = default;

    // None when no clinical binding is published, it belongs to another user
    // than `userId`, there is no encounter, or the result would not be current.
    static std::optional<ClinicalEncounterRouteArgs> capture(const std::optional<QString> &encounterId,
                                                             const QString &patientId, const QString &userId);

    const QString &patientId() const { return m_patientId; }
    const QString &encounterId() const { return m_encounterId; }
    const AuthIdentityBinding &identityBinding() const { return m_identityBinding; }
    const ClinicalWorkspaceBindingPtr &workspaceBinding() const { return m_workspaceBinding; }

    // The captured identity is still the one signed in and both ids are
    // identifiers.
    bool isCurrent() const;

    // The type name only: the ids identify a patient's visit.
    QString toString() const;

private:
    QString m_patientId;
    QString m_encounterId;
    AuthIdentityBinding m_identityBinding{-1, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    ClinicalWorkspaceBindingPtr m_workspaceBinding;
};

} // namespace np
