/*
 * Links a create function to its container and stores onDispose callbacks on the element, where
 * teardown takes them.
 */
#include "foundation/ref.h"

#include "foundation/provider_element.h"

namespace np {

Ref::Ref(ProviderContainer &container, detail::ProviderElementBase &element)
    : m_container(container)
    , m_element(element)
{
}

void Ref::onDispose(std::function<void()> callback)
{
    m_element.disposeCallbacks.push_back(std::move(callback));
}

} // namespace np
