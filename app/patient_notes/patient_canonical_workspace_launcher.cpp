#include "app/patient_notes/patient_canonical_workspace_launcher.h"

#include "foundation/provider_container.h"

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

} // namespace np
