#pragma once

#include "app/ambient/open_ambient_attempts.h"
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

// The clinician home's entry points into the other clinical screens, and
// the clinician's unfinished ambient encounters, each of which reopens in
// its encounter screen. Reads the signed-in user from its engine's
// container; without one nothing opens and nothing is listed.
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

public:
    explicit ClinicianHomeViewModel(QObject *parent = nullptr);
    ~ClinicianHomeViewModel() override;

    bool canSearchPatients() const { return m_canSearchPatients; }
    QVariantList attempts() const { return m_rows; }
    bool attemptsLoading() const;
    QString attemptsCompleteness() const;
    QString attemptsNotice() const;
    bool opening() const { return m_opening; }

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
    // The line an attempt's state reads as.
    static QString stateTextOf(const OpenAmbientAttempt &attempt);
    // "Office visit · 5 Jan 2026 · Follow-up", leaving out what is empty.
    static QString encounterLineOf(const Encounter &encounter);

    void classBegin() override;
    void componentComplete() override;

signals:
    void changed();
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
    QMetaObject::Connection m_whatsNewWait;
};

} // namespace np
