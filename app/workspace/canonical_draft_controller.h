#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/workspace/canonical_draft_operation.h"
#include "app/workspace/canonical_draft_workspace.h"
#include "app/workspace/canonical_import_disposition.h"
#include "foundation/one_shot.h"
#include "foundation/timer.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace np {

class CanonicalWorkspaceSigningGateway;

enum class DraftSaveState {
    loading,  // being loaded (also where a new controller starts)
    saved,    // the server holds every edit
    waiting,  // edits or a queued operation wait to be sent
    saving,   // an operation is being sent
    retrying, // a send failed transiently and goes again after 1 s, then 3 s
    failed,   // the last load or send failed for good, or the clinical session ended
    conflict, // the server's draft changed under the clinician's edits
};

// One pending flush of the draft: completes once, with whether the edits it
// waited for reached the server. Copies share one completion.
class DraftFlushWaiter {
public:
    DraftFlushWaiter();

    bool isComplete() const { return m_done.isComplete(); }
    // The first call decides; later calls do nothing.
    void complete(bool result);
    QCoro::Task<bool> result() const;

private:
    std::shared_ptr<std::optional<bool>> m_result;
    OneShot m_done;
};

// The edits of one note's draft in the clinical note workspace, bound to the
// clinical session that was published when it was made. This part holds the
// session side: the captured binding, the end of the session (once, for
// good), the flush waiters and the test for unsaved changes. A controller
// made without a clinical session is born ended.
class CanonicalDraftController : public QObject {
    Q_OBJECT
public:
    // Field path and text, in the order the paths were first edited.
    using FieldEdits = QList<std::pair<QString, QString>>;
    using OperationIdSource = std::function<QString()>;

    static constexpr std::chrono::milliseconds defaultAutosaveDelay{700};
    static constexpr std::array<std::chrono::milliseconds, 2> defaultRetryDelays{std::chrono::seconds(1),
                                                                                 std::chrono::seconds(3)};

    CanonicalDraftController(std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway, QString noteId,
                             QObject *parent = nullptr);
    ~CanonicalDraftController() override;

    // A fresh client operation id: 24 secure-random bytes, unpadded base64url.
    static QString newOperationId();

    const QString &noteId() const { return m_noteId; }
    const std::shared_ptr<CanonicalWorkspaceSigningGateway> &gateway() const { return m_gateway; }
    std::chrono::milliseconds autosaveDelay() const { return m_autosaveDelay; }
    const std::array<std::chrono::milliseconds, 2> &retryDelays() const { return m_retryDelays; }
    // Where each operation's client operation id comes from.
    const OperationIdSource &operationIdSource() const { return m_operationIdSource; }
    // The clinical binding published when the controller was made (null: none was).
    const ClinicalWorkspaceBindingPtr &binding() const { return m_binding; }
    const std::optional<CanonicalDraftWorkspace> &workspace() const { return m_workspace; }
    const std::optional<CanonicalDraftWorkspace> &conflictWorkspace() const { return m_conflictWorkspace; }
    DraftSaveState saveState() const { return m_saveState; }
    const std::optional<CanonicalWorkspaceException> &error() const { return m_error; }
    const FieldEdits &pendingEdits() const { return m_pendingEdits; }
    const FieldEdits &sentEdits() const { return m_sentEdits; }
    const QList<CanonicalImportDisposition> &dispositions() const { return m_dispositions; }
    const std::optional<CanonicalDraftOperation> &operation() const { return m_operation; }
    int retryCount() const { return m_retryCount; }
    bool isBusy() const { return m_busy; }
    bool isDisposed() const { return m_disposed; }
    bool isSessionInvalidated() const { return m_sessionInvalidated; }
    // A save or an adopted statement changed the note during this visit.
    bool noteChanged() const { return m_noteChanged; }

    // Unsaved field edits, a queued or running operation, or passage
    // placements not saved yet.
    bool hasUnsavedChanges() const;

    // Ends the clinical session of this draft, once: closes the gateway,
    // drops every unsaved edit (they are not kept for another clinician),
    // fails with status 401 and finishes every flush with false.
    void invalidateSession();

    // The binding published now while it has the captured owner (its
    // generation may be newer); otherwise ends the session and gives null.
    ClinicalWorkspaceBindingPtr currentBinding();

    // A waiter for a flush; finished with false when the session ends.
    DraftFlushWaiter addFlushWaiter();
    std::size_t flushWaiterCount() const { return m_flushWaiters.size(); }

signals:
    void changed();

protected:
    // A loaded draft becomes the current one, everything saved: where a load
    // ends when it succeeds. Ignored once the session has ended.
    void adoptWorkspace(CanonicalDraftWorkspace workspace);

private:
    void authChanged();
    void finishWaiters(bool result);
    void notify();

    QString m_noteId;
    std::shared_ptr<CanonicalWorkspaceSigningGateway> m_gateway;
    std::chrono::milliseconds m_autosaveDelay = defaultAutosaveDelay;
    std::array<std::chrono::milliseconds, 2> m_retryDelays = defaultRetryDelays;
    OperationIdSource m_operationIdSource = &CanonicalDraftController::newOperationId;
    ClinicalWorkspaceBindingPtr m_binding;
    std::optional<CanonicalDraftWorkspace> m_workspace;
    std::optional<CanonicalDraftWorkspace> m_conflictWorkspace;
    DraftSaveState m_saveState = DraftSaveState::loading;
    std::optional<CanonicalWorkspaceException> m_error;
    FieldEdits m_pendingEdits;
    QList<CanonicalImportDisposition> m_dispositions;
    std::optional<CanonicalDraftOperation> m_operation;
    FieldEdits m_sentEdits;
    // Serves the autosave and a scheduled retry alike: arming one replaces the other.
    std::unique_ptr<Timer> m_autosaveTimer;
    bool m_busy = false;
    bool m_disposed = false;
    bool m_sessionInvalidated = false;
    bool m_noteChanged = false;
    int m_retryCount = 0;
    std::vector<DraftFlushWaiter> m_flushWaiters;
    QMetaObject::Connection m_listening;
};

} // namespace np
