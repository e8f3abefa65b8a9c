/*
 * Turns a stored capture word into a mode after trimming and lower-casing, so " Ambient " gives
 * Nolder, while absent, empty or unknown text gives none, not a default.
 */
#include "app/ambient/encounter_documentation_mode.h"

namespace np {

std::optional<EncounterDocumentationMode>
documentationModeForCaptureMode(const std::optional<QString> &captureMode)
{
    if (!captureMode)
        return std::nullopt;
    const QString word = captureMode->trimmed().toLower();
    if (word == QLatin1String("ambient"))
        return EncounterDocumentationMode::Nolder;
    if (word == QLatin1String("dictation"))
        return EncounterDocumentationMode::Dictation;
    return std::nullopt;
}

} // namespace np
