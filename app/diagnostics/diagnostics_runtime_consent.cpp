/*
 * Decides whether diagnostics may be recorded and keeps that decision in step with the other
 * copies of the application. Reporting needs a finished initialize(), consent, confirmed legal
 * coverage and a bound signal that does not deny. The shared side is a consent line, a marker and
 * the signal, read and changed in transactions run under the store's lock; the members here mirror
 * the outcome. Since the coroutines wait often, they note an epoch or generation first and compare
 * it afterwards, and most failures end with consent off. Consent epochs name a generation of the
 * choice, queue epochs a generation of the stored queue.
 */
#include "app/diagnostics/diagnostics_runtime.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/diagnostics/technical_diagnostics_state.h"
#include "app/identity/identity_registry.h"
#include "foundation/clock.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace np {

namespace {

constexpr char nativeMarkerBase[] = "diagnostics-native-v1";
constexpr char legacyQueueName[] = "diagnostics-v1.json";

} // namespace

// Fills in defaults for a missing clock, timer factory and signal opener, then installs this
// object behind the service's state. The hooks hold a bare pointer to it, which is why shutDown()
// replaces them with empty ones.
DiagnosticsRuntime::DiagnosticsRuntime(const AppVersionInfo *versionInfo, Environment environment)
    : m_env(std::move(environment))
{
    m_state.versionInfo = versionInfo;
    if (m_env.clock == nullptr)
        m_env.clock = &Clock::current();
    if (m_env.timers == nullptr)
        m_env.timers = &TimerFactory::current();
    if (!m_env.openSignal)
        m_env.openSignal = [](qint64 handle) { return WindowsDiagnosticsSignal::open(handle); };
    m_state.queue = this;
    m_state.runtime = this;
    m_state.consent.storeExists = [this] { return m_store != nullptr; };
    m_state.consent.reportingAllowed = [this] { return reportingAllowed(); };
    m_state.consent.preAuthSignInChoiceActive = [this] { return preAuthSignInChoiceActive(); };
    // Unlike reportingAllowed(), this looks at neither the initialized flag nor the signal, so it
    // can be true before start-up has finished.
    m_state.consent.consentAndLegalCoverageSet = [this] {
        return m_consentAllowed && m_legalCoverageConfirmed;
    };
    m_state.consent.startConsentRefresh = [this] { startRefresh(); };
}

DiagnosticsRuntime::~DiagnosticsRuntime()
{
    QObject::disconnect(m_invalidations);
}

void DiagnosticsRuntime::shutDown()
{
    // Set first, because startTimers(), startRefresh(), refreshConsent() and the end of
    // initialize() look at it to avoid starting work again.
    m_shutDown = true;
    QObject::disconnect(m_invalidations);
    m_flushTimer.reset();
    m_refreshTimer.reset();
    m_nativeRetryTimer.reset();
    closeDeliveryClient();
    // Work that noted the earlier epoch no longer matches from here on.
    ++m_state.reportingEpoch;
    m_consentAllowed = false;
    m_state.consent = {};
}

qint64 DiagnosticsRuntime::identityGeneration() const
{
    // Without a registry (or once it went) no identity is current.
    return m_env.identity ? m_env.identity->identityGeneration() : -1;
}

QDateTime DiagnosticsRuntime::now() const
{
    return m_env.clock->now().toUTC();
}

bool DiagnosticsRuntime::reportingAllowed() const
{
    // A signal that is not bound counts as denied, so consent and coverage alone are not enough.
    return m_state.initialized && m_consentAllowed && m_legalCoverageConfirmed && !signalDenied();
}

bool DiagnosticsRuntime::preAuthSignInChoiceAvailable() const
{
    // Needs coverage to be missing, where reportingAllowed() needs it confirmed: the two cannot
    // both be true.
    return m_state.initialized && m_consentAllowed && !m_legalCoverageConfirmed && m_queueFileKnown
           && !signalDenied();
}

bool DiagnosticsRuntime::preAuthSignInChoiceActive() const
{
    return m_state.initialized && m_consentAllowed && m_preAuthSignInChoice && !m_legalCoverageConfirmed
           && !signalDenied();
}

// The marker's name follows the consent epoch. With a store and epoch "abc" it is
// diagnostics-native-v1.abc.marker, with a store but no epoch yet
// diagnostics-native-v1.disabled.marker, and without a store diagnostics-native-v1.marker. There
// is no path until initialize() has settled the directory.
std::optional<QString> DiagnosticsRuntime::nativeMarkerPath() const
{
    if (!m_queueFileKnown)
        return std::nullopt;
    QString name = QString::fromLatin1(nativeMarkerBase);
    if (m_store)
        name += QLatin1Char('.') + m_consentEpoch.value_or(QStringLiteral("disabled"));
    name += QStringLiteral(".marker");
    return QDir(m_supportDirectory).filePath(name);
}

// Advancing the epoch matters as much as clearing the flag: a setPreAuthSignInChoice(true) still
// waiting finds its noted epoch outdated and does not turn the choice on afterwards.
void DiagnosticsRuntime::turnPreAuthChoiceOff()
{
    m_preAuthSignInChoice = false;
    ++m_preAuthChoiceEpoch;
}

void DiagnosticsRuntime::startRefresh()
{
    if (m_store && !m_shutDown)
        spawn(refreshConsent());
}

void DiagnosticsRuntime::startTimers()
{
    if (m_shutDown)
        return;
    m_flushTimer = m_env.timers->startPeriodic(flushInterval, [this] {
        spawn(flush());
        spawn(heartbeatNative());
    });
    // Without a store there is no shared consent to read again.
    if (m_store)
        m_refreshTimer = m_env.timers->startPeriodic(refreshInterval, [this] { startRefresh(); });
}

// Brings up directory, store and shared consent, empties what earlier runs left, and only then
// opens reporting. An exception leaves the initialized flag unset, which keeps reportingAllowed()
// false.
QCoro::Task<void> DiagnosticsRuntime::initialize()
{
    // Holds the runtime across the waits below, even if its owner lets go meanwhile.
    const auto self = shared_from_this();
    if (m_state.initialized || m_initializing)
        co_return;
    m_initializing = true;
    try {
        const qint64 generationAtStart = identityGeneration();
        // setSharedReportingAllowed() advances this epoch. If it differs after a wait, the user
        // chose in the meantime, and that choice must not be overwritten by what was saved
        // earlier.
        const qint64 choiceEpochAtStart = m_consentChoiceEpoch;
        const std::optional<bool> saved = m_env.savedConsent ? m_env.savedConsent() : std::nullopt;
        // No saved preference counts as on here; the shared line, the marker and the signal can
        // still turn it off below.
        if (m_consentChoiceEpoch == choiceEpochAtStart)
            m_consentAllowed = saved.value_or(true);
        const bool seedAllowed = saved.value_or(true);

        // The directory and store are settled once; a repeated start after a failure reuses them.
        if (!m_queueFileKnown) {
            const auto directory = m_env.supportDirectory ? m_env.supportDirectory() : std::nullopt;
            if (!directory)
                throw std::runtime_error("no support directory");
            std::optional<NativeDiagnosticsRuntime> runtime;
            if (m_env.bridge != nullptr) {
                auto asking = m_env.bridge->runtime();
                runtime = co_await std::move(asking);
            }
            m_supportDirectory = *directory;
            if (runtime) {
                m_store = std::make_unique<WindowsDiagnosticsStore>(*directory, runtime->sessionId,
                                                                    *m_env.clock, *m_env.timers);
            } else {
                // Without a host runtime there is no store, so consent is off and only the older
                // single queue file is known.
                m_consentAllowed = false;
                m_legacyQueuePath = QDir(*directory).filePath(QString::fromLatin1(legacyQueueName));
            }
            m_queueFileKnown = true;
        }

        // An empty action sent through the storage chain: start-up goes on only after it has had
        // its turn there.
        auto earlier = runOnStorageChain([]() -> QCoro::Task<bool> { co_return true; });
        co_await std::move(earlier);

        if (m_store) {
            auto transaction = [this, seedAllowed]() -> QCoro::Task<std::optional<WindowsConsentState>> {
                return launchTransaction(seedAllowed);
            };
            auto locked =
                m_store->withLock<std::optional<WindowsConsentState>>(std::move(transaction), longLockWait);
            const auto outcome = co_await std::move(locked);
            // Three ways to fail: the lock was not had in time, the transaction gave no value, or
            // it refused with an empty one. All of them turn consent off.
            if (!outcome.acquired || !outcome.value || !*outcome.value) {
                m_consentAllowed = false;
            } else {
                const WindowsConsentState &launched = **outcome.value;
                m_consentEpoch = launched.consentEpoch;
                m_queueEpoch = launched.queueEpoch;
                if (m_consentChoiceEpoch == choiceEpochAtStart)
                    m_consentAllowed = launched.allowed;
            }
        }

        // Coverage can be confirmed before start-up reaches this point. Then the stored queue is
        // discarded and pending native failures are restored if consent is on; otherwise
        // everything is cleared except what clear(true) preserves.
        if (m_legalCoverageConfirmed) {
            auto discarding = discardStored();
            co_await std::move(discarding);
            if (m_consentAllowed) {
                auto restoring = restoreNativePending();
                co_await std::move(restoring);
            }
        } else {
            auto clearing = clear(true);
            co_await std::move(clearing);
        }

        if (!m_consentAllowed && m_env.bridge != nullptr) {
            if (const auto path = nativeMarkerPath()) {
                auto clearing = m_env.bridge->clear(*path);
                co_await std::move(clearing);
            }
        }

        if (m_env.identity) {
            // The direct connection runs the handler inside the emit, so reporting is already off
            // when the emitter continues.
            m_invalidations = QObject::connect(
                m_env.identity, &IdentityRegistry::localAuthInvalidation, this,
                [this] { onLocalAuthInvalidation(); }, Qt::DirectConnection);
        }

        // Catches an identity change that came before the connection above existed: generation 3
        // at the start and 4 here means the state belongs to an identity that is gone.
        if (identityGeneration() != generationAtStart) {
            auto clearing = clear(!m_legalCoverageConfirmed);
            co_await std::move(clearing);
        }

        // A shutdown during one of the waits must not be followed by new timers or an initialized
        // state.
        if (m_shutDown)
            throw std::runtime_error("shut down while starting");
        startTimers();
        // Has to precede the calls of reportingAllowed() below, which is false until this is set.
        m_state.initialized = true;
        m_reportingReady = true;
        m_reportingActive = reportingAllowed();
        if (reportingAllowed())
            spawn(reconcileNative(m_consentChoiceEpoch == choiceEpochAtStart));
        if (m_consentChoiceEpoch == choiceEpochAtStart)
            m_reportingChoiceSaved = true;
        emit changed();
        TechnicalDiagnosticsService::finishInitialization();
    } catch (...) {
        // Reporting stays off for this run.
    }
    m_initializing = false;
}

// Withdraws coverage and the sign-in choice at once and leaves only the clearing to run later, so
// nothing counts as allowed in between. The earlier coverage is read first because it selects the
// kind of clear: confirmed gives clear(false), unconfirmed gives clear(true).
void DiagnosticsRuntime::onLocalAuthInvalidation()
{
    const bool wasConfirmed = m_legalCoverageConfirmed;
    m_legalCoverageConfirmed = false;
    turnPreAuthChoiceOff();
    m_reportingActive = false;
    emit changed();
    spawn(clear(!wasConfirmed));
}

QCoro::Task<bool> DiagnosticsRuntime::setReportingAllowed(bool allowed)
{
    const auto self = shared_from_this();
    turnPreAuthChoiceOff();
    if (m_store) {
        auto changing = setSharedReportingAllowed(allowed);
        co_return co_await std::move(changing);
    }
    // The choice cannot be shared without a store, so consent stays off and the answer is false
    // for on and off alike.
    m_consentAllowed = false;
    m_reportingActive = false;
    m_reportingChoiceSaved = false;
    emit changed();
    co_return false;
}

// Confirms coverage for one identity generation and returns whether reporting is allowed as a
// result. False can therefore also mean that coverage stands but consent or the signal forbids
// reporting.
QCoro::Task<bool> DiagnosticsRuntime::setLegalCoverageConfirmed(qint64 generation)
{
    const auto self = shared_from_this();
    if (generation != identityGeneration())
        co_return false;
    m_legalCoverageConfirmed = true;
    turnPreAuthChoiceOff();
    if (m_consentAllowed) {
        auto restoring = restoreNativePending();
        const bool restored = co_await std::move(restoring);
        // Pending native failures could not be restored, so the confirmation is taken back rather
        // than left half done.
        if (!restored) {
            m_legalCoverageConfirmed = false;
            auto clearing = clear(true);
            co_await std::move(clearing);
            emit changed();
            co_return false;
        }
    }
    // The identity may have changed during the wait. Confirmed for generation 4 with 5 now
    // current, the coverage is withdrawn below and the state cleared.
    if (identityGeneration() == generation) {
        m_reportingActive = reportingAllowed();
        emit changed();
        if (reportingAllowed()) {
            spawn(reconcileNative(true));
            startFlush();
        }
        co_return reportingAllowed();
    }
    m_legalCoverageConfirmed = false;
    auto clearing = clear(true);
    co_await std::move(clearing);
    emit changed();
    co_return false;
}

QCoro::Task<bool> DiagnosticsRuntime::queueFileAbsent()
{
    const auto self = shared_from_this();
    // Before the directory is known there is no path to look at, which counts as absent.
    if (!m_queueFileKnown)
        co_return true;
    const QString path = m_store ? m_store->queueFilePath() : m_legacyQueuePath;
    co_return !QFileInfo::exists(path);
}

// Turning on succeeds only from an empty queue and with no later change of the choice; turning off
// returns true only once the queue file is gone, or if the choice was already off.
QCoro::Task<bool> DiagnosticsRuntime::setPreAuthSignInChoice(bool on)
{
    const auto self = shared_from_this();
    const qint64 noted = ++m_preAuthChoiceEpoch;
    if (on) {
        if (!m_state.initialized || !m_queueFileKnown || !m_consentAllowed || m_legalCoverageConfirmed)
            co_return false;
        if (m_store && signalDenied())
            co_return false;
        auto clearing = clear(true);
        co_await std::move(clearing);
        auto checking = queueFileAbsent();
        const bool absent = co_await std::move(checking);
        // All conditions are tested again because they may have changed while waiting. If this
        // call noted epoch 5 and the choice was switched off meanwhile, the epoch is 6 and the
        // choice stays off.
        const bool accepted = noted == m_preAuthChoiceEpoch && m_state.initialized && absent
                              && m_consentAllowed && !m_legalCoverageConfirmed && !signalDenied();
        if (accepted)
            m_preAuthSignInChoice = true;
        // Also sent on refusal, so that bound views read the actual state again.
        emit changed();
        co_return accepted;
    }
    // Off takes effect before any wait; the rest is cleaning up.
    const bool wasOn = std::exchange(m_preAuthSignInChoice, false);
    emit changed();
    if (!wasOn)
        co_return true;
    // Taken before the waits, so that it stands for the delivery run in progress now and not for a
    // later one.
    const std::optional<OneShot> runningFlush = m_flushCompleter;
    auto clearing = clear(true);
    co_await std::move(clearing);
    if (runningFlush) {
        // Waits at most four seconds for that run; if it has not ended by then, removal cannot be
        // confirmed.
        auto waiting = runningFlush->wait(longLockWait, *m_env.timers);
        if (!(co_await std::move(waiting)))
            co_return false;
    }
    if (noted != m_preAuthChoiceEpoch)
        co_return false;
    auto checking = queueFileAbsent();
    co_return co_await std::move(checking);
}

// The consent every copy shares.

bool DiagnosticsRuntime::signalDenied() const
{
    return !m_signal || m_signal->denied();
}

bool DiagnosticsRuntime::signalDeny() const
{
    return m_signal && m_signal->deny();
}

bool DiagnosticsRuntime::signalAllow() const
{
    return m_signal && m_signal->allow();
}

// Binds the signal of a consent epoch; a no-op when it is already bound. Any other epoch first
// turns consent and reporting off, so a failure on the way leaves them off, and after success the
// caller has to set m_consentAllowed again from the shared state.
QCoro::Task<bool> DiagnosticsRuntime::bindSignal(QString epoch)
{
    const auto self = shared_from_this();
    if (m_boundSignalEpoch == epoch && m_signal)
        co_return true;
    turnPreAuthChoiceOff();
    m_consentAllowed = false;
    m_reportingActive = false;
    // The host closes the old handle when it binds another: it must not be used again.
    m_signal.reset();
    m_boundSignalEpoch.reset();
    emit changed();
    if (m_env.bridge == nullptr)
        co_return false;
    auto binding = m_env.bridge->bindSignal(epoch);
    const auto handle = co_await std::move(binding);
    if (!handle)
        co_return false;
    auto opened = m_env.openSignal(*handle);
    if (!opened)
        co_return false;
    m_signal = std::move(opened);
    m_boundSignalEpoch = epoch;
    // Events noted under the previous signal must not pass as belonging to this one.
    ++m_state.reportingEpoch;
    co_return true;
}

// Runs under the store's lock at start-up and returns the consent to adopt, or none if a step
// failed. A launch gets a fresh queue epoch, while an existing consent epoch is kept.
QCoro::Task<std::optional<WindowsConsentState>> DiagnosticsRuntime::launchTransaction(bool seedAllowed)
{
    const auto self = shared_from_this();
    auto &store = *m_store;
    const auto line = store.readConsent();
    WindowsConsentState state;
    if (!line) {
        const QString epoch = WindowsDiagnosticsStore::newEpoch();
        // With no line yet, the saved preference seeds it, but a marker overrides it: seed true
        // with a marker present writes off. One new epoch serves as both consent and queue epoch.
        state = {seedAllowed && !store.markerPresent(), epoch, epoch};
        if (!store.writeConsent(state) || !store.purgeQueues())
            co_return std::nullopt;
    } else {
        auto binding = bindSignal(line->consentEpoch);
        if (!(co_await std::move(binding)))
            co_return std::nullopt;
        // Line, marker and signal must all agree on allowed; any one of them is enough for off.
        const bool keep = line->allowed && !store.markerPresent() && !signalDenied();
        if (!keep && !signalDeny())
            co_return std::nullopt;
        state = {keep, line->consentEpoch, WindowsDiagnosticsStore::newEpoch()};
        // Pending native failures survive only if consent is kept. The line with the new queue
        // epoch is written last, after the old queues are purged.
        const bool reset =
            (keep || store.deleteNativePending()) && store.purgeQueues() && store.writeConsent(state);
        if (!reset) {
            auto rollingBack = rollbackEnable();
            co_await std::move(rollingBack);
            co_return std::nullopt;
        }
    }
    if (!store.pruneQueues())
        co_return std::nullopt;
    // Does nothing for an existing line, bound above; a newly seeded epoch gets its signal here.
    auto binding = bindSignal(state.consentEpoch);
    if (!(co_await std::move(binding)))
        co_return std::nullopt;
    // The marker is looked at again after the waits; this can turn consent off but not on.
    state.allowed = state.allowed && !store.markerPresent();
    if (state.allowed ? !signalAllow() : !signalDeny())
        co_return std::nullopt;
    std::optional<WindowsConsentState> result = state;
    co_return result;
}

// Adopts what another copy wrote. It steps aside while another refresh or a choice of this copy is
// in progress, and any failure suspends reporting.
QCoro::Task<void> DiagnosticsRuntime::refreshConsent()
{
    const auto self = shared_from_this();
    if (!m_store || m_consentRefreshing || m_reportingChoiceSaving || m_shutDown)
        co_return;
    m_consentRefreshing = true;
    m_consentRefreshCompleter.emplace();
    bool suspend = false;
    try {
        // This lambda is itself a coroutine and reaches the object through its closure, so the
        // closure has to outlive the task.
        auto transaction = [this]() -> QCoro::Task<std::optional<WindowsConsentState>> {
            const auto line = m_store->readConsent();
            if (!line)
                co_return std::nullopt;
            auto binding = bindSignal(line->consentEpoch);
            if (!(co_await std::move(binding)))
                co_return std::nullopt;
            WindowsConsentState state = *line;
            state.allowed = line->allowed && !m_store->markerPresent();
            // For the epoch this copy already follows, a denied signal outweighs an allowing line:
            // it is taken as off and not switched back to allow.
            if (state.allowed && signalDenied() && m_consentEpoch == line->consentEpoch) {
                state.allowed = false;
            } else if (state.allowed ? !signalAllow() : !signalDeny()) {
                co_return std::nullopt;
            }
            std::optional<WindowsConsentState> result = state;
            co_return result;
        };
        auto locked = m_store->withLock<std::optional<WindowsConsentState>>(std::move(transaction));
        const auto outcome = co_await std::move(locked);
        if (!outcome.acquired || !outcome.value || !*outcome.value) {
            suspend = true;
        } else if (const WindowsConsentState state = **outcome.value; state.allowed) {
            // Nothing to do when consent is on and both epochs are the same as before.
            if (!(m_consentAllowed && m_consentEpoch == state.consentEpoch
                  && m_queueEpoch == state.queueEpoch)) {
                turnPreAuthChoiceOff();
                // Same consent epoch with another queue epoch means only the queue was reset:
                // clear(true), then reconcile. A new consent epoch, or consent that was off here,
                // means clear(false) and a new native start.
                const bool onlyQueueChanged = m_consentAllowed && m_consentEpoch == state.consentEpoch;
                // Off during the clearing, so that nothing is allowed until both new epochs are in
                // place.
                m_consentAllowed = false;
                if (m_consentEpoch) {
                    auto clearing = clear(onlyQueueChanged);
                    co_await std::move(clearing);
                }
                m_consentEpoch = state.consentEpoch;
                m_queueEpoch = state.queueEpoch;
                m_consentAllowed = true;
                auto loading = loadStored();
                co_await std::move(loading);
                m_reportingActive = reportingAllowed();
                emit changed();
                if (reportingAllowed()) {
                    if (onlyQueueChanged) {
                        auto reconciling = reconcileNative(true);
                        co_await std::move(reconciling);
                    } else {
                        auto starting = startNative();
                        co_await std::move(starting);
                    }
                }
            }
        } else {
            turnPreAuthChoiceOff();
            if (m_consentAllowed || !m_queue.empty()) {
                m_consentAllowed = false;
                m_reportingActive = false;
                auto clearing = clear(false);
                co_await std::move(clearing);
            }
            // Adopted even when off: changeTransaction() turns reporting on only if the epoch
            // noted here matches the line.
            m_consentEpoch = state.consentEpoch;
            m_queueEpoch = state.queueEpoch;
            m_reportingActive = false;
            emit changed();
        }
    } catch (...) {
        suspend = true;
    }
    if (suspend)
        suspendReporting();
    m_consentRefreshing = false;
    // The member is emptied before the waiters are woken, so they do not find a finished refresh
    // there.
    if (auto completer = std::exchange(m_consentRefreshCompleter, std::nullopt))
        completer->complete();
}

// Stops reporting at once without waiting, touching only this copy's memory and its delivery
// client. The shared line stays as it is, so a later refresh that reads it as allowed can resume.
void DiagnosticsRuntime::suspendReporting()
{
    m_consentAllowed = false;
    turnPreAuthChoiceOff();
    ++m_state.reportingEpoch;
    m_reportingActive = false;
    m_queue.clear();
    m_state.lastReference.reset();
    closeDeliveryClient();
    setPendingCount();
}

QCoro::Task<bool> DiagnosticsRuntime::setSharedReportingAllowed(bool allowed)
{
    const auto self = shared_from_this();
    if (allowed && reportingAllowed())
        co_return true;
    if (m_reportingChoiceSaving)
        co_return false;
    m_reportingChoiceSaving = true;
    // Tells an initialize() still waiting that a newer choice exists.
    ++m_consentChoiceEpoch;
    // Noted before the waits, so the transaction can tell whether another copy changed the consent
    // since.
    const std::optional<QString> notedEpoch = m_consentEpoch;
    m_consentAllowed = false;
    m_reportingActive = false;
    emit changed();
    bool saved = false;
    try {
        // Turning on clears first, so the new generation starts empty. Turning off closes the
        // delivery client first and clears after the transaction, whatever its outcome.
        std::optional<OneShot> runningFlush;
        if (allowed) {
            auto clearing = clear(false);
            co_await std::move(clearing);
        } else {
            runningFlush = m_flushCompleter;
            closeDeliveryClient();
        }
        auto transaction = [this, allowed, notedEpoch]() -> QCoro::Task<std::optional<WindowsConsentState>> {
            return changeTransaction(allowed, notedEpoch);
        };
        auto locked =
            m_store->withLock<std::optional<WindowsConsentState>>(std::move(transaction), longLockWait);
        const auto outcome = co_await std::move(locked);
        if (!allowed) {
            auto clearing = clear(false);
            co_await std::move(clearing);
        }
        bool runEnded = true;
        if (runningFlush) {
            auto waiting = runningFlush->wait(longLockWait, *m_env.timers);
            runEnded = co_await std::move(waiting);
        }
        // Turning off counts as saved only if the delivery run in progress also ended in time.
        // Without success m_consentAllowed is not set again, so a failed change leaves consent off
        // here.
        saved = runEnded && outcome.acquired && outcome.value && outcome.value->has_value();
        if (saved) {
            const WindowsConsentState &state = **outcome.value;
            m_consentEpoch = state.consentEpoch;
            m_queueEpoch = state.queueEpoch;
            m_consentAllowed = allowed;
        }
        m_reportingActive = reportingAllowed();
        m_reportingChoiceSaved = saved;
        if (saved && allowed) {
            spawn(startNative());
            startFlush();
        }
    } catch (...) {
        saved = false;
    }
    m_reportingChoiceSaving = false;
    emit changed();
    co_return saved;
}

// Writes the user's choice under the store's lock with one new epoch for both consent and queue,
// and returns none if it does not fully hold.
QCoro::Task<std::optional<WindowsConsentState>>
DiagnosticsRuntime::changeTransaction(bool allowed, std::optional<QString> notedEpoch)
{
    const auto self = shared_from_this();
    auto &store = *m_store;
    const QString epoch = WindowsDiagnosticsStore::newEpoch();
    const auto line = store.readConsent();
    if (allowed) {
        // Another copy changed the consent meanwhile: its choice stands.
        if (!line || !notedEpoch || line->consentEpoch != *notedEpoch)
            co_return std::nullopt;
        // The old generation is vetoed first, so copies still bound to it stop
        // before the new line exists.
        auto bindingOld = bindSignal(line->consentEpoch);
        if (!(co_await std::move(bindingOld)) || !signalDeny())
            co_return std::nullopt;
        auto bindingNew = bindSignal(epoch);
        if (!(co_await std::move(bindingNew)))
            co_return std::nullopt;
        const WindowsConsentState state{true, epoch, epoch};
        // The order matters and the first failure stops it. A marker still present makes the new
        // line read as off until it is removed, and the signal allows only after the old data is
        // gone.
        const bool enabled = store.writeConsent(state) && store.removeMarker() && store.purgeQueues()
                             && store.deleteNativePending() && signalAllow();
        // The line may already say allowed at this point, so it has to be undone explicitly.
        if (!enabled) {
            auto rollingBack = rollbackEnable();
            co_await std::move(rollingBack);
            co_return std::nullopt;
        }
        std::optional<WindowsConsentState> result = state;
        co_return result;
    }
    bool signalSet = false;
    if (line) {
        auto binding = bindSignal(line->consentEpoch);
        signalSet = (co_await std::move(binding)) && signalDeny();
    }
    // Each step is tried even if an earlier one failed, and judged together afterwards, so that
    // turning off gets as far as it can.
    const bool marked = store.createMarker();
    const WindowsConsentState state{false, epoch, epoch};
    const bool written = store.writeConsent(state);
    const bool purged = store.purgeQueues();
    const bool deleted = store.deleteNativePending();
    // Marker or line is enough, since either one alone reads as off at the next launch; the
    // signal, the purge and the deletion are all required.
    if (!(signalSet && purged && deleted && (marked || written)))
        co_return std::nullopt;
    std::optional<WindowsConsentState> result = state;
    co_return result;
}

// Leaves three separate refusals behind: marker, a line that says off, and a denied signal.
// Results are not checked because any one that succeeds keeps the next launch from allowing
// reporting.
QCoro::Task<void> DiagnosticsRuntime::rollbackEnable()
{
    const auto self = shared_from_this();
    auto &store = *m_store;
    store.createMarker();
    store.deleteNativePending();
    const QString epoch = WindowsDiagnosticsStore::newEpoch();
    store.writeConsent({false, epoch, epoch});
    signalDeny();
    co_return;
}

} // namespace np
