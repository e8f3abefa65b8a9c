#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace np {

// Keeps the screen from dimming or locking while anything asks for it: the
// clinician's manual switch, a running ambient recording, or a lease held by
// another capture flow. A thin façade over the installed ScreenWakeCoordinator;
// with none installed every call does nothing and the lock reads as released.
class ScreenWakeService {
public:
    ScreenWakeService() = delete;

    // The manual reason. A failure is only written to the debug print hook.
    static QCoro::Task<void> enableWakeLock();
    static QCoro::Task<void> disableWakeLock();
    static QCoro::Task<void> toggleWakeLock();

    // The recording reason; a recording sets it only while the
    // "auto_wake_lock_recording" preference is on. Failures reach the caller.
    static QCoro::Task<void> enableForRecording();
    static QCoro::Task<void> disableAfterRecording();

    // Holds the screen awake until the returned function is called (calling it
    // again is harmless). An empty function when recordings may not keep the
    // screen awake. A failure to apply passes to the caller and holds nothing.
    static QCoro::Task<std::function<void()>> acquireRecordingLease();

    // The state last applied to the platform wake lock.
    static bool applied();
};

} // namespace np
