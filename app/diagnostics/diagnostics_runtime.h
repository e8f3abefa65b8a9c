#pragma once

#include "app/diagnostics/diagnostics_queue_access.h"
#include "app/diagnostics/native_windows_failure_bridge.h"
#include "app/diagnostics/technical_diagnostics_state.h"
#include "app/diagnostics/windows_diagnostics_signal.h"
#include "app/diagnostics/windows_diagnostics_store.h"
#include "app/identity/identity_registry.h"
#include "foundation/one_shot.h"
#include "foundation/serial_queue.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace np {

class AppVersionInfo;
class Clock;
class HttpClient;
class Timer;
class TimerFactory;

// The queue, its store and delivery, the shared consent and native failure
// intake behind TechnicalDiagnosticsService, with the state the service
// reads: one per process, made by start-up and installed behind the service.
// Everything runs on the UI event loop; the epochs decide which results of
// earlier waits still count. Its work holds it (make it with make_shared):
// what still waits when its owner lets go (a request, a lock, a turn of the
// loop) resumes on a live object and finds it shut down.
class DiagnosticsRuntime final : public QObject,
                                 public DiagnosticsQueueAccess,
                                 public std::enable_shared_from_this<DiagnosticsRuntime> {
    Q_OBJECT
    Q_PROPERTY(bool reportingReady READ reportingReady NOTIFY changed)
    Q_PROPERTY(bool reportingActive READ reportingActive NOTIFY changed)
    Q_PROPERTY(bool reportingChoiceSaved READ reportingChoiceSaved NOTIFY changed)
    Q_PROPERTY(bool reportingChoiceSaving READ reportingChoiceSaving NOTIFY changed)
    Q_PROPERTY(qint64 pendingCount READ pendingCount NOTIFY changed)
    Q_PROPERTY(QDateTime lastDelivered READ lastDeliveredValue NOTIFY changed)
    Q_PROPERTY(QString lastReference READ lastReferenceValue NOTIFY changed)
    Q_PROPERTY(bool preAuthSignInChoiceAvailable READ preAuthSignInChoiceAvailable NOTIFY changed)

public:
    // What the runtime needs from the rest of the process. A missing bridge
    // means the host offers no diagnostics runtime: no store, reporting off.
    struct Environment {
        Clock *clock = nullptr;
        TimerFactory *timers = nullptr;
        QPointer<IdentityRegistry> identity;
        NativeWindowsFailureBridge *bridge = nullptr;
        // Kept for as long as the runtime, when the runtime is its owner.
        std::shared_ptr<NativeWindowsFailureBridge> ownedBridge;
        // The saved consent preference; none when not saved or unreadable.
        std::function<std::optional<bool>()> savedConsent;
        // The application-support directory; none when it cannot be had.
        std::function<std::optional<QString>()> supportDirectory;
        std::function<std::optional<WindowsDiagnosticsSignal>(qint64 handle)> openSignal;
        std::function<std::shared_ptr<HttpClient>()> clientFactory;
        std::function<QString()> apiOrigin;
    };

    static constexpr int maxQueuedDocuments = 64;
    static constexpr qsizetype maxQueuedJsonBytes = 32'672;
    static constexpr qint64 maxPastSeconds = 604'800;
    static constexpr qint64 maxFutureSeconds = 300;
    static constexpr std::chrono::milliseconds storageWait{2000};
    static constexpr std::chrono::milliseconds requestLimit{3000};
    static constexpr std::chrono::milliseconds deliveryLockWait{150};
    static constexpr std::chrono::milliseconds longLockWait{4000};
    static constexpr std::chrono::milliseconds flushInterval{60'000};
    static constexpr std::chrono::milliseconds refreshInterval{5000};
    static constexpr int maxBackoffAttempts = 7;

    DiagnosticsRuntime(const AppVersionInfo *versionInfo, Environment environment);
    ~DiagnosticsRuntime() override;

    TechnicalDiagnosticsState &state() { return m_state; }
    // Stops the timers and the request in progress and leaves the service's
    // hooks; work still waiting ends without effect.
    void shutDown();

    // DiagnosticsQueueAccess
    std::vector<nlohmann::ordered_json> &documents() override { return m_queue; }
    std::optional<QString> deliveringEventId() const override;
    void trim() override;
    QCoro::Task<bool> write() override;
    void startFlush() override;

    QCoro::Task<void> initialize();
    QCoro::Task<void> flush();
    QCoro::Task<void> clear(bool preserveNativeForQueueReset = false);
    QCoro::Task<bool> setReportingAllowed(bool allowed);
    QCoro::Task<bool> setLegalCoverageConfirmed(qint64 identityGeneration);
    QCoro::Task<bool> setPreAuthSignInChoice(bool on);

    bool reportingAllowed() const;
    bool preAuthSignInChoiceAvailable() const;
    bool preAuthSignInChoiceActive() const;

    bool reportingReady() const { return m_reportingReady; }
    bool reportingActive() const { return m_reportingActive; }
    bool reportingChoiceSaved() const { return m_reportingChoiceSaved; }
    bool reportingChoiceSaving() const { return m_reportingChoiceSaving; }
    qint64 pendingCount() const;
    std::optional<QDateTime> lastDelivered() const { return m_lastDelivered; }
    QDateTime lastDeliveredValue() const { return m_lastDelivered.value_or(QDateTime()); }
    QString lastReferenceValue() const;

    // For tests and the settings screen's details.
    const WindowsDiagnosticsStore *store() const { return m_store.get(); }
    std::optional<QString> consentEpoch() const { return m_consentEpoch; }
    std::optional<QString> queueEpoch() const { return m_queueEpoch; }
    std::optional<QString> nativeMarkerPath() const;
    int backoffAttempts() const { return m_backoffAttempts; }
    std::optional<QDateTime> backoffUntil() const { return m_backoffUntil; }
    bool flushing() const { return m_flushing; }
    bool legalCoverageConfirmed() const { return m_legalCoverageConfirmed; }
    bool nativeRetryPending() const;

    // The queue's bounds: drops invalid documents (unless they are known to be
    // valid, `check` false) and those dated outside the window around
    // `current`, then the oldest beyond the count and size. True when anything went.
    static bool trimDocuments(std::vector<nlohmann::ordered_json> &queue, const QDateTime &current,
                              bool check = true);

    // Re-reads the shared consent; never waited for by its callers.
    QCoro::Task<void> refreshConsent();

signals:
    void changed();

private:
    struct PendingWrite;
    struct LaunchState;

    // Queue and delivery.
    bool trimQueue();
    QCoro::Task<bool> persist();
    QCoro::Task<bool> runPersist(std::shared_ptr<PendingWrite> write);
    QCoro::Task<void> discardStored();
    QCoro::Task<bool> runOnStorageChain(std::function<QCoro::Task<bool>()> action);
    QCoro::Task<void> loadStored();
    QCoro::Task<bool> deliverOldest(qint64 notedEpoch, QString notedQueueEpoch);
    bool deliveryAllowed() const;
    bool canDeliver(const nlohmann::ordered_json &document) const;
    bool consentLineAllows(const QString &queueEpoch) const;
    void backOff();
    void closeDeliveryClient();
    void setPendingCount();

    // Consent and legal coverage.
    void turnPreAuthChoiceOff();
    void onLocalAuthInvalidation();
    void startTimers();
    void startRefresh();
    QCoro::Task<bool> queueFileAbsent();

    // Consent shared with the other copies.
    QCoro::Task<bool> bindSignal(QString epoch);
    QCoro::Task<std::optional<WindowsConsentState>> launchTransaction(bool seedAllowed);
    QCoro::Task<bool> setSharedReportingAllowed(bool allowed);
    QCoro::Task<std::optional<WindowsConsentState>> changeTransaction(bool allowed,
                                                                      std::optional<QString> notedEpoch);
    QCoro::Task<void> rollbackEnable();
    void suspendReporting();
    bool signalDenied() const;
    bool signalDeny() const;
    bool signalAllow() const;

    // Native failures.
    QCoro::Task<void> startNative();
    QCoro::Task<void> heartbeatNative();
    QCoro::Task<void> reconcileNative(bool queryPrior = true);
    QCoro::Task<bool> recordNativeFailure(NativeWindowsFailure failure, qint64 notedEpoch);
    void scheduleNativeRetry(qint64 notedEpoch, int attempt);
    QCoro::Task<void> retryNative(qint64 notedEpoch, int attempt);
    // Records what the host answered; without a failure recorded, asks again later.
    QCoro::Task<void> takeNativeFailure(QCoro::Task<std::optional<NativeWindowsFailure>> asking,
                                        qint64 notedEpoch, int nextAttempt);
    // False when the store's lock could not be had.
    QCoro::Task<bool> restoreNativePending();
    void sendAck(const NativeWindowsFailure &failure);

    qint64 identityGeneration() const;
    QDateTime now() const;

    TechnicalDiagnosticsState m_state;
    Environment m_env;
    bool m_shutDown = false;

    // Queue and delivery
    std::vector<nlohmann::ordered_json> m_queue;
    bool m_queueFileKnown = false;
    QString m_legacyQueuePath;
    SerialQueue m_storage;
    // The newest write not yet started; later writes of the same epochs join it.
    std::shared_ptr<PendingWrite> m_waitingWrite;
    bool m_flushing = false;
    std::optional<OneShot> m_flushCompleter;
    int m_backoffAttempts = 0;
    std::optional<QDateTime> m_backoffUntil;
    std::shared_ptr<HttpClient> m_deliveryClient;
    std::optional<nlohmann::ordered_json> m_inFlightEvent;
    std::optional<QDateTime> m_lastDelivered;

    // Consent
    bool m_initializing = false;
    bool m_consentAllowed = false;
    bool m_legalCoverageConfirmed = false;
    bool m_preAuthSignInChoice = false;
    qint64 m_preAuthChoiceEpoch = 0;
    qint64 m_consentChoiceEpoch = 0;
    std::unique_ptr<WindowsDiagnosticsStore> m_store;
    QString m_supportDirectory;
    std::optional<QString> m_consentEpoch;
    std::optional<QString> m_queueEpoch;
    bool m_reportingReady = false;
    bool m_reportingActive = false;
    bool m_reportingChoiceSaved = true;
    bool m_reportingChoiceSaving = false;

    // Shared consent
    std::optional<WindowsDiagnosticsSignal> m_signal;
    std::optional<QString> m_boundSignalEpoch;
    bool m_consentRefreshing = false;
    std::optional<OneShot> m_consentRefreshCompleter;

    // Native failures
    std::unique_ptr<Timer> m_nativeRetryTimer;

    std::unique_ptr<Timer> m_flushTimer;
    std::unique_ptr<Timer> m_refreshTimer;
    QMetaObject::Connection m_invalidations;
};

} // namespace np
