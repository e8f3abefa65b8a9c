/*
 * Turns one coding action and the record it was decided on into a finished JSON request body, all
 * in the constructor. The values are copied, so later changes to the record leave the operation as
 * it was.
 */
#include "app/workspace/coding_operation.h"

namespace np {

CanonicalCodingOperation::CanonicalCodingOperation(const nlohmann::ordered_json &action,
                                                   const CanonicalCodingWorkspace &record,
                                                   const QString &operationId)
    : m_noteId(record.noteId)
    , m_operationId(codingId(nlohmann::ordered_json(operationId.toStdString())))
    , m_expectedCodingVersion(record.codingVersion)
{
    const auto text = [](const QString &value) { return nlohmann::ordered_json(value.toStdString()); };
    // Takes the id already passed through codingId(), not the raw argument. A record without a
    // coding revision still sends that key, as null.
    const nlohmann::ordered_json body{
        {"operationId", text(m_operationId)},
        {"expectedNoteVersion", record.noteVersion},
        {"expectedMasterRevisionId", text(record.masterRevisionId)},
        {"expectedSourceFingerprint", text(record.sourceFingerprint)},
        {"expectedCodingRevisionId",
         record.codingRevisionId ? text(*record.codingRevisionId) : nlohmann::ordered_json(nullptr)},
        {"expectedCodingVersion", record.codingVersion},
        {"action", action},
    };
    m_body = QString::fromStdString(body.dump());
}

} // namespace np
