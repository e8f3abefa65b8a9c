/*
 * Builds and checks the arguments that open a note: its ids, tied to a snapshot of the signed-in
 * identity and the published clinical binding. capture takes both snapshots at the moment of the
 * call and returns arguments only if isCurrent accepts them. forEncounterNote copies the snapshots
 * the encounter already holds and leaves that check to its caller. An optional initial binding
 * adds the draft state expected; a partly filled one makes the arguments not current.
 */
#include "app/workspace/workspace_route_args.h"

#include "app/encounters/clinical_encounter_route_args.h"
#include "app/identity/auth_service.h"
#include "app/workspace/draft_workspace.h"
#include "foundation/identifiers.h"

namespace np {

// Trimming serves this test alone: the stored texts keep their spaces, and matches compares them
// exactly. The default note version of 0 fails.
bool CanonicalWorkspaceInitialBinding::isComplete() const
{
    return !noteTypeKey.trimmed().isEmpty() && !profileVersion.trimmed().isEmpty()
           && !revisionId.trimmed().isEmpty() && noteVersion > 0;
}

bool CanonicalWorkspaceInitialBinding::matches(const CanonicalDraftWorkspace &draft) const
{
    return draft.profile().noteTypeKey() == noteTypeKey && draft.profile().profileVersion() == profileVersion
           && draft.noteVersion() == noteVersion && draft.revisionId() == revisionId;
}

bool CanonicalWorkspaceRouteArgs::isCurrent() const
{
    if (!isCapturedIdentityCurrent(identityBinding, workspaceBinding))
        return false;
    if (initialBinding && !initialBinding->isComplete())
        return false;
    // A missing organization id passes, but one that is set has to be an identifier too.
    return isValidIdentifier(noteId) && isValidIdentifier(patientId) && isValidIdentifier(encounterId)
           && (!organizationId || isValidIdentifier(*organizationId));
}

std::optional<CanonicalWorkspaceRouteArgs> CanonicalWorkspaceRouteArgs::capture(const QString &encounterId,
                                                                                const QString &noteId,
                                                                                const QString &patientId)
{
    ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
    if (!published)
        return std::nullopt;
    CanonicalWorkspaceRouteArgs args{noteId, patientId, encounterId};
    args.identityBinding = AuthService::captureIdentityBinding();
    args.workspaceBinding = std::move(published);
    if (!args.isCurrent())
        return std::nullopt;
    return args;
}

CanonicalWorkspaceRouteArgs
CanonicalWorkspaceRouteArgs::forEncounterNote(const ClinicalEncounterRouteArgs &encounter,
                                              const QString &noteId)
{
    CanonicalWorkspaceRouteArgs args{noteId, encounter.patientId(), encounter.encounterId()};
    args.identityBinding = encounter.identityBinding();
    args.workspaceBinding = encounter.workspaceBinding();
    return args;
}

// The initial binding counts as well: the same note expected at version 3 and at version 4 gives
// unequal arguments.
bool CanonicalWorkspaceRouteArgs::operator==(const CanonicalWorkspaceRouteArgs &other) const
{
    return noteId == other.noteId && patientId == other.patientId && encounterId == other.encounterId
           && organizationId == other.organizationId && initialBinding == other.initialBinding;
}

} // namespace np
