#include "app/ambient/ambient_recovery_request.h"

#include "app/ambient/ambient_generation_request.h"
#include "app/ambient/ambient_note_operation.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace np {

AmbientRecoveryRequest::AmbientRecoveryRequest(bool acknowledgeNewInference,
                                               const AmbientNoteOperation &operation,
                                               const QString &recoveryId)
    : m_operationId(operation.operationId())
    , m_expectedRecoveryRevision(operation.recoveryRevision())
{
    // A retry that would replace the generated result is sent only once the
    // clinician has accepted that a new result will be produced.
    if (!operation.canRetry() || !isAmbientOperationId(recoveryId)
        || (operation.needsInferenceConfirmation() && !acknowledgeNewInference))
        throw std::invalid_argument("This recovery needs the current saved state and clinical action");

    const nlohmann::ordered_json body = {
        {"contractVersion", "ambient-master-note-operation-v1"},
        {"recoveryId", recoveryId.toStdString()},
        {"expectedRecoveryRevision", m_expectedRecoveryRevision},
        {"acknowledgeNewInference", acknowledgeNewInference},
    };
    m_body = QString::fromStdString(body.dump());
}

bool AmbientRecoveryRequest::acceptsReply(const AmbientNoteOperation &reply) const
{
    // Both revisions are non-negative, so their difference cannot overflow
    // where "expected plus one" could.
    return reply.operationId() == m_operationId && reply.recoveryRevision() - m_expectedRecoveryRevision == 1;
}

QString AmbientRecoveryRequest::toString() const
{
    return u"AmbientRecoveryRequest"_s;
}

} // namespace np
