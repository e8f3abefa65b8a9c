/*
 * Forwards each static call to whichever coordinator is installed at that moment and awaits the
 * task it returns, so a result or an exception travels on to whoever awaits the call here. The
 * wake state itself lives in the coordinator; nothing is stored in these functions.
 */
#include "app/ui/screen_wake_service.h"

#include "app/ui/screen_wake_coordinator.h"

namespace np {

// Each call finds the coordinator when it is made; the coordinator's own
// changes hold what they need, so one may end while a change is in flight.

QCoro::Task<void> ScreenWakeService::enableWakeLock()
{
    ScreenWakeCoordinator *coordinator = ScreenWakeCoordinator::current();
    if (coordinator == nullptr)
        co_return;
    co_await coordinator->enableWakeLock();
}

QCoro::Task<void> ScreenWakeService::disableWakeLock()
{
    ScreenWakeCoordinator *coordinator = ScreenWakeCoordinator::current();
    if (coordinator == nullptr)
        co_return;
    co_await coordinator->disableWakeLock();
}

QCoro::Task<void> ScreenWakeService::toggleWakeLock()
{
    ScreenWakeCoordinator *coordinator = ScreenWakeCoordinator::current();
    if (coordinator == nullptr)
        co_return;
    co_await coordinator->toggleWakeLock();
}

QCoro::Task<void> ScreenWakeService::enableForRecording()
{
    ScreenWakeCoordinator *coordinator = ScreenWakeCoordinator::current();
    if (coordinator == nullptr)
        co_return;
    co_await coordinator->enableForRecording();
}

QCoro::Task<void> ScreenWakeService::disableAfterRecording()
{
    ScreenWakeCoordinator *coordinator = ScreenWakeCoordinator::current();
    if (coordinator == nullptr)
        co_return;
    co_await coordinator->disableAfterRecording();
}

QCoro::Task<std::function<void()>> ScreenWakeService::acquireRecordingLease()
{
    ScreenWakeCoordinator *coordinator = ScreenWakeCoordinator::current();
    // An empty std::function tests false and throws std::bad_function_call when invoked, so a
    // caller has to test the result before calling it. The same check covers a refused lease,
    // which also comes back empty.
    if (coordinator == nullptr)
        co_return std::function<void()>();
    co_return co_await coordinator->acquireRecordingLease();
}

bool ScreenWakeService::applied()
{
    const ScreenWakeCoordinator *coordinator = ScreenWakeCoordinator::current();
    // The null test short-circuits, so applied() is never called through a null pointer.
    return coordinator != nullptr && coordinator->applied();
}

} // namespace np
