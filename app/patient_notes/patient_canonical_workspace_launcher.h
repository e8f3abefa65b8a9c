#pragma once

#include "app/workspace/workspace_opening.h"
#include "app/workspace/workspace_route_args.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace np {

class ProviderContainer;

// Opens the clinical note workspace from a patient's notes and returns once
// the clinician has left it; `sourceStillCurrent` tells whether the caller
// still shows the same subject. Tests and other hosts replace it.
using PatientCanonicalWorkspaceLauncher = std::function<QCoro::Task<CanonicalWorkspaceOpenResult>(
    ProviderContainer &container, CanonicalWorkspaceRouteArgs args,
    std::function<bool()> sourceStillCurrent)>;
extern const Provider<PatientCanonicalWorkspaceLauncher> patientCanonicalWorkspaceLauncherProvider;

} // namespace np
