#include "app/dictation/dictation_lifecycle_controller.h"

#include "app/workspace/clinician_signature_preferences.h"

#include <stdexcept>

namespace np {

[[noreturn]] void dictationLifecycleNotBuilt();

void DictationLifecycleController::updateAttestedText(const QString &)
{
    dictationLifecycleNotBuilt();
}

void DictationLifecycleController::revertCue(const QString &)
{
    dictationLifecycleNotBuilt();
}

QCoro::Task<void> DictationLifecycleController::saveDraftNow()
{
    dictationLifecycleNotBuilt();
    co_return;
}

QCoro::Task<void> DictationLifecycleController::pause()
{
    dictationLifecycleNotBuilt();
    co_return;
}

QCoro::Task<void> DictationLifecycleController::resume()
{
    dictationLifecycleNotBuilt();
    co_return;
}

QCoro::Task<void> DictationLifecycleController::finish()
{
    dictationLifecycleNotBuilt();
    co_return;
}

QCoro::Task<nlohmann::ordered_json>
DictationLifecycleController::sign(bool, bool, std::optional<DictationRevisionRequest>, ClinicianSignaturePreferences)
{
    dictationLifecycleNotBuilt();
    co_return {};
}

} // namespace np
