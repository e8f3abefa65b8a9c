/*
 * Routes diagnostic lines through one mutex-guarded, process-wide hook; printing copies the hook
 * under the lock and runs the copy, so a swap does not disturb a call already under way.
 */
#include "foundation/debug_print.h"

#include <QDebug>

#include <mutex>

namespace np {
namespace {

void printToStandardError(const QString &line)
{
    qDebug().noquote() << line;
}

struct HookSlot {
    std::mutex mutex;
    DebugPrintHook hook = printToStandardError;
};

HookSlot &hookSlot()
{
    static HookSlot slot;
    return slot;
}

} // namespace

void debugPrint(const QString &line)
{
    DebugPrintHook hook;
    {
        auto &slot = hookSlot();
        const std::lock_guard lock(slot.mutex);
        hook = slot.hook;
    }
    // Called outside the lock so that a hook may itself print or swap hooks.
    hook(line);
}

DebugPrintHook setDebugPrintHook(DebugPrintHook hook)
{
    auto &slot = hookSlot();
    const std::lock_guard lock(slot.mutex);
    DebugPrintHook previous = std::move(slot.hook);
    // Calling an empty std::function throws, so the default printer takes its place and the slot
    // stays callable.
    slot.hook = hook ? std::move(hook) : DebugPrintHook(printToStandardError);
    return previous;
}

DebugPrintHook silentDebugPrintHook()
{
    return [](const QString &) {};
}

} // namespace np
