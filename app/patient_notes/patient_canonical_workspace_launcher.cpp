/*
 * Links a patient's notes to the clinical note workspace. The provided launcher moves its
 * arguments into one opening and returns the task of openCanonicalWorkspace, while
 * canonicalWorkspaceArgsFor builds those arguments from a draft route and from the bindings of
 * whoever opened the notes.
 */
#include "app/patient_notes/patient_canonical_workspace_launcher.h"

#include "foundation/provider_container.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace np {

const Provider<PatientCanonicalWorkspaceLauncher> patientCanonicalWorkspaceLauncherProvider([](Ref &) {
    return std::make_shared<PatientCanonicalWorkspaceLauncher>([](ProviderContainer &container,
                                                                  CanonicalWorkspaceRouteArgs args,
                                                                  std::function<bool()> sourceStillCurrent) {
        return openCanonicalWorkspace(
            CanonicalWorkspaceOpening(container, std::move(args), std::move(sourceStillCurrent)));
    });
});

CanonicalWorkspaceRouteArgs canonicalWorkspaceArgsFor(const PatientCanonicalDraftRoute &route,
                                                      const PatientNotesWorkspaceRouteArgs &owner)
{
    // The route holds a 64-bit version but the binding takes an int. 2147483647 still passes,
    // 2147483648 throws here; without this test the cast below would hand on a different version.
    if (route.noteVersion > std::numeric_limits<int>::max())
        throw std::logic_error("The draft cannot be resumed. Open patient Notes.");
    CanonicalWorkspaceRouteArgs args;
    args.noteId = route.noteId;
    args.patientId = route.patientId;
    args.encounterId = route.encounterId;
    args.organizationId = route.organizationId;
    args.initialBinding = CanonicalWorkspaceInitialBinding{
        route.profileId, route.profileVersion, static_cast<int>(route.noteVersion), route.revisionId};
    args.identityBinding = owner.identityBinding();
    args.workspaceBinding = owner.workspaceBinding();
    return args;
}

} // namespace np
