/*
 * Answers questions about a parsed note: which status group it falls in, and whether it directly
 * follows another revision with its clinical content unchanged. Both public successor checks end
 * in the same private comparison, which returns false at the first difference it meets. The checks
 * only read the two objects and keep no state between calls.
 */
#include "app/workspace/draft_workspace.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace np {

bool CanonicalDraftWorkspace::isEditable() const
{
    return m_status == u"draft"_s || m_status == u"in-progress"_s || m_status == u"preliminary"_s;
}

bool CanonicalDraftWorkspace::isSigned() const
{
    return m_status == u"final"_s || m_status == u"amended"_s;
}

bool CanonicalDraftWorkspace::hasHistoryConflictWarning() const
{
    return m_warningCodes.contains(u"history_conflict"_s);
}

bool CanonicalDraftWorkspace::isMdmOnlySuccessorOf(const CanonicalDraftWorkspace &previous) const
{
    return isBillingOnlySuccessorOf(previous);
}

bool CanonicalDraftWorkspace::isTimeOnlySuccessorOf(const CanonicalDraftWorkspace &previous) const
{
    return isBillingOnlySuccessorOf(previous);
}

namespace {

// Two absent addenda count as equal and one absent as different; only when both exist does matches
// decide.
bool sameAddendum(const std::optional<CanonicalAddendum> &a, const std::optional<CanonicalAddendum> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->matches(b);
}

// Path, text, fact references and edited mark; how the editor lays a field
// out (label, group, first visibility) may change with a billing save.
bool sameClinicalContent(const QList<CanonicalClinicalField> &a, const QList<CanonicalClinicalField> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].text != b[i].text || a[i].factRefs != b[i].factRefs
            || a[i].edited != b[i].edited)
            return false;
    }
    return true;
}

} // namespace

bool CanonicalDraftWorkspace::isBillingOnlySuccessorOf(const CanonicalDraftWorkspace &previous) const
{
    const CanonicalDraftWorkspace &p = previous;
    if (m_noteId != p.m_noteId || m_encounterId != p.m_encounterId || m_patientId != p.m_patientId
        || m_organizationId != p.m_organizationId)
        return false;
    // Equal statuses are required first, so testing this object's status for editability covers
    // both revisions.
    if (m_captureMode != p.m_captureMode || m_status != p.m_status || !isEditable())
        return false;
    // The maximum is ruled out first because adding 1 to it would overflow a signed integer.
    // Otherwise only the direct next number passes: after 7, 8 does and 9 does not.
    if (p.m_noteVersion == std::numeric_limits<qint64>::max() || m_noteVersion != p.m_noteVersion + 1)
        return false;
    // An absent parent never equals a revision id, so a revision without a parent fails here.
    if (m_parentRevisionId != p.m_revisionId || m_revisionId == p.m_revisionId)
        return false;
    if (!m_profile.sameTemplate(p.m_profile))
        return false;
    if (m_completeForSignOff != p.m_completeForSignOff)
        return false;
    if (m_warningCodes != p.m_warningCodes)
        return false;
    if (!sameAddendum(m_addendum, p.m_addendum))
        return false;
    if (m_missingSignOffItems != p.m_missingSignOffItems)
        return false;
    return sameClinicalContent(m_fields, p.m_fields);
}

QString CanonicalDraftWorkspace::toString() const
{
    return u"CanonicalDraftWorkspace"_s;
}

QString CanonicalImportReview::toString() const
{
    return u"CanonicalImportReview"_s;
}

} // namespace np
