#pragma once

#include "app/workspace/coding_workspace.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace np {

// One clinician or workspace action on the coding record, bound to the exact
// versions of the record it was decided on. The body is written once, so
// every attempt of the same operation sends the same text and the server can
// tell a repeat by its operation id.
class CanonicalCodingOperation {
public:
    // Refuses an operation id that is no coding identifier.
    CanonicalCodingOperation(const nlohmann::ordered_json &action, const CanonicalCodingWorkspace &record,
                             const QString &operationId);

    const QString &noteId() const { return m_noteId; }
    const QString &operationId() const { return m_operationId; }
    // The JSON request body, compact.
    const QString &body() const { return m_body; }
    qint64 expectedCodingVersion() const { return m_expectedCodingVersion; }

    QString toString() const { return QStringLiteral("CanonicalCodingOperation"); }

private:
    QString m_noteId;
    QString m_operationId;
    QString m_body;
    qint64 m_expectedCodingVersion = 0;
};

} // namespace np
