#pragma once

#include "app/identity/auth_state.h"
#include "foundation/provider_subscription.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace np {

class ProviderContainer;

// What the persona widgets share: they read the signed-in state of their
// engine's container and rebuild from it whenever it changes, never keeping
// a copy of their own. Without a container they see the signed-out state.
class AuthStateViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS

public:
    explicit AuthStateViewModel(QObject *parent = nullptr);
    ~AuthStateViewModel() override;

    void classBegin() override;
    void componentComplete() override;

signals:
    void changed();

protected:
    const AuthState &authState() const;
    // Null until the component is complete, and without a container.
    ProviderContainer *container() const { return m_container; }
    // Called before `changed` whenever the signed-in state changes.
    virtual void authStateChanged() {}

private:
    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_subscription;
};

} // namespace np
