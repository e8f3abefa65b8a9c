#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "app/workspace/export_cancellation.h"
#include "app/workspace/export_snapshot.h"
#include "app/workspace/note_exchange.h"
#include "foundation/timer.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace np {

class CanonicalDraftController;
class CanonicalDraftWorkspace;
class CanonicalWorkspaceSigningGateway;

// The FHIR and C-CDA documents of one signed note version: reads their
// status, polls while the server prepares one, and queues a retry of an
// interrupted preparation. Bound to that version and to the clinician who
// opened it: once the draft moves on, has unsaved edits, its session ends or
// another clinician's binding is published, it cancels what runs and stays
// invalid for good.
class CanonicalNoteExchangeController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollInterval{std::chrono::seconds(5)};
    // Reads of one manual refresh, that refresh included.
    static constexpr int maxReads = 12;
    // Transient read failures in a row before polling gives up.
    static constexpr int maxTransientFailures = 3;

    inline static const QString kUncheckedSaved =
        QStringLiteral("Exchange availability could not be checked. Your signed note is saved.");
    inline static const QString kUncheckedTryAgain =
        QStringLiteral("Exchange availability could not be checked. Try again.");
    inline static const QString kStalled =
        QStringLiteral("Preparation or the connection is taking longer. Check status to continue.");

    // Captures the workspace's snapshot and the binding published now;
    // invalid at once unless current.
    CanonicalNoteExchangeController(CanonicalDraftController &draft,
                                    std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway,
                                    const CanonicalDraftWorkspace &workspace, QObject *parent = nullptr);
    ~CanonicalNoteExchangeController() override;

    // Neither disposed nor invalidated; the snapshot is of a signed note; the
    // draft's session is alive, everything is saved and its document is the
    // snapshot's version; the captured binding has the owner published now.
    bool isCurrent() const;
    // Both none unless current.
    std::optional<CanonicalNoteExchange> status() const;
    std::optional<QString> message() const;

    const CanonicalExportSnapshot &snapshot() const { return m_snapshot; }
    CanonicalDraftController *draftController() const { return m_draft.data(); }
    bool isBusy() const { return m_inFlight.has_value(); }
    bool isStalled() const { return m_stalled; }
    bool isDisposed() const { return m_disposed; }
    bool isInvalidated() const { return m_invalidated; }
    bool isPollScheduled() const;
    int reads() const { return m_reads; }
    int transientFailures() const { return m_transientFailures; }

    // Reads the status once and plans the next read. A manual refresh starts
    // a new series of reads. Nothing while not current or a request runs.
    QCoro::Task<void> refresh(bool automatic = false);
    // Queues a new preparation of the format's interrupted document, then
    // reads the status again. Only for fhir or ccda whose channel names a
    // failed job, while current and idle.
    QCoro::Task<void> retry(CanonicalExportFormat format);

    // Stops all work for good: cancels the timer and the running request,
    // clears status and message, notifies. Once; never after dispose.
    void invalidate();
    // Idempotent: stops listening, cancels the timer and the running
    // request, forgets everything, notifies nobody afterwards.
    void dispose();

signals:
    void changed();

private:
    void sourceChanged();
    void notify();
    void stopPolling();
    // Makes a new request the running one: clears the message, notifies.
    CanonicalExportCancellation begin();
    // Current, and `request` is still the running, uncancelled request.
    bool stillRunning(const CanonicalExportCancellation &request) const;
    // Cancels the request and forgets it when it is still the running one.
    void finish(const CanonicalExportCancellation &request);
    // A failed request as far as every request answers it alike.
    struct Failure {
        enum class Kind {
            settled,    // superseded, stale, or the session ended: nothing more to do
            refused,    // the server refused it with `status` and `code`
            unexpected, // anything else, while the request is still the running one
        };
        Kind kind = Kind::settled;
        int status = 0;
        std::optional<QString> code;
    };
    Failure settleFailure(const std::exception_ptr &failure, const CanonicalExportCancellation &request);
    // Whether the failed read counts as transient.
    bool readFailed(const std::exception_ptr &failure, const CanonicalExportCancellation &request);
    // Whether the failed retry calls for a new read.
    bool retryFailed(const std::exception_ptr &failure, const CanonicalExportCancellation &request);
    // After a read: the next automatic read, or the stalled sentence.
    void planNextRead(bool failedTransiently);
    void endSession();
    ClinicalWorkspaceBindingPtr publishedBinding() const;

    static QCoro::Task<void> read(QPointer<CanonicalNoteExchangeController> self, bool automatic);
    static QCoro::Task<void> requeue(QPointer<CanonicalNoteExchangeController> self,
                                     CanonicalExportFormat format);

    QPointer<CanonicalDraftController> m_draft;
    std::shared_ptr<CanonicalWorkspaceSigningGateway> m_gateway;
    CanonicalExportSnapshot m_snapshot;
    ClinicalWorkspaceBindingPtr m_binding;
    std::optional<CanonicalNoteExchange> m_status;
    std::optional<QString> m_message;
    // The token of the request that runs.
    std::optional<CanonicalExportCancellation> m_inFlight;
    std::unique_ptr<Timer> m_pollTimer;
    bool m_disposed = false;
    bool m_invalidated = false;
    bool m_stalled = false;
    int m_reads = 0;
    int m_transientFailures = 0;
    QMetaObject::Connection m_draftListening;
    QMetaObject::Connection m_authListening;
};

} // namespace np
