#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class ProviderContainer;
struct LoginScreenState;

// The sign-in screen's state and its buttons: the hosted sign-in or sign-up
// in the system browser (the flows and their polling live beside it), the
// switch of user, the limited reporting choice and the product's pages.
// Work that outlives the screen keeps its state alive on its own and touches
// the screen only while it is still there.
class LoginViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool waitingForBrowser READ waitingForBrowser NOTIFY changed)
    Q_PROPERTY(bool instructionsOpen READ instructionsOpen NOTIFY changed)
    Q_PROPERTY(bool instructionsForSignUp READ instructionsForSignUp NOTIFY changed)
    // The app waits for the browser with no dialog of the flow open (the
    // instructions were closed to open the page again): the status offers to
    // stop waiting, as the instructions did.
    Q_PROPERTY(bool waitingCancelOffered READ waitingCancelOffered NOTIFY changed)
    Q_PROPERTY(bool switchUserConfirmOpen READ switchUserConfirmOpen NOTIFY changed)
    // The dialog that shows the sign-in address when the browser could not
    // be opened; it stands in for the instructions of that flow and stays
    // open while the app waits.
    Q_PROPERTY(bool launchAddressOpen READ launchAddressOpen NOTIFY changed)
    Q_PROPERTY(QString launchAddress READ launchAddress NOTIFY changed)
    // The hosted sign-out page of the last sign-out when the browser could
    // not open it: the app's own sign-out finished, the browser's is left to
    // the user.
    Q_PROPERTY(bool signOutAddressOpen READ signOutAddressOpen NOTIFY changed)
    Q_PROPERTY(QString signOutAddress READ signOutAddress NOTIFY changed)
    Q_PROPERTY(QString versionLabel READ versionLabel NOTIFY changed)
    // Why the application ended the session that brought the user here, as
    // the route said; shown as the screen's error until a flow starts.
    // Empty when the user signed out.
    Q_PROPERTY(QString signOutReason READ signOutReason WRITE setSignOutReason NOTIFY changed)
    // The limited pre-sign-in reporting choice.
    Q_PROPERTY(bool limitedReportingShown READ limitedReportingShown NOTIFY changed)
    Q_PROPERTY(bool limitedReportingActive READ limitedReportingActive NOTIFY changed)
    Q_PROPERTY(bool savingChoice READ savingChoice NOTIFY changed)
    Q_PROPERTY(QString choiceMessage READ choiceMessage NOTIFY changed)

public:
    explicit LoginViewModel(QObject *parent = nullptr);
    ~LoginViewModel() override;

    // The state container that holds the sign-in state, the sign-in core,
    // the polling controller and the diagnostics; one made by QML attaches
    // to its engine's when it is complete. Without one, nothing can start.
    void attach(ProviderContainer &container);

    void classBegin() override;
    void componentComplete() override;

    bool busy() const;
    QString errorText() const;
    QString statusText() const;
    bool waitingForBrowser() const;
    bool instructionsOpen() const;
    bool instructionsForSignUp() const;
    bool waitingCancelOffered() const;
    bool switchUserConfirmOpen() const;
    bool launchAddressOpen() const;
    QString launchAddress() const;
    bool signOutAddressOpen() const;
    QString signOutAddress() const;
    QString versionLabel() const;
    QString signOutReason() const;
    void setSignOutReason(const QString &reason);
    bool limitedReportingShown() const;
    bool limitedReportingActive() const;
    bool savingChoice() const;
    QString choiceMessage() const;

    // The flow generation, advanced each time polling begins.
    qint64 flowGeneration() const;
    // A session poll is running.
    bool pollInFlight() const;

    Q_INVOKABLE void startSignIn();
    Q_INVOKABLE void startProfessionalSignUp();
    // The patient registration screens, then the hosted sign-in.
    Q_INVOKABLE void startSignUp();
    // The instructions dialog's buttons. Cancelling also stops the wait once
    // the dialog is closed.
    Q_INVOKABLE void cancelHostedFlow();
    Q_INVOKABLE void reopenHostedPage();
    // The address dialog's buttons; closing it stops waiting, as cancelling
    // the instructions does.
    Q_INVOKABLE void copyLaunchAddress();
    Q_INVOKABLE void closeLaunchAddress();
    Q_INVOKABLE void copySignOutAddress();
    Q_INVOKABLE void closeSignOutAddress();
    // The product's pages, and any other address, in the system's browser.
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openTermsOfService();
    Q_INVOKABLE void openExternalUrl(const QUrl &address);
    Q_INVOKABLE void confirmSwitchUser();
    Q_INVOKABLE void dismissSwitchUser();
    Q_INVOKABLE void switchUser();
    Q_INVOKABLE void setLimitedSignInChoice(bool enabled);

signals:
    void changed();

private:
    std::shared_ptr<LoginScreenState> m_state;
    QString m_signOutReason;
    QMetaObject::Connection m_signOutAddressConnection;
    QMetaObject::Connection m_diagnosticsConnection;
};

} // namespace np
