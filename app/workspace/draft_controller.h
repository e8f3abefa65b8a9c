#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/workspace/draft_operation.h"
#include "app/workspace/draft_workspace.h"
#include "app/workspace/export_snapshot.h"
#include "app/workspace/import_disposition.h"
#include "foundation/one_shot.h"
#include "foundation/timer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <exception>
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

// "loading", "saved", … as screens show and compare them.
QString draftSaveStateName(DraftSaveState state);

// The editing of one note's draft in the clinical note workspace, bound to the
// clinical session that was published when it was made (a controller made
// without one is born ended). It keeps the clinician's unsaved field texts,
// saves them as draft operations 700 ms after the last keystroke, retries a
// transient failure after 1 s and then 3 s with the identical operation, and
// holds a conflict until the clinician resolves it. Every network step first
// checks that the session still has its owner and drops a reply that arrives
// for an older binding.
//
// Screens listen to changed(); a field editor listens to fieldsChanged(),
// which names only the fields whose saved text a reply changed, so an editor
// the clinician is typing in is not rebuilt by its own save.
class CanonicalDraftController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString saveState READ saveStateName NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY changed)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)
    Q_PROPERTY(bool canSign READ canSign NOTIFY changed)
    Q_PROPERTY(bool canResolveImport READ canResolveImport NOTIFY changed)
    Q_PROPERTY(bool canReviseImportReview READ canReviseImportReview NOTIFY changed)
    Q_PROPERTY(bool hasConflictComparison READ hasConflictComparison NOTIFY changed)
    Q_PROPERTY(bool noteChanged READ noteChanged NOTIFY changed)
    Q_PROPERTY(bool sessionInvalidated READ isSessionInvalidated NOTIFY changed)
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
    // The unsaved texts in the order their paths were first edited (a copy).
    FieldEdits unsavedEdits() const;
    const FieldEdits &sentEdits() const { return m_sentEdits; }
    const QList<CanonicalImportDisposition> &dispositions() const { return m_dispositions; }
    const std::optional<CanonicalDraftOperation> &operation() const { return m_operation; }
    int retryCount() const { return m_retryCount; }
    bool isBusy() const { return m_busy; }
    bool isDisposed() const { return m_disposed; }
    bool isSessionInvalidated() const { return m_sessionInvalidated; }
    // Its session alive, nothing unsaved and its document exactly the
    // snapshot's saved version, with the clinician who captured `binding`
    // still the one published: what a preview or exchange of that version
    // needs to stay current.
    bool showsSavedVersion(const CanonicalExportSnapshot &snapshot,
                           const ClinicalWorkspaceBindingPtr &binding) const;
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

    QString saveStateName() const { return draftSaveStateName(m_saveState); }
    bool hasError() const { return m_error.has_value(); }
    // The error's safe message, as a failed load or a failed save tells it;
    // empty without one.
    QString errorText() const;
    bool isLoaded() const { return m_workspace.has_value(); }
    bool hasConflictComparison() const { return m_conflictWorkspace.has_value(); }

    // Loads the draft; refused while busy or with unsaved changes.
    QCoro::Task<void> load();
    // Records what the clinician typed into a field (throws
    // std::invalid_argument "Unsupported clinical field" for a path the draft
    // does not have) and pushes the autosave 700 ms further.
    Q_INVOKABLE void edit(const QString &path, const QString &text);
    // The unsaved text of the field, else its saved text.
    QString textFor(const CanonicalClinicalField &field) const;
    Q_INVOKABLE QString textFor(const QString &path) const;
    // Saves now; true once nothing is left unsaved.
    QCoro::Task<bool> flush();
    // After a failure: resends the queued operation unchanged (or the edits),
    // else reloads.
    QCoro::Task<void> retrySave();
    bool canUndo() const;
    QCoro::Task<void> undo();
    // Throws std::invalid_argument "Unsupported clinical profile selection"
    // for a profile the draft does not offer.
    QCoro::Task<void> changeProfile(CanonicalNoteProfile profile);
    // In a conflict: loads the server's copy to compare with.
    QCoro::Task<void> loadConflictComparison();
    // Adopts the server's copy with the chosen texts (path to text) as new
    // edits; throws std::invalid_argument "Unsupported clinical field" for a
    // path the copy does not have.
    QCoro::Task<void> resolveConflict(FieldEdits texts);

    // The passages of a converted note: the texts of their fields and where
    // each went. Throws std::invalid_argument "Unsupported imported clinical
    // field" for a path outside the passages. Nothing is sent.
    void setImportMapping(FieldEdits edits, QList<CanonicalImportDisposition> dispositions);
    bool canResolveImport() const;
    QCoro::Task<void> resolveImported();
    bool canReviseImportReview() const;
    // Drops the placement the server refused, keeping its texts to revise.
    Q_INVOKABLE void reviseImportReview();

    // A billing statement saved during sign-off: adopted only when the draft
    // is still the one reviewed and `updated` differs from it by that
    // statement alone.
    bool adoptReviewedMdmUpdate(const CanonicalDraftWorkspace &reviewed,
                                const CanonicalDraftWorkspace &updated);
    bool adoptReviewedTimeUpdate(const CanonicalDraftWorkspace &reviewed,
                                 const CanonicalDraftWorkspace &updated);

    bool canSign() const;

    // Ends the controller: closes the gateway, drops every unsaved edit and
    // finishes every flush with false.
    Q_INVOKABLE void dispose();

signals:
    void changed();
    // The fields whose saved text changed (or that appeared or went away)
    // with a new draft.
    void fieldsChanged(const QStringList &paths);

protected:
    // A loaded draft becomes the current one, everything saved: where a load
    // ends when it succeeds. Ignored once the session has ended.
    void adoptWorkspace(CanonicalDraftWorkspace workspace);

private:
    enum class StepEnd { accepted, superseded, failed };
    struct GatewayReply {
        std::optional<CanonicalDraftWorkspace> workspace;
        std::exception_ptr failure;
    };
    using Action = QCoro::Task<void> (CanonicalDraftController::*)();

    void authChanged();
    void finishWaiters(bool result);
    void notify();
    // Makes `workspace` the current draft and indexes its fields; gives the
    // paths whose saved text differs from the previous draft.
    QStringList setWorkspace(CanonicalDraftWorkspace workspace);
    void announceFields(const QStringList &paths);
    const CanonicalClinicalField *field(const QString &path) const;
    // `text` without its end spaces (the placeholder when nothing is left) is `saved`.
    static bool matchesSaved(const QString &text, const QString &saved,
                             const CanonicalDraftWorkspace &workspace);
    void setPending(const QString &path, const QString &text);
    void removePending(const QString &path);
    void clearPending();
    void releaseDraft();
    // Judges a finished gateway call: the binding it was made with must still
    // be current and a reply must be of this note. Sets m_error on failure.
    // `loading`: the call was a load, so a failure did not end a change.
    StepEnd settle(const ClinicalWorkspaceBindingPtr &binding,
                   const std::optional<CanonicalDraftWorkspace> &reply, const std::exception_ptr &failure,
                   bool loading);
    void setError(CanonicalWorkspaceException error, bool endedLoad = false);
    // Awaits a gateway call (the gateway is kept alive until it returns). None
    // when the controller is gone, or was disposed or lost its session
    // meanwhile: then only `busy` is cleared and listeners told.
    QCoro::Task<std::optional<GatewayReply>>
    landed(QCoro::Task<CanonicalDraftWorkspace> call,
           std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway);
    void recoverSuperseded(Action action);
    void arm(std::chrono::milliseconds delay, Action action);
    QCoro::Task<void> save();
    // One send; true when another must follow at once.
    QCoro::Task<bool> saveOnce();
    bool validImportDispositions() const;
    bool adoptReviewedUpdate(const CanonicalDraftWorkspace &reviewed, const CanonicalDraftWorkspace &updated,
                             bool timeOnly);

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
    // Whether m_error ended a load (of the draft or of its comparison copy).
    bool m_errorEndedLoad = false;
    // The unsaved texts by path, and the paths in the order they were first
    // edited: a keystroke costs one hash insert.
    QHash<QString, QString> m_pendingEdits;
    QStringList m_pendingOrder;
    // The first field of each path of the current draft.
    QHash<QString, qsizetype> m_fieldIndex;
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
