/*
 * Merges two sources of identity change, the auth state and the registry's binding signal, into
 * one callback, which a single sign-in may run several times.
 */
#include "app/identity/identity_change_watch.h"

#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "foundation/provider.h"

#include <QObject>

#include <utility>

namespace np {

IdentityChangeWatch::~IdentityChangeWatch()
{
    stop();
}

void IdentityChangeWatch::start(ProviderContainer &container, QObject *context,
                                std::function<void()> onChange)
{
    // Overwriting m_binding alone would leave the old connection alive, as its handle does not
    // disconnect on destruction.
    stop();
    m_auth =
        container.listen(authStateProvider, [onChange](const AuthState &, const AuthState &) { onChange(); });
    m_binding =
        QObject::connect(container.read(identityRegistryProvider).get(),
                         &IdentityRegistry::clinicalWorkspaceBindingChanged, context, std::move(onChange));
}

void IdentityChangeWatch::stop()
{
    QObject::disconnect(m_binding);
    m_auth.close();
}

} // namespace np
