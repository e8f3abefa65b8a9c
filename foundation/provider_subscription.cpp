/*
 * Ties a callback's registration to the lifetime of a handle. The element owns the subscriber and
 * the handle only a weak reference, so once the container is gone the lock fails and nothing is
 * called.
 */
#include "foundation/provider_subscription.h"

#include "foundation/provider_container.h"

#include <utility>

namespace np {

ProviderSubscription::ProviderSubscription(std::weak_ptr<detail::ProviderSubscriber> subscriber)
    : m_subscriber(std::move(subscriber))
{
}

ProviderSubscription::~ProviderSubscription()
{
    close();
}

ProviderSubscription::ProviderSubscription(ProviderSubscription &&other) noexcept
    : m_subscriber(std::exchange(other.m_subscriber, {}))
{
}

ProviderSubscription &ProviderSubscription::operator=(ProviderSubscription &&other) noexcept
{
    if (this != &other) {
        // Overwriting the weak reference alone would leave the old callback registered.
        close();
        m_subscriber = std::exchange(other.m_subscriber, {});
    }
    return *this;
}

void ProviderSubscription::close()
{
    // The strong reference keeps the subscriber alive while it is removed.
    if (const auto subscriber = std::exchange(m_subscriber, {}).lock())
        subscriber->container->unsubscribe(*subscriber);
}

bool ProviderSubscription::isActive() const
{
    const auto subscriber = m_subscriber.lock();
    // A running notification can keep a removed subscriber alive, so a successful lock is not
    // enough.
    return subscriber && subscriber->active;
}

} // namespace np
