#pragma once

#include "app/ambient/ambient_generation_request.h"
#include "app/ambient/ambient_note_operation.h"
#include "app/ambient/ambient_recovery_request.h"
#include "app/net/canonical_workspace_exception.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace np {

class AmbientOperationGateway;
class IdentityRegistry;
class Timer;

// Where the client stands with one server note operation.
enum class AmbientProcessingState {
    idle,               // nothing started yet
    communicating,      // a call is in flight and the operation is not processing
    processing,         // the server works on the operation (a call may be in flight)
    reconnecting,       // a call failed transiently; an automatic retry is scheduled
    connectionRequired, // the automatic retries are used up; the user may reconnect
    needsAttention,     // the operation stopped, or a call failed for good
    ready,              // the operation succeeded; the draft exists
    closed,             // invalidated; final
};

// The enumerator's own name ("idle", "connectionRequired", ...).
QString toString(AmbientProcessingState state);

// Drives one ambient note operation from the client: starts it or resumes
// following it, polls it every 5 seconds while the server processes it,
// retries transient failures after 1 and then 3 seconds, and stops at a
// clear outcome. Offers the processing screen's actions: reconnect, check
// saved work and recover (ask the server to retry). Failures become states;
// nothing is raised from polling. An identity change that leaves the gateway
// stale, a 401, 403 or 404 close it for good, and closing it closes the gateway.
class AmbientOperationController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool canReconnect READ canReconnect NOTIFY changed)
    Q_PROPERTY(bool canCheckSavedWork READ canCheckSavedWork NOTIFY changed)
    Q_PROPERTY(bool canRecover READ canRecover NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds pollInterval{5000};
    static constexpr std::chrono::milliseconds firstRetryDelay{1000};
    static constexpr std::chrono::milliseconds secondRetryDelay{3000};

    // Listens to the registry's published clinical binding from now on.
    AmbientOperationController(IdentityRegistry &identity, std::shared_ptr<AmbientOperationGateway> gateway,
                               QObject *parent = nullptr);
    ~AmbientOperationController() override;

    // Both act only while idle.
    void start(AmbientGenerationRequest request);
    void resume(QString operationId);

    AmbientProcessingState state() const { return m_state; }
    QString stateName() const { return toString(m_state); }
    bool isBusy() const { return m_busy; }
    // The last accepted operation.
    const std::optional<AmbientNoteOperation> &operation() const { return m_operation; }
    // The failure of the last call, cleared when the next one starts.
    const std::optional<CanonicalWorkspaceException> &failure() const { return m_failure; }

    bool canReconnect() const;
    Q_INVOKABLE void reconnect();
    bool canCheckSavedWork() const;
    Q_INVOKABLE void checkSavedWork();
    bool canRecover() const;
    // Throws std::invalid_argument "This recovery needs the current saved
    // state and clinical action" when the retry would produce a new result
    // and the clinician has not accepted that.
    Q_INVOKABLE void recover(bool acknowledgeNewInference);

    // Ends following for the current identity (closed) and closes the gateway.
    void invalidate();
    // Stops listening, cancels the timer and closes the gateway; no
    // notification follows. Idempotent.
    void dispose();

signals:
    void changed();

private:
    struct Life {};
    using LifeRef = std::weak_ptr<Life>;

    bool gatewayCurrent() const;
    bool usable() const;
    void performCall();
    QCoro::Task<void> call(LifeRef life);
    QCoro::Task<AmbientNoteOperation> send(LifeRef life);
    void accept(const AmbientNoteOperation &operation);
    void fail(std::exception_ptr failure);
    void schedule(std::chrono::milliseconds delay);
    void cancelTimer();
    void forget();
    void notify();

    IdentityRegistry &m_identity;
    std::shared_ptr<AmbientOperationGateway> m_gateway;
    QMetaObject::Connection m_listening;

    AmbientProcessingState m_state = AmbientProcessingState::idle;
    std::optional<AmbientNoteOperation> m_operation;
    std::optional<AmbientGenerationRequest> m_pendingStart;
    std::optional<AmbientRecoveryRequest> m_pendingRecovery;
    std::optional<QString> m_operationId;
    std::optional<CanonicalWorkspaceException> m_failure;
    std::unique_ptr<Timer> m_timer;
    int m_retries = 0;
    bool m_busy = false;
    bool m_disposed = false;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

} // namespace np
