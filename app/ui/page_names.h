#pragma once

#include <QLatin1String>

// Pages that one module's screen places inside itself, built through the
// navigator by these names so that the screen links none of their modules.
namespace np::page {

inline constexpr QLatin1String encounterDocumentationModeSelection{"EncounterDocumentationModeSelectionPage"};
inline constexpr QLatin1String ambientEncounterRoute{"AmbientEncounterRoute"};
inline constexpr QLatin1String dictationEncounterWorkspace{"DictationEncounterWorkspace"};
inline constexpr QLatin1String canonicalWorkspaceRoute{"CanonicalWorkspaceRoute"};
inline constexpr QLatin1String patientCareTeamWorkspace{"PatientCareTeamWorkspace"};

} // namespace np::page
