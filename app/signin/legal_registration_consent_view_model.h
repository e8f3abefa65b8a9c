#pragma once

#include "app/account/user_profile_notifier.h"
#include "app/legal/eula_service.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

// The clickwrap acceptance of the legal agreements: loads the carried
// documents, holds the form, and submits the acceptance for the signed-in
// user. Its page calls start() once with the route's initial values. The
// name and title are pre-filled from the signed-in profile whenever it
// arrives, until the user types in them.
class LegalRegistrationConsentViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY stateChanged)
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    // One map per document: "title", "version", "dialogTitle".
    Q_PROPERTY(QVariantList documents READ documentsForView NOTIFY stateChanged)
    Q_PROPERTY(bool agreed READ agreed WRITE setAgreed NOTIFY stateChanged)
    Q_PROPERTY(bool authorized READ authorized WRITE setAuthorized NOTIFY stateChanged)
    Q_PROPERTY(QString authorityBasis READ authorityBasis WRITE setAuthorityBasis NOTIFY stateChanged)
    Q_PROPERTY(bool returnsResult READ returnsResult NOTIFY stateChanged)
    Q_PROPERTY(
        QString acceptingPartyName READ acceptingPartyName WRITE setAcceptingPartyName NOTIFY stateChanged)
    Q_PROPERTY(
        QString acceptingPartyTitle READ acceptingPartyTitle WRITE setAcceptingPartyTitle NOTIFY stateChanged)
    Q_PROPERTY(QString organizationName READ organizationName WRITE setOrganizationName NOTIFY stateChanged)
    Q_PROPERTY(bool formValid READ formValid NOTIFY stateChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY stateChanged)
    Q_PROPERTY(QString submitButtonText READ submitButtonText NOTIFY stateChanged)

public:
    explicit LegalRegistrationConsentViewModel(QObject *parent = nullptr);
    ~LegalRegistrationConsentViewModel() override;

    // Pre-fills the name and title (trimmed), clears the organization and
    // loads the documents. A name or title given here stays; one not given
    // follows the profile.
    Q_INVOKABLE void start(const QString &initialName, const QString &initialTitle, bool returnsResult);
    // The accept button; ignored while the form is not valid or a
    // submission runs.
    Q_INVOKABLE void submit();
    // Signs out, then shows the sign-in screen.
    Q_INVOKABLE void backToLogin();
    // Opens the viewer for the document at `index`.
    Q_INVOKABLE void openDocument(int index);

    bool loading() const { return m_loading; }
    bool submitting() const { return m_submitting; }
    bool signingOut() const { return m_signingOut; }
    QString errorText() const { return m_error; }
    QVariantList documentsForView() const;
    const QList<LegalDocumentAsset> &documents() const { return m_documents; }
    bool agreed() const { return m_agreed; }
    void setAgreed(bool agreed);
    bool authorized() const { return m_authorized; }
    void setAuthorized(bool authorized);
    QString authorityBasis() const { return legalAuthorityBasisValue(m_authorityBasis); }
    // Text that names no basis leaves the choice as it was.
    void setAuthorityBasis(const QString &value);
    bool returnsResult() const { return m_returnsResult; }
    QString acceptingPartyName() const { return m_name; }
    void setAcceptingPartyName(const QString &name);
    QString acceptingPartyTitle() const { return m_title; }
    void setAcceptingPartyTitle(const QString &title);
    QString organizationName() const { return m_organization; }
    void setOrganizationName(const QString &organization);
    bool formValid() const;
    bool canSubmit() const { return formValid() && !m_submitting && !m_signingOut; }
    QString submitButtonText() const;

    // The dialog title of a document: "<title> (v<version>)".
    static QString documentDialogTitle(const LegalDocumentAsset &document);

signals:
    void stateChanged();

private:
    static QCoro::Task<> load(QPointer<LegalRegistrationConsentViewModel> screen,
                              std::shared_ptr<EulaService> service);
    static QCoro::Task<> runSubmission(QPointer<LegalRegistrationConsentViewModel> screen,
                                       std::shared_ptr<EulaService> service);

    std::shared_ptr<EulaService> service();
    void followProfile();
    void prefillFrom(const UserProfileValue &profile);

    std::shared_ptr<EulaService> m_service;
    bool m_loading = true;
    bool m_submitting = false;
    bool m_signingOut = false;
    QString m_error;
    QList<LegalDocumentAsset> m_documents;
    bool m_agreed = false;
    bool m_authorized = false;
    LegalAuthorityBasis m_authorityBasis = LegalAuthorityBasis::selfCoveredEntity;
    bool m_returnsResult = false;
    QString m_name;
    QString m_title;
    QString m_organization;
    // Neither given by the route nor typed by the user yet: the profile's.
    bool m_nameFromProfile = false;
    bool m_titleFromProfile = false;
    ProviderSubscription m_profileSubscription;
};

} // namespace np
