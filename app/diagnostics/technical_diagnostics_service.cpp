/*
 * Records diagnostic events in a queue and forwards the other operations to the installed runtime.
 * record() packs its arguments into a request, and admitAndQueue() checks consent, epochs and
 * vocabulary before it buffers the request, counts it on a matching document or appends a new one;
 * record() then awaits the queue's write. Until finishInitialization() runs, admitted requests
 * only wait in the start-up buffer, which it then replays through record(). The state is shared
 * through installedState, which install() sets and clears; with none installed, calls do nothing
 * or give a fallback value.
 */
#include "app/diagnostics/technical_diagnostics_service.h"

#include "app/diagnostics/diagnostic_vocabulary.h"
#include "app/diagnostics/diagnostics_queue_access.h"
#include "app/diagnostics/diagnostics_runtime.h"
#include "app/diagnostics/technical_diagnostics_state.h"
#include "app/identity/auth_service.h"
#include "foundation/clock.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"
#include "foundation/spawn.h"
#include "platform/app_version_info.h"

#include <algorithm>
#include <array>
#include <string>

namespace np {

DiagnosticsQueueAccess::~DiagnosticsQueueAccess() = default;

namespace {

namespace V = DiagnosticVocabulary;

// The installed owner's state; start-up owns it.
TechnicalDiagnosticsState *installedState = nullptr;

// Identical events this close together are counted on one document.
constexpr qint64 countAgainWindowSeconds = 600;

// An unset hook counts as no, so consent callbacks that were not filled in refuse an event and do
// not admit it.
bool ask(const std::function<bool()> &hook)
{
    return hook && hook();
}

// The state's own hook comes first; the generation held by AuthService is used only when that hook
// is unset.
qint64 currentIdentityGeneration(const TechnicalDiagnosticsState &state)
{
    return state.identityGeneration ? state.identityGeneration() : AuthService::identityGeneration();
}

// What consent allows right now. Asked once per recording: the deny flag is
// read from the file system, and nothing in between gives the loop back.
struct Admission {
    bool reportingAllowed = false;
    bool preAuthSignInChoiceActive = false;
};

Admission currentAdmission(const TechnicalDiagnosticsState &state)
{
    Admission admission;
    admission.reportingAllowed = ask(state.consent.reportingAllowed);
    // Asked only when full reporting is off, so at most one of the two flags is ever true.
    admission.preAuthSignInChoiceActive =
        !admission.reportingAllowed && ask(state.consent.preAuthSignInChoiceActive);
    return admission;
}

// Full reporting admits any event. The sign-in choice alone admits only a sign-in failure that
// brings neither a stack trace nor a native fingerprint.
bool captureAllowed(const Admission &admission, const DiagnosticEventRequest &request,
                    const TechnicalDiagnosticsService::RecordOptions &options)
{
    if (admission.reportingAllowed)
        return true;
    return admission.preAuthSignInChoiceActive && !options.stackTrace && !options.nativeFingerprint
           && DiagnosticEvent::isPreAuthSignInFailure(request, DiagnosticEvent::zeroFingerprint);
}

// An expectation the caller left unset is not checked. A caller that started work at reporting
// epoch 4 and passes it is refused once advanceReportingEpoch() has moved the state to 5.
bool epochsCurrent(const TechnicalDiagnosticsState &state,
                   const TechnicalDiagnosticsService::RecordOptions &options)
{
    if (options.expectedReportingEpoch && *options.expectedReportingEpoch != state.reportingEpoch)
        return false;
    if (options.expectedIdentityEpoch && *options.expectedIdentityEpoch != currentIdentityGeneration(state))
        return false;
    return true;
}

bool wellFormedRequest(const DiagnosticEventRequest &request,
                       const TechnicalDiagnosticsService::RecordOptions &options)
{
    if (!V::contains(V::operations, request.operation) || !V::contains(V::stages, request.stage)
        || !V::contains(V::outcomes, request.outcome) || !V::contains(V::failures, request.failure)
        || !V::contains(V::causes, request.cause))
        return false;
    // A native cause and a native fingerprint need each other: either one alone refuses the
    // request, and a native cause must also come in the form hasNativeForm() accepts.
    const bool native = V::contains(V::nativeCauses, request.cause);
    if (options.nativeFingerprint && (!native || !isFingerprintHex(*options.nativeFingerprint)))
        return false;
    if (native && (!options.nativeFingerprint || !DiagnosticEvent::hasNativeForm(request)))
        return false;
    if (!V::contains(V::recoveries, request.recovery))
        return false;
    return !request.reference || DiagnosticEvent::isReference(*request.reference);
}

// Throws when the key is missing or its value is not text, so it is meant for documents that have
// passed validEvent().
QString textOf(const nlohmann::ordered_json &document, const char *key)
{
    return QString::fromStdString(document.at(key).get<std::string>());
}

// What makes two events the same one: the values a new document would carry
// in these fields (and its reference, when the caller gave one).
struct EventIdentity {
    // The order matters: values[i] is compared with the field named keys[i], so the list filled in
    // admitAndQueue() must change together with this one.
    static constexpr std::array<const char *, 7> keys{"operation", "stage",       "outcome",   "failure",
                                                      "cause",     "fingerprint", "appVersion"};
    std::array<std::string, 7> values;
    // Left empty, it matches any reference, so events without one of their own can share a
    // document. When set, only a document with that same reference matches.
    std::optional<std::string> reference;
};

bool sameEvent(const nlohmann::ordered_json &queued, const EventIdentity &identity)
{
    if (!queued.is_object())
        return false;
    // The type is tested before the text is read, because get_ref throws on another type. A queued
    // document with a missing or odd field is simply not the same event.
    for (std::size_t i = 0; i < EventIdentity::keys.size(); ++i) {
        const auto found = queued.find(EventIdentity::keys[i]);
        if (found == queued.end() || !found->is_string()
            || found->get_ref<const std::string &>() != identity.values[i])
            return false;
    }
    if (!identity.reference)
        return true;
    const auto reference = queued.find("reference");
    return reference != queued.end() && reference->is_string()
           && reference->get_ref<const std::string &>() == *identity.reference;
}

// Counts the event on the oldest identical queued document of the last ten
// minutes; gives the reference of that document, or none when there is no
// such document. Tried before a new document is built: in a storm of one
// error almost every event is counted again, and building a document only
// to drop it would cost more than counting.
std::optional<QString> countAgain(DiagnosticsQueueAccess &queue, const EventIdentity &identity,
                                  const QDateTime &now)
{
    auto &documents = queue.documents();
    const auto delivering = queue.deliveringEventId();
    const qint64 nowMillis = now.toMSecsSinceEpoch();
    // Both ends are included. With now at 1,000,000 ms the window starts at 400,000: a document
    // stamped 400,000 still counts and one stamped 399,999 does not. One stamped later than now,
    // as after the clock was set back, is passed over too.
    const qint64 windowStart = nowMillis - countAgainWindowSeconds * 1000;
    for (auto &queued : documents) {
        // The cheap field comparison comes first, so only likely matches pay for full validation.
        // The reads further down rely on that validation, as at() throws on a missing key.
        if (!sameEvent(queued, identity) || !DiagnosticEvent::validEvent(queued))
            continue;
        // The document now being delivered is left unchanged; the event goes to another match or
        // gets a new document.
        if (delivering && textOf(queued, "eventId") == *delivering)
            continue;
        const auto queuedAt = canonicalInstantMillis(queued.at("timestamp").get_ref<const std::string &>());
        if (!queuedAt || *queuedAt > nowMillis || *queuedAt < windowStart)
            continue;
        // The count stops at maxOccurrences, but the reference is still returned, so no second
        // document is made. The timestamp stays as it was: an error that repeats every second is
        // counted on one document for ten minutes and then starts the next.
        queued["occurrences"] =
            std::min(queued.at("occurrences").get<int>() + 1, DiagnosticEvent::maxOccurrences);
        return textOf(queued, "reference");
    }
    return std::nullopt;
}

// An error that repeats (every frame, in a loop) repeats its trace and the
// version never changes: both are worked out once for the last value seen.
// Pure functions of their input, so a stale entry is impossible.
QString fingerprintRemembered(const std::optional<QString> &trace)
{
    // Kept per thread, so the remembered pair needs no lock.
    thread_local std::optional<QString> lastTrace;
    thread_local QString lastFingerprint;
    if (!trace)
        return DiagnosticEvent::fingerprintOfTrace(trace);
    if (lastTrace != trace) {
        // The fingerprint is worked out before the trace is replaced. If the calculation throws,
        // the old trace still stands beside its own fingerprint.
        lastFingerprint = DiagnosticEvent::fingerprintOfTrace(trace);
        lastTrace = trace;
    }
    return lastFingerprint;
}

std::string normalisedAppVersionRemembered(const QString &version)
{
    thread_local std::optional<QString> lastVersion;
    thread_local std::string lastNormalised;
    if (lastVersion != version) {
        lastNormalised = DiagnosticEvent::normalisedAppVersion(version).toStdString();
        lastVersion = version;
    }
    return lastNormalised;
}

// Carries what record() needs for the write. The queue is borrowed from the installed state, and
// record() calls write() on it before it first suspends.
struct Queued {
    QString reference;
    DiagnosticsQueueAccess *queue = nullptr;
    bool requireDurableWrite = false;
};

// Everything up to the store write; none when the event is refused or buffered.
std::optional<Queued> admitAndQueue(const DiagnosticEventRequest &request,
                                    const TechnicalDiagnosticsService::RecordOptions &options)
{
    if (installedState == nullptr)
        return std::nullopt;
    auto &state = *installedState;

    const Admission admission = currentAdmission(state);
    const bool reportingActive = admission.reportingAllowed || admission.preAuthSignInChoiceActive;
    // Consent is stored but nothing allows reporting at the moment, so a refresh is started. This
    // event gains nothing from it: it is judged by the admission taken above.
    if (ask(state.consent.storeExists) && !reportingActive && state.consent.startConsentRefresh)
        state.consent.startConsentRefresh();

    // Before start-up has finished, stored consent together with legal coverage is enough to let a
    // request into the buffer. Once initialized is set, only captureAllowed() decides.
    const bool admitted = captureAllowed(admission, request, options)
                          || (!state.initialized && ask(state.consent.consentAndLegalCoverageSet));
    if (!admitted || !epochsCurrent(state, options) || !wellFormedRequest(request, options))
        return std::nullopt;

    // The buffer keeps the earliest requests and drops those that come after startupCapacity is
    // reached. The caller gets none in both cases. Only the request is stored, without the trace
    // and the expected epochs in the options.
    if (!state.initialized) {
        if (state.startup.size() < TechnicalDiagnosticsState::startupCapacity)
            state.startup.push_back(request);
        return std::nullopt;
    }

    // A native fingerprint takes the place of one made from the trace, even when both are given.
    const QString fingerprint =
        options.nativeFingerprint ? *options.nativeFingerprint : fingerprintRemembered(options.stackTrace);
    const qint64 epochBefore = state.reportingEpoch;
    const QDateTime now = Clock::current().now().toUTC();
    if (state.versionInfo == nullptr || state.queue == nullptr)
        return std::nullopt;
    const QString appVersion = state.versionInfo->version();
    const QString buildNumber = state.versionInfo->buildNumber();

    // Checked a second time after the clock and the version were read: if the epoch moved in
    // between, the event is dropped before it touches the queue.
    if (state.reportingEpoch != epochBefore || !epochsCurrent(state, options))
        return std::nullopt;

    // A success never carries a failure; no document of it could be kept.
    if (request.outcome == u"succeeded" && request.failure != u"none")
        return std::nullopt;

    auto &queue = *state.queue;
    EventIdentity identity;
    // Same order as EventIdentity::keys. The version is normalised here because it is compared
    // with the form a document carries, while build() below gets the version as it was read.
    identity.values = {request.operation.toStdString(),
                       request.stage.toStdString(),
                       request.outcome.toStdString(),
                       request.failure.toStdString(),
                       request.cause.toStdString(),
                       fingerprint.toStdString(),
                       normalisedAppVersionRemembered(appVersion)};
    if (request.reference)
        identity.reference = request.reference->toStdString();
    // When a match is found, the reference returned is that document's, so repeats of an event
    // without its own reference all report the first one's.
    std::optional<QString> reference = countAgain(queue, identity, now);
    if (!reference) {
        // A reference given by the caller is kept and otherwise a new one is made; the event id is
        // new for each document.
        auto document =
            DiagnosticEvent::build(request, {.reference = request.reference.value_or(newOperationId()),
                                             .eventId = newOperationId(),
                                             .fingerprint = fingerprint,
                                             .appVersion = appVersion,
                                             .buildNumber = buildNumber,
                                             .recordedAt = now});
        // Validated before it is appended, so a document that breaks the format is refused here
        // and never reaches the queue.
        if (!DiagnosticEvent::validEvent(document))
            return std::nullopt;
        reference = textOf(document, "reference");
        queue.documents().push_back(std::move(document));
    }
    state.lastReference = reference;
    // Trimming comes before the count, so pendingCount tells what is left in the queue and not
    // what was there for a moment.
    queue.trim();
    state.pendingCount = static_cast<qint64>(queue.documents().size());
    return Queued{std::move(*reference), &queue, options.requireDurableWrite};
}

// Runs an operation of the installed runtime; `fallback` without one.
template<typename Argument>
QCoro::Task<bool> onRuntime(bool fallback, QCoro::Task<bool> (DiagnosticsRuntime::*operation)(Argument),
                            Argument argument)
{
    // The consent setters share this lookup by passing the member function to run, each with the
    // result to give when no runtime is there.
    auto *owner = installedState != nullptr ? installedState->runtime : nullptr;
    if (owner == nullptr)
        co_return fallback;
    auto running = (owner->*operation)(argument);
    const bool result = co_await std::move(running);
    co_return result;
}

} // namespace

// Keeps the pointer without owning the state. The owner must pass null before its state goes away,
// or later calls would use a dead object.
void TechnicalDiagnosticsService::install(TechnicalDiagnosticsState *state)
{
    installedState = state;
}

// Gives the reference of the document the event ended up on. None means the event was refused, was
// buffered, met an exception or missed a durable write the caller had asked for.
QCoro::Task<std::optional<QString>> TechnicalDiagnosticsService::record(QString operation, QString outcome,
                                                                        QString stage, RecordOptions options)
{
    std::optional<QString> result;
    try {
        const DiagnosticEventRequest request{.operation = std::move(operation),
                                             .outcome = std::move(outcome),
                                             .stage = std::move(stage),
                                             .cause = options.cause,
                                             .failure = options.failure,
                                             .recovery = options.recovery,
                                             .elapsedMs = options.elapsedMs,
                                             .retryCount = options.retryCount,
                                             .reference = options.reference};
        auto queued = admitAndQueue(request, options);
        if (queued) {
            auto write = queued->queue->write();
            const bool written = co_await std::move(write);
            // A failed write costs the caller the reference only if a durable write was required;
            // otherwise the reference is returned all the same.
            if (written || !queued->requireDurableWrite)
                result = queued->reference;
        }
    } catch (...) {
        result.reset();
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> TechnicalDiagnosticsService::recordSelfTest()
{
    return record(QStringLiteral("diagnostic_self_test"), QStringLiteral("started"),
                  QStringLiteral("request"));
}

std::optional<QString> TechnicalDiagnosticsService::newReference()
{
    try {
        // Needs full reporting consent; the sign-in choice alone yields no reference.
        if (installedState == nullptr || !ask(installedState->consent.reportingAllowed))
            return std::nullopt;
        return newOperationId();
    } catch (...) {
        return std::nullopt;
    }
}

bool TechnicalDiagnosticsService::validEvent(const nlohmann::ordered_json &document)
{
    try {
        return DiagnosticEvent::validEvent(document);
    } catch (...) {
        return false;
    }
}

qint64 TechnicalDiagnosticsService::reportingEpoch()
{
    return installedState != nullptr ? installedState->reportingEpoch : 0;
}

// Invalidates work begun earlier: record() refuses events whose expectedReportingEpoch is an older
// value. Events that state no expectation are not affected.
void TechnicalDiagnosticsService::advanceReportingEpoch()
{
    if (installedState != nullptr)
        ++installedState->reportingEpoch;
}

std::optional<QString> TechnicalDiagnosticsService::lastReference()
{
    return installedState != nullptr ? installedState->lastReference : std::nullopt;
}

qint64 TechnicalDiagnosticsService::pendingCount()
{
    return installedState != nullptr ? installedState->pendingCount : 0;
}

// Refers to the live buffer, not to a copy, so its content changes as requests arrive and is gone
// after finishInitialization(). The static empty list keeps the reference valid when nothing is
// installed.
const std::vector<DiagnosticEventRequest> &TechnicalDiagnosticsService::startupBuffer()
{
    static const std::vector<DiagnosticEventRequest> none;
    return installedState != nullptr ? installedState->startup : none;
}

DiagnosticsRuntime *TechnicalDiagnosticsService::runtime()
{
    return installedState != nullptr ? installedState->runtime : nullptr;
}

QCoro::Task<void> TechnicalDiagnosticsService::initialize()
{
    auto *owner = runtime();
    if (owner == nullptr)
        co_return;
    auto running = owner->initialize();
    co_await std::move(running);
}

QCoro::Task<void> TechnicalDiagnosticsService::flush()
{
    auto *owner = runtime();
    if (owner == nullptr)
        co_return;
    auto running = owner->flush();
    co_await std::move(running);
}

QCoro::Task<void> TechnicalDiagnosticsService::clear(bool preserveNativeForQueueReset)
{
    auto *owner = runtime();
    if (owner == nullptr)
        co_return;
    auto running = owner->clear(preserveNativeForQueueReset);
    co_await std::move(running);
}

QCoro::Task<bool> TechnicalDiagnosticsService::setReportingAllowed(bool allowed)
{
    return onRuntime(false, &DiagnosticsRuntime::setReportingAllowed, allowed);
}

QCoro::Task<bool> TechnicalDiagnosticsService::setLegalCoverageConfirmed(qint64 identityGeneration)
{
    return onRuntime(false, &DiagnosticsRuntime::setLegalCoverageConfirmed, identityGeneration);
}

// With no runtime the answer is the opposite of the wish: switching off reports success and
// switching on reports failure.
QCoro::Task<bool> TechnicalDiagnosticsService::setPreAuthSignInChoice(bool on)
{
    // Without diagnostics nothing of the choice can be left behind.
    return onRuntime(!on, &DiagnosticsRuntime::setPreAuthSignInChoice, on);
}

bool TechnicalDiagnosticsService::reportingAllowed()
{
    const auto *owner = runtime();
    return owner != nullptr && owner->reportingAllowed();
}

bool TechnicalDiagnosticsService::preAuthSignInChoiceAvailable()
{
    const auto *owner = runtime();
    return owner != nullptr && owner->preAuthSignInChoiceAvailable();
}

bool TechnicalDiagnosticsService::preAuthSignInChoiceActive()
{
    const auto *owner = runtime();
    return owner != nullptr && owner->preAuthSignInChoiceActive();
}

void TechnicalDiagnosticsService::finishInitialization()
{
    if (installedState == nullptr)
        return;
    auto &state = *installedState;
    // Must be set before the replay, or record() would put each request straight back into the
    // start-up buffer.
    state.initialized = true;
    // Taken out of the state before the loop, which therefore walks a list that no call to
    // record() can change.
    auto buffered = std::exchange(state.startup, {});
    for (auto &request : buffered) {
        // Each request passes the checks again, so the consent of this moment decides and not that
        // of the time it was buffered. A new document also gets the time of the replay as its
        // timestamp.
        spawn(record(request.operation, request.outcome, request.stage,
                     {.cause = request.cause,
                      .elapsedMs = request.elapsedMs,
                      .failure = request.failure,
                      .recovery = request.recovery,
                      .reference = request.reference,
                      .retryCount = request.retryCount}));
    }
    // Started last: QCoro tasks run at once up to their first suspension, so the admitted requests
    // are already in the queue when the flush begins.
    if (state.queue != nullptr)
        state.queue->startFlush();
}

void TechnicalDiagnosticsService::queueCleared()
{
    if (installedState == nullptr)
        return;
    installedState->queueCleared();
}

} // namespace np
