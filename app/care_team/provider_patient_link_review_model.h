#pragma once

#include "app/care_team/provider_patient_link_case.h"
#include "app/patients/patient.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace np {

class ProviderContainer;
class ProviderPatientLinkApi;

// The chart-connection review of one chart: start a case from the code the
// patient shows, reopen one by its reference, record the first or the
// independent second review decision, and activate an approved case after
// the clinician confirms it. The chart's patient is fixed when the screen
// opens: every request names it, and nothing typed here can change it.
// One request at a time; an answer that arrives after the screen closed is
// dropped. Nothing is kept once the screen is gone.
class ProviderPatientLinkReviewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // The np::Patient of the chart; taken once.
    Q_PROPERTY(QVariant patient READ patient WRITE setPatient NOTIFY changed)
    Q_PROPERTY(QString patientName READ patientName NOTIFY changed)
    Q_PROPERTY(QString patientId READ patientId NOTIFY changed)

    Q_PROPERTY(bool startNew READ startNew NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

    Q_PROPERTY(QString pairingCode READ pairingCode WRITE setPairingCode NOTIFY changed)
    Q_PROPERTY(QString evidenceReference READ evidenceReference WRITE setEvidenceReference NOTIFY changed)
    Q_PROPERTY(QString caseReference READ caseReference WRITE setCaseReference NOTIFY changed)
    Q_PROPERTY(bool consentAttested READ consentAttested WRITE setConsentAttested NOTIFY changed)
    Q_PROPERTY(bool eligibilityAttested READ eligibilityAttested WRITE setEligibilityAttested NOTIFY changed)
    Q_PROPERTY(bool evidenceAttested READ evidenceAttested WRITE setEvidenceAttested NOTIFY changed)
    Q_PROPERTY(int evidenceTypeIndex READ evidenceTypeIndex WRITE setEvidenceTypeIndex NOTIFY changed)
    Q_PROPERTY(int verificationMethodIndex READ verificationMethodIndex WRITE setVerificationMethodIndex
                   NOTIFY changed)
    Q_PROPERTY(QStringList evidenceTypeLabels READ evidenceTypeLabels CONSTANT)
    Q_PROPERTY(QStringList verificationMethodLabels READ verificationMethodLabels CONSTANT)
    Q_PROPERTY(int evidenceReferenceLimit READ evidenceReferenceLimit CONSTANT)
    Q_PROPERTY(bool canCreateCase READ canCreateCase NOTIFY changed)

    Q_PROPERTY(bool hasCase READ hasCase NOTIFY changed)
    Q_PROPERTY(QString caseId READ caseId NOTIFY changed)
    Q_PROPERTY(QString caseState READ caseState NOTIFY changed)
    Q_PROPERTY(QString casePatientStatus READ casePatientStatus NOTIFY changed)
    Q_PROPERTY(QString caseVersion READ caseVersion NOTIFY changed)
    Q_PROPERTY(QString caseExpires READ caseExpires NOTIFY changed)
    Q_PROPERTY(QString caseMissingEvidence READ caseMissingEvidence NOTIFY changed)
    // What the card offers: "firstReview", "secondReview", "activation",
    // "active" or "none"; empty without a case.
    Q_PROPERTY(QString caseStage READ caseStage NOTIFY changed)

public:
    static constexpr int evidenceReferenceMaximum = 256;

    explicit ProviderPatientLinkReviewModel(QObject *parent = nullptr);
    ~ProviderPatientLinkReviewModel() override;

    // The container whose client each request reads; one made by QML takes
    // its engine's when it is complete.
    void attach(ProviderContainer &container);

    void classBegin() override;
    void componentComplete() override;

    QVariant patient() const;
    void setPatient(const QVariant &patient);
    QString patientName() const { return m_patient ? m_patient->name : QString(); }
    QString patientId() const { return m_patient ? m_patient->id : QString(); }

    bool startNew() const { return m_startNew; }
    bool busy() const { return m_busy; }
    QString errorText() const { return m_error.value_or(QString()); }

    QString pairingCode() const { return m_pairingCode; }
    void setPairingCode(const QString &value);
    QString evidenceReference() const { return m_evidenceReference; }
    void setEvidenceReference(const QString &value);
    QString caseReference() const { return m_caseReference; }
    void setCaseReference(const QString &value);
    bool consentAttested() const { return m_consent; }
    void setConsentAttested(bool value);
    bool eligibilityAttested() const { return m_eligibility; }
    void setEligibilityAttested(bool value);
    bool evidenceAttested() const { return m_evidence; }
    void setEvidenceAttested(bool value);
    int evidenceTypeIndex() const { return m_evidenceType; }
    void setEvidenceTypeIndex(int index);
    int verificationMethodIndex() const { return m_verificationMethod; }
    void setVerificationMethodIndex(int index);
    static QStringList evidenceTypeLabels();
    static QStringList verificationMethodLabels();
    int evidenceReferenceLimit() const { return evidenceReferenceMaximum; }
    bool canCreateCase() const;

    const std::optional<ProviderPatientLinkCase> &currentCase() const { return m_case; }
    bool hasCase() const { return m_case.has_value(); }
    QString caseId() const { return m_case ? m_case->caseId : QString(); }
    QString caseState() const { return m_case ? humanize(m_case->state) : QString(); }
    QString casePatientStatus() const { return m_case ? humanize(m_case->patientSafeStatus) : QString(); }
    QString caseVersion() const { return m_case ? QString::number(m_case->version) : QString(); }
    QString caseExpires() const;
    QString caseMissingEvidence() const;
    QString caseStage() const;

    // A wire value for people: underscores become blanks, the first letter
    // is upper-cased, and nothing left reads "Unknown".
    static QString humanize(const QString &value);
    // The local time of an expiry: "2026-01-10 09:00:00.000", with the
    // microseconds after the milliseconds when there are any.
    static QString formatExpiry(const QDateTime &instant, int microseconds);

    static const QString failureContext; // "Unable to update this chart-connection review"
    static QUrl activationDialogUrl();
    // The screen, for whoever opens it with a "patient".
    static QUrl screenUrl();

    // The chips: "Start a review" (true) or "Continue a review" (false).
    // Either drops the case and the error, the chosen one too.
    Q_INVOKABLE void chooseStartNew(bool startNew);
    Q_INVOKABLE void createCase();
    Q_INVOKABLE void loadCase();
    // "approved", "hold" or "rejected".
    Q_INVOKABLE void reviewCase(const QString &outcome);
    Q_INVOKABLE void confirmActivation();
    Q_INVOKABLE void back();

signals:
    void changed();

private:
    using Request = std::function<QCoro::Task<ProviderPatientLinkCase>(ProviderPatientLinkApi &api)>;
    using Success =
        std::function<void(ProviderPatientLinkReviewModel &model, ProviderPatientLinkCase result)>;

    // Drops the request while another runs; otherwise busy until it ends,
    // its failure shown in the banner.
    void run(Request request, Success success);
    static QCoro::Task<void> runRequest(QPointer<ProviderPatientLinkReviewModel> self,
                                        ProviderContainer *container, Request request, Success success);
    static QCoro::Task<void> askToActivate(QPointer<ProviderPatientLinkReviewModel> self,
                                           ProviderPatientLinkCase shown);
    void setCase(ProviderPatientLinkCase value);

    ProviderContainer *m_container = nullptr;
    std::optional<Patient> m_patient;
    bool m_startNew = true;
    QString m_pairingCode;
    QString m_evidenceReference;
    QString m_caseReference;
    bool m_consent = false;
    bool m_eligibility = false;
    bool m_evidence = false;
    int m_evidenceType = 0;
    int m_verificationMethod = 0;
    bool m_busy = false;
    // The activation dialog is open: a second press is not a second question.
    bool m_confirming = false;
    std::optional<ProviderPatientLinkCase> m_case;
    std::optional<QString> m_error;
};

} // namespace np
