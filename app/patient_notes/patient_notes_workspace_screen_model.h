#pragma once

#include "app/patient_notes/patient_notes_documents.h"
#include "app/patient_notes/patient_notes_workspace_operations.h"
#include "app/patient_notes/patient_previous_notes_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQuickItem;

namespace np {

// The notes workspace screen's logic: one patient's notes page by page, the
// note in the reader, and the draft and signed-note actions. It holds no
// gateway and no identity: every read and action is one of the operations
// the page hands it, and after each wait it re-checks only its own scope
// (the patient and a generation raised whenever the scope changes), so an
// answer for an earlier patient, or one arriving after the screen is gone,
// changes nothing.
class PatientNotesWorkspaceScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString patientId READ patientId WRITE setPatientId NOTIFY scopeChanged)
    Q_PROPERTY(QString organizationId READ organizationId WRITE setOrganizationId NOTIFY scopeChanged)
    Q_PROPERTY(np::PatientPreviousNotesModel *previousNotes READ previousNotes CONSTANT)
    Q_PROPERTY(bool byDate READ byDate WRITE setByDate NOTIFY stateChanged)
    Q_PROPERTY(QString selectedNoteId READ selectedNoteIdText NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY stateChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool actionBusy READ actionBusy NOTIFY stateChanged)
    Q_PROPERTY(ReaderState readerState READ readerState NOTIFY stateChanged)
    Q_PROPERTY(QString signedContent READ signedContent NOTIFY stateChanged)
    Q_PROPERTY(QString lifecycleNotice READ lifecycleNotice NOTIFY stateChanged)
    Q_PROPERTY(QString actionMessage READ actionMessageText NOTIFY stateChanged)
    Q_PROPERTY(bool exchangeOffered READ exchangeOffered NOTIFY stateChanged)

public:
    // What the reader shows for the selection.
    enum ReaderState {
        NothingSelected,
        DraftUnavailable,
        CanonicalDraft,
        LegacyDraft,
        SignedLoading,
        SignedUnavailable,
        SignedNote,
    };
    Q_ENUM(ReaderState)

    explicit PatientNotesWorkspaceScreenModel(QObject *parent = nullptr);
    ~PatientNotesWorkspaceScreenModel() override;

    // The model of a screen built from patientNotesWorkspaceScreenUrl().
    static PatientNotesWorkspaceScreenModel *of(QQuickItem *screen);

    // Given by the page once; the first page of notes loads as soon as the
    // screen has both these and a patient.
    void setOperations(PatientNotesWorkspaceOperations operations);

    const QString &patientId() const { return m_patientId; }
    const QString &organizationId() const { return m_organizationId; }
    void setPatientId(const QString &patientId);
    void setOrganizationId(const QString &organizationId);
    // Both at once: one new scope, one load.
    void setScope(const QString &patientId, const QString &organizationId);

    PatientPreviousNotesModel *previousNotes() const { return m_previousNotes; }

    const QList<PatientNotesWorkspaceEntry> &entries() const { return m_entries; }
    PatientNoteListMode mode() const { return m_mode; }
    void setMode(PatientNoteListMode mode);
    bool byDate() const { return m_mode == PatientNoteListMode::date; }
    void setByDate(bool byDate);
    const std::optional<QString> &selectedNoteId() const { return m_selectedNoteId; }
    QString selectedNoteIdText() const { return m_selectedNoteId.value_or(QString()); }
    const std::optional<PatientSignedNoteSnapshot> &snapshot() const { return m_snapshot; }
    const std::optional<QString> &cursor() const { return m_cursor; }
    bool loading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }
    bool hasMore() const { return m_cursor.has_value(); }
    bool busy() const { return m_busy; }
    bool signedFailed() const { return m_signedFailed; }
    bool actionBusy() const { return m_actionBusy; }
    const std::optional<QString> &actionMessage() const { return m_actionMessage; }
    QString actionMessageText() const { return m_actionMessage.value_or(QString()); }
    int scopeGeneration() const { return m_scopeGeneration; }

    ReaderState readerState() const;
    QString signedContent() const;
    // Empty unless the shown signed note was entered in error or superseded.
    QString lifecycleNotice() const;
    // Whether "Open Clinical exchange" and "Mark entered in error" are offered.
    bool exchangeOffered() const;

    // The panel's callbacks.
    Q_INVOKABLE void select(const QString &noteId);
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void retry();
    // The reader's actions on the selected note.
    Q_INVOKABLE void continueEditing();
    Q_INVOKABLE void preview();
    Q_INVOKABLE void exportNote();
    Q_INVOKABLE void openClinicalExchange();
    Q_INVOKABLE void markEnteredInError();

    // The next page (from the first when `reset`); ignored while one loads.
    void loadPage(bool reset = false);

signals:
    void scopeChanged();
    void stateChanged();

private:
    using Self = QPointer<PatientNotesWorkspaceScreenModel>;
    using SignedAction = std::function<QCoro::Task<void>(PatientSignedNoteSnapshot snapshot)>;

    static bool current(const Self &self, const QString &patientId, int generation);
    static void showRecoverableError(const Self &self, const QString &text);

    void restart();
    void startWhenReady();
    void publish();
    const PatientNotesWorkspaceEntry *selectedEntry() const;
    qsizetype indexOf(const QString &noteId) const;
    bool matchesPatient(const PatientNotesWorkspaceEntry &entry) const;
    bool validCanonicalRoute(const PatientCanonicalDraftRoute &route) const;
    bool validLegacyRoute(const PatientLegacyDraftRoute &route) const;
    void mergePage(const PatientNotesWorkspacePage &page, bool reset);
    void continueCanonicalEditing(const PatientCanonicalDraftRoute &route);
    void continueLegacyEditing(const PatientLegacyDraftRoute &route);
    void runSignedAction(const SignedAction &action, const QString &failureText,
                         bool openingClinicalExchange = false);
    void runSignedCorrection();

    static QCoro::Task<void> runLoadPage(Self self, QString patientId, int generation,
                                         std::optional<QString> cursor, bool reset);
    static QCoro::Task<void> runSelectSigned(Self self, QString patientId, int generation, QString noteId);
    static QCoro::Task<void> loadSignedSnapshot(Self self, QString patientId, int generation, QString noteId);
    static QCoro::Task<void> runContinueEditing(Self self, QString patientId, int generation,
                                                std::function<QCoro::Task<bool>()> opening, QString noteId);
    static QCoro::Task<void> runSignedActionTask(Self self, QString patientId, int generation,
                                                 std::function<QCoro::Task<void>()> action,
                                                 QString failureText, bool openingClinicalExchange);
    static QCoro::Task<void> runSignedCorrectionTask(Self self, QString patientId, int generation,
                                                     std::function<QCoro::Task<bool>()> correction,
                                                     QString noteId);
    static QCoro::Task<void> refreshSelectedEntry(Self self, QString patientId, int generation,
                                                  QString noteId);

    PatientNotesWorkspaceOperations m_operations;
    bool m_hasOperations = false;
    bool m_started = false;
    QString m_patientId;
    QString m_organizationId;
    PatientPreviousNotesModel *m_previousNotes;

    QList<PatientNotesWorkspaceEntry> m_entries;
    PatientNoteListMode m_mode = PatientNoteListMode::author;
    std::optional<QString> m_selectedNoteId;
    std::optional<PatientSignedNoteSnapshot> m_snapshot;
    std::optional<QString> m_cursor;
    bool m_loading = false;
    bool m_loadFailed = false;
    bool m_busy = false;
    bool m_signedFailed = false;
    // The selected signed note is read again after it changed; until then
    // the reader waits rather than saying it could not be loaded.
    bool m_rereadingSigned = false;
    bool m_actionBusy = false;
    std::optional<QString> m_actionMessage;
    int m_scopeGeneration = 0;
};

// The screen the page shows once it has opened; build it with the
// properties patientId, organizationId, displayName, startOnCareTeam and
// careTeamBody, then give its model the operations.
QUrl patientNotesWorkspaceScreenUrl();

} // namespace np
