/*
 * Lets a binding be built only from an exact id and an in-range version, and compares bindings by
 * both.
 */
#include "app/dictation/dictation_draft_open_binding.h"

#include <stdexcept>
#include <utility>

namespace np {

DictationDraftOpenBinding::DictationDraftOpenBinding(QString noteId, qint64 version)
    : m_noteId(std::move(noteId))
    , m_version(version)
{
    // Checks the member, because the parameter has already been moved from.
    const QString trimmed = m_noteId.trimmed();
    if (trimmed.isEmpty() || trimmed != m_noteId || m_version < 1 || m_version > maxVersion)
        throw std::invalid_argument("An exact Dictation draft and version are required");
}

bool DictationDraftOpenBinding::operator==(const DictationDraftOpenBinding &other) const
{
    return m_noteId == other.m_noteId && m_version == other.m_version;
}

} // namespace np
