#pragma once

#include "platform/screen_wake_lock.h"

#include <QString>

#include <memory>

namespace np {

// The wake lock of a Linux desktop, over the session bus: the screen saver's
// inhibition (org.freedesktop.ScreenSaver), or, where no screen saver answers
// (a sandbox, a desktop without that service), the desktop portal's idle
// inhibition. Every call is asynchronous, so a slow desktop never stalls the
// window. The desktop drops an inhibition by itself when this process's bus
// connection closes, so a crash cannot leave the screen awake.
class NP_PLATFORM_EXPORT DBusScreenWakeLock : public ScreenWakeLock {
public:
    // `applicationName` and `reason` are what the desktop may show the user
    // about who keeps the screen awake and why.
    DBusScreenWakeLock(QString applicationName, QString reason);
    ~DBusScreenWakeLock() override;

    QCoro::Task<void> enable() override;
    QCoro::Task<void> disable() override;

    // How the held lock was taken (for tests and diagnostics).
    enum class Held { Nothing, ScreenSaver, Portal };
    Held held() const;

private:
    struct State;
    // Shared with running calls, so an answer arriving after this object is
    // gone lands in live memory.
    std::shared_ptr<State> m_state;
};

} // namespace np
