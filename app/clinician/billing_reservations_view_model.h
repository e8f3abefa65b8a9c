#pragma once

#include "app/ambient/open_ambient_attempts.h"
#include "app/encounters/open_note_drafts.h"
#include "app/transient/transient_note_summary.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

namespace np {

class ProviderContainer;

// The clinician's unfinished work: open draft notes and addenda, unfinished
// ambient encounters and, while transient mode is available, transient notes
// in progress; each resumes in the editor its capture mode belongs to, or is
// deleted after a confirmation. Every step of a resume or delete re-checks
// that the clinician and clinical binding it started for are still signed
// in, and stops without a word when they are not.
class BillingReservationsViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The page the model belongs to, to recognise its own route on top.
    Q_PROPERTY(QQuickItem *page READ page WRITE setPage NOTIFY pageChanged)
    // "loading" before the first result, then "ready" or "error"; a reload
    // keeps the previous result until the next one is in.
    Q_PROPERTY(QString draftsState READ draftsState NOTIFY draftsChanged)
    // Each a map of "noteId", "title", "kindLine", "draftLine", "startedLine",
    // "resumable", "blockedText", "resumeLabel" and "accessibleName".
    Q_PROPERTY(QVariantList drafts READ drafts NOTIFY draftsChanged)
    Q_PROPERTY(QString attemptsState READ attemptsState NOTIFY attemptsChanged)
    // Each a map of "encounterId", "statusLine", "updatedLine", "deleting"
    // and "accessibleName", newest update first.
    Q_PROPERTY(QVariantList attempts READ attempts NOTIFY attemptsChanged)
    // "No Ambient attempts …" for a complete, empty list; empty otherwise.
    Q_PROPERTY(QString attemptsEmptyText READ attemptsEmptyText NOTIFY attemptsChanged)
    // Below the cards of a list that is not complete; empty otherwise.
    Q_PROPERTY(QString attemptsClosingText READ attemptsClosingText NOTIFY attemptsChanged)
    Q_PROPERTY(bool transientAvailable READ transientAvailable NOTIFY transientChanged)
    Q_PROPERTY(QString transientState READ transientState NOTIFY transientChanged)
    // Each a map of "sessionId", "title", "statusLine", "createdLine",
    // "expiresLine" and "accessibleName".
    Q_PROPERTY(QVariantList transientNotes READ transientNotes NOTIFY transientChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit BillingReservationsViewModel(QObject *parent = nullptr);
    ~BillingReservationsViewModel() override;

    QQuickItem *page() const { return m_page; }
    void setPage(QQuickItem *page);
    QString draftsState() const;
    QVariantList drafts() const { return m_draftRows; }
    QString attemptsState() const;
    QVariantList attempts() const { return m_attemptRows; }
    QString attemptsEmptyText() const;
    QString attemptsClosingText() const;
    bool transientAvailable() const { return m_transientAvailable; }
    QString transientState() const;
    QVariantList transientNotes() const { return m_transientRows; }
    bool refreshing() const { return m_refreshing; }

    // Reloads every section and returns once the drafts, the attempts and
    // (while available) the transient notes are in.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void retryDrafts();
    Q_INVOKABLE void retryTransientNotes();
    Q_INVOKABLE void copyNoteId(const QString &noteId);
    Q_INVOKABLE void resumeDraft(const QString &noteId);
    Q_INVOKABLE void deleteDraft(const QString &noteId);
    Q_INVOKABLE void resumeAttempt(const QString &encounterId);
    Q_INVOKABLE void deleteAttempt(const QString &encounterId);
    Q_INVOKABLE void resumeTransientNote(const QString &sessionId);

    // The lines of a draft card.
    static QString kindLineOf(const Note &note);
    static QString shortDraftId(const QString &noteId);
    static QString startedLineOf(const Note &note);
    static QString attemptStatusLineOf(const OpenAmbientAttempt &attempt);
    static QString transientStatusLineOf(const TransientNoteSummary &note);
    // Local time, "Jan 5, 2026 at 3:07 PM"; "Unknown" when absent or invalid.
    static QString localDateAtTime(const std::optional<QDateTime> &instant);

    static QUrl confirmDialogUrl();
    static QUrl patientNotesPageUrl();

    void classBegin() override;
    void componentComplete() override;

signals:
    void pageChanged();
    void draftsChanged();
    void attemptsChanged();
    void transientChanged();
    void refreshingChanged();

private:
    struct DraftContext;
    struct EncounterContext;

    void updateDrafts();
    void updateAttempts();
    void updateTransientAvailability();
    void updateTransientNotes();
    void invalidateDrafts();
    QObject *ownRouteItem() const;
    std::optional<OpenNoteDraft> draftById(const QString &noteId) const;

    static QCoro::Task<void> runRefresh(QPointer<BillingReservationsViewModel> self);
    static QCoro::Task<void> runResumeDraft(QPointer<BillingReservationsViewModel> self, Note note);
    static QCoro::Task<void> runDeleteDraft(QPointer<BillingReservationsViewModel> self, OpenNoteDraft draft);
    static QCoro::Task<void> runResumeAttempt(QPointer<BillingReservationsViewModel> self,
                                              OpenAmbientAttempt attempt);
    static QCoro::Task<void> runDeleteAttempt(QPointer<BillingReservationsViewModel> self,
                                              QString encounterId);
    static QCoro::Task<void> runResumeTransient(QPointer<BillingReservationsViewModel> self,
                                                QString sessionId);

    ProviderContainer *m_container = nullptr;
    QPointer<QQuickItem> m_page;
    ProviderSubscription m_draftsSubscription;
    ProviderSubscription m_attemptsSubscription;
    ProviderSubscription m_transientSwitchSubscription;
    ProviderSubscription m_transientListSubscription;

    std::optional<QList<OpenNoteDraft>> m_drafts;
    std::exception_ptr m_draftsError;
    QVariantList m_draftRows;

    std::optional<OpenAmbientAttemptsSnapshot> m_snapshot;
    bool m_attemptsFailed = false;
    QSet<QString> m_deleting;
    QVariantList m_attemptRows;

    bool m_transientAvailable = false;
    std::optional<QList<TransientNoteSummary>> m_transient;
    bool m_transientFailed = false;
    QVariantList m_transientRows;

    bool m_refreshing = false;
};

} // namespace np
