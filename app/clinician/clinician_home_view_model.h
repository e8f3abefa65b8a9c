#pragma once

#include "app/ambient/open_ambient_attempts.h"
#include "app/clinician/home_summary.h"
#include "app/patients/patient.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

class ProviderContainer;

// The clinician home: the unread notifications, a summary of the open work,
// the entry points into the other clinical screens, the clinician's
// unfinished ambient encounters (each reopens in its encounter screen), and
// the recordings an older upload left on the device. Reads everything from
// its engine's container; without one nothing opens and nothing is listed.
//
// Each card text is its own property with its own signal, emitted only when
// that text changes: a provider that changes redraws only what reads it.
class ClinicianHomeViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // "Search Patients" is offered only while someone is signed in.
    Q_PROPERTY(bool canSearchPatients READ canSearchPatients NOTIFY changed)
    // The open attempts, newest first, each a map of "encounterId",
    // "patientLine", "encounterLine", "stateText", "stateIcon", "needsAttention"
    // and "accessibleName".
    Q_PROPERTY(QVariantList attempts READ attempts NOTIFY attemptsChanged)
    // While the list is checked again the previous one stays shown.
    Q_PROPERTY(bool attemptsLoading READ attemptsLoading NOTIFY attemptsStateChanged)
    // "loading" before the first list, then "complete", "limited" or "unavailable".
    Q_PROPERTY(QString attemptsCompleteness READ attemptsCompleteness NOTIFY attemptsStateChanged)
    // What the list cannot show by itself: that it is empty, that it may be
    // incomplete, or that it could not be made at all; empty otherwise.
    Q_PROPERTY(QString attemptsNotice READ attemptsNotice NOTIFY attemptsStateChanged)
    // An attempt is being opened (its patient is read first).
    Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)

    // Signed in with an access token: the home, else the sign-in prompt.
    Q_PROPERTY(bool authenticated READ authenticated NOTIFY changed)
    Q_PROPERTY(QString notificationsSubtitle READ notificationsSubtitle NOTIFY notificationsChanged)
    Q_PROPERTY(bool hasUnread READ hasUnread NOTIFY notificationsChanged)
    Q_PROPERTY(QString openItemsTitle READ openItemsTitle NOTIFY openItemsTitleChanged)
    Q_PROPERTY(QString openItemsSubtitle READ openItemsSubtitle NOTIFY openItemsSubtitleChanged)
    Q_PROPERTY(QString openItemsTrailing READ openItemsTrailing NOTIFY openItemsTrailingChanged)
    Q_PROPERTY(bool transientAvailable READ transientAvailable NOTIFY switchesChanged)
    Q_PROPERTY(bool pilotShown READ pilotShown NOTIFY switchesChanged)
    // Entries of the pending-upload list; 0 while it loads or has failed.
    Q_PROPERTY(int pendingUploadCount READ pendingUploadCount NOTIFY pendingUploadsChanged)
    Q_PROPERTY(QString pendingUploadsText READ pendingUploadsText NOTIFY pendingUploadsChanged)

public:
    explicit ClinicianHomeViewModel(QObject *parent = nullptr);
    ~ClinicianHomeViewModel() override;

    bool canSearchPatients() const { return m_canSearchPatients; }
    QVariantList attempts() const { return m_rows; }
    bool attemptsLoading() const;
    QString attemptsCompleteness() const;
    QString attemptsNotice() const;
    bool opening() const { return m_opening; }
    bool authenticated() const { return m_authenticated; }
    QString notificationsSubtitle() const;
    bool hasUnread() const { return !m_unreadFailed && m_unreadCount >= 1; }
    QString openItemsTitle() const { return m_openItems.title; }
    QString openItemsSubtitle() const { return m_openItems.subtitle; }
    QString openItemsTrailing() const { return m_openItems.trailing; }
    bool transientAvailable() const { return m_transientAvailable; }
    bool pilotShown() const { return m_pilotShown; }
    int pendingUploadCount() const { return m_pendingUploadCount; }
    QString pendingUploadsText() const;

    // The unread count is asked again: once per turn of the event loop
    // however often the home is drawn again in it.
    Q_INVOKABLE void requestUnreadCount();
    Q_INVOKABLE void openNotifications();
    // "/billing-reservations", then what it may have changed is read again.
    Q_INVOKABLE void openOpenItems();
    // Only with a connection; offline, a snack bar says so.
    Q_INVOKABLE void openTransientNotes();
    Q_INVOKABLE void openProblemReview();
    Q_INVOKABLE void viewReports();
    // The pending-uploads sheet, while there is an access token.
    Q_INVOKABLE void openPendingUploads();

    // Pushes the patient search page for the signed-in user.
    Q_INVOKABLE void searchPatients();
    // Pushes the new-chart intake; what it returns is not used.
    Q_INVOKABLE void addPatient();
    // Pushes the signed-in clinician's roster as a page.
    Q_INVOKABLE void openMyPatients();
    // Opens the attempt at `index` in "/new-note", ambient capture chosen.
    Q_INVOKABLE void openAttempt(int index);
    // Checks the open encounters again.
    Q_INVOKABLE void refreshAttempts();
    // Once `page`, the home, has drawn its first frame: when the version
    // changed since the release notes were last shown and the home is still
    // shown, marks them seen and shows the what's-new dialog. Only the first
    // call counts.
    Q_INVOKABLE void showWhatsNewAfterFirstFrame(QQuickItem *page);

    static QUrl patientSearchScreenUrl();
    static QUrl patientIntakeWizardUrl();
    static QUrl myPatientsScreenUrl();
    static QUrl pendingUploadsSheetUrl();
    // The line an attempt's state reads as.
    static QString stateTextOf(const OpenAmbientAttempt &attempt);
    // "Office visit · 5 Jan 2026 · Follow-up", leaving out what is empty.
    static QString encounterLineOf(const Encounter &encounter);

    void classBegin() override;
    void componentComplete() override;

signals:
    void changed();
    void notificationsChanged();
    void openItemsTitleChanged();
    void openItemsSubtitleChanged();
    void openItemsTrailingChanged();
    void switchesChanged();
    void pendingUploadsChanged();
    void attemptsChanged();
    void attemptsStateChanged();
    void openingChanged();

private:
    void update();
    void updateAttempts();
    QVariantList rowsOf() const;
    void refreshRows();
    static QCoro::Task<void> loadNames(QPointer<ClinicianHomeViewModel> self, quint64 generation,
                                       QStringList patientIds);
    static QCoro::Task<void> open(QPointer<ClinicianHomeViewModel> self, OpenAmbientAttempt attempt);
    void setOpening(bool opening);
    void waitForFirstFrame(QPointer<QQuickItem> page);
    void showWhatsNewIfDue(QPointer<QQuickItem> page);
    void watchSummary();
    void updateSummary();
    void updateSwitches();
    void updatePendingUploads();
    static QCoro::Task<void> loadUnreadCount(QPointer<ClinicianHomeViewModel> self);
    static QCoro::Task<void> openItemsThenRefresh(QPointer<ClinicianHomeViewModel> self);
    static QCoro::Task<void> checkConnectionThenOpen(QPointer<ClinicianHomeViewModel> self);

    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_subscription;
    ProviderSubscription m_attemptsSubscription;
    bool m_canSearchPatients = false;
    bool m_opening = false;
    // The last list that finished loading, and whether a newer one loads.
    std::optional<OpenAmbientAttemptsSnapshot> m_snapshot;
    bool m_loading = false;
    // Patients read for the list, by id; none for one that could not be read.
    QMap<QString, std::optional<Patient>> m_patients;
    quint64 m_generation = 0;
    QVariantList m_rows;
    bool m_whatsNewStarted = false;
    bool m_authenticated = false;
    int m_unreadCount = 0;
    bool m_unreadFailed = false;
    bool m_unreadScheduled = false;
    quint64 m_unreadGeneration = 0;
    home_summary::OpenItemsCard m_openItems;
    bool m_transientAvailable = false;
    bool m_pilotShown = false;
    int m_pendingUploadCount = 0;
    std::vector<ProviderSubscription> m_summarySubscriptions;
    ProviderSubscription m_transientSubscription;
    QMetaObject::Connection m_whatsNewWait;
};

} // namespace np
