#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

class CanonicalDraftWorkspace;

// The five kinds of file a saved note can be exported as. Only the names
// matter: a format travels and is compared by its name.
enum class CanonicalExportFormat { pdf, txt, fhir, ccda, preview };

// "pdf", "txt", "fhir", "ccda", "preview": the form on the wire.
QString exportFormatName(CanonicalExportFormat format);
// "C-CDA" for ccda, the name in capitals for the others.
QString exportFormatLabel(CanonicalExportFormat format);
// fhir and ccda: the documents offered to other systems after signing.
bool isExchangeFormat(CanonicalExportFormat format);
// The format whose name is `name`, or none.
std::optional<CanonicalExportFormat> exportFormatNamed(QStringView name);

// The identity of one saved version of a note: sent as "workspace" with every
// export and exchange request, and required back unchanged in every answer,
// so a file made from another version is never taken for this one.
class CanonicalExportSnapshot {
public:
    // The ten values of the note's draft document, in the order they are sent.
    CanonicalExportSnapshot(const QString &noteId, const QString &patientId, const QString &encounterId,
                            const QString &organizationId, qint64 noteVersion, const QString &revisionId,
                            const QString &contentFingerprint, const QString &status,
                            const QString &profileId, const QString &profileVersion);

    // {"noteId", "patientId", "encounterId", "organizationId", "noteVersion",
    // "revisionId", "contentFingerprint", "status", "profileId",
    // "profileVersion"}, in that order; read-only.
    const nlohmann::ordered_json &workspace() const { return m_workspace; }

    // The snapshot of a saved note version.
    static CanonicalExportSnapshot fromWorkspace(const CanonicalDraftWorkspace &draft);

    QString noteId() const;
    // The note is "final" or "amended".
    bool isSigned() const;

    // True when `value` is an object with exactly the snapshot's keys and, for
    // each, an equal value. Numbers are compared as written: an integer is
    // never equal to the same number written with a fraction, since the
    // answer must echo the version unchanged. Never throws.
    bool matchesJson(const nlohmann::ordered_json &value) const;
    // The document is the very note version this snapshot was made from.
    bool matches(const CanonicalDraftWorkspace &draft) const;

    // Holds ids: prints as its class name alone.
    QString toString() const;

private:
    nlohmann::ordered_json m_workspace;
};

} // namespace np
