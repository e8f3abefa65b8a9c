#pragma once

#include <memory>

namespace np {

// Replaces one provider (or a whole family) inside one container, made by
// `someProvider.overrideWith(...)` / `overrideWithValue(...)`. This is how
// tests put fakes behind the real descriptors.
class ProviderOverride {
public:
    const void *descriptor() const { return m_descriptor; }

private:
    template<typename>
    friend class Provider;
    template<typename, typename>
    friend class ProviderFamily;
    friend class ProviderContainer;

    ProviderOverride(const void *descriptor, std::shared_ptr<const void> create)
        : m_descriptor(descriptor)
        , m_create(std::move(create))
    {
    }

    const void *m_descriptor;
    std::shared_ptr<const void> m_create; // the descriptor's own Create type
};

} // namespace np
