#pragma once

#include "foundation/timer_factory.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace np {

class BinaryMessenger;

struct NativeDiagnosticsRuntime {
    int sessionId = 0; // 0 to 65535
    friend bool operator==(const NativeDiagnosticsRuntime &, const NativeDiagnosticsRuntime &) = default;
};

// A native crash of an earlier run, as the host reports it.
struct NativeWindowsFailure {
    QString category;    // one of the six native causes
    QString fingerprint; // 16 lower-case hexadecimal digits
    QString ackToken;    // 32 lower-case hexadecimal digits
    friend bool operator==(const NativeWindowsFailure &, const NativeWindowsFailure &) = default;
};

// The application's side of the host's native failure channel. Every call
// stands alone and never throws: a time-out, a missing handler, an error
// answer or a malformed reply becomes none, false or nothing.
class NativeWindowsFailureBridge {
public:
    static constexpr std::chrono::milliseconds searchTimeout{4000}; // reconcile, retry
    static constexpr std::chrono::milliseconds callTimeout{2000};   // every other call

    // The messenger (and the timer factory) must outlive the bridge.
    explicit NativeWindowsFailureBridge(BinaryMessenger &messenger,
                                        TimerFactory &timers = TimerFactory::current());

    QCoro::Task<std::optional<NativeDiagnosticsRuntime>> runtime();
    // Not sent unless the epoch is 32 lower-case hexadecimal digits.
    QCoro::Task<std::optional<qint64>> bindSignal(QString epoch);
    QCoro::Task<void> start(QString path);
    QCoro::Task<void> heartbeat(QString path);
    QCoro::Task<std::optional<NativeWindowsFailure>> reconcile(QString path);
    QCoro::Task<std::optional<NativeWindowsFailure>> retry(QString path);
    // Not sent (false) unless the token is 32 lower-case hexadecimal digits.
    QCoro::Task<bool> ack(QString path, QString ackToken);
    QCoro::Task<void> clear(QString path);

private:
    BinaryMessenger *m_messenger;
    TimerFactory *m_timers;
};

} // namespace np
