/*
 * Ties a QML object to the signed-in state of its engine's container. On completion it subscribes
 * and announces the state once; reads go through to the container.
 */
#include "app/shell/auth_state_view_model.h"

#include "app/identity/auth_state_notifier.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"

namespace np {
namespace {

// Has static lifetime because authState() returns a reference even without a container.
const AuthState kSignedOut;

} // namespace

AuthStateViewModel::AuthStateViewModel(QObject *parent)
    : QObject(parent)
{
}

AuthStateViewModel::~AuthStateViewModel() = default;

void AuthStateViewModel::classBegin() {}

void AuthStateViewModel::componentComplete()
{
    m_container = qmlProviderContainer(this);
    if (m_container == nullptr)
        return;
    m_subscription = m_container->listen(authStateProvider, [this](const AuthState &, const AuthState &) {
        authStateChanged();
        emit changed();
    });
    // Bindings evaluated before completion saw the signed-out state, so they are refreshed here.
    authStateChanged();
    emit changed();
}

const AuthState &AuthStateViewModel::authState() const
{
    if (m_container == nullptr)
        return kSignedOut;
    return m_container->read(authStateProvider)->state();
}

} // namespace np
