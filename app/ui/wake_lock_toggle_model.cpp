/*
 * Mirrors the applied wake state into a switch and requests changes to it. Coordinator signals and
 * the end of a press both go through refresh(), which emits only on a real change. A press also
 * records whether the manual reason is now on, which the destructor checks before releasing it.
 */
#include "app/ui/wake_lock_toggle_model.h"

#include "app/ui/screen_wake_coordinator.h"
#include "app/ui/screen_wake_service.h"
#include "foundation/spawn.h"

namespace np {

WakeLockToggleModel::WakeLockToggleModel(QObject *parent)
    : QObject(parent)
    , m_coordinator(ScreenWakeCoordinator::current())
    , m_awake(ScreenWakeService::applied())
{
    if (m_coordinator)
        connect(m_coordinator, &ScreenWakeCoordinator::appliedChanged, this, &WakeLockToggleModel::refresh);
}

WakeLockToggleModel::~WakeLockToggleModel()
{
    // Only a reason this switch gave is taken back; one given elsewhere
    // (another screen's switch) outlives this one.
    if (m_releaseWhenGone && m_turnedOnHere && m_coordinator && m_coordinator->manual())
        spawn(ScreenWakeService::disableWakeLock());
}

void WakeLockToggleModel::setReleaseWhenGone(bool release)
{
    if (release == m_releaseWhenGone)
        return;
    m_releaseWhenGone = release;
    emit releaseWhenGoneChanged();
}

void WakeLockToggleModel::refresh()
{
    const bool awake = ScreenWakeService::applied();
    if (awake == m_awake)
        return;
    m_awake = awake;
    emit awakeChanged();
}

void WakeLockToggleModel::toggle()
{
    auto work = [self = QPointer<WakeLockToggleModel>(this)]() -> QCoro::Task<void> {
        co_await ScreenWakeService::toggleWakeLock();
        // The switch may be destroyed while the toggle is pending.
        if (!self)
            co_return;
        self->m_turnedOnHere = self->m_coordinator && self->m_coordinator->manual();
        self->refresh();
        emit self->toggled();
    };
    // Hands over the closure, not work(): the coroutine reads self from it after the await, so it
    // must still exist then.
    spawn(std::move(work));
}

} // namespace np
