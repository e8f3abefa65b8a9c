#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace np {

// How an encounter is documented: the conversation captured and a draft
// prepared from it, or a note the clinician dictates.
namespace EncounterDocumentation {
Q_NAMESPACE

enum class Mode { Nolder, Dictation };
Q_ENUM_NS(Mode)

} // namespace EncounterDocumentation

using EncounterDocumentationMode = EncounterDocumentation::Mode;

// A stored capture mode as a documentation mode: only the two words, in any
// case and with blanks around them, name one.
std::optional<EncounterDocumentationMode>
documentationModeForCaptureMode(const std::optional<QString> &captureMode);

} // namespace np
