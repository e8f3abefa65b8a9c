/*
 * Keeps the platform's wake lock on while at least one reason asks for it: the manual switch, a
 * recording or a recording lease. A request changes its reason in the shared state, then queues
 * applyReasons, which calls the platform only when the reasons and the applied state differ. The
 * coroutines hold the state by shared_ptr, so it can outlive the coordinator; the lock and the
 * preferences are raw pointers in it and must outlive the changes in flight too. Failures of a
 * manual change or a lease release are logged, while those of taking a lease or of a recording
 * reach the awaiting caller.
 */
#include "app/ui/screen_wake_coordinator.h"

#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/serial_queue.h"
#include "foundation/spawn.h"
#include "platform/preference_store.h"
#include "platform/screen_wake_lock.h"

#include <QPointer>

#include <exception>
#include <set>

namespace np {
namespace {

const QString kEnableFailed = QStringLiteral("❌ Failed to enable wake lock: ");
const QString kDisableFailed = QStringLiteral("❌ Failed to disable wake lock: ");

} // namespace

const QString ScreenWakeCoordinator::kAutoWakeLockRecordingKey = QStringLiteral("auto_wake_lock_recording");

// What the coordinator and its changes in flight share.
struct ScreenWakeReasons {
    ScreenWakeLock *lock = nullptr;
    PreferenceStore *preferences = nullptr;
    // Becomes null when the coordinator is destroyed, so a change that finishes later skips the
    // signal.
    QPointer<ScreenWakeCoordinator> owner;

    bool manual = false;
    bool recording = false;
    std::set<quint64> leases;
    // Only grows, so a late second release cannot end a newer lease that got the same token.
    quint64 lastLease = 0;
    bool applied = false;
    SerialQueue changes;

    bool recordingsKeepAwake() const
    {
        // A preference with no stored value counts as on.
        return preferences->getBool(ScreenWakeCoordinator::kAutoWakeLockRecordingKey).value_or(true);
    }
};

namespace {

// The one step that touches the platform: brings the lock to what the reasons
// ask for now. The applied state changes only once the platform agreed.
QCoro::Task<void> applyReasons(std::shared_ptr<ScreenWakeReasons> state)
{
    // Worked out when the step runs, not when it was queued: if a reason was set and withdrawn
    // meanwhile, desired equals applied and the platform is left alone.
    const bool desired = state->manual || state->recording || !state->leases.empty();
    if (desired == state->applied)
        co_return;
    if (desired)
        co_await state->lock->enable();
    else
        co_await state->lock->disable();
    state->applied = desired;
    if (state->owner)
        emit state->owner->appliedChanged(desired);
}

QCoro::Task<void> syncWakeLock(std::shared_ptr<ScreenWakeReasons> state)
{
    // The state is passed on as a coroutine parameter, so applyReasons keeps its own share and
    // does not depend on the lambda's capture.
    auto step = [state] { return applyReasons(state); };
    co_await state->changes.enqueue(std::move(step));
}

// A manual change that the platform refused is withdrawn, so the switch, which
// shows the applied state, and the reason behind it agree: the next press asks
// for the same change again instead of silently undoing the reason, and no
// later change of another reason applies a choice the clinician saw fail.
QCoro::Task<void> changeManual(std::shared_ptr<ScreenWakeReasons> state, bool on)
{
    const bool before = state->manual;
    state->manual = on;
    std::exception_ptr failure;
    try {
        co_await syncWakeLock(state);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Put back only if the value is still this call's: an opposite request made during the await
    // is newer and stays.
    if (state->manual == on)
        state->manual = before;
    debugPrint((on ? kEnableFailed : kDisableFailed) + errorMessage(failure));
}

QCoro::Task<void> releaseLease(std::shared_ptr<ScreenWakeReasons> state)
{
    std::exception_ptr failure;
    try {
        co_await syncWakeLock(state);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nobody awaits a release: its failure can only be told.
    if (failure)
        debugPrint(kDisableFailed + errorMessage(failure));
}

QCoro::Task<std::function<void()>> takeLease(std::shared_ptr<ScreenWakeReasons> state)
{
    // With the preference off the caller gets an empty function, which must be tested before it is
    // called, as calling it throws.
    if (!state->recordingsKeepAwake())
        co_return std::function<void()>();
    const quint64 token = ++state->lastLease;
    // Inserted before the sync, because applyReasons counts the leases to decide.
    state->leases.insert(token);
    std::exception_ptr failure;
    try {
        co_await syncWakeLock(state);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The caller gets no release function on failure, so a lease left here could not be ended.
        state->leases.erase(token);
        std::rethrow_exception(failure);
    }
    // Weak, so that a release function kept for long does not keep the state alive.
    const std::weak_ptr<ScreenWakeReasons> held = state;
    std::function<void()> release = [held, token] {
        const std::shared_ptr<ScreenWakeReasons> current = held.lock();
        // A second call, or one through a copy, erases nothing and stops here.
        if (!current || current->leases.erase(token) == 0)
            return;
        spawn(releaseLease(current));
    };
    co_return release;
}

QCoro::Task<void> startRecording(std::shared_ptr<ScreenWakeReasons> state)
{
    if (!state->recordingsKeepAwake())
        co_return;
    // A flag, not a count: one endRecording undoes several starts, whereas leases end one by one.
    state->recording = true;
    co_await syncWakeLock(state);
}

QCoro::Task<void> endRecording(std::shared_ptr<ScreenWakeReasons> state)
{
    // The preference is not asked here, so switching it off during a recording still lets the
    // reason be cleared.
    state->recording = false;
    co_await syncWakeLock(state);
}

} // namespace

ScreenWakeCoordinator::ScreenWakeCoordinator(ScreenWakeLock &lock, PreferenceStore &preferences,
                                             QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<ScreenWakeReasons>())
{
    m_state->lock = &lock;
    m_state->preferences = &preferences;
    m_state->owner = this;
}

ScreenWakeCoordinator::~ScreenWakeCoordinator() = default;

QCoro::Task<void> ScreenWakeCoordinator::enableWakeLock()
{
    return changeManual(m_state, true);
}

QCoro::Task<void> ScreenWakeCoordinator::disableWakeLock()
{
    return changeManual(m_state, false);
}

QCoro::Task<void> ScreenWakeCoordinator::toggleWakeLock()
{
    // Flips the manual reason, not the applied state: while a recording holds the lock and manual
    // is false, this sets manual and the lock stays on.
    return changeManual(m_state, !m_state->manual);
}

QCoro::Task<void> ScreenWakeCoordinator::enableForRecording()
{
    return startRecording(m_state);
}

QCoro::Task<void> ScreenWakeCoordinator::disableAfterRecording()
{
    return endRecording(m_state);
}

QCoro::Task<std::function<void()>> ScreenWakeCoordinator::acquireRecordingLease()
{
    return takeLease(m_state);
}

bool ScreenWakeCoordinator::applied() const
{
    return m_state->applied;
}

bool ScreenWakeCoordinator::manual() const
{
    return m_state->manual;
}

bool ScreenWakeCoordinator::recording() const
{
    return m_state->recording;
}

int ScreenWakeCoordinator::leaseCount() const
{
    return int(m_state->leases.size());
}

ScreenWakeScope::ScreenWakeScope(ScreenWakeLock &lock, PreferenceStore &preferences)
    : m_coordinator(lock, preferences)
    , m_installation(m_coordinator)
{
}

} // namespace np
