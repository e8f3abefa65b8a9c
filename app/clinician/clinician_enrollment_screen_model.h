#pragma once

#include "app/identity/auth_identity_binding.h"
#include "foundation/provider_subscription.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class ClinicianEnrollmentController;
class IdentityRegistry;
class ProviderContainer;

// The state of the clinician setup screen: the controller it owns for the
// identity signed in when it started, whether the account requirements are
// in place, which parts of the page show, and the screen's own ways out
// (signing out to the sign-in screen, writing to support, the patient
// portal). Made for one identity: whoever shows the screen builds a new one
// for the next.
class ClinicianEnrollmentScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // Set before the model starts: the screen was given a clinical home.
    Q_PROPERTY(bool hasClinicalHome READ hasClinicalHome WRITE setHasClinicalHome NOTIFY changed)
    Q_PROPERTY(np::ClinicianEnrollmentController *controller READ controller NOTIFY changed)
    Q_PROPERTY(bool requirementsReady READ requirementsReady WRITE setRequirementsReady NOTIFY changed)
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY changed)
    // The clinical home takes the screen's place.
    Q_PROPERTY(bool showsChild READ showsChild NOTIFY changed)
    Q_PROPERTY(bool cardShown READ cardShown NOTIFY changed)
    // The details area is built (kept while hidden) and whether it shows.
    Q_PROPERTY(bool detailsBuilt READ detailsBuilt NOTIFY changed)
    Q_PROPERTY(bool detailsShown READ detailsShown NOTIFY changed)
    Q_PROPERTY(bool formEnabled READ formEnabled NOTIFY changed)
    Q_PROPERTY(bool panelBusy READ panelBusy NOTIFY changed)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)
    Q_PROPERTY(QString supportAddress READ supportAddress CONSTANT)

public:
    static const QUrl supportDialogUrl;

    explicit ClinicianEnrollmentScreenModel(QObject *parent = nullptr);
    ~ClinicianEnrollmentScreenModel() override;

    // Captures the identity signed in now, makes the controller and asks
    // for the setup's state. One made by QML starts when it is complete.
    void start(ProviderContainer &container);

    void classBegin() override;
    void componentComplete() override;

    bool hasClinicalHome() const { return m_hasClinicalHome; }
    void setHasClinicalHome(bool hasClinicalHome);
    ClinicianEnrollmentController *controller() const { return m_controller.get(); }
    bool requirementsReady() const { return m_requirementsReady; }
    void setRequirementsReady(bool ready);
    bool signingOut() const { return m_signingOut; }
    bool showsChild() const;
    bool cardShown() const;
    bool detailsBuilt() const;
    bool detailsShown() const;
    bool formEnabled() const;
    bool panelBusy() const;
    bool canContinue() const;
    static QString supportAddress();
    static QUrl supportMailUrl();

    // The panel's actions.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void open();
    Q_INVOKABLE void checkStatus();
    Q_INVOKABLE void support();
    // "Sign out" and every "Sign in again".
    Q_INVOKABLE void signIn();
    // The account requirements refused access ("session" or "restricted").
    Q_INVOKABLE void rejectAccess(const QString &kind);
    // What the details form handed over (a ClinicianProfessionalDetails).
    Q_INVOKABLE void submit(const QVariant &details);

signals:
    void changed();

private:
    bool ownerCurrent() const;
    void onControllerChanged();

    ProviderContainer *m_container = nullptr;
    std::shared_ptr<IdentityRegistry> m_identity;
    std::optional<AuthIdentityBinding> m_owner;
    ProviderSubscription m_sessionSubscription;
    ProviderSubscription m_apiSubscription;
    std::unique_ptr<ClinicianEnrollmentController> m_controller;
    bool m_hasClinicalHome = false;
    bool m_requirementsReady = false;
    bool m_signingOut = false;
    bool m_started = false;
};

} // namespace np
