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
#include <string>

namespace np {

DiagnosticsQueueAccess::~DiagnosticsQueueAccess() = default;

namespace {

namespace V = DiagnosticVocabulary;

// The installed owner's state; start-up owns it.
TechnicalDiagnosticsState *installedState = nullptr;

// Identical events this close together are counted on one document.
constexpr qint64 countAgainWindowSeconds = 600;

bool ask(const std::function<bool()> &hook)
{
    return hook && hook();
}

qint64 currentIdentityGeneration(const TechnicalDiagnosticsState &state)
{
    return state.identityGeneration ? state.identityGeneration() : AuthService::identityGeneration();
}

bool captureAllowed(const TechnicalDiagnosticsState &state, const DiagnosticEventRequest &request,
                    const TechnicalDiagnosticsService::RecordOptions &options)
{
    if (ask(state.consent.reportingAllowed))
        return true;
    return ask(state.consent.preAuthSignInChoiceActive) && !options.stackTrace && !options.nativeFingerprint
           && DiagnosticEvent::isPreAuthSignInFailure(request, DiagnosticEvent::zeroFingerprint);
}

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
    const bool native = V::contains(V::nativeCauses, request.cause);
    if (options.nativeFingerprint && (!native || !isFingerprintHex(*options.nativeFingerprint)))
        return false;
    if (native && (!options.nativeFingerprint || !DiagnosticEvent::hasNativeForm(request)))
        return false;
    if (!V::contains(V::recoveries, request.recovery))
        return false;
    return !request.reference || DiagnosticEvent::isReference(*request.reference);
}

QString textOf(const nlohmann::ordered_json &document, const char *key)
{
    return QString::fromStdString(document.at(key).get<std::string>());
}

bool sameEvent(const nlohmann::ordered_json &queued, const nlohmann::ordered_json &candidate,
               bool matchReference)
{
    for (const char *key :
         {"operation", "stage", "outcome", "failure", "cause", "fingerprint", "appVersion"}) {
        if (queued.at(key) != candidate.at(key))
            return false;
    }
    return !matchReference || queued.at("reference") == candidate.at("reference");
}

// Counts the event on the oldest identical queued document of the last ten
// minutes, or appends it; gives the reference of the document it ended up on.
QString countAgainOrAppend(DiagnosticsQueueAccess &queue, nlohmann::ordered_json document,
                           const QDateTime &now, bool matchReference)
{
    auto &documents = queue.documents();
    const auto delivering = queue.deliveringEventId();
    const QDateTime windowStart = now.addSecs(-countAgainWindowSeconds);
    for (auto &queued : documents) {
        if (!DiagnosticEvent::validEvent(queued))
            continue;
        if (delivering && textOf(queued, "eventId") == *delivering)
            continue;
        if (!sameEvent(queued, document, matchReference))
            continue;
        const auto queuedAt = tryParseInstant(textOf(queued, "timestamp"));
        if (!queuedAt || *queuedAt > now || *queuedAt < windowStart)
            continue;
        queued["occurrences"] =
            std::min(queued.at("occurrences").get<int>() + 1, DiagnosticEvent::maxOccurrences);
        return textOf(queued, "reference");
    }
    QString reference = textOf(document, "reference");
    documents.push_back(std::move(document));
    return reference;
}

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

    const bool reportingActive =
        ask(state.consent.reportingAllowed) || ask(state.consent.preAuthSignInChoiceActive);
    if (ask(state.consent.storeExists) && !reportingActive && state.consent.startConsentRefresh)
        state.consent.startConsentRefresh();

    const bool admitted = captureAllowed(state, request, options)
                          || (!state.initialized && ask(state.consent.consentAndLegalCoverageSet));
    if (!admitted || !epochsCurrent(state, options) || !wellFormedRequest(request, options))
        return std::nullopt;

    if (!state.initialized) {
        if (state.startup.size() < TechnicalDiagnosticsState::startupCapacity)
            state.startup.push_back(request);
        return std::nullopt;
    }

    const QString fingerprint = options.nativeFingerprint
                                    ? *options.nativeFingerprint
                                    : DiagnosticEvent::fingerprintOfTrace(options.stackTrace);
    const qint64 epochBefore = state.reportingEpoch;
    const QDateTime now = Clock::current().now().toUTC();
    if (state.versionInfo == nullptr || state.queue == nullptr)
        return std::nullopt;
    const QString appVersion = state.versionInfo->version();
    const QString buildNumber = state.versionInfo->buildNumber();

    if (state.reportingEpoch != epochBefore || !captureAllowed(state, request, options)
        || !epochsCurrent(state, options))
        return std::nullopt;

    auto document =
        DiagnosticEvent::build(request, {.reference = request.reference.value_or(newOperationId()),
                                         .eventId = newOperationId(),
                                         .fingerprint = fingerprint,
                                         .appVersion = appVersion,
                                         .buildNumber = buildNumber,
                                         .recordedAt = now});
    if (!DiagnosticEvent::validEvent(document))
        return std::nullopt;

    auto &queue = *state.queue;
    QString reference = countAgainOrAppend(queue, std::move(document), now, request.reference.has_value());
    state.lastReference = reference;
    queue.trim();
    state.pendingCount = static_cast<qint64>(queue.documents().size());
    return Queued{std::move(reference), &queue, options.requireDurableWrite};
}

} // namespace

void TechnicalDiagnosticsService::install(TechnicalDiagnosticsState *state)
{
    installedState = state;
}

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
    auto *owner = runtime();
    if (owner == nullptr)
        co_return false;
    auto running = owner->setReportingAllowed(allowed);
    const bool result = co_await std::move(running);
    co_return result;
}

QCoro::Task<bool> TechnicalDiagnosticsService::setLegalCoverageConfirmed(qint64 identityGeneration)
{
    auto *owner = runtime();
    if (owner == nullptr)
        co_return false;
    auto running = owner->setLegalCoverageConfirmed(identityGeneration);
    const bool result = co_await std::move(running);
    co_return result;
}

QCoro::Task<bool> TechnicalDiagnosticsService::setPreAuthSignInChoice(bool on)
{
    auto *owner = runtime();
    if (owner == nullptr)
        co_return false;
    auto running = owner->setPreAuthSignInChoice(on);
    const bool result = co_await std::move(running);
    co_return result;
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
    state.initialized = true;
    auto buffered = std::exchange(state.startup, {});
    for (auto &request : buffered) {
        spawn(record(request.operation, request.outcome, request.stage,
                     {.cause = request.cause,
                      .elapsedMs = request.elapsedMs,
                      .failure = request.failure,
                      .recovery = request.recovery,
                      .reference = request.reference,
                      .retryCount = request.retryCount}));
    }
    if (state.queue != nullptr)
        state.queue->startFlush();
}

void TechnicalDiagnosticsService::queueCleared()
{
    if (installedState == nullptr)
        return;
    installedState->startup.clear();
    installedState->lastReference.reset();
}

} // namespace np
