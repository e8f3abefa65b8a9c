#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

namespace np {

class DiagnosticsDenySignals;

// The shared deny flag of one consent generation, bound to a handle the host
// gave this process. Set means reporting is vetoed in every copy bound to the
// same generation. The host owns the handle; this never closes it. An
// unreadable flag counts as a veto.
class WindowsDiagnosticsSignal {
public:
    // The platform's three operations on a handle (zero-wait test, set,
    // reset), bound once; tests may bind their own.
    struct Functions {
        std::function<quint32(qint64 handle, quint32 milliseconds)> waitForSingleObject;
        std::function<qint32(qint64 handle)> setEvent;
        std::function<qint32(qint64 handle)> resetEvent;
    };
    // The wait's answer for a clear flag.
    static constexpr quint32 waitTimeout = 258;

    // None when the handle is 0 or less or the functions cannot be bound. The
    // first binds the flags of this process, where the host bound the handle.
    static std::optional<WindowsDiagnosticsSignal> open(qint64 handle);
    static std::optional<WindowsDiagnosticsSignal> open(qint64 handle, Functions functions);
    // The three operations over a table of flags (which must outlive them).
    static Functions functionsOf(DiagnosticsDenySignals &flags);

    qint64 handle() const { return m_handle; }
    // False only when the flag is known to be clear.
    bool denied() const;
    // True when the flag is set afterwards.
    bool deny() const;
    // True when the flag is clear afterwards.
    bool allow() const;

private:
    WindowsDiagnosticsSignal(qint64 handle, Functions functions);

    qint64 m_handle;
    Functions m_functions;
};

} // namespace np
