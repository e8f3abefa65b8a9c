/*
 * Keeps a saved note version as one JSON object and decides whether an answer or a draft belongs
 * to it. The constructor fills the object and the other methods only read it. Both comparisons end
 * in matchesJson(), which demands the same keys and equal values. The format functions all rest on
 * exportFormatName(), so names, labels and lookup cannot drift apart.
 */
#include "app/workspace/export_snapshot.h"

#include "app/workspace/draft_workspace.h"

namespace np {

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The snapshot holds only texts and one integer; a value of another type in
// the answer, or a number written another way, is a different value.
bool sameEntry(const nlohmann::ordered_json &expected, const nlohmann::ordered_json &actual)
{
    if (expected.is_string())
        return actual.is_string()
               && actual.get_ref<const std::string &>() == expected.get_ref<const std::string &>();
    // Parsing stores a non-negative integer as unsigned, while the snapshot holds a signed one;
    // is_number_integer() accepts both and == compares their values. So 7 matches 7, but 7.0 is a
    // float and is refused.
    if (expected.is_number_integer())
        return actual.is_number_integer() && actual == expected;
    return false;
}

} // namespace

QString exportFormatName(CanonicalExportFormat format)
{
    switch (format) {
    case CanonicalExportFormat::pdf:
        return QStringLiteral("pdf");
    case CanonicalExportFormat::txt:
        return QStringLiteral("txt");
    case CanonicalExportFormat::fhir:
        return QStringLiteral("fhir");
    case CanonicalExportFormat::ccda:
        return QStringLiteral("ccda");
    case CanonicalExportFormat::preview:
        return QStringLiteral("preview");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QString exportFormatLabel(CanonicalExportFormat format)
{
    if (format == CanonicalExportFormat::ccda)
        return QStringLiteral("C-CDA");
    return exportFormatName(format).toUpper();
}

bool isExchangeFormat(CanonicalExportFormat format)
{
    return format == CanonicalExportFormat::fhir || format == CanonicalExportFormat::ccda;
}

std::optional<CanonicalExportFormat> exportFormatNamed(QStringView name)
{
    // The match is exact, so "FHIR" or an empty name finds nothing. A new format has to be added
    // to this list as well as to the switch.
    for (const auto format :
         {CanonicalExportFormat::pdf, CanonicalExportFormat::txt, CanonicalExportFormat::fhir,
          CanonicalExportFormat::ccda, CanonicalExportFormat::preview}) {
        if (name == exportFormatName(format))
            return format;
    }
    return std::nullopt;
}

CanonicalExportSnapshot::CanonicalExportSnapshot(const QString &noteId, const QString &patientId,
                                                 const QString &encounterId, const QString &organizationId,
                                                 qint64 noteVersion, const QString &revisionId,
                                                 const QString &contentFingerprint, const QString &status,
                                                 const QString &profileId, const QString &profileVersion)
    : m_workspace(nlohmann::ordered_json::object())
{
    // An ordered_json object keeps its keys in the order they are first assigned, so the order of
    // these statements is the order sent.
    m_workspace["noteId"] = utf8(noteId);
    m_workspace["patientId"] = utf8(patientId);
    m_workspace["encounterId"] = utf8(encounterId);
    m_workspace["organizationId"] = utf8(organizationId);
    m_workspace["noteVersion"] = noteVersion;
    m_workspace["revisionId"] = utf8(revisionId);
    m_workspace["contentFingerprint"] = utf8(contentFingerprint);
    m_workspace["status"] = utf8(status);
    m_workspace["profileId"] = utf8(profileId);
    m_workspace["profileVersion"] = utf8(profileVersion);
}

QString CanonicalExportSnapshot::noteId() const
{
    return QString::fromStdString(m_workspace["noteId"].get_ref<const std::string &>());
}

bool CanonicalExportSnapshot::isSigned() const
{
    const auto &status = m_workspace["status"].get_ref<const std::string &>();
    return status == "final" || status == "amended";
}

bool CanonicalExportSnapshot::matchesJson(const nlohmann::ordered_json &value) const
{
    // Equal sizes plus the lookup of each expected key rule out extra keys: an eleventh key fails
    // here, a renamed one fails in the loop. The order of the keys in the answer does not matter.
    if (!value.is_object() || value.size() != m_workspace.size())
        return false;
    for (auto entry = m_workspace.begin(); entry != m_workspace.end(); ++entry) {
        const auto found = value.find(entry.key());
        if (found == value.end() || !sameEntry(*entry, *found))
            return false;
    }
    return true;
}

QString CanonicalExportSnapshot::toString() const
{
    return QStringLiteral("CanonicalExportSnapshot");
}

CanonicalExportSnapshot CanonicalExportSnapshot::fromWorkspace(const CanonicalDraftWorkspace &draft)
{
    return CanonicalExportSnapshot(draft.noteId(), draft.patientId(), draft.encounterId(),
                                   draft.organizationId(), draft.noteVersion(), draft.revisionId(),
                                   draft.contentFingerprint(), draft.status(), draft.profile().noteTypeKey(),
                                   draft.profile().profileVersion());
}

bool CanonicalExportSnapshot::matches(const CanonicalDraftWorkspace &draft) const
{
    // A second snapshot is built from the draft, so a change of status alone, such as "final" to
    // "amended", already breaks the match.
    return matchesJson(fromWorkspace(draft).workspace());
}

} // namespace np
