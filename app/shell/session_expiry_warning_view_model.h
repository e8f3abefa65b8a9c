#pragma once

#include "foundation/provider_subscription.h"

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

class ProviderContainer;
class ShellDialog;
struct AuthSessionState;

// The logic of the idle warning that sits above the navigator: while the
// session manager says the warning is due, the warning dialog is open over
// whatever the user sees; it closes when the warning is no longer due (the
// user did something, or the session ended). Showing and closing the dialog
// is not user activity: its route carries the idle warning's route name,
// which the navigator's observer ignores.
//
// Reads its engine's container and the application's navigator; without a
// container it does nothing (a window with no session behind it).
class SessionExpiryWarningViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The dialog to show: a Popup with a required `viewModel` property (this
    // object) and buttons calling stayLoggedIn() and logOut().
    Q_PROPERTY(QQmlComponent *dialog READ dialog WRITE setDialog NOTIFY dialogChanged)
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogOpenChanged)

public:
    explicit SessionExpiryWarningViewModel(QObject *parent = nullptr);
    ~SessionExpiryWarningViewModel() override;

    QQmlComponent *dialog() const { return m_component; }
    void setDialog(QQmlComponent *component);
    bool dialogOpen() const;

    // Closes the dialog and restarts the idle clock.
    Q_INVOKABLE void stayLoggedIn();
    // Closes the dialog and starts the forced sign-out.
    Q_INVOKABLE void logOut();

    void classBegin() override;
    void componentComplete() override;

signals:
    void dialogChanged();
    void dialogOpenChanged();

private:
    void attach(ProviderContainer &container);
    bool warningDue() const;
    void sessionStateChanged(const AuthSessionState &next);
    void showDialog();
    void closeDialog();

    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_subscription;
    QPointer<QQmlComponent> m_component;
    // The dialog is due or open: set when shown, cleared when it closes.
    bool m_flag = false;
    ShellDialog *m_dialog;
};

} // namespace np
