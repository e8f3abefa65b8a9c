#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace np {

class CanonicalDraftWorkspace;
class ClinicalEncounterRouteArgs;

// The state an opener expects the first load of the draft to return: the
// workspace refuses a draft that differs from it.
struct CanonicalWorkspaceInitialBinding {
    QString noteTypeKey;
    QString profileVersion;
    int noteVersion = 0;
    QString revisionId;

    // Every text non-blank and a note version above 0.
    bool isComplete() const;
    // The draft has this note type key and profile version, note version and
    // revision id.
    bool matches(const CanonicalDraftWorkspace &draft) const;

    bool operator==(const CanonicalWorkspaceInitialBinding &other) const = default;
};

// What the clinical note workspace page is opened with: the note, the
// patient and encounter it belongs to, and who was signed in when the
// arguments were made. A change of identity since then makes them stale.
// Only in memory: they have no JSON form.
class CanonicalWorkspaceRouteArgs {
    Q_GADGET
    Q_PROPERTY(QString noteId MEMBER noteId)
    Q_PROPERTY(QString patientId MEMBER patientId)
    Q_PROPERTY(QString encounterId MEMBER encounterId)

public:
    QString noteId;
    QString patientId;
    QString encounterId;
    // None lets the workspace take it from the first draft it loads.
    std::optional<QString> organizationId{};
    std::optional<CanonicalWorkspaceInitialBinding> initialBinding{};
    AuthIdentityBinding identityBinding{-1, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // Arguments made without a published binding are never current.
    ClinicalWorkspaceBindingPtr workspaceBinding{};

    // Still the same clinician, session, persona and persona version as when
    // made, no identity change under way, and every id an identifier.
    bool isCurrent() const;

    // Arguments for the identity signed in now; none when no clinical
    // binding is published or they would not be current.
    static std::optional<CanonicalWorkspaceRouteArgs>
    capture(const QString &encounterId, const QString &noteId, const QString &patientId);

    // One note of an encounter, for the identity the encounter was opened
    // with; checks nothing, as the workspace tests currency before it acts.
    static CanonicalWorkspaceRouteArgs forEncounterNote(const ClinicalEncounterRouteArgs &encounter,
                                                        const QString &noteId);

    // The ids only: the snapshots are compared through isCurrent.
    bool operator==(const CanonicalWorkspaceRouteArgs &other) const;
};

} // namespace np
