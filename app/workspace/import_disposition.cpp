/*
 * Gives a clinician's placement of an imported passage its wire name, its screen label and its
 * JSON form. The two name functions are kept apart so that a label can be reworded without
 * touching what toJson() sends.
 */
#include "app/workspace/import_disposition.h"

using namespace Qt::StringLiterals;

namespace np {

QString importDispositionWireValue(ImportDisposition disposition)
{
    switch (disposition) {
    case ImportDisposition::retainAll:
        return u"retain_all"_s;
    case ImportDisposition::clinicianRewrite:
        return u"clinician_rewrite"_s;
    case ImportDisposition::deliberateOmission:
        return u"deliberate_omission"_s;
    }
    return {};
}

QString importDispositionLabel(ImportDisposition disposition)
{
    switch (disposition) {
    case ImportDisposition::retainAll:
        return u"Keep all text"_s;
    case ImportDisposition::clinicianRewrite:
        return u"Revise this passage"_s;
    case ImportDisposition::deliberateOmission:
        return u"Omit from the note"_s;
    }
    return {};
}

CanonicalImportDisposition::CanonicalImportDisposition(QString blockId, ImportDisposition disposition,
                                                       QStringList fieldPaths)
    : m_blockId(std::move(blockId))
    , m_disposition(disposition)
    , m_fieldPaths(std::move(fieldPaths))
{
}

nlohmann::ordered_json CanonicalImportDisposition::toJson() const
{
    // Made an array explicitly: a default JSON value is null, and a placement without paths, such
    // as an omission, has to be sent as [].
    nlohmann::ordered_json paths = nlohmann::ordered_json::array();
    for (const QString &path : m_fieldPaths)
        paths.push_back(path.toStdString());
    // A braced list of pairs that each start with a string becomes a JSON object, its members in
    // this order.
    return {{"blockId", m_blockId.toStdString()},
            {"disposition", importDispositionWireValue(m_disposition).toStdString()},
            {"fieldPaths", std::move(paths)}};
}

QString CanonicalImportDisposition::toString() const
{
    return u"CanonicalImportDisposition"_s;
}

} // namespace np
