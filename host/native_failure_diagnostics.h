#pragma once

#include "foundation/method_call.h"
#include "foundation/method_result.h"
#include "platform/user_session.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace np {

class BinaryMessenger;
class DiagnosticsDenySignals;

// The host's side of the native failure channel: the process-wide state
// behind it (the user key, the bound deny flag and its epoch, this run's
// marker, the acknowledgements still owed) and the calls that reach it.
//
// One lock guards that state; a generation counter, raised whenever earlier
// work must be abandoned (a new epoch, a clear, the window going, the end of
// the process), lets a worker tell that what it found no longer counts.
// Channel calls and result delivery run on the window thread; workers run on
// their own threads and hand their answers back by queued invocation.

// The base names the application may use for its marker; anything else is
// refused, so a call cannot make the host touch other files.
inline constexpr QLatin1StringView nativeMarkerBaseName("diagnostics-native-v1.marker");
inline constexpr qsizetype maxNativeMarkerPathBytes = 1024;
inline constexpr qsizetype maxPendingAcks = 16;
inline constexpr int pendingAckLifetimeSeconds = 600;

// Stores the user key once, when none is stored and the key is not empty.
bool SetDiagnosticsUserSid(const QString &userKey);

// Serves the channel on the messenger (which must outlive the process's use
// of it). `window` is the object on the window thread that results are
// delivered through; each call replaces the earlier one.
void RegisterNativeFailureChannel(BinaryMessenger &messenger, QObject *window);

// Answers one call; runs on the window thread.
void HandleNativeFailureCall(QObject *window, const MethodCall &call, MethodResult result);

// Raised before the lock is taken; this run's marker and every pending
// acknowledgement are forgotten.
void StopNativeFailureDiagnostics();
// Closes the bound flag (without setting it) and forgets epoch and user key.
void ShutdownNativeFailureDiagnostics();

// The work of one "start", "heartbeat", "reconcile" or "retry" call. The
// call's answer slot stays on the window thread, keyed by `callId`, so the
// worker never touches the messenger.
struct NativeFailureTask {
    QPointer<QObject> window;
    QString path;
    QString method;
    quint64 generation = 0;
    quint64 callId = 0;
};

// A worker's answer; all three empty means there is nothing to report.
struct NativeFailureResult {
    quint64 callId = 0;
    QString category;
    QString fingerprint;
    QString ackToken;
};

// Window thread: answers the waiting call with the three entries when there is
// a category, with an empty map otherwise. False when no call waits under the id.
bool DeliverNativeFailureResult(const NativeFailureResult &result);

// Any thread: queues the result for delivery on the task's window thread.
// When the window is gone the call stays unanswered and the application's
// own time-out ends it.
void PostNativeFailureResult(const NativeFailureTask &task, QString category = {}, QString fingerprint = {},
                             QString ackToken = {});

// The worker of the four searching calls. For now it only checks that its
// call still counts and reports nothing.
void RunNativeFailureTask(const NativeFailureTask &task);

// The generation a worker compares against what it captured.
quint64 NativeFailureGeneration();

// Under the lock: records evidence the application will acknowledge, unless
// the generation moved on since `generation` was captured or the token is not
// 32 lower-case hexadecimal digits. It expires `pendingAckLifetimeSeconds`
// after now on the current clock; the oldest goes when the list is full.
bool RegisterPendingAck(quint64 generation, const QString &ackToken, const QString &evidencePath);

// Under the lock: remembers this run's marker so that a clean end removes it,
// unless the generation moved on.
bool RecordOwnRunMarker(quint64 generation, const QString &markerPath);

// Whether a flag is bound and known to be clear.
bool IsDiagnosticsSignalClear();

// The marker of one run, beside the base path: "<base>.<pid>.<start time>".
QString RunMarkerPath(const QString &basePath, const ProcessIdentity &identity);

// "ackToken" when the arguments are a map holding 32 lower-case hexadecimal digits there.
std::optional<QString> ReadAckTokenArgument(const EncodableValue &arguments);

// The marker base path of a call, or none: a text of 1 to 1024 UTF-8 bytes
// whose file name is one of the marker base names.
std::optional<QString> ReadMarkerPathArgument(const EncodableValue &arguments);

// Test seams. The worker runs on its own thread; an empty function restores
// RunNativeFailureTask. The flag table defaults to the process's own.
using NativeFailureWorker = std::function<void(const NativeFailureTask &task)>;
void SetNativeFailureWorkerForTesting(NativeFailureWorker worker);
void SetDiagnosticsDenySignalsForTesting(DiagnosticsDenySignals *flags);

} // namespace np
