#pragma once

#include "app/ambient/recording_platform.h"
#include "app/ambient/recording_vault.h"
#include "app/identity/identity_registry.h"
#include "app/ui/screen_wake_coordinator.h"
#include "foundation/provider_container.h"

#include <memory>
#include <optional>
#include <vector>

namespace np {

struct PlatformServices;

// What the shell owns for the whole run: the application's state container
// (every process-wide owner lives in it) and the installation of its
// identity registry and, where the host has a wake lock, of its screen wake
// coordinator behind the static names the application uses. `services` are
// the ones the overrides hand to the container, if any.
class AppScope {
public:
    explicit AppScope(std::vector<ProviderOverride> overrides, PlatformServices *services = nullptr);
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

private:
    std::shared_ptr<ProviderContainer> m_container;
    std::shared_ptr<IdentityRegistry> m_identity;
    IdentityRegistry::Installation m_installation;
    std::shared_ptr<ScreenWakeCoordinator> m_screenWake;
    std::optional<ScreenWakeCoordinator::Installation> m_screenWakeInstallation;
    std::shared_ptr<RecordingVault> m_recordingVault;
    std::optional<RecordingVault::Installation> m_recordingVaultInstallation;
    // The microphone and the machine's description for every recording of the run.
    std::shared_ptr<RecordingPlatform> m_recordingPlatform;
    std::optional<RecordingPlatform::Installation> m_recordingPlatformInstallation;
};

} // namespace np
