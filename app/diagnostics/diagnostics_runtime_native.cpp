/*
 * Asks a platform bridge whether an earlier native failure was left behind, records it as a
 * diagnostic event and acknowledges it. The answer flows from reconcileNative through
 * takeNativeFailure to recordNativeFailure; if there is none, or it can't be recorded, a timer
 * leads through retryNative back into takeNativeFailure. The reporting epoch noted at the start
 * travels along this path, so work begun under an older epoch stops instead of recording into a
 * newer one. restoreNativePending works from the store instead and rebuilds the queue from the
 * separately saved native event.
 */
#include "app/diagnostics/diagnostic_event.h"
#include "app/diagnostics/diagnostic_vocabulary.h"
#include "app/diagnostics/diagnostics_runtime.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/diagnostics/technical_diagnostics_state.h"
#include "foundation/iso_instant.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"

#include <array>
#include <string>

namespace np {

namespace {

// A missing answer is asked for again this long after the previous try.
constexpr std::array<std::chrono::milliseconds, 3> nativeRetryDelays{
    std::chrono::seconds(5), std::chrono::seconds(30), std::chrono::seconds(120)};

bool isNativeEvent(const nlohmann::ordered_json &document)
{
    // The full check comes first because at() throws on a missing key and get() throws on a value
    // that isn't a string.
    if (!DiagnosticEvent::validEvent(document))
        return false;
    const auto cause = QString::fromStdString(document.at("cause").get<std::string>());
    return DiagnosticVocabulary::contains(DiagnosticVocabulary::nativeCauses, cause);
}

} // namespace

QCoro::Task<void> DiagnosticsRuntime::startNative()
{
    // Held in the coroutine frame so that the object outlives the suspension below, even if the
    // caller lets go of it meanwhile.
    const auto self = shared_from_this();
    const auto path = nativeMarkerPath();
    if (!reportingAllowed() || !path || m_env.bridge == nullptr)
        co_return;
    auto starting = m_env.bridge->start(*path);
    co_await std::move(starting);
}

QCoro::Task<void> DiagnosticsRuntime::heartbeatNative()
{
    const auto self = shared_from_this();
    const auto path = nativeMarkerPath();
    if (!reportingAllowed() || !path || m_env.bridge == nullptr)
        co_return;
    auto beating = m_env.bridge->heartbeat(*path);
    co_await std::move(beating);
}

QCoro::Task<void> DiagnosticsRuntime::reconcileNative(bool queryPrior)
{
    const auto self = shared_from_this();
    const auto path = nativeMarkerPath();
    if (!reportingAllowed() || !path || m_env.bridge == nullptr)
        co_return;
    const qint64 notedEpoch = m_state.reportingEpoch;
    // Without queryPrior only the bridge's start call is made: no failure is asked for and no
    // retry is scheduled.
    if (!queryPrior) {
        auto starting = m_env.bridge->start(*path);
        co_await std::move(starting);
        co_return;
    }
    auto asking = m_env.bridge->reconcile(*path);
    auto taking = takeNativeFailure(std::move(asking), notedEpoch, 0);
    co_await std::move(taking);
}

// No answer and a failed recording end the same way, with another try. nextAttempt is the index of
// the delay to use then, so the first call passes 0 for 5 seconds.
QCoro::Task<void>
DiagnosticsRuntime::takeNativeFailure(QCoro::Task<std::optional<NativeWindowsFailure>> asking,
                                      qint64 notedEpoch, int nextAttempt)
{
    const auto self = shared_from_this();
    const auto failure = co_await std::move(asking);
    if (failure) {
        auto recording = recordNativeFailure(*failure, notedEpoch);
        if (co_await std::move(recording))
            co_return;
    }
    scheduleNativeRetry(notedEpoch, nextAttempt);
}

bool DiagnosticsRuntime::nativeRetryPending() const
{
    return m_nativeRetryTimer && m_nativeRetryTimer->isActive();
}

void DiagnosticsRuntime::scheduleNativeRetry(qint64 notedEpoch, int attempt)
{
    // The limit of 3 matches the size of nativeRetryDelays and keeps at() in range. Attempts 0, 1
    // and 2 wait 5, 30 and 120 seconds; attempt 3 ends the chain.
    if (!reportingAllowed() || notedEpoch != m_state.reportingEpoch || attempt >= 3)
        return;
    m_nativeRetryTimer = m_env.timers->startSingleShot(
        nativeRetryDelays.at(static_cast<std::size_t>(attempt)),
        [this, notedEpoch, attempt] { spawn(retryNative(notedEpoch, attempt)); });
}

QCoro::Task<void> DiagnosticsRuntime::retryNative(qint64 notedEpoch, int attempt)
{
    const auto self = shared_from_this();
    const auto path = nativeMarkerPath();
    // All conditions are tested again because up to two minutes have passed since the timer was
    // set.
    if (!reportingAllowed() || notedEpoch != m_state.reportingEpoch || !path || m_env.bridge == nullptr)
        co_return;
    auto asking = m_env.bridge->retry(*path);
    auto taking = takeNativeFailure(std::move(asking), notedEpoch, attempt + 1);
    co_await std::move(taking);
}

void DiagnosticsRuntime::sendAck(const NativeWindowsFailure &failure)
{
    // Spawned rather than awaited, so the caller's result doesn't depend on whether the
    // acknowledgement gets through.
    if (const auto path = nativeMarkerPath(); path && m_env.bridge != nullptr)
        spawn(m_env.bridge->ack(*path, failure.ackToken));
}

// Returns true when the failure needs no further try and false when it should be asked for again.
// The failure is taken by value so that the coroutine frame owns it across the suspensions.
QCoro::Task<bool> DiagnosticsRuntime::recordNativeFailure(NativeWindowsFailure failure, qint64 notedEpoch)
{
    const auto self = shared_from_this();
    if (!reportingAllowed() || notedEpoch != m_state.reportingEpoch)
        co_return false;
    if (m_store && m_consentEpoch) {
        const QString consentEpoch = *m_consentEpoch;
        auto transaction = [this, consentEpoch]() -> QCoro::Task<std::optional<nlohmann::ordered_json>> {
            // Consent is read again under the lock, since the stored line may have changed after
            // m_consentEpoch was set.
            const auto line = m_store->readConsent();
            if (!line || !line->allowed || line->consentEpoch != consentEpoch || m_store->markerPresent()
                || signalDenied())
                co_return std::nullopt;
            co_return m_store->readNativePending(consentEpoch);
        };
        auto locked = m_store->withLock<std::optional<nlohmann::ordered_json>>(std::move(transaction));
        // The value is an optional within an optional: the inner one is empty when consent no
        // longer holds or no event is pending. The epoch is compared once more because waiting for
        // the lock gave it time to move.
        const auto pending = co_await std::move(locked);
        // Already on its way: the host hears it was kept, no second event.
        if (pending.acquired && pending.value && *pending.value && isNativeEvent(**pending.value)
            && reportingAllowed() && notedEpoch == m_state.reportingEpoch) {
            sendAck(failure);
            co_return true;
        }
    }
    auto recording = TechnicalDiagnosticsService::record(
        QString::fromLatin1("app"), QString::fromLatin1("failed"), QString::fromLatin1("unknown"),
        {.cause = failure.category,
         .expectedReportingEpoch = notedEpoch,
         .failure = QString::fromLatin1("unexpected"),
         .nativeFingerprint = failure.fingerprint,
         .requireDurableWrite = true});
    const auto reference = co_await std::move(recording);
    // Without a reference no acknowledgement goes out, and the false result makes
    // takeNativeFailure schedule another try.
    if (!reference)
        co_return false;
    if (reportingAllowed() && notedEpoch == m_state.reportingEpoch)
        sendAck(failure);
    co_return true;
}

// Returns false only when the store lock wasn't acquired. Having nothing to restore, or an event
// that had to be dropped, counts as done and gives true.
QCoro::Task<bool> DiagnosticsRuntime::restoreNativePending()
{
    const auto self = shared_from_this();
    if (!m_store || !m_consentEpoch || !m_queueEpoch)
        co_return true;
    const QString consentEpoch = *m_consentEpoch;
    const QString queueEpoch = *m_queueEpoch;
    const qint64 notedEpoch = m_state.reportingEpoch;
    const qint64 notedChoice = m_consentChoiceEpoch;
    // Compares the live state with the copies noted above. It is asked before the lock, inside it,
    // before the write and after the wait, as each of these can follow a change of consent or
    // epoch.
    const auto stillCurrent = [=, this] {
        return m_state.reportingEpoch == notedEpoch && m_consentChoiceEpoch == notedChoice
               && m_consentEpoch == consentEpoch && m_queueEpoch == queueEpoch && m_legalCoverageConfirmed
               && m_consentAllowed;
    };
    if (!stillCurrent())
        co_return true;
    auto transaction = [=, this]() -> QCoro::Task<std::optional<nlohmann::ordered_json>> {
        if (!stillCurrent() || !consentLineAllows(queueEpoch))
            co_return std::nullopt;
        auto pending = m_store->readNativePending(consentEpoch);
        if (!pending)
            co_return std::nullopt;
        const QDateTime current = now();
        bool kept = isNativeEvent(*pending);
        if (kept) {
            const auto at =
                tryParseInstant(QString::fromStdString(pending->at("timestamp").get<std::string>()));
            // Both ends of the window are included, and a timestamp that can't be parsed fails the
            // test like one out of range.
            kept = at && *at >= current.addSecs(-maxPastSeconds) && *at <= current.addSecs(maxFutureSeconds);
        }
        if (!kept) {
            // Removed from the store so that the next restore doesn't meet the same unusable event
            // again.
            m_store->deleteNativePending();
            co_return std::nullopt;
        }
        // The stored queue is replaced by this single event, and m_queue follows only after the
        // write has succeeded.
        if (!stillCurrent() || !m_store->writeQueue(queueEpoch, {*pending}))
            co_return std::nullopt;
        co_return pending;
    };
    auto locked =
        m_store->withLock<std::optional<nlohmann::ordered_json>>(std::move(transaction), storageWait);
    const auto outcome = co_await std::move(locked);
    if (!outcome.acquired)
        co_return false;
    if (outcome.value && *outcome.value && stillCurrent()) {
        m_queue = {**outcome.value};
        setPendingCount();
    }
    co_return true;
}

} // namespace np
