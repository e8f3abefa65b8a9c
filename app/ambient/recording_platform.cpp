/*
 * Bundles the microphone, device information and version source from the host's services for the
 * recording code, borrowing all three; the provider throws when there is no microphone, while
 * either of the others may be null.
 */
#include "app/ambient/recording_platform.h"

#include "app/net/platform_services_provider.h"
#include "platform/app_version_info.h"
#include "platform/device_information.h"
#include "platform/microphone_recorder.h"

#include <stdexcept>

namespace np {

RecordingPlatform::RecordingPlatform(MicrophoneRecorder &microphone,
                                     const DeviceInformation *deviceInformation,
                                     const AppVersionInfo *versionInfo)
    : m_microphone(microphone)
    , m_deviceInformation(deviceInformation)
    , m_versionInfo(versionInfo)
{
}

const Provider<RecordingPlatform> recordingPlatformProvider([](Ref &ref) {
    // The host's services outlive the container and so this.
    const std::shared_ptr<PlatformServices> services = ref.read(platformServicesProvider);
    // Tested before the dereference below, since the constructor takes the microphone by reference
    // and a reference cannot stand for a missing one.
    if (!services->microphone)
        throw std::logic_error("the host built no microphone");
    return std::make_shared<RecordingPlatform>(*services->microphone, services->deviceInformation.get(),
                                               services->versionInfo.get());
});

} // namespace np
