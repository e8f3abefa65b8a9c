#pragma once

#include "app/shell/home_inputs.h"
#include "foundation/provider_subscription.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

class HomeInputsNotifier;

// Chooses what "/home" and "/pending-access" show from the home inputs of
// its engine's container (homeInputsProvider). Pages built by identity
// change their key with the identity generation, so the view builds them
// afresh for every signed-in identity. Without a container it shows the
// sign-in page.
class RoleBasedHomeViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString page READ page NOTIFY changed)
    Q_PROPERTY(QString pageKey READ pageKey NOTIFY changed)
    Q_PROPERTY(QString pendingAccessPage READ pendingAccessPage NOTIFY changed)
    Q_PROPERTY(QString pendingAccessPageKey READ pendingAccessPageKey NOTIFY changed)
    Q_PROPERTY(QString profileName READ profileName NOTIFY changed)
    // Set by the home: a signed-in user without a profile has it fetched.
    // Pages that only wait for the profile leave it off.
    Q_PROPERTY(
        bool requestsProfile READ requestsProfile WRITE setRequestsProfile NOTIFY requestsProfileChanged)

public:
    explicit RoleBasedHomeViewModel(QObject *parent = nullptr);
    ~RoleBasedHomeViewModel() override;

    QString page() const;
    QString pageKey() const;
    QString pendingAccessPage() const;
    QString pendingAccessPageKey() const;
    QString profileName() const;
    bool requestsProfile() const { return m_requestsProfile; }
    void setRequestsProfile(bool requests);

    // The error page's buttons.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void backToLogin();

    void classBegin() override;
    void componentComplete() override;

signals:
    void changed();
    void requestsProfileChanged();

private:
    void update();
    void requestProfileIfMissing();

    std::shared_ptr<HomeInputsNotifier> m_inputs;
    ProviderSubscription m_subscription;
    HomeInputs m_state;
    bool m_requestsProfile = false;
    bool m_refreshRequested = false;
    // Ends the queued refresh request when this view-model goes first.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace np
