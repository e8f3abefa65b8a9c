#pragma once

#include "foundation/provider_subscription.h"

#include <QMetaObject>

#include <functional>

class QObject;

namespace np {

class ProviderContainer;

// Calls back whenever the signed-in state or the published clinical
// workspace binding changes, for pages whose work belongs to the identity
// they were opened for.
class IdentityChangeWatch {
public:
    IdentityChangeWatch() = default;
    ~IdentityChangeWatch();
    IdentityChangeWatch(const IdentityChangeWatch &) = delete;
    IdentityChangeWatch &operator=(const IdentityChangeWatch &) = delete;

    // `onChange` runs on `context`'s thread while `context` lives.
    void start(ProviderContainer &container, QObject *context, std::function<void()> onChange);
    void stop();

private:
    ProviderSubscription m_auth;
    QMetaObject::Connection m_binding;
};

} // namespace np
