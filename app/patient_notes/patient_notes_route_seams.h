#pragma once

#include "app/encounters/note.h"
#include "app/patient_notes/patient_notes_documents.h"
#include "app/patient_notes/patient_notes_workspace_route_args.h"
#include "app/patients/patient.h"
#include "app/workspace/draft_workspace.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace np {

class ProviderContainer;

// The page that reopens an older (not dictated) draft, and what it is
// given. The notes workspace pushes it inside its own scope guard.
struct PatientLegacyDraftEditorPage {
    QUrl page;
    QVariantMap properties;
};

// Builds the older note editor for a draft of the notes workspace. The
// default is the note screen of the notes module with the note and the
// patient; the editor reaches the server through the session's authorised
// client, so no token is handed to it.
using PatientLegacyDraftEditorBuilder =
    std::function<PatientLegacyDraftEditorPage(const Note &note, const Patient &patient)>;
extern const Provider<PatientLegacyDraftEditorBuilder> patientLegacyDraftEditorBuilderProvider;

// What the notes workspace asks of the signed note's clinical workspace.
struct PatientSignedCanonicalWorkspaceLookup {
    PatientNotesWorkspaceRouteArgs::Ptr arguments;
    QUrl baseUri;
    PatientSignedNoteSnapshot snapshot;
    std::function<bool()> sourceStillCurrent;
};

// Loads the clinical note workspace of a signed note. The default loads it
// inside the session guard with a client of its own, only while the
// arguments and the caller are current (std::logic_error "Patient notes
// workspace is unavailable." otherwise); failures of the load come back as
// CanonicalWorkspaceException.
using PatientSignedCanonicalWorkspaceResolver = std::function<QCoro::Task<CanonicalDraftWorkspace>(
    ProviderContainer &container, PatientSignedCanonicalWorkspaceLookup lookup)>;
extern const Provider<PatientSignedCanonicalWorkspaceResolver>
    patientSignedCanonicalWorkspaceResolverProvider;

// Opens one patient's notes workspace, on its Care Team tab when asked; the
// caller does not wait for it. The default pushes the workspace page on the
// application's navigator.
using PatientWorkspaceLauncher =
    std::function<void(PatientNotesWorkspaceRouteArgs::Ptr args, bool startOnCareTeam)>;
extern const Provider<PatientWorkspaceLauncher> patientWorkspaceLauncherProvider;

// The page of the notes workspace, for whoever pushes it with "args" and
// "startOnCareTeam".
QUrl patientNotesWorkspaceRouteUrl();

} // namespace np
