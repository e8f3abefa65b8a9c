#pragma once

#include "app/exports/export_service.h"
#include "app/identity/identity_change_watch.h"
#include "app/patient_notes/patient_notes_documents.h"
#include "app/patient_notes/patient_notes_live_flag.h"
#include "app/patient_notes/patient_notes_workspace_operations.h"
#include "app/patient_notes/patient_notes_workspace_route_args.h"
#include "app/patient_notes/signed_note_action_documents.h"
#include "app/patients/patient.h"
#include "app/workspace/draft_workspace.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class PatientNotesWorkspaceGateway;
class PatientSignedNoteDownloadAdapter;
class ProviderContainer;

// One opening of a patient's notes workspace for the clinician its
// arguments were captured for. It loads the patient, builds the
// session-bound gateway and the download adapter, and hands the screen the
// operations bound to this opening; it watches the signed-in identity and
// invalidates the whole page (live flag down, gateway closed) as soon as the
// identity that opened it is no longer current. Every opening and every
// invalidation raises the generation; whatever waited re-checks the page,
// its arguments and that number, and drops its result when any moved on.
class PatientNotesWorkspaceRouteModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // A PatientNotesWorkspaceRouteArgs::Ptr; another object is another opening.
    Q_PROPERTY(QVariant args READ args WRITE setArgs NOTIFY argsChanged)
    Q_PROPERTY(bool startOnCareTeam READ startOnCareTeam WRITE setStartOnCareTeam NOTIFY argsChanged)
    // "screen", "loading", "failed" or "unavailable".
    Q_PROPERTY(QString pageState READ pageState NOTIFY changed)
    Q_PROPERTY(np::PatientNotesLiveFlag *liveFlag READ liveFlag CONSTANT)
    Q_PROPERTY(QString patientId READ patientId NOTIFY argsChanged)
    Q_PROPERTY(QString organizationId READ organizationId NOTIFY argsChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(bool historicalOnly READ historicalOnly NOTIFY changed)
    // The arguments' ClinicalWorkspaceBindingPtr, for the Care Team body.
    Q_PROPERTY(QVariant workspaceBinding READ workspaceBinding NOTIFY argsChanged)
    // Raised by every opening and invalidation: the screen and the Care
    // Team body are rebuilt for each opening.
    Q_PROPERTY(int opening READ openingNumber NOTIFY changed)

public:
    using ArgsPtr = PatientNotesWorkspaceRouteArgs::Ptr;

    explicit PatientNotesWorkspaceRouteModel(QObject *parent = nullptr);
    ~PatientNotesWorkspaceRouteModel() override;

    QVariant args() const;
    void setArgs(const QVariant &args);
    void setArguments(ArgsPtr args);
    const ArgsPtr &arguments() const { return m_args; }
    bool startOnCareTeam() const { return m_startOnCareTeam; }
    void setStartOnCareTeam(bool value);

    QString pageState() const;
    PatientNotesLiveFlag *liveFlag() const { return m_live; }
    QString patientId() const;
    QString organizationId() const;
    QString displayName() const;
    bool historicalOnly() const;
    QVariant workspaceBinding() const;
    int openingNumber() const { return static_cast<int>(m_generation); }
    const std::optional<Patient> &patient() const { return m_patient; }
    const std::shared_ptr<PatientNotesWorkspaceGateway> &gateway() const { return m_gateway; }
    bool isInvalidated() const { return m_invalidated; }
    bool isPreviewOpen() const { return m_previewOpen; }
    quint64 generation() const { return m_generation; }

    // For a page made outside QML: follows the identity and schedules the
    // first opening, as the page does when it completes.
    void start(ProviderContainer &container);

    // The operations of the screen, bound to this page.
    PatientNotesWorkspaceOperations operations();
    // Gives the screen (its model, or the screen that holds it) the operations.
    Q_INVOKABLE void bindScreen(QObject *screen);

    // The is-current test of the Care Team body: this opening and live.
    Q_INVOKABLE bool careTeamCurrent() const;
    // The Care Team body changed a membership: the roster reloads.
    Q_INVOKABLE void careTeamMembershipChanged();

    // "Retry" of the failed page.
    Q_INVOKABLE void retry();
    // "Return to chart".
    Q_INVOKABLE void returnToChart();

    // Fails with a state error unless this opening is current and live and
    // its gateway is current.
    std::shared_ptr<PatientNotesWorkspaceGateway> liveGateway() const;

    template<typename T>
    using GatewayRead = std::function<QCoro::Task<T>(PatientNotesWorkspaceGateway &gateway,
                                                     const PatientNotesWorkspaceRouteArgs &args)>;
    // One read of the page's own patient through this opening's gateway,
    // kept only while the opening is current and when it answers what was asked.
    template<typename T>
    static QCoro::Task<T> loadThrough(QPointer<PatientNotesWorkspaceRouteModel> self, QString patientId,
                                      GatewayRead<T> read, std::function<bool(const T &)> answersRequest);

    // The operations, for those who hold the page.
    static QCoro::Task<PatientNotesWorkspacePage> loadPage(QPointer<PatientNotesWorkspaceRouteModel> self,
                                                           QString patientId, std::optional<QString> cursor);
    static QCoro::Task<PatientNotesWorkspaceEntry> loadEntry(QPointer<PatientNotesWorkspaceRouteModel> self,
                                                             QString patientId, QString noteId);
    static QCoro::Task<PatientSignedNoteSnapshot> loadSigned(QPointer<PatientNotesWorkspaceRouteModel> self,
                                                             QString patientId, QString noteId);
    static QCoro::Task<bool> openCanonicalDraft(QPointer<PatientNotesWorkspaceRouteModel> self,
                                                PatientCanonicalDraftRoute route);
    static QCoro::Task<bool> openLegacyDraft(QPointer<PatientNotesWorkspaceRouteModel> self,
                                             PatientLegacyDraftRoute route);
    static QCoro::Task<void> showSignedPreview(QPointer<PatientNotesWorkspaceRouteModel> self,
                                               PatientSignedNoteSnapshot snapshot);
    static QCoro::Task<PreparedExportSaveResult> download(QPointer<PatientNotesWorkspaceRouteModel> self,
                                                          PatientSignedNoteSnapshot snapshot,
                                                          PatientSignedNoteDownloadFormat format,
                                                          bool includeIdentifiers,
                                                          std::function<bool()> dialogIsCurrent);
    static QCoro::Task<void> openSignedCanonicalWorkspace(QPointer<PatientNotesWorkspaceRouteModel> self,
                                                          PatientSignedNoteSnapshot snapshot);
    static QCoro::Task<bool> markSignedNoteEnteredInError(QPointer<PatientNotesWorkspaceRouteModel> self,
                                                          PatientSignedNoteSnapshot snapshot);
    // The trimmed reason, or none when the clinician cancelled.
    static QCoro::Task<std::optional<QString>> confirmEnteredInError();

    // The same older draft, still a draft, at the same version and mode.
    static bool sameLegacyEntry(const PatientNotesWorkspaceEntry &entry,
                                const PatientLegacyDraftRoute &route);

    static QUrl enteredInErrorDialogUrl();
    static QUrl legacyDraftScopeUrl();

signals:
    void argsChanged();
    void changed();

protected:
    void classBegin() override {}
    void componentComplete() override;

private:
    static bool currentFor(const QPointer<PatientNotesWorkspaceRouteModel> &self, const ArgsPtr &args,
                           quint64 generation);
    static std::function<bool()> liveTest(QPointer<PatientNotesWorkspaceRouteModel> self, ArgsPtr args,
                                          quint64 generation);
    static QCoro::Task<void> openFor(QPointer<PatientNotesWorkspaceRouteModel> self);
    static QCoro::Task<std::optional<Patient>>
    reloadEditablePatient(QPointer<PatientNotesWorkspaceRouteModel> self, ArgsPtr args, quint64 generation);
    static QCoro::Task<CanonicalDraftWorkspace> resolveSigned(QPointer<PatientNotesWorkspaceRouteModel> self,
                                                              ArgsPtr args, quint64 generation,
                                                              PatientSignedNoteSnapshot snapshot);
    static QCoro::Task<void> showExchange(QPointer<PatientNotesWorkspaceRouteModel> self,
                                          PatientSignedNoteSnapshot snapshot);
    // The checks before a signed note is reopened or corrected.
    void requireSignedNoteActionable(const PatientSignedNoteSnapshot &snapshot, bool patientRequired) const;
    bool matchesSnapshot(const CanonicalDraftWorkspace &workspace,
                         const PatientSignedNoteSnapshot &snapshot) const;
    bool heldPatientRestricted() const;

    void scheduleOpen();
    void invalidate(bool notify = true);
    // The arguments are current and no persona switch is under way.
    bool argumentsCurrent() const;
    void authChanged();

    ArgsPtr m_args;
    bool m_startOnCareTeam = false;
    PatientNotesLiveFlag *m_live;
    std::shared_ptr<PatientNotesWorkspaceGateway> m_gateway;
    std::shared_ptr<PatientSignedNoteDownloadAdapter> m_downloads;
    std::optional<Patient> m_patient;
    std::optional<QUrl> m_origin;
    bool m_invalidated = false;
    bool m_failed = false;
    bool m_opening = false;
    bool m_previewOpen = false;
    quint64 m_generation = 0;
    bool m_started = false;
    ProviderContainer *m_container = nullptr;
    IdentityChangeWatch m_identityWatch;
};

} // namespace np
