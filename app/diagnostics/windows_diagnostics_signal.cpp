/*
 * Reads, sets and clears a shared veto flag through three bound functions. Opening refuses an
 * unusable handle or an empty function, so the other methods call them without testing again. Both
 * changes end with a fresh read through denied(), and an exception counts as a veto there and as a
 * failed change in the other two.
 */
#include "app/diagnostics/windows_diagnostics_signal.h"

#include "platform/diagnostics_deny_signal.h"

namespace np {

std::optional<WindowsDiagnosticsSignal> WindowsDiagnosticsSignal::open(qint64 handle)
{
    return open(handle, functionsOf(DiagnosticsDenySignals::forThisProcess()));
}

std::optional<WindowsDiagnosticsSignal> WindowsDiagnosticsSignal::open(qint64 handle, Functions functions)
{
    if (handle <= 0 || !functions.waitForSingleObject || !functions.setEvent || !functions.resetEvent)
        return std::nullopt;
    return WindowsDiagnosticsSignal(handle, std::move(functions));
}

WindowsDiagnosticsSignal::Functions WindowsDiagnosticsSignal::functionsOf(DiagnosticsDenySignals &flags)
{
    // A flag that cannot be read counts as set, so it answers as a signalled
    // wait would: anything but the time-out is a veto.
    constexpr quint32 signalled = 0;
    // A set flag answers 0 and a clear one 258, while a successful change answers 1, the non-zero
    // value deny() and allow() look for.
    return {
        [&flags](qint64 handle, quint32) { return flags.isSet(handle) ? signalled : waitTimeout; },
        [&flags](qint64 handle) { return qint32(flags.set(handle) ? 1 : 0); },
        [&flags](qint64 handle) { return qint32(flags.reset(handle) ? 1 : 0); },
    };
}

WindowsDiagnosticsSignal::WindowsDiagnosticsSignal(qint64 handle, Functions functions)
    : m_handle(handle)
    , m_functions(std::move(functions))
{
}

bool WindowsDiagnosticsSignal::denied() const
{
    try {
        return m_functions.waitForSingleObject(m_handle, 0) != waitTimeout;
    } catch (...) {
        return true;
    }
}

bool WindowsDiagnosticsSignal::deny() const
{
    try {
        if (m_functions.setEvent(m_handle) == 0)
            return false;
    } catch (...) {
        return false;
    }
    return denied();
}

bool WindowsDiagnosticsSignal::allow() const
{
    try {
        if (m_functions.resetEvent(m_handle) == 0)
            return false;
    } catch (...) {
        return false;
    }
    // Another copy may set the flag right after the reset, so only a fresh read gives true.
    return !denied();
}

} // namespace np
