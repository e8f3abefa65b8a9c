#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace np {

// How the clinician placed one passage kept from a converted note.
enum class ImportDisposition {
    retainAll,          // kept as written
    clinicianRewrite,   // revised by the clinician
    deliberateOmission, // left out of the note
};

// "retain_all", "clinician_rewrite", "deliberate_omission".
QString importDispositionWireValue(ImportDisposition disposition);
// What the review screen calls it.
QString importDispositionLabel(ImportDisposition disposition);

// One placement, as the "resolve_import" draft operation carries it.
class CanonicalImportDisposition {
public:
    CanonicalImportDisposition(QString blockId, ImportDisposition disposition, QStringList fieldPaths);

    const QString &blockId() const { return m_blockId; }
    ImportDisposition disposition() const { return m_disposition; }
    const QStringList &fieldPaths() const { return m_fieldPaths; }

    // {"blockId", "disposition": the wire value, "fieldPaths"}.
    nlohmann::ordered_json toJson() const;

    QString toString() const;

private:
    QString m_blockId;
    ImportDisposition m_disposition;
    QStringList m_fieldPaths;
};

} // namespace np
