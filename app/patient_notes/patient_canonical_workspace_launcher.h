#pragma once

#include "app/patient_notes/patient_notes_documents.h"
#include "app/patient_notes/patient_notes_workspace_route_args.h"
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

// The clinical note workspace's arguments for a draft found through a
// patient's notes, bound to whoever opened those notes. Throws
// std::logic_error when the draft's version cannot be carried.
CanonicalWorkspaceRouteArgs canonicalWorkspaceArgsFor(const PatientCanonicalDraftRoute &route,
                                                      const PatientNotesWorkspaceRouteArgs &owner);

} // namespace np
