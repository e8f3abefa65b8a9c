#pragma once

#include "app/patients/patient.h"
#include "app/workspace/clinical_reference_panels_model.h"
#include "app/workspace/coding_controller.h"
#include "app/workspace/draft_workspace_host.h"
#include "app/workspace/encounter_route_state.h"
#include "app/workspace/note_export_controller.h"
#include "app/workspace/workspace_route_args.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class AuthState;
class CanonicalDraftController;
class CanonicalDraftWorkspace;
class CanonicalSignOffController;
class CanonicalWorkspaceSigningGateway;
class ClinicalNoteContextController;
class ProviderContainer;

// The clinical note workspace of one note, for the clinician its arguments
// were captured for: it loads the patient, makes the note's gateway, draft
// controller and note context, and gives them up for good (invalidation)
// once the identity, persona or draft session that opened them is gone.
// Every wait is followed by a check that the page, its arguments, the
// opening it belongs to and the session are all still the same, so a late
// answer never reaches another clinician's workspace.
// The base named in full: the QML type registration finds it only so.
class CanonicalWorkspaceRouteState : public np::EncounterRouteState, public DraftWorkspaceHost {
    Q_OBJECT
    QML_ELEMENT
    // A CanonicalWorkspaceRouteArgs, or nothing.
    Q_PROPERTY(QVariant args READ args WRITE setArgs NOTIFY argsChanged)
    // "workspace", "loading", "failed" or "unavailable".
    Q_PROPERTY(QString pageState READ pageState NOTIFY changed)
    Q_PROPERTY(QObject *draftController READ draftControllerObject NOTIFY changed)
    // The note's CanonicalCodingController, or nothing before the draft opens.
    Q_PROPERTY(QObject *codingController READ codingControllerObject NOTIFY changed)
    Q_PROPERTY(np::ClinicalReferencePanelsModel *referencePanels READ referencePanels NOTIFY changed)
    Q_PROPERTY(bool hasReferencePanels READ hasReferencePanels NOTIFY changed)
    Q_PROPERTY(QString patientName READ patientName NOTIFY changed)
    Q_PROPERTY(bool signaturePending READ signaturePending NOTIFY changed)
    // The coding section under the note: absent without a coding controller
    // and while a signature waits to be confirmed.
    Q_PROPERTY(bool hasCodingSection READ hasCodingSection NOTIFY codingSectionChanged)
    // The "Billing review" button of a signed note.
    Q_PROPERTY(bool showsBillingReview READ showsBillingReview NOTIFY codingSectionChanged)

public:
    explicit CanonicalWorkspaceRouteState(QObject *parent = nullptr);
    ~CanonicalWorkspaceRouteState() override;

    CanonicalDraftController *draftController() const { return m_draft; }
    CanonicalCodingController *codingController() const { return m_coding; }
    QObject *draftControllerObject() const;
    QObject *codingControllerObject() const { return m_coding.data(); }
    ClinicalReferencePanelsModel *referencePanels() const;
    bool hasReferencePanels() const { return m_context != nullptr; }
    QString patientName() const;
    // A sign-off whose signature could not be confirmed is held after its dialog closed.
    bool signaturePending() const;
    CanonicalSignOffController *pendingSignOff() const { return m_pendingSignOff; }
    // The sign-off whose dialog is on screen.
    CanonicalSignOffController *presentedSignOff() const { return m_presentedSignOff; }
    bool hasCodingSection() const;
    bool showsBillingReview() const;
    bool isInvalidated() const { return isClosed(); }
    bool changedDuringVisit() const { return m_changed; }

    // What the page pops with.
    Q_INVOKABLE QVariant leaveResult() override;
    // Leaves a page that shows no draft (loading, failed or unavailable).
    Q_INVOKABLE void leave();

    // Called by the draft screen with the document it reviewed, once it has
    // flushed the draft.
    QCoro::Task<void> reviewAndSign(CanonicalDraftWorkspace reviewed) override;
    void resumePendingSignature() override;
    // The preview and downloads need a gateway that also exports.
    bool offersPreview() const override;
    bool offersExchangePreview() const override { return offersPreview(); }
    // Opens the preview dialog over a new export controller; at most one at a time.
    QCoro::Task<void> preview(CanonicalDraftWorkspace document, CanonicalExportFormat format,
                              std::optional<CanonicalExchangeArtifact> artifact) override;
    // The export controller of the preview dialog on screen.
    CanonicalNoteExportController *openPreview() const { return m_openPreview; }
    // Presents the held sign-off again; for whoever wants to await it.
    QCoro::Task<void> resumeNow();
    // The billing review of a signed note, over the note's coding.
    Q_INVOKABLE void openBillingReview();

signals:
    void codingSectionChanged();

protected:
    void storeArgs(const QVariant &args) override;
    QVariant argsValue() const override;
    bool permitted() const override;
    bool isShown() const override { return m_draft != nullptr; }
    bool mayRetry() const override { return !isClosed() && !m_draft; }
    QCoro::Task<void> open() override;
    void onStarted(ProviderContainer &container) override;
    void closeWork() override;
    void disposeWork() override { disposeWorkspace(); }
    void visitReplaced() override { m_changed = false; }

private:
    using ArgsPtr = std::shared_ptr<const CanonicalWorkspaceRouteArgs>;

    const AuthState &authState() const;
    bool isCurrent(const ArgsPtr &args, quint64 generation) const;
    static QCoro::Task<void> openFor(QPointer<CanonicalWorkspaceRouteState> self);
    void draftChanged();
    void disposeWorkspace();
    bool sameDraft(const ArgsPtr &args, quint64 generation, const CanonicalDraftController *draft,
                   const CanonicalDraftWorkspace &reviewed) const;
    // Shows the sign-off's dialog and acts on where it ended; disposes of it
    // unless it is then held as pending. A failure to show it passes on.
    static QCoro::Task<void> present(QPointer<CanonicalWorkspaceRouteState> self,
                                     QPointer<CanonicalSignOffController> signOff, ArgsPtr args,
                                     QPointer<CanonicalDraftController> draft, quint64 generation);
    // What the state a dialog closed in leads to; true when the sign-off is held.
    static QCoro::Task<bool> afterDialog(QPointer<CanonicalWorkspaceRouteState> self,
                                         QPointer<CanonicalSignOffController> signOff, ArgsPtr args,
                                         QPointer<CanonicalDraftController> draft, quint64 generation);
    static QCoro::Task<void> showPreview(QPointer<CanonicalWorkspaceRouteState> self,
                                         CanonicalDraftWorkspace document, CanonicalExportFormat format,
                                         std::optional<CanonicalExchangeArtifact> artifact);
    void setPendingSignOff(CanonicalSignOffController *signOff);
    // Drops the held sign-off; one whose dialog is on screen is left to the step showing it.
    void dropPendingSignOff();

    ArgsPtr m_args;
    std::shared_ptr<CanonicalWorkspaceSigningGateway> m_gateway;
    QPointer<CanonicalDraftController> m_draft;
    QPointer<CanonicalCodingController> m_coding;
    std::shared_ptr<ClinicalNoteContextController> m_context;
    ClinicalReferencePanelsModel *m_panels = nullptr;
    std::optional<Patient> m_patient;
    bool m_changed = false;
    bool m_reviewing = false;
    ProviderSubscription m_preferencesWatch;
    QMetaObject::Connection m_draftListening;
    QPointer<CanonicalSignOffController> m_pendingSignOff;
    QPointer<CanonicalSignOffController> m_presentedSignOff;
    QPointer<CanonicalNoteExportController> m_openPreview;
};

} // namespace np
