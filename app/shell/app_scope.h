#pragma once

#include "app/account/local_caches.h"
#include "app/ambient/device_journal_storage.h"
#include "app/ambient/pending_upload_queue.h"
#include "app/ambient/recording_platform.h"
#include "app/ambient/recording_vault.h"
#include "app/identity/identity_registry.h"
#include "app/ui/screen_wake_coordinator.h"
#include "foundation/provider_container.h"

#include <memory>
#include <optional>
#include <vector>

namespace np {

// What the shell owns for the whole run: the application's state container
// (every process-wide owner lives in it) and the installation of its
// identity registry behind the static names the application uses, and of
// the device's recovery journal storage once the platform is known.
class AppScope {
public:
    explicit AppScope(std::vector<ProviderOverride> overrides);
    ~AppScope();
    AppScope(const AppScope &) = delete;
    AppScope &operator=(const AppScope &) = delete;

    ProviderContainer &container() const { return *m_container; }
    const std::shared_ptr<ProviderContainer> &sharedContainer() const { return m_container; }

    // Creates the recording vault over the host's secure store and
    // application-support directory and installs it behind the static names
    // of the recording files, for the rest of the run. Only a container
    // given the host's platform services can do this.
    void installRecordingVault();
    // The same for the device storage of the recovery journal, over the
    // host's secure store.
    void installDeviceJournalStorage();
    // The same for the pending upload list, over the secure store and the
    // preference store it migrates from.
    void installPendingUploadQueue();
    // The same for the microphone and the machine's description, over the
    // host's microphone facility.
    void installRecordingPlatform();
    // Creates the screen wake coordinator over the host's wake lock and
    // preference store and installs it behind the static names of
    // ScreenWakeService, for the rest of the run. Only a container given
    // platform services with both can do this.
    void installScreenWake();
    // The same for the local caches' key and preference store, behind the
    // static names of the cache services.
    void installLocalCaches();

private:
    std::shared_ptr<ProviderContainer> m_container;
    std::shared_ptr<IdentityRegistry> m_identity;
    IdentityRegistry::Installation m_installation;
    std::shared_ptr<RecordingVault> m_recordingVault;
    std::optional<RecordingVault::Installation> m_recordingVaultInstallation;
    std::shared_ptr<LocalCaches> m_localCaches;
    std::optional<LocalCaches::Installation> m_localCachesInstallation;
    std::shared_ptr<DeviceJournalStorage> m_journalStorage;
    std::optional<DeviceJournalStorage::Installation> m_journalInstallation;
    std::shared_ptr<PendingUploadQueueStore> m_pendingUploads;
    std::optional<PendingUploadQueueStore::Installation> m_pendingUploadsInstallation;
    std::shared_ptr<ScreenWakeCoordinator> m_screenWake;
    std::optional<ScreenWakeCoordinator::Installation> m_screenWakeInstallation;
    // The microphone and the machine's description for every recording of the run.
    std::shared_ptr<RecordingPlatform> m_recordingPlatform;
    std::optional<RecordingPlatform::Installation> m_recordingPlatformInstallation;
};

} // namespace np
