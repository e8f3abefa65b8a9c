#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/workspace/coding_operation.h"
#include "app/workspace/coding_review.h"
#include "app/workspace/coding_workspace.h"
#include "app/workspace/draft_workspace.h"
#include "foundation/one_shot.h"
#include "foundation/timer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace np {

class CanonicalDraftController;
class CanonicalWorkspaceSigningGateway;

enum class CodingWorkspaceState {
    idle,     // nothing loaded yet
    loading,  // the clinician's load runs (a background read leaves the state alone)
    ready,    // a record of the draft on screen is held
    saving,   // a coding operation is being sent
    retrying, // an attempt failed transiently; the same body goes again after a wait
    failed,   // the last load or operation failed
    conflict, // the note or the record changed under the clinician
    closed,   // ended for good
};

// "idle", "loading", … as screens show and compare them.
QString codingWorkspaceStateName(CodingWorkspaceState state);

// The coding assistance of one open note. It follows the saved draft: every
// new revision drops the record and loads the one computed from it, and a
// record that was computed from anything else is never shown as current.
// Every change is one coding operation bound to the versions it was decided
// on, sent up to three times with the same body. Coding is optional: no
// failure here reaches the caller or blocks signing, and the draft is never
// changed from here; only a refused identity (401, 403) ends the whole
// workspace session.
class CanonicalCodingController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName NOTIFY changed)
    Q_PROPERTY(bool canChange READ canChange NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool automaticWork READ isAutomaticWork NOTIFY changed)
    Q_PROPERTY(bool hasPendingOperation READ hasPendingOperation NOTIFY changed)
    Q_PROPERTY(bool pollingExhausted READ pollingExhausted NOTIFY changed)
public:
    static constexpr std::array<std::chrono::milliseconds, 2> retryDelays{std::chrono::seconds(1),
                                                                          std::chrono::seconds(3)};
    static constexpr std::chrono::milliseconds pollInterval{std::chrono::seconds(3)};
    static constexpr int pollLimit = 60;

    // The draft controller must outlive this controller or dispose it first;
    // the route owns both.
    CanonicalCodingController(CanonicalDraftController *draft,
                              std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway,
                              QObject *parent = nullptr);
    ~CanonicalCodingController() override;

    CanonicalDraftController *draft() const { return m_draft; }
    CodingWorkspaceState state() const { return m_state; }
    QString stateName() const { return codingWorkspaceStateName(m_state); }
    const std::optional<CanonicalCodingWorkspace> &workspace() const { return m_coding; }
    const std::optional<CanonicalCodingOperation> &pendingOperation() const { return m_pendingOperation; }
    bool hasPendingOperation() const { return m_pendingOperation.has_value(); }
    const std::optional<CanonicalDraftWorkspace> &billingReviewDraft() const { return m_billingReviewDraft; }
    bool isBusy() const { return m_busy; }
    bool isAutomaticWork() const { return m_automatic; }
    bool isDisposed() const { return m_disposed; }
    int pollCount() const { return m_pollCount; }
    bool pollingExhausted() const;

    // The clinician may change coding now: a held record of the draft on
    // screen, nothing unsaved, and no request of the clinician running (a
    // background read never blocks).
    bool canChange() const;

    // Reads the record; a background read keeps the state and the record on
    // screen when it fails transiently.
    QCoro::Task<void> load(bool automatic = false);
    // One coding operation of `action` (an object with a "type"); ignored
    // unless canChange, and while the record must be synchronized unless it
    // is a synchronization or a change of the service context.
    QCoro::Task<void> apply(nlohmann::ordered_json action);
    QCoro::Task<void> selectCatalog(CodeFamily family, QString itemId, CodingCatalogEntry entry);
    QCoro::Task<void> synchronize();
    // A clinician decision: `disposition` for the candidate of the item when
    // both ids are given, for the item when only its id is, else for the family.
    QCoro::Task<void> decide(CodeFamily family, QString disposition, std::optional<QString> candidateId = {},
                             std::optional<QString> itemId = {});
    // Reopens the item, or the whole family review without an item id.
    QCoro::Task<void> reopen(CodeFamily family, std::optional<QString> itemId = {});
    // A new automatic assessment; only where the family offers one.
    QCoro::Task<void> retryAssessment(CodeFamily family);
    // Saves the date of service and setting of the visit.
    QCoro::Task<void> changeContext(CodingServiceContext context);
    // Sends the pending operation again, same body and operation id.
    QCoro::Task<void> retry();

    // The family's catalog entries matching the query. Fails with status 409
    // when coding cannot change, and with CanonicalWorkspaceSuperseded when
    // the record moved on while the search ran.
    QCoro::Task<QList<CodingCatalogEntry>> search(CodeFamily family, QString query);

    // The billing review must wait for a record of `draft` that needs no
    // synchronization (cleared at once when the held record is one).
    void requireBillingReviewFor(const CanonicalDraftWorkspace &draft);

    // Ends the controller; it never leaves `closed`.
    Q_INVOKABLE void invalidate();
    // Invalidates and stops following the draft.
    Q_INVOKABLE void dispose();

signals:
    void changed();

private:
    bool current() const;
    void emitChanged();
    void fail(const CanonicalWorkspaceException &error);
    void adopt(CanonicalCodingWorkspace record);
    void advanceAutomaticWork();
    void cancelBackgroundRead();
    void draftChanged();
    void pollDue();
    const CanonicalDraftWorkspace *currentDraft() const;
    ClinicalWorkspaceBindingPtr publishedBinding() const;

    QPointer<CanonicalDraftController> m_draft;
    std::shared_ptr<CanonicalWorkspaceSigningGateway> m_gateway;
    ClinicalWorkspaceBindingPtr m_binding;
    std::optional<CanonicalCodingWorkspace> m_coding;
    std::optional<CanonicalCodingOperation> m_pendingOperation;
    CodingWorkspaceState m_state = CodingWorkspaceState::idle;
    std::optional<CanonicalDraftWorkspace> m_seenDraft;
    std::optional<CanonicalDraftWorkspace> m_billingReviewDraft;
    bool m_busy = false;
    bool m_disposed = false;
    bool m_automatic = false;
    int m_pollCount = 0;
    std::optional<QString> m_synchronizedKey;
    std::unique_ptr<Timer> m_pollTimer;
    std::unique_ptr<Timer> m_retryTimer;
    std::optional<OneShot> m_retryWait;
    quint64 m_generation = 0;
    QMetaObject::Connection m_listening;
};

} // namespace np
