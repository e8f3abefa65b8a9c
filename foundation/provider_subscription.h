#pragma once

#include <memory>

namespace np {

namespace detail {
struct ProviderSubscriber;
}

// Keeps a provider's value alive and its callback registered while it is held.
// Destroying or closing it unsubscribes; a family member nobody watches any
// more is then released. Move-only. Safe to close or destroy after its
// container is gone (it then does nothing), and from inside its own callback.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    ~ProviderSubscription();
    ProviderSubscription(ProviderSubscription &&other) noexcept;
    ProviderSubscription &operator=(ProviderSubscription &&other) noexcept;
    ProviderSubscription(const ProviderSubscription &) = delete;
    ProviderSubscription &operator=(const ProviderSubscription &) = delete;

    void close();
    bool isActive() const;

private:
    friend class ProviderContainer;
    explicit ProviderSubscription(std::weak_ptr<detail::ProviderSubscriber> subscriber);

    std::weak_ptr<detail::ProviderSubscriber> m_subscriber;
};

} // namespace np
