#pragma once

#include <QString>

#include <optional>

namespace np {

// "Progress Note", "Consultation Note", "History & Physical", "Discharge
// Summary" for the known template keys (current and older names, in any
// case, blanks around them ignored); "Transient Note" for anything else.
QString transientNoteTemplateLabel(const std::optional<QString> &noteTemplate);

} // namespace np
