#pragma once

#include "foundation/installed.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace np {

class PreferenceStore;
class ScreenWakeLock;
struct ScreenWakeReasons;

// The process's one holder of the platform screen wake lock. It combines the
// reasons to keep the screen awake (the manual switch, the ambient recording,
// recording leases of other capture flows) and applies the result to the
// platform one change at a time: each change runs after the one before it and
// reads the reasons when it runs, so the last change wins and a failed change
// never blocks the next one. The shell creates and installs it; the static
// names of ScreenWakeService speak for it.
class ScreenWakeCoordinator : public QObject, public Installed<ScreenWakeCoordinator> {
    Q_OBJECT
public:
    // Whether recordings keep the screen awake; on when absent.
    static const QString kAutoWakeLockRecordingKey;

    // Borrows both for its whole life.
    ScreenWakeCoordinator(ScreenWakeLock &lock, PreferenceStore &preferences, QObject *parent = nullptr);
    ~ScreenWakeCoordinator() override;

    QCoro::Task<void> enableWakeLock();
    QCoro::Task<void> disableWakeLock();
    QCoro::Task<void> toggleWakeLock();
    QCoro::Task<void> enableForRecording();
    QCoro::Task<void> disableAfterRecording();
    QCoro::Task<std::function<void()>> acquireRecordingLease();

    bool applied() const;
    bool manual() const;
    bool recording() const;
    int leaseCount() const;

signals:
    void appliedChanged(bool applied);

private:
    // Shared with the changes in flight, so one still waiting on the
    // platform lands in live memory whatever happens to this object.
    std::shared_ptr<ScreenWakeReasons> m_state;
};

// A coordinator over the given lock and store, installed for as long as the
// scope lives (tests, and any host that owns its coordinator on the stack).
class ScreenWakeScope {
public:
    ScreenWakeScope(ScreenWakeLock &lock, PreferenceStore &preferences);
    ScreenWakeScope(const ScreenWakeScope &) = delete;
    ScreenWakeScope &operator=(const ScreenWakeScope &) = delete;

    ScreenWakeCoordinator &coordinator() { return m_coordinator; }

private:
    ScreenWakeCoordinator m_coordinator;
    ScreenWakeCoordinator::Installation m_installation;
};

} // namespace np
