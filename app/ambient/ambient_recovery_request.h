#pragma once

#include <QString>

namespace np {

class AmbientNoteOperation;

// The body of a request asking the server to retry a stopped note
// operation, held as its finished JSON text: {"contractVersion",
// "recoveryId", "expectedRecoveryRevision", "acknowledgeNewInference"},
// keys in that order.
class AmbientRecoveryRequest {
public:
    // Throws std::invalid_argument "This recovery needs the current saved
    // state and clinical action" unless the operation may be retried, the
    // recovery id is an id of at least 12 characters, and a retry that
    // would generate a new result is acknowledged.
    AmbientRecoveryRequest(bool acknowledgeNewInference, const AmbientNoteOperation &operation,
                           const QString &recoveryId);

    const QString &operationId() const { return m_operationId; }
    qint64 expectedRecoveryRevision() const { return m_expectedRecoveryRevision; }
    const QString &body() const { return m_body; }

    // A reply answers this request only when it is the same operation one
    // recovery revision further on.
    bool acceptsReply(const AmbientNoteOperation &reply) const;

    // Never the body.
    QString toString() const;

private:
    QString m_operationId;
    qint64 m_expectedRecoveryRevision;
    QString m_body;
};

} // namespace np
