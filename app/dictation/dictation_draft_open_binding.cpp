#include "app/dictation/dictation_draft_open_binding.h"

namespace np {

bool DictationDraftOpenBinding::operator==(const DictationDraftOpenBinding &other) const
{
    return noteId == other.noteId && version == other.version;
}

} // namespace np
