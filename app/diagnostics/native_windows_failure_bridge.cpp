/*
 * Puts questions to the host over the native failure channel and passes on only answers of the
 * exact expected shape. Each public method builds an argument map and hands it to call(), which
 * runs replyTo() under a time limit and turns every failure into none. The methods with a result
 * then check the type, size and range of the value, while start(), heartbeat() and clear() drop
 * it. Nothing is remembered between calls: the bridge holds only two borrowed pointers.
 */
#include "app/diagnostics/native_windows_failure_bridge.h"

#include "foundation/binary_messenger.h"
#include "foundation/host_channel_names.h"
#include "foundation/identifiers.h"
#include "foundation/method_channel.h"
#include "foundation/one_shot.h"

#include <algorithm>
#include <array>
#include <memory>

namespace np {

namespace {

// The categories accepted from the host, compared letter for letter. A cause the host starts to
// send must be added here as well, or failureFrom() drops its whole report.
constexpr std::array<QLatin1StringView, 6> nativeCauses{
    QLatin1StringView("native_access_violation"), QLatin1StringView("native_stack_overflow"),
    QLatin1StringView("native_fail_fast"),        QLatin1StringView("native_illegal_instruction"),
    QLatin1StringView("native_divide_by_zero"),   QLatin1StringView("native_other"),
};

// One rule for both directions: a token is checked when a report comes in and again before ack()
// sends it back.
bool isAckToken(const QString &token)
{
    return isLowerHex(token, 32);
}

// The reply to one call, however long it takes; the caller bounds the wait.
QCoro::Task<MethodReply> replyTo(BinaryMessenger &messenger, QString method, EncodableValue arguments)
{
    // The callback holds its own share of this slot, so a reply can still be stored in it however
    // late it comes.
    auto reply = std::make_shared<std::optional<MethodReply>>();
    OneShot answered;
    MethodChannel channel(messenger, QString(nativeFailureMetadataChannel));
    auto onReply = [reply, answered](const MethodReply &received) mutable {
        // Store first, then complete: the waiter reads the slot without a check once it resumes,
        // so the reply must already be there.
        reply->emplace(received);
        answered.complete();
    };
    channel.invokeMethod(method, arguments, std::move(onReply));
    auto waiting = answered.wait();
    co_await std::move(waiting);
    const MethodReply received = **reply;
    co_return received;
}

// The value of a successful answer within the limit; none for anything else.
QCoro::Task<std::optional<EncodableValue>> call(BinaryMessenger &messenger, TimerFactory &timers,
                                                QString method, EncodableValue arguments,
                                                std::chrono::milliseconds limit)
{
    try {
        auto replying = replyTo(messenger, std::move(method), std::move(arguments));
        auto bounded = waitAtMost(std::move(replying), limit, timers);
        // Empty when the limit passed first. That case and a reply that is not a success both end
        // as none, so callers cannot tell them apart.
        const std::optional<MethodReply> reply = co_await std::move(bounded);
        if (!reply.has_value() || !reply->isSuccess())
            co_return std::nullopt;
        const std::optional<EncodableValue> value = reply->value();
        co_return value;
    } catch (...) {
        // No channel failure reaches the caller: it only learns there was no answer.
        co_return std::nullopt;
    }
}

EncodableValue pathArgument(const QString &path)
{
    return EncodableMap{{QString::fromLatin1("path"), path}};
}

// Points into the map, so the result is valid only as long as the map is. A missing key and a
// value that is not text both give null, which lets the caller make a single check.
const QString *textEntry(const EncodableMap &map, const char *key)
{
    const auto found = map.find(QString::fromLatin1(key));
    return found == map.end() ? nullptr : found->second.getIf<QString>();
}

std::optional<NativeWindowsFailure> failureFrom(const std::optional<EncodableValue> &value)
{
    const EncodableMap *map = value.has_value() ? value->getIf<EncodableMap>() : nullptr;
    // With exactly three entries and three required keys, a map with one more key is refused as a
    // whole, not read in part.
    if (map == nullptr || map->size() != 3)
        return std::nullopt;
    const QString *category = textEntry(*map, "category");
    const QString *fingerprint = textEntry(*map, "fingerprint");
    const QString *ackToken = textEntry(*map, "ackToken");
    if (category == nullptr || fingerprint == nullptr || ackToken == nullptr)
        return std::nullopt;
    // One bad field refuses the report; no half-checked failure is passed on.
    if (std::find(nativeCauses.begin(), nativeCauses.end(), *category) == nativeCauses.end()
        || !isFingerprintHex(*fingerprint) || !isAckToken(*ackToken)) {
        return std::nullopt;
    }
    return NativeWindowsFailure{*category, *fingerprint, *ackToken};
}

} // namespace

NativeWindowsFailureBridge::NativeWindowsFailureBridge(BinaryMessenger &messenger, TimerFactory &timers)
    : m_messenger(&messenger)
    , m_timers(&timers)
{
}

QCoro::Task<std::optional<NativeDiagnosticsRuntime>> NativeWindowsFailureBridge::runtime()
{
    auto calling =
        call(*m_messenger, *m_timers, QString::fromLatin1("runtime"), pathArgument(QString()), callTimeout);
    const std::optional<EncodableValue> value = co_await std::move(calling);
    const EncodableMap *map = value.has_value() ? value->getIf<EncodableMap>() : nullptr;
    if (map == nullptr || map->size() != 1)
        co_return std::nullopt;
    const auto found = map->find(QString::fromLatin1("sessionId"));
    const std::optional<qint64> sessionId = found == map->end() ? std::nullopt : found->second.toInteger();
    // Checked on the 64-bit value before the cast, so 70000 or -1 gives none and the conversion to
    // int cannot change the number.
    if (!sessionId.has_value() || *sessionId < 0 || *sessionId > 65535)
        co_return std::nullopt;
    co_return NativeDiagnosticsRuntime{int(*sessionId)};
}

QCoro::Task<std::optional<qint64>> NativeWindowsFailureBridge::bindSignal(QString epoch)
{
    if (!isLowerHex(epoch, 32))
        co_return std::nullopt;
    EncodableValue arguments = EncodableMap{{QString::fromLatin1("epoch"), epoch}};
    auto calling =
        call(*m_messenger, *m_timers, QString::fromLatin1("bindSignal"), std::move(arguments), callTimeout);
    const std::optional<EncodableValue> value = co_await std::move(calling);
    const std::optional<qint64> handle = value.has_value() ? value->toInteger() : std::nullopt;
    // Handles start at 1; a zero or negative number counts as no handle.
    if (!handle.has_value() || *handle < 1)
        co_return std::nullopt;
    co_return *handle;
}

QCoro::Task<void> NativeWindowsFailureBridge::start(QString path)
{
    auto calling =
        call(*m_messenger, *m_timers, QString::fromLatin1("start"), pathArgument(path), callTimeout);
    // The answer is awaited but not looked at: the task ends after a success, an error or the time
    // limit alike.
    co_await std::move(calling);
}

QCoro::Task<void> NativeWindowsFailureBridge::heartbeat(QString path)
{
    auto calling =
        call(*m_messenger, *m_timers, QString::fromLatin1("heartbeat"), pathArgument(path), callTimeout);
    co_await std::move(calling);
}

QCoro::Task<std::optional<NativeWindowsFailure>> NativeWindowsFailureBridge::reconcile(QString path)
{
    // Uses the longer limit: an answer after 3 seconds still counts here, while ack() would have
    // given up at 2.
    auto calling =
        call(*m_messenger, *m_timers, QString::fromLatin1("reconcile"), pathArgument(path), searchTimeout);
    const std::optional<EncodableValue> value = co_await std::move(calling);
    co_return failureFrom(value);
}

QCoro::Task<std::optional<NativeWindowsFailure>> NativeWindowsFailureBridge::retry(QString path)
{
    auto calling =
        call(*m_messenger, *m_timers, QString::fromLatin1("retry"), pathArgument(path), searchTimeout);
    const std::optional<EncodableValue> value = co_await std::move(calling);
    co_return failureFrom(value);
}

QCoro::Task<bool> NativeWindowsFailureBridge::ack(QString path, QString ackToken)
{
    if (!isAckToken(ackToken))
        co_return false;
    EncodableValue arguments =
        EncodableMap{{QString::fromLatin1("path"), path}, {QString::fromLatin1("ackToken"), ackToken}};
    auto calling =
        call(*m_messenger, *m_timers, QString::fromLatin1("ack"), std::move(arguments), callTimeout);
    const std::optional<EncodableValue> value = co_await std::move(calling);
    // Only the boolean true confirms. A false result does not prove that the host ignored the
    // token, since a time-out gives false too.
    co_return value.has_value() && *value == EncodableValue(true);
}

QCoro::Task<void> NativeWindowsFailureBridge::clear(QString path)
{
    auto calling =
        call(*m_messenger, *m_timers, QString::fromLatin1("clear"), pathArgument(path), callTimeout);
    co_await std::move(calling);
}

} // namespace np
