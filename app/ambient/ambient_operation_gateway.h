#pragma once

#include "app/ambient/ambient_generation_request.h"
#include "app/ambient/ambient_note_operation.h"
#include "app/ambient/ambient_recorded_audio.h"
#include "app/ambient/ambient_recovery_request.h"
#include "app/workspace/note_profile.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace np {

// What the ambient encounter flow asks of the backend for one encounter.
// Every call may end as CanonicalWorkspaceSuperseded once the owner changed
// or the gateway closed, or as CanonicalWorkspaceException.
class AmbientOperationGateway {
public:
    virtual ~AmbientOperationGateway();

    // Whether results may still be applied.
    virtual bool isCurrent() const = 0;
    // Passes when the encounter is the patient's and not deleted; 403
    // "AMBIENT_ENCOUNTER_CONTEXT_CHANGED" otherwise.
    virtual QCoro::Task<void> verifyEncounter(QString patientId) = 0;
    // The note profiles ambient capture may use, in server order.
    virtual QCoro::Task<QList<CanonicalNoteProfile>> profiles() = 0;
    // The encounter's current operation, or none.
    virtual QCoro::Task<std::optional<AmbientNoteOperation>> current() = 0;
    virtual QCoro::Task<AmbientNoteOperation> start(AmbientGenerationRequest request) = 0;
    virtual QCoro::Task<AmbientNoteOperation> read(QString operationId) = 0;
    virtual QCoro::Task<AmbientNoteOperation> retry(AmbientRecoveryRequest request) = 0;
    // Delivers the finished recording once and gives the server's recording id.
    virtual QCoro::Task<QString> uploadRecording(AmbientRecordedAudio audio, QString patientId) = 0;
    // Idempotent; ends the gateway for good.
    virtual void close() = 0;
};

} // namespace np
