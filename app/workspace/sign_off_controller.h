#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "app/workspace/addendum.h"
#include "app/workspace/addendum_targets.h"
#include "app/workspace/clinician_signature_preferences.h"
#include "app/workspace/draft_operation.h"
#include "app/workspace/draft_workspace.h"
#include "app/workspace/sign_request.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class CanonicalWorkspaceSigningGateway;

enum class CanonicalSignState {
    review,         // the clinician reviews; statements can be saved and the note confirmed
    signing,        // the first signing attempt is under way
    recovering,     // a later signing attempt after a failure that may be transient
    needsRetry,     // the signature could not be confirmed; the same request can go again
    needsReview,    // the server refused; the clinician must return to the note
    signedOff,      // signed, and the signed result was verified
    closed,         // identity or draft changed, access denied, or disposed
    savingTime,     // the reviewed time statement is being saved
    timeNeedsRetry, // the time save could not be confirmed; it can go again
    savingMdm,      // the reviewed MDM level is being saved
    mdmNeedsRetry,  // the MDM save could not be confirmed; it can go again
};

QString canonicalSignStateName(CanonicalSignState state);

// One Review & sign session over a saved draft. Every write (the signature
// and the two billing statements) is bound to the clinician who opened the
// dialog and to the reviewed revision: each is retried with the identical
// request after 1 s and 3 s, and whenever the owner of the published binding
// changes or the route says the draft is no longer the one reviewed, the
// session clears itself into `closed` and tells its listeners.
//
// A saved statement replaces the reviewed revision only when the reply is
// exactly that statement on the very next revision and the route's draft
// adopted it, so the note finally signed is the one on screen.
class CanonicalSignOffController : public QObject {
    Q_OBJECT
public:
    using SameDraft = std::function<bool()>;
    using Adopt = std::function<bool(const CanonicalDraftWorkspace &)>;
    using Json = nlohmann::ordered_json;

    static constexpr std::array<std::chrono::milliseconds, 2> defaultRetryDelays{std::chrono::seconds(1),
                                                                                 std::chrono::seconds(3)};

    CanonicalSignOffController(CanonicalDraftWorkspace workspace,
                               std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway, SameDraft sameDraft,
                               Adopt adoptMdmUpdate, Adopt adoptTimeUpdate,
                               std::optional<ClinicianSignaturePreferences> preferences,
                               QObject *parent = nullptr);
    ~CanonicalSignOffController() override;

    CanonicalSignState state() const { return m_state; }
    bool isBusy() const { return m_busy; }
    bool isDisposed() const { return m_disposed; }
    const ClinicalWorkspaceBindingPtr &binding() const { return m_binding; }
    const std::optional<CanonicalDraftWorkspace> &workspace() const { return m_workspace; }
    const std::optional<CanonicalSignRequest> &pendingRequest() const { return m_pendingRequest; }
    const std::optional<ClinicianSignaturePreferences> &preferences() const { return m_preferences; }
    const std::optional<CanonicalAddendum> &addendum() const { return m_addendum; }
    bool summaryTooLong() const { return m_summaryTooLong; }
    bool signAsAddendum() const { return m_signAsAddendum; }
    bool targetsLoading() const { return m_targetsLoading; }
    bool choosingTarget() const { return m_choosingTarget; }
    const std::optional<QString> &targetsError() const { return m_targetsError; }
    const std::optional<QString> &targetsCursor() const { return m_targetsCursor; }
    const std::optional<CanonicalInstant> &targetsAsOf() const { return m_targetsAsOf; }
    const QList<CanonicalAddendumTarget> &targets() const { return m_targets; }
    const std::optional<CanonicalAddendumTarget> &selectedTarget() const { return m_selectedTarget; }
    const std::optional<CanonicalDraftOperation> &pendingMdmOperation() const
    {
        return m_pendingMdmOperation;
    }
    const std::optional<CanonicalDraftOperation> &pendingTimeOperation() const
    {
        return m_pendingTimeOperation;
    }
    bool hasUnsavedMdmInput() const { return m_mdmInputUnsaved; }
    bool hasUnsavedTimeInput() const { return m_timeInputUnsaved; }
    bool billingReviewReady() const { return m_billingReviewReady; }
    const std::optional<QString> &reviewMessage() const { return m_reviewMessage; }

    bool canCloseForReview() const;
    bool mdmBelongsToCurrentClinician() const;
    bool timeBelongsToCurrentClinician() const;
    bool canConfirm() const;

    void chooseAddendum(bool addendum);
    QCoro::Task<void> loadTargets(bool restart = false);
    void selectTarget(const QString &noteId);
    void changeTarget();
    void editAddendumSummary(const QString &text);

    void mdmSelectionChanged();
    void timeInputChanged();
    void discardUnsavedTimeInput();
    void discardUnsavedMdmInput();
    // `notify` false records a change to be announced with a later report.
    void billingReviewReadinessChanged(bool ready, bool notify);

    // `input` is the statement, or JSON null to omit it.
    QCoro::Task<void> saveMdmAttestation(Json input);
    QCoro::Task<void> saveTimeAttestation(Json input);
    QCoro::Task<void> retryMdmSave();
    QCoro::Task<void> retryTimeSave();

    // Signs the reviewed revision; a request that cannot be built throws
    // std::invalid_argument and leaves the state as it was.
    QCoro::Task<void> sign();

    // Ends the session without telling anyone.
    void dispose();

signals:
    void changed();

private:
    enum class Billing { mdm, time };
    // What one failed attempt of a write leads to.
    enum class Outcome { retry, close, review };

    bool isCurrent() const;
    void clear();
    void emitChanged();
    void authChanged();
    bool billingGuard(Billing billing) const;
    // A write's reply or its failure, never thrown; `stale` when the reply
    // was made under a binding that is no longer the published one.
    struct Landed {
        std::optional<CanonicalDraftWorkspace> reply;
        std::exception_ptr failure;
        bool stale = false;
    };
    using Write =
        std::function<QCoro::Task<CanonicalDraftWorkspace>(const ClinicalWorkspaceBindingPtr &used)>;
    // Sends `write` under the binding published now and lands its outcome.
    static QCoro::Task<Landed> landed(std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway, Write write);
    // Ends a write in `state`: clears `busy` and notifies.
    void finish(CanonicalSignState state);
    // Clears into `closed`, clears `busy` and notifies.
    void closeNow();
    QCoro::Task<void> saveStatement(Billing billing, Json input);
    QCoro::Task<void> runSave(Billing billing);
    bool acceptsStatement(Billing billing, const CanonicalDraftWorkspace &base,
                          const CanonicalDraftWorkspace &reply);
    // Waits before the attempt after `attempt` failed; false when the session ended meanwhile.
    QCoro::Task<bool> waitBeforeAttempt(int attempt);

    std::shared_ptr<CanonicalWorkspaceSigningGateway> m_gateway;
    SameDraft m_sameDraft;
    Adopt m_adoptTimeUpdate;
    Adopt m_adoptMdmUpdate;
    std::array<std::chrono::milliseconds, 2> m_retryDelays = defaultRetryDelays;
    ClinicalWorkspaceBindingPtr m_binding;
    std::optional<CanonicalDraftWorkspace> m_workspace;
    std::optional<CanonicalSignRequest> m_pendingRequest;
    std::optional<ClinicianSignaturePreferences> m_preferences;
    std::optional<CanonicalAddendum> m_addendum;
    bool m_summaryTooLong = false;
    CanonicalSignState m_state = CanonicalSignState::review;
    bool m_busy = false;
    bool m_disposed = false;
    bool m_signAsAddendum = false;
    bool m_targetsLoading = false;
    bool m_choosingTarget = false;
    std::optional<QString> m_targetsError;
    std::optional<QString> m_targetsCursor;
    std::optional<CanonicalInstant> m_targetsAsOf;
    QList<CanonicalAddendumTarget> m_targets;
    std::optional<CanonicalAddendumTarget> m_selectedTarget;
    int m_targetsGeneration = 0;
    std::optional<CanonicalDraftOperation> m_pendingTimeOperation;
    std::optional<Json> m_pendingTimeEvidence;
    bool m_timeInputUnsaved = false;
    std::optional<CanonicalDraftOperation> m_pendingMdmOperation;
    std::optional<Json> m_pendingMdmEvidence;
    bool m_mdmInputUnsaved = false;
    bool m_billingReviewReady = true;
    bool m_readinessNoticePending = false;
    std::optional<QString> m_reviewMessage;
    QMetaObject::Connection m_listening;
};

} // namespace np
