#include "app/dictation/dictation_lifecycle_controller.h"

#include "app/dictation/dictation_lifecycle_core.h"
#include "app/workspace/clinician_signature_preferences.h"

#include <stdexcept>

namespace np {

[[noreturn]] void dictationLifecycleNotBuilt();

// Stand-ins until the review side is built: streaming renders without an
// autosave, disposal has nothing to save, and a recovered draft keeps only
// the marks of an unchanged text.
void DictationLifecycleController::Core::markDraftDirty() {}

QCoro::Task<void> DictationLifecycleController::Core::runSaveDraftNow()
{
    co_return;
}

DictationFormattedDraft DictationFormattedDraft::withEditedText(const QString &newText) const
{
    if (newText == text)
        return *this;
    return DictationFormattedDraft{formatterVersion, newText, {}};
}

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
DictationLifecycleController::sign(bool, bool, std::optional<DictationRevisionRequest>,
                                   ClinicianSignaturePreferences)
{
    dictationLifecycleNotBuilt();
    co_return {};
}

} // namespace np
