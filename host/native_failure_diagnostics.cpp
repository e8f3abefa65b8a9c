/*
 * Answers the application's native failure calls and keeps the state they share across threads.
 * Calls arrive on the window thread: runtime, bindSignal, clear and ack are answered on the spot,
 * while start, heartbeat, reconcile and retry park their answer slot under a call id and go to a
 * detached thread. The worker's result comes back by queued invocation, and the window thread
 * looks the slot up again. Findings are stored only if the captured generation still matches under
 * the lock, so work begun before a clear, a stop or a new epoch is refused. The user key must be
 * set before bindSignal can succeed.
 */
#include "host/native_failure_diagnostics.h"

#include "foundation/binary_messenger.h"
#include "foundation/clock.h"
#include "foundation/host_channel_names.h"
#include "foundation/identifiers.h"
#include "foundation/message_codec_exception.h"
#include "foundation/standard_method_codec.h"
#include "platform/diagnostics_deny_signal.h"

#include <QDateTime>
#include <QFile>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace np {

namespace {

struct PendingAck {
    QString ackToken;
    QString evidencePath;
    QDateTime expiry;
};

// Everything but the generation is guarded by the lock.
struct NativeFailureDiagnostics {
    std::mutex lock;
    // Atomic so that it can be read without the lock; code that stores a worker's findings still
    // compares it with the lock held.
    std::atomic<quint64> generation{0};
    QString userKey;
    // Zero means that no flag is bound.
    DiagnosticsDenySignals::Handle denyFlag = 0;
    QString boundEpoch;
    QString ownRunMarker;
    // Kept in order of registration, so the front entry is the oldest.
    std::vector<PendingAck> pendingAcks;
    DiagnosticsDenySignals *flags = nullptr;
    NativeFailureWorker worker;
};

NativeFailureDiagnostics &diagnostics()
{
    static NativeFailureDiagnostics state;
    return state;
}

// Window thread only: the answer slots of calls whose workers are running.
struct WindowThreadState {
    quint64 lastCallId = 0;
    std::map<quint64, MethodResult> waiting;
};

WindowThreadState &windowThread()
{
    static WindowThreadState state;
    return state;
}

// Called with the lock held, because the table pointer can be replaced at run time.
DiagnosticsDenySignals &denyFlags(NativeFailureDiagnostics &state)
{
    return state.flags != nullptr ? *state.flags : DiagnosticsDenySignals::forThisProcess();
}

// Accepts the plain name or one with 32 lower-case hexadecimal digits in the middle: 22 + 32 + 7 =
// 61 characters. The size is compared first, so the slice of the digits cannot run past the end.
bool isMarkerBaseName(QStringView name)
{
    static constexpr QLatin1StringView prefix("diagnostics-native-v1.");
    static constexpr QLatin1StringView suffix(".marker");
    if (name == nativeMarkerBaseName)
        return true;
    constexpr qsizetype epochLength = 32;
    return name.size() == prefix.size() + epochLength + suffix.size() && name.startsWith(prefix)
           && name.endsWith(suffix) && isLowerHex(name.sliced(prefix.size(), epochLength), epochLength);
}

// Null when the arguments are not a map, the key is absent or its value is not a string. The
// pointer leads into `arguments` and must not outlive them.
const QString *stringArgument(const EncodableValue &arguments, const QString &key)
{
    const EncodableValue *value = arguments.getIf<EncodableMap>() ? arguments.find(key) : nullptr;
    return value != nullptr ? value->getIf<QString>() : nullptr;
}

// Calls removal of a file that may already be gone; errno tells which.
bool removeFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

// Called with the lock held.
void pruneExpiredAcks(NativeFailureDiagnostics &state)
{
    const QDateTime now = Clock::current().now();
    // An entry is already gone at the very second of its expiry: registered at 12:00:00 with 600
    // seconds, it no longer counts at 12:10:00.
    std::erase_if(state.pendingAcks, [&now](const PendingAck &ack) { return ack.expiry <= now; });
}

// Called with the lock held.
std::vector<PendingAck>::iterator findPendingAck(NativeFailureDiagnostics &state, const QString &token,
                                                 const QString &markerPath)
{
    // The added dot ties the token to the marker it was issued for: with the path "/d/a.marker",
    // evidence at "/d/a.marker.12.34" matches and "/d/a.markers" does not.
    const QString evidencePrefix = markerPath + QLatin1Char('.');
    return std::find_if(state.pendingAcks.begin(), state.pendingAcks.end(), [&](const PendingAck &ack) {
        return ack.ackToken == token && ack.evidencePath.startsWith(evidencePrefix);
    });
}

EncodableValue runtimeAnswer()
{
    NativeFailureDiagnostics &state = diagnostics();
    const std::lock_guard guard(state.lock);
    if (state.userKey.isEmpty())
        return {};
    return EncodableMap{{QStringLiteral("sessionId"), qint32(currentLoginSessionNumber())}};
}

// Binds the deny flag of one epoch and answers with its handle, or with an empty value when the
// epoch is malformed, no user key is stored or the flag cannot be opened.
EncodableValue bindSignal(const EncodableValue &arguments)
{
    const QString *epoch = stringArgument(arguments, QStringLiteral("epoch"));
    if (epoch == nullptr || !isLowerHex(*epoch, 32))
        return {};
    NativeFailureDiagnostics &state = diagnostics();
    const std::lock_guard guard(state.lock);
    if (state.userKey.isEmpty())
        return {};
    // Binding the same epoch again keeps the handle and the generation, so workers already running
    // are not invalidated.
    if (state.denyFlag != 0 && state.boundEpoch == *epoch)
        return state.denyFlag;
    DiagnosticsDenySignals &flags = denyFlags(state);
    // Copies still bound to the old epoch must read a veto until they rebind.
    if (state.denyFlag != 0)
        flags.set(state.denyFlag);
    // The new flag is opened before the old one is closed. If opening fails, the old handle and
    // epoch stay bound, with the veto already set on them.
    const DiagnosticsDenySignals::Handle opened = flags.open(diagnosticsDenyFlagName(state.userKey, *epoch));
    if (opened == 0)
        return {};
    if (state.denyFlag != 0)
        flags.close(state.denyFlag);
    state.denyFlag = opened;
    state.boundEpoch = *epoch;
    ++state.generation;
    return opened;
}

void clear(const QString &path)
{
    NativeFailureDiagnostics &state = diagnostics();
    // Raised before waiting for the lock: a worker that got in first has its entry erased below,
    // and one that comes later fails its generation check.
    ++state.generation;
    const std::lock_guard guard(state.lock);
    if (const auto identity = currentProcessIdentity()) {
        const QString marker = RunMarkerPath(path, *identity);
        removeFile(marker);
        removeFile(marker + QStringLiteral(".tmp"));
    }
    state.ownRunMarker.clear();
    state.pendingAcks.clear();
}

// Deletes the evidence a token stands for. True means that this call removed the file; an unknown
// or expired token gives false.
bool acknowledge(const QString &path, const EncodableValue &arguments)
{
    const auto token = ReadAckTokenArgument(arguments);
    if (!token.has_value())
        return false;
    NativeFailureDiagnostics &state = diagnostics();
    const std::lock_guard guard(state.lock);
    pruneExpiredAcks(state);
    const auto found = findPendingAck(state, *token, path);
    if (found == state.pendingAcks.end())
        return false;
    const bool removed = removeFile(found->evidencePath);
    // Any other failure keeps the entry, so a later acknowledgement can still
    // delete the evidence.
    if (removed || errno == ENOENT)
        state.pendingAcks.erase(found);
    // Evidence that was already gone gives false as well, although its entry has been dropped.
    return removed;
}

void startWorker(QObject *window, const QString &path, const QString &method, MethodResult result)
{
    NativeFailureDiagnostics &state = diagnostics();
    NativeFailureTask task;
    task.window = window;
    task.path = path;
    task.method = method;
    // Captured here rather than in the worker, so a clear or stop that happens before the thread
    // gets going still invalidates the task.
    task.generation = state.generation.load();
    // Incremented before use, so the first call gets id 1 and ids are not reused when slots are
    // erased.
    task.callId = ++windowThread().lastCallId;
    windowThread().waiting.emplace(task.callId, std::move(result));
    NativeFailureWorker worker;
    {
        // Copied under the lock and run outside it, because the worker itself may call functions
        // that take this lock.
        const std::lock_guard guard(state.lock);
        worker = state.worker;
    }
    if (!worker)
        worker = RunNativeFailureTask;
    // Nobody joins the thread, so it owns copies of the worker and the task. An exception must not
    // leave the worker, since that would terminate the process.
    std::thread([worker = std::move(worker), task = std::move(task)] { worker(task); }).detach();
}

} // namespace

// Later calls are refused, even with the same key, until ShutdownNativeFailureDiagnostics clears
// it.
bool SetDiagnosticsUserSid(const QString &userKey)
{
    NativeFailureDiagnostics &state = diagnostics();
    const std::lock_guard guard(state.lock);
    if (!state.userKey.isEmpty() || userKey.isEmpty())
        return false;
    state.userKey = userKey;
    return true;
}

void RegisterNativeFailureChannel(BinaryMessenger &messenger, QObject *window)
{
    // Served below the method channel: a path that is not valid UTF-8 cannot
    // be decoded as a call, and it gets the answer of every invalid path
    // rather than the not-implemented answer of an unknown method.
    messenger.setMessageHandler(
        QString(nativeFailureMetadataChannel),
        [window = QPointer<QObject>(window)](const QByteArray &message, BinaryReply reply) {
            // Takes over the reply before decoding, so that a message that fails to decode can
            // still be answered.
            MethodResult result(std::move(reply));
            MethodCall call;
            try {
                call = StandardMethodCodec::decodeMethodCall(message);
            } catch (const MessageCodecException &) {
                result.success();
                return;
            }
            HandleNativeFailureCall(window, call, std::move(result));
        });
}

void HandleNativeFailureCall(QObject *window, const MethodCall &call, MethodResult result)
{
    if (call.method == QLatin1String("runtime")) {
        result.success(runtimeAnswer());
        return;
    }
    if (call.method == QLatin1String("bindSignal")) {
        result.success(bindSignal(call.arguments));
        return;
    }
    // Checked before the method name, so an unknown method with a bad path gets the empty success
    // and only one with a valid path gets not-implemented.
    const auto path = ReadMarkerPathArgument(call.arguments);
    if (!path.has_value()) {
        result.success();
        return;
    }
    if (call.method == QLatin1String("clear")) {
        clear(*path);
        result.success();
    } else if (call.method == QLatin1String("ack")) {
        result.success(acknowledge(*path, call.arguments));
    } else if (call.method == QLatin1String("start") || call.method == QLatin1String("heartbeat")
               || call.method == QLatin1String("reconcile") || call.method == QLatin1String("retry")) {
        startWorker(window, *path, call.method, std::move(result));
    } else {
        result.notImplemented();
    }
}

// Leaves the bound flag, the user key and the waiting answer slots as they are; a worker still
// running can deliver its result afterwards.
void StopNativeFailureDiagnostics()
{
    NativeFailureDiagnostics &state = diagnostics();
    ++state.generation;
    const std::lock_guard guard(state.lock);
    // A clean end leaves no marker, so only crashed runs leave one behind.
    if (!state.ownRunMarker.isEmpty()) {
        removeFile(state.ownRunMarker);
        removeFile(state.ownRunMarker + QStringLiteral(".tmp"));
        state.ownRunMarker.clear();
    }
    state.pendingAcks.clear();
}

void ShutdownNativeFailureDiagnostics()
{
    NativeFailureDiagnostics &state = diagnostics();
    const std::lock_guard guard(state.lock);
    ++state.generation;
    if (state.denyFlag != 0)
        denyFlags(state).close(state.denyFlag);
    // Zero makes IsDiagnosticsSignalClear answer false from here on, and the emptied user key
    // makes bindSignal refuse until a key is stored again.
    state.denyFlag = 0;
    state.boundEpoch.clear();
    state.userKey.clear();
}

bool DeliverNativeFailureResult(const NativeFailureResult &result)
{
    auto &waiting = windowThread().waiting;
    const auto found = waiting.find(result.callId);
    if (found == waiting.end())
        return false;
    MethodResult answer = std::move(found->second);
    // Erased before answering, so a second result for the same id finds no slot and returns false.
    waiting.erase(found);
    // The category alone decides: without one, a fingerprint or token in the result is not passed
    // on.
    if (result.category.isEmpty()) {
        answer.success(EncodableMap{});
    } else {
        answer.success(EncodableMap{{QStringLiteral("category"), result.category},
                                    {QStringLiteral("fingerprint"), result.fingerprint},
                                    {QStringLiteral("ackToken"), result.ackToken}});
    }
    return true;
}

void PostNativeFailureResult(const NativeFailureTask &task, QString category, QString fingerprint,
                             QString ackToken)
{
    const QPointer<QObject> window = task.window;
    if (window.isNull())
        return;
    NativeFailureResult result{task.callId, std::move(category), std::move(fingerprint), std::move(ackToken)};
    // Queued so that delivery runs on the window's thread, the only one that may touch the waiting
    // slots, which have no lock.
    QMetaObject::invokeMethod(
        window.data(), [result = std::move(result)] { DeliverNativeFailureResult(result); },
        Qt::QueuedConnection);
}

void RunNativeFailureTask(const NativeFailureTask &task)
{
    // The marker upkeep and the search for evidence come later; until then
    // every call, whether it still counts or not, learns that nothing was found.
    PostNativeFailureResult(task);
}

quint64 NativeFailureGeneration()
{
    return diagnostics().generation.load();
}

bool RegisterPendingAck(quint64 generation, const QString &ackToken, const QString &evidencePath)
{
    if (!isLowerHex(ackToken, 32) || evidencePath.isEmpty())
        return false;
    NativeFailureDiagnostics &state = diagnostics();
    const std::lock_guard guard(state.lock);
    // Compared under the lock, so that no clear or stop can empty the list between this check and
    // the insertion.
    if (state.generation.load() != generation)
        return false;
    // Expired entries go first, so a live one is dropped only when 16 live ones remain; the new
    // entry then brings the list back to 16.
    pruneExpiredAcks(state);
    if (qsizetype(state.pendingAcks.size()) >= maxPendingAcks)
        state.pendingAcks.erase(state.pendingAcks.begin());
    state.pendingAcks.push_back(
        {ackToken, evidencePath, Clock::current().now().addSecs(pendingAckLifetimeSeconds)});
    return true;
}

// A later marker replaces the earlier one, and an empty path would leave
// StopNativeFailureDiagnostics nothing to remove.
bool RecordOwnRunMarker(quint64 generation, const QString &markerPath)
{
    NativeFailureDiagnostics &state = diagnostics();
    const std::lock_guard guard(state.lock);
    if (state.generation.load() != generation)
        return false;
    state.ownRunMarker = markerPath;
    return true;
}

// An unbound flag counts as not clear, so callers get false until bindSignal has succeeded.
bool IsDiagnosticsSignalClear()
{
    NativeFailureDiagnostics &state = diagnostics();
    const std::lock_guard guard(state.lock);
    return state.denyFlag != 0 && !denyFlags(state).isSet(state.denyFlag);
}

// Base "/d/a.marker", pid 12 and start time 34 give "/d/a.marker.12.34". The start time tells
// apart two runs that were given the same pid.
QString RunMarkerPath(const QString &basePath, const ProcessIdentity &identity)
{
    return basePath + QLatin1Char('.') + QString::number(identity.pid) + QLatin1Char('.')
           + QString::number(identity.startTime);
}

std::optional<QString> ReadAckTokenArgument(const EncodableValue &arguments)
{
    const QString *token = stringArgument(arguments, QStringLiteral("ackToken"));
    if (token == nullptr || !isLowerHex(*token, 32))
        return std::nullopt;
    return *token;
}

std::optional<QString> ReadMarkerPathArgument(const EncodableValue &arguments)
{
    const QString *path = stringArgument(arguments, QStringLiteral("path"));
    if (path == nullptr)
        return std::nullopt;
    // Stateless makes an incomplete surrogate pair at the end of the text an error instead of
    // holding it back for a next call.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    // The conversion happens on assignment to QByteArray, so hasError has to be asked after this
    // line. The limit counts bytes, not characters.
    const QByteArray utf8 = encoder.encode(*path);
    if (encoder.hasError() || utf8.isEmpty() || utf8.size() > maxNativeMarkerPathBytes)
        return std::nullopt;
    // Without a slash this is -1 and the whole text is taken as the file name; a path ending in a
    // slash leaves an empty name, which is refused.
    const qsizetype slash = path->lastIndexOf(QLatin1Char('/'));
    if (!isMarkerBaseName(QStringView(*path).sliced(slash + 1)))
        return std::nullopt;
    return *path;
}

// Affects calls started afterwards; threads already running hold their own copy.
void SetNativeFailureWorkerForTesting(NativeFailureWorker worker)
{
    NativeFailureDiagnostics &state = diagnostics();
    const std::lock_guard guard(state.lock);
    state.worker = std::move(worker);
}

// The table is not owned and must outlive its use here. Swap it while no flag is bound, because a
// handle has meaning only in the table that opened it.
void SetDiagnosticsDenySignalsForTesting(DiagnosticsDenySignals *flags)
{
    NativeFailureDiagnostics &state = diagnostics();
    const std::lock_guard guard(state.lock);
    state.flags = flags;
}

} // namespace np
