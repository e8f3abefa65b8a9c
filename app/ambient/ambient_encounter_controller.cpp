#include "app/ambient/ambient_encounter_controller.h"

#include "app/ambient/ambient_capture_controller.h"
#include "app/ambient/ambient_operation_controller.h"
#include "app/ambient/ambient_operation_gateway.h"
#include "app/ambient/ambient_recovery_journal.h"
#include "app/identity/identity_registry.h"

#include <utility>

namespace np {

QString toString(AmbientEncounterState state)
{
    switch (state) {
    case AmbientEncounterState::loading:
        return QStringLiteral("loading");
    case AmbientEncounterState::setup:
        return QStringLiteral("setup");
    case AmbientEncounterState::capturing:
        return QStringLiteral("capturing");
    case AmbientEncounterState::recorded:
        return QStringLiteral("recorded");
    case AmbientEncounterState::uploading:
        return QStringLiteral("uploading");
    case AmbientEncounterState::processing:
        return QStringLiteral("processing");
    case AmbientEncounterState::needsAttention:
        return QStringLiteral("needsAttention");
    case AmbientEncounterState::closed:
        return QStringLiteral("closed");
    }
    return {};
}

AmbientEncounterController::AmbientEncounterController(IdentityRegistry &identity,
                                                       DeviceFactory deviceFactory,
                                                       std::shared_ptr<AmbientOperationGateway> gateway,
                                                       std::shared_ptr<AmbientRecoveryJournal> journal,
                                                       QString patientId, RecordingRemover remover,
                                                       RecordingDiscarder discarder, QObject *parent)
    : QObject(parent)
    , m_identity(identity)
    , m_deviceFactory(std::move(deviceFactory))
    , m_gateway(std::move(gateway))
    , m_journal(std::move(journal))
    , m_patientId(std::move(patientId))
    , m_remover(std::move(remover))
    , m_discarder(std::move(discarder))
    , m_operation(std::make_unique<AmbientOperationController>(identity, m_gateway))
{
}

AmbientEncounterController::~AmbientEncounterController()
{
    dispose();
}

QCoro::Task<void> AmbientEncounterController::initialize()
{
    co_return;
}

void AmbientEncounterController::selectProfile(const CanonicalNoteProfile &) {}

void AmbientEncounterController::selectProfileAt(int) {}

QCoro::Task<void> AmbientEncounterController::startRecording()
{
    co_return;
}

QCoro::Task<void> AmbientEncounterController::finishRecording()
{
    co_return;
}

QCoro::Task<void> AmbientEncounterController::restartMicrophone()
{
    co_return;
}

QCoro::Task<void> AmbientEncounterController::retry()
{
    co_return;
}

bool AmbientEncounterController::canDiscardRecording() const
{
    return false;
}

QCoro::Task<void> AmbientEncounterController::discardRecording()
{
    co_return;
}

bool AmbientEncounterController::canLeave() const
{
    return true;
}

void AmbientEncounterController::invalidate() {}

void AmbientEncounterController::dispose()
{
    m_disposed = true;
}

bool AmbientEncounterController::microphoneNeverStarted() const
{
    return false;
}

} // namespace np
