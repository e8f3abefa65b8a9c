#pragma once

#include "foundation/installed.h"
#include "foundation/provider.h"

namespace np {

class AppVersionInfo;
class DeviceInformation;
class MicrophoneRecorder;

// The machine's side of a recording, for every RecordingManager of the run:
// the microphone, what the machine says about itself, and the application's
// version. The shell installs the one made from the host's services; a test
// installs its own.
class RecordingPlatform : public Installed<RecordingPlatform> {
public:
    // None of them owned; they outlive this. The last two may be absent.
    RecordingPlatform(MicrophoneRecorder &microphone, const DeviceInformation *deviceInformation,
                      const AppVersionInfo *versionInfo);

    MicrophoneRecorder &microphone() const { return m_microphone; }
    const DeviceInformation *deviceInformation() const { return m_deviceInformation; }
    const AppVersionInfo *versionInfo() const { return m_versionInfo; }

private:
    MicrophoneRecorder &m_microphone;
    const DeviceInformation *m_deviceInformation;
    const AppVersionInfo *m_versionInfo;
};

// Over the host's platform services.
extern const Provider<RecordingPlatform> recordingPlatformProvider;

} // namespace np
