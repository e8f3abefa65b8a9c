#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class ProviderContainer;

// The state of the sign-in screen: starting the hosted sign-in or sign-up in
// the system browser, waiting for it by polling the backend, and taking the
// finished session over. Work that outlives the screen keeps its state alive
// on its own and touches the screen only while it is still there.
class LoginViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool waitingForBrowser READ waitingForBrowser NOTIFY changed)
    Q_PROPERTY(bool instructionsOpen READ instructionsOpen NOTIFY changed)
    Q_PROPERTY(bool instructionsForSignUp READ instructionsForSignUp NOTIFY changed)
    Q_PROPERTY(bool switchUserConfirmOpen READ switchUserConfirmOpen NOTIFY changed)
    // The dialog that shows the sign-in address when the browser could not
    // be opened; it stands in for the instructions of that flow and stays
    // open while the app waits.
    Q_PROPERTY(bool launchAddressOpen READ launchAddressOpen NOTIFY changed)
    Q_PROPERTY(QString launchAddress READ launchAddress NOTIFY changed)
    Q_PROPERTY(QString versionLabel READ versionLabel NOTIFY changed)
    // The limited pre-sign-in reporting choice.
    Q_PROPERTY(bool limitedReportingShown READ limitedReportingShown NOTIFY changed)
    Q_PROPERTY(bool limitedReportingActive READ limitedReportingActive NOTIFY changed)
    Q_PROPERTY(bool savingChoice READ savingChoice NOTIFY changed)
    Q_PROPERTY(QString choiceMessage READ choiceMessage NOTIFY changed)

public:
    explicit LoginViewModel(QObject *parent = nullptr);
    ~LoginViewModel() override;

    // The state container that holds the sign-in state, the polling
    // controller and the diagnostics; one made by QML attaches to the
    // application's. Without one, those steps are skipped.
    void attach(ProviderContainer &container);

    bool busy() const;
    QString errorText() const;
    QString statusText() const;
    bool waitingForBrowser() const;
    bool instructionsOpen() const;
    bool instructionsForSignUp() const;
    bool switchUserConfirmOpen() const;
    bool launchAddressOpen() const;
    QString launchAddress() const;
    QString versionLabel() const;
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
    // The instructions dialog's buttons.
    Q_INVOKABLE void cancelHostedFlow();
    Q_INVOKABLE void reopenHostedPage();
    // The address dialog's buttons; closing it stops waiting, as cancelling
    // the instructions does.
    Q_INVOKABLE void copyLaunchAddress();
    Q_INVOKABLE void closeLaunchAddress();
    // The product's pages, and any other address, in the system's browser.
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openTermsOfService();
    Q_INVOKABLE void openExternalUrl(const QUrl &address);
    Q_INVOKABLE void confirmSwitchUser();
    Q_INVOKABLE void dismissSwitchUser();
    Q_INVOKABLE void switchUser();
    Q_INVOKABLE void setLimitedSignInChoice(bool enabled);

    struct State;

signals:
    void changed();

private:
    std::shared_ptr<State> m_state;
};

} // namespace np
