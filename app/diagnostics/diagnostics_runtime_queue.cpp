/*
 * Keeps the queue of diagnostic events in memory and on disk, and delivers it oldest first to the
 * diagnostics endpoint. persist puts queue writes on a storage chain, where runPersist saves
 * m_queue under the store lock; flush takes the same lock for each document and lets deliverOldest
 * send it, check the receipt and save the shortened queue. Consent is read again inside the lock
 * before the queue is loaded, saved or sent. clear raises the reporting epoch first, which makes
 * work still running under the old one give up.
 */
#include "app/diagnostics/diagnostic_event.h"
#include "app/diagnostics/diagnostic_vocabulary.h"
#include "app/diagnostics/diagnostics_runtime.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/diagnostics/technical_diagnostics_state.h"
#include "app/identity/identity_registry.h"
#include "app/net/http_client.h"
#include "foundation/clock.h"
#include "foundation/iso_instant.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"

#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace np {

namespace {

// Why a delivery run failed, for the back-off; never shown or recorded.
class DeliveryFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr char diagnosticsPath[] = "/api/v2/client/diagnostics";

QString textAt(const nlohmann::ordered_json &document, const char *key)
{
    // A missing key or a value of another type gives an empty string, so callers can compare
    // fields without handling exceptions.
    const auto found = document.find(key);
    if (found == document.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

bool hasNativeCause(const nlohmann::ordered_json &document)
{
    // Looks at the cause alone, unlike a full validity check, which keeps it cheap enough to run
    // over the queue at each write.
    return DiagnosticVocabulary::contains(DiagnosticVocabulary::nativeCauses, textAt(document, "cause"));
}

qsizetype encodedQueueBytes(const std::vector<nlohmann::ordered_json> &queue)
{
    // The array's brackets and separators, then each document.
    qsizetype bytes = 2 + (queue.empty() ? 0 : static_cast<qsizetype>(queue.size()) - 1);
    // Three documents of 100, 200 and 300 bytes give 2 for the brackets, 2 for the commas and 600
    // for the content, 604 in all.
    for (const auto &document : queue)
        bytes += static_cast<qsizetype>(document.dump().size());
    return bytes;
}

// The receipt must repeat both the reference and the event id of the document sent, so a success
// reply for something else doesn't remove it from the queue. A number such as 1 for accepted isn't
// enough; it has to be the boolean true.
bool matchesReceipt(const nlohmann::ordered_json &receipt, const nlohmann::ordered_json &document)
{
    if (!receipt.is_object())
        return false;
    const auto accepted = receipt.find("accepted");
    const auto reference = receipt.find("reference");
    const auto eventId = receipt.find("eventId");
    return accepted != receipt.end() && accepted->is_boolean() && accepted->get<bool>()
           && reference != receipt.end() && *reference == document.at("reference") && eventId != receipt.end()
           && *eventId == document.at("eventId");
}

} // namespace

// One queue write on the storage chain. Until it starts, later writes of the
// same epochs join it; when it starts it takes the queue as it is then, which
// holds every joined event. So at most one write runs and one waits, and a
// storm of errors costs a write per event-loop turn rather than per error.
struct DiagnosticsRuntime::PendingWrite {
    // The two epochs decide who may join: a caller with a different reporting or queue epoch gets
    // a write of its own.
    qint64 reportingEpoch = 0;
    QString queueEpoch;
    bool started = false;
    // Meaningful only once done has completed.
    bool result = false;
    OneShot done;
};

std::optional<QString> DiagnosticsRuntime::deliveringEventId() const
{
    if (!m_inFlightEvent)
        return std::nullopt;
    return textAt(*m_inFlightEvent, "eventId");
}

void DiagnosticsRuntime::trim()
{
    trimQueue();
}

bool DiagnosticsRuntime::trimQueue()
{
    // Every document entered the queue checked (recorded, loaded or
    // restored) and counting it again keeps it valid, so only the bounds are
    // applied here: checking each one again on every error of a storm would
    // cost more than the error itself.
    return trimDocuments(m_queue, now(), false);
}

// Drops what is invalid or outside the time window, then enforces the count and byte limits from
// the front, where the oldest entries are. Returns true if anything was removed, which tells the
// caller that count and file are out of date.
bool DiagnosticsRuntime::trimDocuments(std::vector<nlohmann::ordered_json> &queue, const QDateTime &current,
                                       bool check)
{
    const qint64 nowMillis = current.toMSecsSinceEpoch();
    const qint64 oldest = nowMillis - maxPastSeconds * 1000;
    const qint64 newest = nowMillis + maxFutureSeconds * 1000;
    const auto before = queue.size();
    std::erase_if(queue, [&](const nlohmann::ordered_json &document) {
        if (check && !DiagnosticEvent::validEvent(document))
            return true;
        const auto timestamp = document.find("timestamp");
        if (timestamp == document.end() || !timestamp->is_string())
            return true;
        const auto at = canonicalInstantMillis(timestamp->get_ref<const std::string &>());
        return !at || *at < oldest || *at > newest;
    });
    while (queue.size() > static_cast<std::size_t>(maxQueuedDocuments))
        queue.erase(queue.begin());
    // The size is computed afresh after each removal, which encodes the whole remaining queue; the
    // count limit above keeps that work bounded.
    while (!queue.empty() && encodedQueueBytes(queue) > maxQueuedJsonBytes)
        queue.erase(queue.begin());
    return queue.size() != before;
}

void DiagnosticsRuntime::setPendingCount()
{
    // The count is a copy, not computed on demand, so code that changes m_queue has to call this
    // afterwards.
    m_state.pendingCount = static_cast<qint64>(m_queue.size());
    emit changed();
}

qint64 DiagnosticsRuntime::pendingCount() const
{
    return m_state.pendingCount;
}

QString DiagnosticsRuntime::lastReferenceValue() const
{
    return m_state.lastReference.value_or(QString());
}

QCoro::Task<bool> DiagnosticsRuntime::write()
{
    const auto self = shared_from_this();
    emit changed();
    return persist();
}

// True means that the write finished within storageWait, succeeded, and the reporting epoch is
// still the one noted here. On a timeout the caller gets false although the write may still
// complete later.
QCoro::Task<bool> DiagnosticsRuntime::persist()
{
    const auto self = shared_from_this();
    if (!m_store || !m_queueEpoch)
        co_return false;
    const qint64 notedEpoch = m_state.reportingEpoch;
    const QString notedQueueEpoch = *m_queueEpoch;
    auto write = m_waitingWrite;
    // A write that has started may already have taken its copy of the queue, so an event recorded
    // now can't rely on it and needs a new one.
    if (!write || write->started || write->reportingEpoch != notedEpoch
        || write->queueEpoch != notedQueueEpoch) {
        write = std::make_shared<PendingWrite>();
        write->reportingEpoch = notedEpoch;
        write->queueEpoch = notedQueueEpoch;
        m_waitingWrite = write;
        auto job = [this, write]() -> QCoro::Task<bool> { return runPersist(write); };
        // Spawned instead of awaited so that every joined caller waits on done with its own time
        // limit.
        spawn(m_storage.enqueue(std::move(job)));
    }
    auto waiting = write->done.wait(storageWait, *m_env.timers);
    const bool finished = co_await std::move(waiting);
    co_return finished && write->result &&m_state.reportingEpoch == notedEpoch;
}

QCoro::Task<bool> DiagnosticsRuntime::runPersist(std::shared_ptr<PendingWrite> write)
{
    const auto self = shared_from_this();
    // Whatever is recorded in the rest of this turn (an error every frame, a
    // burst of them) joins this write instead of writing the file again.
    auto turn = laterTurn();
    co_await std::move(turn);
    // Set before the queue is read. From here on persist creates a new write, so no caller is told
    // its event was saved by a write that had already passed it.
    write->started = true;
    // A newer write may have taken the place by now, and it must stay open for others to join.
    if (m_waitingWrite == write)
        m_waitingWrite.reset();
    bool written = false;
    try {
        if (m_store && !m_shutDown && m_state.reportingEpoch == write->reportingEpoch) {
            auto transaction = [this, write]() -> QCoro::Task<bool> {
                // Checked again under the lock, since the queue epoch or the stored consent may
                // have changed while the write waited its turn.
                if (!m_queueEpoch || *m_queueEpoch != write->queueEpoch
                    || !consentLineAllows(write->queueEpoch))
                    co_return false;
                if (!m_store->writeQueue(write->queueEpoch, m_queue))
                    co_return false;
                // The search runs from the back, so the newest native event is the one copied to
                // its own place, where restoreNativePending finds it even when the queue file is
                // gone. If the queue holds none, an earlier copy is left alone. m_consentEpoch can
                // be dereferenced because consentLineAllows has already refused an empty one.
                const auto native = std::find_if(m_queue.rbegin(), m_queue.rend(), hasNativeCause);
                if (native != m_queue.rend() && !m_store->writeNativePending(*m_consentEpoch, *native))
                    co_return false;
                co_return true;
            };
            auto locked = m_store->withLock<bool>(std::move(transaction), storageWait);
            const auto outcome = co_await std::move(locked);
            written = outcome.acquired && outcome.value.value_or(false);
        }
    } catch (...) {
        // Exceptions become a plain failure, so the completion below is still reached and the
        // waiting callers don't have to sit out their full time limit.
        written = false;
    }
    // The result has to be in place before complete(), because a resumed waiter reads it.
    write->result = written;
    write->done.complete();
    co_return written;
}

QCoro::Task<bool> DiagnosticsRuntime::runOnStorageChain(std::function<QCoro::Task<bool>()> action)
{
    const auto self = shared_from_this();
    // Anything else on the chain ends the joining: a later write must come after it.
    m_waitingWrite.reset();
    // Used only to carry the result and the completion; it isn't put in m_waitingWrite, so nothing
    // can join it. It is shared because the job can outlast a caller that stopped waiting.
    auto outcome = std::make_shared<PendingWrite>();
    outcome->started = true;
    auto job = [outcome, action = std::move(action)]() -> QCoro::Task<bool> {
        bool result = false;
        try {
            auto running = action();
            result = co_await std::move(running);
        } catch (...) {
            result = false;
        }
        outcome->result = result;
        outcome->done.complete();
        co_return result;
    };
    spawn(m_storage.enqueue(std::move(job)));
    auto waiting = outcome->done.wait(storageWait, *m_env.timers);
    const bool finished = co_await std::move(waiting);
    co_return finished && outcome->result;
}

QCoro::Task<void> DiagnosticsRuntime::discardStored()
{
    const auto self = shared_from_this();
    // Noted now rather than when the action runs: if the epochs move while it waits on the chain,
    // the file may belong to the newer queue and is left in place.
    const qint64 notedEpoch = m_state.reportingEpoch;
    const std::optional<QString> notedQueueEpoch = m_queueEpoch;
    auto action = [this, notedEpoch, notedQueueEpoch]() -> QCoro::Task<bool> {
        if (!m_store) {
            // Without a store the only thing to discard is the legacy file, if a path for it is
            // known.
            if (!m_legacyQueuePath.isEmpty())
                QFile::remove(m_legacyQueuePath);
            co_return true;
        }
        auto transaction = [this, notedEpoch, notedQueueEpoch]() -> QCoro::Task<bool> {
            if (m_state.reportingEpoch != notedEpoch || m_queueEpoch != notedQueueEpoch)
                co_return false;
            co_return m_store->deleteQueueFile();
        };
        auto locked = m_store->withLock<bool>(std::move(transaction), longLockWait);
        const auto outcome = co_await std::move(locked);
        co_return outcome.acquired &&outcome.value.value_or(false);
    };
    auto chained = runOnStorageChain(std::move(action));
    co_await std::move(chained);
}

// Any failure, be it a missing epoch, withdrawn consent, an unreadable queue, a lock timeout or an
// exception, suspends reporting and leaves m_queue as it was.
QCoro::Task<void> DiagnosticsRuntime::loadStored()
{
    const auto self = shared_from_this();
    bool loaded = false;
    std::vector<nlohmann::ordered_json> documents;
    try {
        if (m_store && m_queueEpoch && m_consentEpoch) {
            const QString queueEpoch = *m_queueEpoch;
            auto transaction = [this, queueEpoch, &documents]() -> QCoro::Task<bool> {
                if (!consentLineAllows(queueEpoch))
                    co_return false;
                auto read = m_store->readQueue(queueEpoch);
                if (!read)
                    co_return false;
                std::vector<nlohmann::ordered_json> kept = *read;
                trimDocuments(kept, now());
                // The file is rewritten only if trimming changed the contents. If that write fails
                // the load fails too, so memory and file don't start out different.
                if (nlohmann::ordered_json(kept).dump() != nlohmann::ordered_json(*read).dump()
                    && !m_store->writeQueue(queueEpoch, kept))
                    co_return false;
                documents = std::move(kept);
                co_return true;
            };
            auto locked = m_store->withLock<bool>(std::move(transaction), storageWait);
            const auto outcome = co_await std::move(locked);
            loaded = outcome.acquired && outcome.value.value_or(false);
        }
    } catch (...) {
        loaded = false;
    }
    if (!loaded) {
        suspendReporting();
        co_return;
    }
    m_queue = std::move(documents);
    setPendingCount();
}

// Answers from the stored consent line and not from the flags in memory. Both epochs must match
// it, so consent given for an earlier queue doesn't count. The callers here run it inside the
// store lock.
bool DiagnosticsRuntime::consentLineAllows(const QString &queueEpoch) const
{
    if (!m_store || !m_consentEpoch)
        return false;
    const auto line = m_store->readConsent();
    return line && line->allowed && line->consentEpoch == *m_consentEpoch && line->queueEpoch == queueEpoch
           && !m_store->markerPresent() && !signalDenied();
}

// Says only whether delivery may be tried at all; canDeliver then decides for the single document.
bool DiagnosticsRuntime::deliveryAllowed() const
{
    return reportingAllowed() || preAuthSignInChoiceActive();
}

bool DiagnosticsRuntime::canDeliver(const nlohmann::ordered_json &document) const
{
    // With full reporting allowed any queued document may go. With only the pre-authentication
    // choice active, it must be valid and pass as a sign-in failure, for which its fields are put
    // back into a request.
    if (reportingAllowed())
        return true;
    if (!preAuthSignInChoiceActive() || !DiagnosticEvent::validEvent(document))
        return false;
    DiagnosticEventRequest request{.operation = textAt(document, "operation"),
                                   .outcome = textAt(document, "outcome"),
                                   .stage = textAt(document, "stage"),
                                   .cause = textAt(document, "cause"),
                                   .failure = textAt(document, "failure"),
                                   .recovery = textAt(document, "recovery"),
                                   .elapsedMs = 0,
                                   .retryCount = 0,
                                   .reference = std::nullopt};
    return DiagnosticEvent::isPreAuthSignInFailure(request, textAt(document, "fingerprint"));
}

void DiagnosticsRuntime::startFlush()
{
    spawn(flush());
}

QCoro::Task<void> DiagnosticsRuntime::flush()
{
    const auto self = shared_from_this();
    // m_flushing admits one run at a time. It is set further down with no co_await in between, so
    // a second call can't slip past this test.
    if (!m_store || !m_queueEpoch || !m_state.initialized || m_flushing || m_queue.empty() || m_shutDown)
        co_return;
    if (!deliveryAllowed()) {
        startRefresh();
        co_return;
    }
    m_flushing = true;
    m_flushCompleter.emplace();
    const qint64 notedEpoch = m_state.reportingEpoch;
    const QString notedQueueEpoch = *m_queueEpoch;
    bool failed = false;
    try {
        bool ended = false;
        if (trimQueue()) {
            setPendingCount();
            auto writing = persist();
            // If the trimmed queue can't be saved, the run ends before sending anything.
            ended = !(co_await std::move(writing));
        }
        // Sending also needs an expired back-off and an https origin. A missing apiOrigin callback
        // yields an empty URL, which fails the scheme test.
        if (!ended && deliveryAllowed() && m_state.reportingEpoch == notedEpoch
            && !(m_backoffUntil && now() < *m_backoffUntil)
            && QUrl(m_env.apiOrigin ? m_env.apiOrigin() : QString()).scheme() == QLatin1String("https")) {
            // Only the front document is considered, so one that may not be delivered holds back
            // those behind it. The lock is taken anew for each document, which lets other users of
            // the store in between two requests.
            while (!m_queue.empty() && canDeliver(m_queue.front()) && m_state.reportingEpoch == notedEpoch) {
                auto transaction = [this, notedEpoch, notedQueueEpoch]() -> QCoro::Task<bool> {
                    return deliverOldest(notedEpoch, notedQueueEpoch);
                };
                auto locked = m_store->withLock<bool>(std::move(transaction), deliveryLockWait);
                const auto outcome = co_await std::move(locked);
                if (!outcome.acquired)
                    break;
                // False means that consent, epoch or queue no longer fit, which calls for a
                // refresh and not for a back-off. Delivery errors arrive as exceptions instead,
                // and a lock that wasn't acquired just ends the run.
                if (!outcome.value.value_or(false)) {
                    startRefresh();
                    break;
                }
            }
        }
    } catch (...) {
        failed = true;
    }
    // A failure that belongs to an older epoch must not delay the queue that replaced it.
    if (failed && m_state.reportingEpoch == notedEpoch && deliveryAllowed())
        backOff();
    m_inFlightEvent.reset();
    m_flushing = false;
    // The member is emptied before completing, so a waiter that resumes and starts another flush
    // doesn't lose its new completer.
    if (auto completer = std::exchange(m_flushCompleter, std::nullopt))
        completer->complete();
}

void DiagnosticsRuntime::backOff()
{
    m_backoffAttempts = std::min(m_backoffAttempts + 1, maxBackoffAttempts);
    // The wait doubles with each failure: attempt 1 gives 2 minutes, 2 gives 4, 3 gives 8, and 4
    // would give 16 but is cut to 15. Capping the attempts above also keeps the shift small.
    const qint64 minutes = std::clamp<qint64>(qint64{1} << m_backoffAttempts, 2, 15);
    m_backoffUntil = now().addSecs(minutes * 60);
}

// Returns true when the front document was delivered and the shorter queue saved, and false when
// it may no longer be sent. It throws DeliveryFailure when the attempt failed, which flush turns
// into a back-off. The store lock is held throughout, including the request, so requestLimit also
// bounds how long others wait.
QCoro::Task<bool> DiagnosticsRuntime::deliverOldest(qint64 notedEpoch, QString notedQueueEpoch)
{
    const auto self = shared_from_this();
    if (!consentLineAllows(notedQueueEpoch) || m_state.reportingEpoch != notedEpoch || m_queue.empty()
        || !canDeliver(m_queue.front()))
        co_return false;
    auto client = m_env.clientFactory();
    // Kept as a member so that clear can close the connection through closeDeliveryClient while
    // the request is running.
    m_deliveryClient = client;
    // A copy, because m_queue can change or be emptied while the request is under way, and the
    // receipt is checked against what was really sent.
    const nlohmann::ordered_json document = m_queue.front();
    m_inFlightEvent = document;
    const QString eventId = textAt(document, "eventId");

    QUrl url(m_env.apiOrigin());
    url.setPath(QString::fromLatin1(diagnosticsPath));
    HttpRequestOptions options;
    options.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    options.timeout = requestLimit;
    std::optional<HttpResponse> response;
    try {
        auto sending = client->post(url, QByteArray::fromStdString(document.dump()), options);
        auto bounded = waitAtMost(std::move(sending), requestLimit, *m_env.timers);
        response = co_await std::move(bounded);
    } catch (...) {
        response.reset();
    }
    if (!response) {
        client->close();
        throw DeliveryFailure("delivery");
    }
    // The queue was cleared or replaced during the request, so the reply must not touch the new
    // one. This isn't a delivery error and causes no back-off.
    if (m_state.reportingEpoch != notedEpoch) {
        client->close();
        co_return false;
    }
    // Only 202 counts as accepted; another success status such as 200 leaves the document queued.
    if (response->status != 202) {
        client->close();
        throw DeliveryFailure("delivery");
    }
    bool matched = false;
    try {
        matched = matchesReceipt(response->json(), document);
    } catch (...) {
        matched = false;
    }
    if (!matched) {
        client->close();
        throw DeliveryFailure("invalid receipt");
    }

    // Found by its id: the queue may have moved while the request ran.
    const auto delivered =
        std::find_if(m_queue.begin(), m_queue.end(), [&](const nlohmann::ordered_json &queued) {
            return textAt(queued, "eventId") == eventId;
        });
    // Stays empty if the document was trimmed from the queue in the meantime; there is then
    // nothing to put back when the write fails.
    std::optional<std::ptrdiff_t> position;
    if (delivered != m_queue.end()) {
        position = delivered - m_queue.begin();
        m_queue.erase(delivered);
    }
    if (!m_store->writeQueue(notedQueueEpoch, m_queue)) {
        // Put back at its old place so that memory again agrees with the stored queue. The
        // document will be sent again later, with the same event id.
        if (position)
            m_queue.insert(m_queue.begin() + *position, document);
        client->close();
        throw DeliveryFailure("queue persistence");
    }
    // Done only after the queue has been saved without the event. If the copy stayed,
    // restoreNativePending could bring back an event already delivered.
    if (hasNativeCause(document))
        m_store->deleteNativePending(eventId);
    setPendingCount();
    m_lastDelivered = now();
    m_backoffAttempts = 0;
    m_backoffUntil.reset();
    client->close();
    // Another client may have been stored here meanwhile, and that one must not be dropped.
    if (m_deliveryClient == client)
        m_deliveryClient.reset();
    emit changed();
    co_return true;
}

void DiagnosticsRuntime::closeDeliveryClient()
{
    // Taken out of the member first, so the client is given up even if close() throws. The
    // exception is swallowed to let clear carry on with the rest.
    if (auto client = std::exchange(m_deliveryClient, nullptr)) {
        try {
            client->close();
        } catch (...) {
        }
    }
    m_inFlightEvent.reset();
}

// Empties the memory first and the stored data after it. With preserveNativeForQueueReset the
// bridge's marker and the saved native event stay, so a native failure survives the change of
// queue.
QCoro::Task<void> DiagnosticsRuntime::clear(bool preserveNativeForQueueReset)
{
    const auto self = shared_from_this();
    // Raised before anything else, so that coroutines resuming during the waits below find their
    // noted epoch outdated and leave the emptied queue alone.
    ++m_state.reportingEpoch;
    m_nativeRetryTimer.reset();
    closeDeliveryClient();
    m_queue.clear();
    m_state.queueCleared();
    m_backoffAttempts = 0;
    m_backoffUntil.reset();
    m_lastDelivered.reset();
    setPendingCount();
    if (!preserveNativeForQueueReset) {
        if (const auto path = nativeMarkerPath(); path && m_env.bridge) {
            auto clearing = m_env.bridge->clear(*path);
            co_await std::move(clearing);
        }
        if (m_store) {
            auto transaction = [this]() -> QCoro::Task<bool> { co_return m_store->deleteNativePending(); };
            auto locked = m_store->withLock<bool>(std::move(transaction));
            co_await std::move(locked);
        }
    }
    // Called after the epoch was raised, so discardStored notes the new value and its own
    // comparison holds unless another change follows.
    auto discarding = discardStored();
    co_await std::move(discarding);
    // The bridge was told to clear above, so it is started afresh if reporting is still allowed
    // after all the waits.
    if (!preserveNativeForQueueReset && reportingAllowed()) {
        auto starting = startNative();
        co_await std::move(starting);
    }
}

} // namespace np
