/*
 * Links an addendum to the note it amends. The constructor checks both values, so toJson has only
 * an empty reason left to refuse.
 */
#include "app/workspace/addendum.h"

#include "foundation/format_exception.h"
#include "foundation/identifiers.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace np {

CanonicalAddendum::CanonicalAddendum(const QString &targetNoteId, const QString &reason)
    : m_targetNoteId(targetNoteId)
    , m_reason(reason.trimmed())
{
    // Both checks use the members, so spaces around the reason do not count towards the limit. The
    // length is in UTF-16 units: a character outside the basic plane counts as two.
    if (!isValidIdentifier(m_targetNoteId) || m_reason.size() > maxReasonLength)
        throw FormatException(u"Unsupported addendum relationship"_s);
}

nlohmann::ordered_json CanonicalAddendum::toJson() const
{
    if (m_reason.isEmpty())
        throw std::invalid_argument("Review the addendum summary");
    return {{"type", "addendum"},
            {"targetNoteId", m_targetNoteId.toStdString()},
            {"reason", m_reason.toStdString()}};
}

bool CanonicalAddendum::matches(const std::optional<CanonicalAddendum> &other) const
{
    return other && other->m_targetNoteId == m_targetNoteId && other->m_reason == m_reason;
}

QString CanonicalAddendum::toString() const
{
    return u"CanonicalAddendum"_s;
}

} // namespace np
