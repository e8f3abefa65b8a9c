#include "platform/windows_screen_wake_lock.h"

#ifdef Q_OS_WIN

#include "platform/platform_exception.h"

#include <windows.h>

namespace np {
namespace {

// Both calls come from the event loop's thread, the one whose state counts.
void setExecutionState(EXECUTION_STATE state)
{
    if (SetThreadExecutionState(state) == 0)
        throw PlatformException(PlatformException::Kind::PlatformError,
                                QStringLiteral("SetThreadExecutionState was refused"));
}

} // namespace

QCoro::Task<void> WindowsScreenWakeLock::enable()
{
    setExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
    co_return;
}

QCoro::Task<void> WindowsScreenWakeLock::disable()
{
    setExecutionState(ES_CONTINUOUS);
    co_return;
}

} // namespace np

#endif
