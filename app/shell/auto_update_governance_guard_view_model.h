#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

class AutoUpdateGovernanceNotifier;
class AutoUpdateRuntime;
class ProviderContainer;
class ShellDialog;

// The logic of the update governance guard above every page: a warning with
// a message shows as a banner over the top edge of the content; a blocked
// version opens the "Update Required" dialog, which stays until the state
// is no longer blocked (a removed dialog comes back while it still is) and
// offers a check and closing the application.
//
// Reads its engine's container for the update service and the platform's
// lifecycle; without a container it shows nothing.
class AutoUpdateGovernanceGuardViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The dialog to show: a Popup with a required `viewModel` property (this
    // object) whose buttons call checkForUpdates() and exitApp().
    Q_PROPERTY(QQmlComponent *dialog READ dialog WRITE setDialog NOTIFY dialogChanged)
    Q_PROPERTY(bool bannerVisible READ bannerVisible NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(QString dialogMessage READ dialogMessage NOTIFY stateChanged)
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogOpenChanged)

public:
    // The route name of the blocking dialog.
    static constexpr const char *dialogRouteName = "update-required-dialog";

    explicit AutoUpdateGovernanceGuardViewModel(QObject *parent = nullptr);
    ~AutoUpdateGovernanceGuardViewModel() override;

    QQmlComponent *dialog() const { return m_component; }
    void setDialog(QQmlComponent *component);
    bool bannerVisible() const;
    QString message() const;
    QString dialogMessage() const;
    bool dialogOpen() const;

    // The banner's "Check now": a user-initiated check, not waited for.
    Q_INVOKABLE void checkNow();
    // The dialog's "Check for updates": the same; the dialog stays.
    Q_INVOKABLE void checkForUpdates();
    // The dialog's "Exit app": asks the platform to close the application.
    Q_INVOKABLE void exitApp();

    void classBegin() override;
    void componentComplete() override;

signals:
    void dialogChanged();
    void stateChanged();
    void dialogOpenChanged();

private:
    bool blocked() const;
    void governanceChanged();
    void scheduleShow();
    void scheduleClose();
    void showDialog();
    void dialogClosed(bool wasOpen);

    ProviderContainer *m_container = nullptr;
    std::shared_ptr<AutoUpdateRuntime> m_runtime;
    QPointer<AutoUpdateGovernanceNotifier> m_notifier;
    QPointer<QQmlComponent> m_component;
    // A dialog is due or open: set when one is scheduled, cleared when it closes.
    bool m_flag = false;
    ShellDialog *m_dialog;
};

} // namespace np
