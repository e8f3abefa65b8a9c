#pragma once

#include "app/ambient/ambient_capture_device.h"
#include "app/ambient/recording_manager.h"
#include "app/identity/clinical_workspace_binding.h"

namespace np {

// The capture device over this machine's microphone: one RecordingManager
// whose files go to the encounter's directory of the signed-in clinician.
class NativeAmbientCaptureDevice final : public AmbientCaptureDevice {
public:
    // std::invalid_argument "An accepted clinical encounter is required"
    // unless the binding is clinical and both ids are non-empty.
    NativeAmbientCaptureDevice(QString encounterId, const ClinicalWorkspaceBindingPtr &binding,
                               QString patientId);

    QCoro::Task<CaptureCalendar> start() override;
    QCoro::Task<bool> pause() override;
    QCoro::Task<bool> resume() override;
    // A closed device still hands over the file that closing protected.
    QCoro::Task<QString> finish() override;
    // Only a close that secured the recording counts; a failed one may be repeated.
    QCoro::Task<void> close() override;
    // "platform" and, when known, "app_version"; empty before the first start.
    nlohmann::ordered_json deviceInfo() const override;

private:
    RecordingManager m_manager;
    bool m_started = false;
    bool m_closed = false;
};

} // namespace np
