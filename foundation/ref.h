#pragma once

#include <functional>
#include <memory>

namespace np {

class ProviderContainer;

namespace detail {
class ProviderElementBase;
}

// What a provider's create function receives. Valid only during that call:
// keep `container()` (which lives longer) for reads made later. The template
// members are defined in provider_container.h (include provider.h).
class Ref {
public:
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;

    // Reads another provider and depends on it: when that one is invalidated
    // or recreated, this value is dropped and recreated too. A dependency is
    // kept alive while this value exists. A notifier's state changes are not
    // recreations; use listen() for those.
    template<typename P>
    std::shared_ptr<typename P::ValueType> watch(const P &provider);

    // Reads another provider without depending on it.
    template<typename P>
    std::shared_ptr<typename P::ValueType> read(const P &provider);

    // Listens to a notifier provider for as long as this value exists.
    template<typename P, typename Listener>
    void listen(const P &provider, Listener listener);

    // Runs when this value is dropped (invalidated, released or container gone),
    // latest registration first.
    void onDispose(std::function<void()> callback);

    ProviderContainer &container() const { return m_container; }

private:
    friend class ProviderContainer;
    Ref(ProviderContainer &container, detail::ProviderElementBase &element);

    ProviderContainer &m_container;
    detail::ProviderElementBase &m_element;
};

} // namespace np
