#include "app/ambient/ambient_persona_clean_up.h"

#include "app/ambient/ambient_recovery_journal.h"
#include "app/ambient/pending_upload_queue.h"
#include "app/ambient/recording_storage_service.h"
#include "app/identity/auth_service.h"
#include "foundation/clean_up_event.h"

namespace np {

namespace {

// The signed-in clinician's own capture, as the journal has it now.
QCoro::Task<bool> captureLeftInJournal()
{
    const ClinicalWorkspaceBindingPtr signedIn = AuthService::clinicalWorkspaceBinding();
    const bool pending = co_await AmbientRecoveryJournal::hasPending(signedIn.get());
    co_return pending;
}

} // namespace

void subscribeAmbientToPersonaSwitch(CleanUpEvent &event, ProviderContainer &container)
{
    // Unreadable entries and a damaged list count too: what cannot be read
    // may still be a recording nobody uploaded.
    event.subscribePendingCheck([] { return PendingUploadQueue::hasPending(); });
    event.subscribePendingCheck([] { return captureLeftInJournal(); });
    event.subscribeDeletion([] { return RecordingStorageService::deleteAllLocalRecordings(); });
    event.subscribeDeletion([] { return AmbientRecoveryJournal::clearAll(); });
    ProviderContainer *const application = &container;
    event.subscribeReset([application] { refreshPendingUploads(*application); });
}

} // namespace np
